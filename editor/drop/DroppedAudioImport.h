#pragma once

#include "MessageBanner.h"

#include "VoiceHandle.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

class FooterModel;
class KovoProcessor;

// An audio file dropped on the editor, as a file or as text (a path or a "file://" URL), replaces the audio of the
// selected loop through the processor's import, which keeps the loop as it was when the file cannot be read. The
// outcome is told in the message banner and, for a refusal or a failure, by the busy notice's burst; every step
// writes a "[drop]" line to the framework's logger.
//
// Threads: message thread only (the framework's drag-and-drop callbacks).
class DroppedAudioImport
{
public:
    struct Hooks
    {
        // The loop manager's selected loop.
        std::function<std::optional<kovo::VoiceHandle>()> selectedLoop;
        // Refreshes the loop views after an import, keeping the selection, and selects the loop that now holds
        // the audio (it may be a rebuilt loop with a new handle).
        std::function<void(kovo::VoiceHandle imported)> loopsChanged;
        // The busy notice's completion burst for "loading" "audio".
        std::function<void(bool failed)> showBurst;
        // Repaints the banner strip alone.
        std::function<void()> repaintBanner;
    };

    DroppedAudioImport(KovoProcessor& processor, FooterModel& footer);

    void setHooks(Hooks newHooks) { hooks = std::move(newHooks); }
    // Seconds; nowSeconds unless a test sets one.
    void setClock(std::function<double()> clock);

    static bool isInterestedInFileDrag(const juce::StringArray& files) { return !files.isEmpty(); }
    static bool isInterestedInTextDrag(const juce::String& text) { return text.trim().isNotEmpty(); }
    void handleFileDrop(const juce::StringArray& files, const juce::String& kind = "files");
    void handleTextDrop(const juce::String& text);

    // The first line of text that names an existing file; otherwise nothing, with the error text to show and the
    // first candidate path seen (as dropped).
    static std::optional<juce::String> resolveDroppedText(const juce::String& text, juce::String& errorText,
                                                          juce::String& firstCandidate);
    bool importDroppedAudio(const juce::File& file, const juce::String& kind);
    void showDropMessage(const juce::String& text, int kind, double durationSeconds, bool burst);

    const MessageBanner& getBanner() const { return banner; }
    // The editor's tick: hides the banner once its time has come.
    void expireBanner(double now);
    void hideMessageBanner();

    // The extensions a dropped file may have (compared lower-cased).
    static bool isAcceptedAudioExtension(const juce::String& lowerCaseExtension);

private:
    KovoProcessor& processor;
    FooterModel& footer;
    Hooks hooks;
    std::function<double()> clock;
    MessageBanner banner;
};
