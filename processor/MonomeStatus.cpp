/*
 * Turns one snapshot of the monome runtime into connection state, grid size and a one-line text,
 * so the fields and the text agree.
 */
#include "KovoProcessor.h"

KovoProcessor::MonomeStatus KovoProcessor::getMonomeStatus() const
{
    MonomeStatus status;
    // Without a runtime, the status goes back as default-constructed.
    if (monomeRuntime == nullptr)
        return status;
    const auto snapshot = monomeRuntime->getSnapshot();
    status.connected = snapshot.connected;
    status.cols = snapshot.cols;
    status.rows = snapshot.rows;
    if (snapshot.connected)
    {
        status.text = "monome " + juce::String(snapshot.cols) + "x" + juce::String(snapshot.rows);
        if (!snapshot.type.empty())
            status.text << " | " << juce::String(snapshot.type);
        // An empty part drops its separator too: 16 by 8 with neither gives "monome 16x8".
        if (!snapshot.serial.empty())
            status.text << " | serial=" << juce::String(snapshot.serial);
    }
    else
    {
        status.text = snapshot.ownsRuntime ? "monome: disconnected" : "monome: owned by another instance";
    }
    return status;
}
