#pragma once

#include "LoopTypes.h"
#include "VoiceHandle.h"

#include <functional>
#include <optional>
#include <vector>

class FooterModel;
class KovoProcessor;

// The five tape buttons: rewind, stop, play, fast-forward and record, acting on the selected loop or, with none
// selected, on every loop. Play resumes each loop at the rate it last had (the footer model keeps that memory), a
// second press of play within 0.3 s puts every target back to rate 1, and a second press of stop rewinds stopped
// loops to the start of their window.
//
// Rates travel in the loop's whole control state; play, stop and the rewind cut travel through the engine's
// command queue. Both take effect at the start of the next audio block, so the buttons never touch the engine's
// voices while the audio thread renders them. Record goes through the processor's record transport.
//
// Threads: message thread only.
class TapeTransport
{
public:
    TapeTransport(KovoProcessor& processor, FooterModel& footer);

    // The loop manager's selected loop.
    void setSelectedLoopQuery(std::function<std::optional<kovo::VoiceHandle>()> query);
    // Called after every action, to refresh the buttons' states and repaint the top bar.
    void setOnTransportChanged(std::function<void()> callback);
    // Seconds; nowSeconds unless a test sets one.
    void setClock(std::function<double()> clock);

    void onTapeRewind();
    void onTapeStop();
    void onTapePlay();
    void onTapeFastForward();
    void onTapeRecord();

    void playLoop(kovo::VoiceHandle handle, bool resetRate);
    // The rate a loop plays at: its published control state's, else its settings', else the engine's, else the
    // fallback; 1 for a rate that is not a number or is about 0, else within -4..4.
    static double effectiveLoopRate(KovoProcessor& processor, kovo::VoiceHandle handle, double fallback);
    // The engine's information on the loop, when it answers.
    std::optional<kovo::LoopInfo> copyLoopInfo(kovo::VoiceHandle handle) const;

private:
    std::vector<kovo::VoiceHandle> targets() const;
    bool hasEngine() const;
    // Sets a new rate on every target that answers and makes it play.
    template <typename NewRate> void windEveryTarget(NewRate&& newRate);
    void transportChanged();

    KovoProcessor& processor;
    FooterModel& footer;
    std::function<std::optional<kovo::VoiceHandle>()> selectedLoop;
    std::function<void()> onTransportChanged;
    std::function<double()> clock;
    // The clock time of the last press of play counted for a double tap; -1 after a double tap.
    double lastPlayPressTime = -1.0;
};
