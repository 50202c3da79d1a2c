#pragma once

#include "CachedGlobals.h"
#include "CachedText.h"
#include "ControlEditTracker.h"
#include "EditorClock.h"
#include "FooterLayout.h"
#include "HelpRowsLayout.h"
#include "KeyboardFocusKeeper.h"
#include "Theme.h"
#include "UiScale.h"
#include "drop/DroppedAudioImport.h"
#include "drop/DroppedText.h"
#include "footer/FooterModel.h"
#include "footer/FooterValueEditor.h"
#include "footer/ParameterValueArithmetic.h"
#include "footer/ParameterValueText.h"
#include "loops/LoopManager.h"
#include "notice/BusyNotice.h"
#include "notice/HoldKeyPress.h"
#include "picker/ParameterPicker.h"
#include "presets/Preset.h"
#include "session/SessionArchiveLoad.h"
#include "session/SessionArchiveSave.h"
#include "transport/TapeTransport.h"

#include "KovoProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The instrument's window: the top bar of icon buttons (full screen, theme, grid status, script runtime, the five
// tape buttons), the loop area (LoopManager, one circular view per loop), the footer with its parameter model,
// the busy notice, the typed value editor and the keybindings help. It reads the processor only through what the
// processor publishes for other threads (snapshots, the engine's queries) and changes it through its queued
// operations and host-parameter gestures, so nothing here waits on the audio thread.
//
// Message thread only.
class KovoEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public juce::Timer
{
public:
    // The button font of the window's own look and feel, scaled by the text scale.
    class EditorLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

        juce::Typeface::Ptr typeface;
        float uiScale = 1.0f;
    };

    // A shape button that takes clicks anywhere in its rectangle, not only on the drawn shape.
    class FullBoundsShapeButton : public juce::ShapeButton
    {
    public:
        using juce::ShapeButton::ShapeButton;
        bool hitTest(int x, int y) override;
    };

    explicit KovoEditor(KovoProcessor& processor);
    ~KovoEditor() override;

    void mouseDown(const juce::MouseEvent& event) override;
    // The wheel steps the selected footer parameter as UP and DOWN do, one step per notch.
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    // Whole notches out of the wheel's movement, the rest kept in pending for the next movement.
    static int takeWheelSteps(double& pending, float deltaY);
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag(const juce::String& text) override;
    void textDropped(const juce::String& text, int x, int y) override;
    // The 60 Hz tick: frame step, hold action, notice, full-screen button, grid status, CPU meter, footer refresh,
    // footer waveform, transport buttons, help overlay fade.
    void timerCallback() override;

    // UI scale and window (the pure rules are in UiScale.h).
    static std::optional<float> uiScaleOverride();
    static std::optional<float> parseUiScaleOverride();
    static float areaFitScale(const juce::Displays::Display* display);
    static float textScaleFor(float uiScale) { return textScaleForUiScale(uiScale); }
    static float primaryDisplayScale();
    static float effectiveDisplayScale(float scale, double dpi) { return effectiveScaleForDisplay(scale, dpi); }
    static float displayDerivedScale(float x) { return derivedScaleForDisplay(x); }
    static WindowOverrides defaultWindowSize(bool standalone);
    static juce::String wrapperTypeName(int wrapperType);
    static bool isUiScaleDebugEnabled();
    static juce::Typeface::Ptr loadTypeface(const juce::String& fileName);
    static juce::Font uiFont(juce::Typeface::Ptr typeface, float height);
    float scaled(float size) const { return scaledTextSize(size, textScale); }

    // UI settings file and themes.
    static juce::DynamicObject::Ptr loadUiSettingsObject();
    static bool writeUiSettings(juce::DynamicObject& object);
    static int loadLastPresetIndex();
    static void saveLastPresetIndex(int index);
    static bool loadShowHelpOnStartup();
    static void saveShowHelpOnStartup(bool show);
    static UiTheme loadTheme();
    void setTheme(UiTheme newTheme, bool persist);
    void cycleTheme();
    ThemeColours themeColour() const { return themeColoursFor(theme); }
    juce::Colour themeMutedColour() const { return themeColour().secondary; }
    void updateThemeButtons();
    void updateTransportButtons();
    void updateFullScreenButton();
    void openRuntimeWebEditor();
    void showStartupHelp();
    void showCompletionBurst(const juce::String& verb, const juce::String& target, bool failed, bool particles);
    void showBusyCompletion(const juce::String& verb, const juce::String& target, int failed, bool burst);

    // Presets (presets/ holds the file and the rules; these are their names in the window).
    void loadPresets();
    bool savePresets();
    static std::optional<Preset> parsePreset(const juce::var& entry, int slot);
    static juce::var writePreset(const Preset& preset);
    static double readNumberProperty(const juce::var& object, const juce::String& key, double fallback);
    static juce::File presetsFile();
    Preset capturePreset();
    void applyPreset(int index, bool persist);
    void selectPresetRelative(int direction);
    // Return on the preset entry: the shown slot is applied, after a hold when loops hold audio it would discard.
    bool applyShownPreset();
    bool saveSelectedPreset();
    juce::String selectedPresetName() const;
    static juce::String defaultPresetName(int slotIndex);

    // Session archives (session/ holds the format, the two documents, the save and the load; these are their names
    // in the window).
    juce::var writeGlobalState() const;
    juce::var writeLoopStates() const;
    juce::var writeLoopState(kovo::VoiceHandle handle, const LoopControlValues& record) const;
    void applyGlobalState(const juce::var& state);
    void applyLoopStates(const juce::var& states);
    static LoopControlValues applyLoopState(const LoopControlValues& record, const juce::var& state);
    static bool saveSessionArchive(KovoProcessor& owner, const juce::File& target, const SessionSaveInput& input,
                                   juce::String* error);
    static bool loadSessionArchive(KovoProcessor& owner, const juce::File& archive, SessionLoadResult& result);
    // Open the system's dialog and return at once; the chosen file is saved to or loaded from when it closes.
    void chooseSessionArchiveToSave();
    void chooseSessionArchiveToLoad();
    // What the dialogs do with the chosen file (an empty file when the user cancelled), burst and log lines included.
    void finishSessionArchiveSave(const juce::File& chosen);
    void finishSessionArchiveLoad(const juce::File& chosen);
    // The dialog the two choosers open: saving or not, the initial file, and what to call with the choice. Empty
    // means the system's own; tests answer through one of theirs.
    using SessionFileDialog =
        std::function<void(bool saving, const juce::File& initial, std::function<void(const juce::File&)> done)>;
    void setSessionFileDialog(SessionFileDialog dialog) { sessionFileDialog = std::move(dialog); }

    // The footer parameter model (footer/FooterModel.h holds it; these are its names in the window).
    FooterModel& getFooter() noexcept { return footer; }
    const FooterModel& getFooter() const noexcept { return footer; }
    void refreshFooterFromSelection();
    void handleSelectionChanged();
    void commitSelectedLoopControls() { footer.commitSelectedLoopControls(); }
    void storeSelectedLoopState() { footer.storeSelectedLoopState(); }
    void commitGlobalControls() { footer.commitGlobalControls(); }
    void commitHostParameter(int kind) { footer.commitHostParameter(kind); }
    bool syncGlobalLfos(const GlobalControlState& published) { return footer.syncGlobalLfos(published); }
    int selectedParameterKind() const { return footer.selectedParameterKind(); }
    double parameterValue(int kind) const { return footer.parameterValue(kind); }
    void setParameterValue(int kind, double value) { footer.setParameterValue(kind, value); }
    double parameterMinimum(int kind) const { return footer.parameterMinimum(kind); }
    double parameterMaximum(int kind) const { return footer.parameterMaximum(kind); }
    double loopDurationSeconds(kovo::VoiceHandle handle) const { return footer.loopDurationSeconds(handle); }
    double selectedLoopDurationSeconds() const { return footer.selectedLoopDurationSeconds(); }
    juce::String parameterDisplayName(int kind) const { return footer.parameterDisplayName(kind); }
    juce::String parameterValueText(int kind, double value) const { return footer.parameterValueText(kind, value); }
    juce::String editableValueText(int kind, double value) const { return footer.editableValueText(kind, value); }
    std::optional<double> parseEditedValue(int kind, const juce::String& text, double valueAtStart) const
    {
        return footer.parseEditedValue(kind, text, valueAtStart);
    }
    bool validateSelectedLoopParameter() { return footer.validateSelectedLoopParameter(); }
    void selectAdjacentLoopParameter(int direction) { footer.selectAdjacentLoopParameter(direction); }
    void stepGlobalParameter(int direction) { footer.stepGlobalParameter(direction); }
    bool isQuantizeOn() const { return footer.isQuantizeOn(); }
    bool isLoopPanelActive() const { return hasSelectedLoopView(); }
    bool hasSelectedLoopView() const { return loopManager.getSelectedLoopView() != nullptr; }
    std::optional<kovo::LoopInfo> getLoopInfoFor(kovo::VoiceHandle handle) const
    {
        return tapeTransport.copyLoopInfo(handle);
    }
    std::optional<kovo::LoopInfo> copyLoopInfo(kovo::VoiceHandle handle) const { return getLoopInfoFor(handle); }

    // Stepping, dragging, typed values and LFO keys.
    double accelerateKeyStep(double step, int directionId) { return footer.accelerateKeyStep(step, directionId); }
    void adjustSelectedParameter(double steps) { footer.adjustSelectedParameter(steps); }
    void applyTypedValue(int kind, double value) { footer.applyTypedValue(kind, value); }
    void toggleLfoOnSelectedParameter() { footer.toggleLfoOnSelectedParameter(); }
    void adjustLfoBounds(double steps, int which) { footer.adjustLfoBounds(steps, which); }
    bool isLfoEnabled(int kind) const { return footer.isLfoEnabled(kind); }
    void enablePanVolumeLfos() { footer.enablePanVolumeLfos(); }
    double quantizeStepSeconds() const { return footer.quantizeStepSeconds(); }

    // The footer's pure rules under the names the window gives them.
    static juce::String rateText(double rate) { return ::rateText(rate); }
    static juce::String midiChannelText(int mode) { return ::midiChannelText(mode); }
    static juce::String noteModeText(int mode) { return ::noteModeText(mode); }
    static juce::String recordModeText(int mode) { return ::recordModeText(mode); }
    static juce::String tapeStopModeText(int mode) { return ::tapeStopModeText(mode); }
    static double lfoValueAt(const LfoState& lfo, double seconds) { return ::lfoValueAt(lfo, seconds); }
    static void rephaseLfo(LfoState& lfo, double seconds, double target, double referenceAngle)
    {
        ::rephaseLfo(lfo, seconds, target, referenceAngle);
    }
    static double rateFromPosition(double position) { return ::rateFromPosition(position); }
    static double stepRateFine(double rate, double steps) { return ::stepRateFine(rate, steps); }
    static double stepFrequency(double value, double direction, double min, double max)
    {
        return ::stepFrequency(value, direction, min, max);
    }
    static double stepKeepFrequency(double value, double steps, double off, double min, double max)
    {
        return ::stepKeepFrequency(value, steps, off, min, max);
    }
    static int frequencyToMidiNote(double hz) { return ::frequencyToMidiNote(hz); }
    static double midiNoteToFrequency(int note) { return ::midiNoteToFrequency(note); }
    static double semitonesOf(double ratio) { return ::semitonesOf(ratio); }
    static juce::String stripMatchingQuotes(const juce::String& text) { return ::stripMatchingQuotes(text); }
    static std::optional<juce::String> fileUrlToPath(const juce::String& text) { return ::fileUrlToPath(text); }
    static juce::String singleLinePreview(const juce::String& text) { return ::singleLinePreview(text); }

    // Hooks of the loop area.
    void handleLoopAreaHover(const juce::MouseEvent& event);
    bool interceptLoopAreaPress(const juce::MouseEvent& event);
    void dragSelectedLoopPanVolume(double pan, double volumeDb) { footer.dragSelectedLoopPanVolume(pan, volumeDb); }
    void setSelectedParameterFromPosition(double position) { footer.setSelectedParameterFromPosition(position); }
    void finishParameterDrag() { footer.finishParameterDrag(); }
    void finishIdlePanVolumeDrags(double now) { footer.finishIdlePanVolumeDrags(now); }

    // Hold actions and the notice: a key held for a second runs its action.
    enum HoldAction
    {
        kNoHold = 0,
        kHoldSavePreset = 1,
        kHoldDeleteLoop = 2,
        kHoldSaveSession = 3,
        kHoldLoadSession = 4,
        kHoldClearLoop = 5,
        kHoldApplyPreset = 6,
    };
    void updateHoldAction();
    void startHoldSavePreset();
    void startHoldDeleteLoop(kovo::VoiceHandle loop);
    void startHoldSaveSession();
    void startHoldLoadSession();
    void startHoldClearLoop(kovo::VoiceHandle loop);
    void startHoldApplyPreset(int slot);
    int getHoldAction() const noexcept { return holdAction; }
    juce::Rectangle<float> getBusyNoticeBounds() const;
    juce::Rectangle<float> noticeArea() const { return getBusyNoticeBounds(); }

    // Keys.
    int getSelectedGlobalParameter() const noexcept { return footer.getSelectedGlobalParameter(); }
    std::optional<kovo::VoiceHandle> getCopiedLoop() const noexcept { return copiedLoop; }

    // Help overlay and footer geometry.
    bool isHelpOverlayVisible() const;
    void closeHelpOverlay();
    FooterLayout computeFooterLayout() const;
    juce::String buildFooterInfoText() const;
    // What of the footer waveform a frame repaints: the strip when its snapshot moved, else the places of the heads
    // that moved, where they are and where they were. Each call takes the present state as the one repainted.
    juce::RectangleList<int> takeFooterWaveformRepaints();
    std::optional<juce::Rectangle<int>> getFooterTitleBounds() const;
    std::optional<juce::Rectangle<int>> getFooterWaveformBounds(juce::Rectangle<int> column) const;
    std::optional<juce::Rectangle<int>> getVisibleFooterWaveformBounds() const;
    juce::Rectangle<int> getHelpOverlayBounds() const;
    juce::Rectangle<float> getHelpCloseButtonBounds() const;
    static juce::String versionText() { return "Version 1.5.0"; }
    bool handleHelpOverlayClick(const juce::MouseEvent& event);
    bool handleFooterWaveformClick(const juce::MouseEvent& event);
    bool handleFooterValueDoubleClick(const juce::MouseEvent& event);
    bool isFooterWaveformExpanded() const noexcept { return footerWaveformExpanded; }
    void drawFooterWaveform(juce::Graphics& g, juce::Rectangle<int> column);
    void drawKeybindingsOverlay(juce::Graphics& g);
    // The help's rows as last drawn (for tests), and how many rows it has.
    const HelpRowsLayout& getHelpRowsLayout() const noexcept { return helpRows; }
    static std::size_t helpRowCount();

    // What the hold actions read of the outside world; tests hold keys and move time through these.
    void setKeyStateForTesting(std::function<bool(int keyCode)> isDown) { keyIsDown = std::move(isDown); }
    void setClockForTesting(double (*clock)()) { holdClock = clock; }
    // Key bindings act only while the window has the keyboard focus; a window drawn without a display has none.
    void setFocusAssumedForTesting(bool assumed) { focusAssumedForTesting = assumed; }

    // Tape buttons and the value editor.
    void onTapePlay() { tapeTransport.onTapePlay(); }
    void onTapeStop() { tapeTransport.onTapeStop(); }
    void onTapeFastForward() { tapeTransport.onTapeFastForward(); }
    void onTapeRewind() { tapeTransport.onTapeRewind(); }
    void onTapeRecord() { tapeTransport.onTapeRecord(); }
    void playLoop(kovo::VoiceHandle handle, bool resetRate) { tapeTransport.playLoop(handle, resetRate); }
    bool setLoopRate(kovo::VoiceHandle handle, double rate) { return footer.setLoopRate(handle, rate); }
    void rememberLoopRate(kovo::VoiceHandle handle, double rate) { footer.rememberLoopRate(handle, rate); }
    static double effectiveLoopRate(KovoProcessor& processor, kovo::VoiceHandle handle, double fallback)
    {
        return TapeTransport::effectiveLoopRate(processor, handle, fallback);
    }
    bool isValueEditorActive() const noexcept { return valueEditorControl.isValueEditorActive(); }
    bool beginValueEdit() { return valueEditorControl.beginValueEdit(); }
    bool handleValueEditorClick(const juce::MouseEvent& event);
    void commitValueEdit() { valueEditorControl.commitValueEdit(); }
    void cancelValueEdit() { valueEditorControl.cancelValueEdit(); }
    void layoutValueEditor() { valueEditorControl.layoutValueEditor(); }
    std::optional<juce::Rectangle<int>> getFooterValueBounds() const;
    juce::TextEditor& getValueEditor() noexcept { return valueEditor; }

    // The parameter picker shown while Ctrl is held.
    static const PickerCells& parameterPickerCells(bool loopPanel) { return ::parameterPickerCells(loopPanel); }
    void layoutParameterPicker() { parameterPicker.layout(getLocalBounds()); }
    void updateParameterPickerVisibility();
    void updateParameterPickerHover();
    void drawParameterPicker(juce::Graphics& g);
    const ParameterPicker& getParameterPicker() const noexcept { return parameterPicker; }

    // Dropped files and text, and the message banner.
    void handleFileDrop(const juce::StringArray& files, const juce::String& kind) { drops.handleFileDrop(files, kind); }
    void handleTextDrop(const juce::String& text) { drops.handleTextDrop(text); }
    bool importDroppedAudio(const juce::File& file, const juce::String& kind)
    {
        return drops.importDroppedAudio(file, kind);
    }
    void showDropMessage(const juce::String& text, int kind, double durationSeconds, bool burst)
    {
        drops.showDropMessage(text, kind, durationSeconds, burst);
    }
    void hideMessageBanner() { drops.hideMessageBanner(); }
    juce::Rectangle<int> getMessageBannerBounds() const { return messageBannerBounds(getWidth()); }
    void drawMessageBanner(juce::Graphics& g);
    const MessageBanner& getMessageBanner() const noexcept { return drops.getBanner(); }
    DroppedAudioImport& getDroppedAudioImport() noexcept { return drops; }
    TapeTransport& getTapeTransport() noexcept { return tapeTransport; }

    void logHostInfo();

    // Messages to the musician in the banner (and the log): a recording on a muted input, a loop that could not be
    // made.
    void showNotice(const juce::String& text);
    void followMutedRecordStarts();
    static juce::String loopLimitText(std::size_t maximum);
    void reportLoopNotMade();
    // The busy notice while a saved instrument restores (its progress), then its completion.
    void followStateRestore();

    // The footer's selected parameters, kept in the UI settings: read at construction, written by the tick (at
    // most twice a second) and by the destructor when they changed.
    void restoreFooterSelection();
    void keepFooterSelection(double now, bool atOnce);

    // Read access for tests and the benchmark.
    LoopManager& getLoopManager() noexcept { return loopManager; }
    UiTheme getTheme() const noexcept { return theme; }
    float getUiScale() const noexcept { return uiScale; }
    float getTextScale() const noexcept { return textScale; }
    bool areControlsHidden() const noexcept { return controlsHidden; }
    int getShownCpuPercent() const noexcept { return shownCpuPercent; }
    int getSelectedPresetIndex() const noexcept { return selectedPresetIndex; }
    const std::vector<Preset>& getPresets() const noexcept { return presets; }
    const CachedGlobals& getCachedGlobals() const noexcept { return footer.getCachedGlobals(); }
    float getHelpOverlayAlpha() const noexcept { return helpOverlayAlpha; }
    float getHelpOverlayTarget() const noexcept { return helpOverlayTarget; }
    bool getShowHelpOnStartup() const noexcept { return showHelpOnStartup; }
    const BusyNotice& getBusyNotice() const noexcept { return busyNotice; }
    juce::ShapeButton* findButton(const juce::String& componentId);
    std::optional<kovo::VoiceHandle> getFooterSelectedLoop() const noexcept { return footer.getSelectedLoop(); }

private:
    std::array<juce::ShapeButton*, 9> allButtons();
    void configureButtons();
    void configureValueEditor();
    void connectFooter();
    void chooseWindowSize(const juce::Displays::Display* mainDisplay);
    // The editor's share of the display's user area (the standalone's window frame taken off), none without a
    // display; and a scale or a size brought into it, with a log line when the request was reduced.
    std::optional<juce::Point<int>> windowRoom(const juce::Displays::Display* display) const;
    static float fitScaleIntoRoom(float requested, juce::Point<int> room, juce::Rectangle<int> userArea);
    static juce::Point<int> fitSizeIntoRoom(juce::Point<int> size, juce::Point<int> room,
                                            juce::Rectangle<int> userArea);
    void decideStartupPreset();
    void followPublishedActiveLoop();
    void refreshLoopsFromProcessor(bool& changed);
    void pruneRemovedLoops();
    void startHold(int action, const juce::String& verb, const juce::String& target, const juce::String& key);
    bool isHoldKeyDown(int action) const;
    void observeHoldKeys(double now);
    bool freshHoldPress(int action);
    double holdNow() const;
    bool tryApplyPreset(int index, bool persist);
    void openSessionDialog(bool saving, const juce::File& initial);
    void runHoldAction(int action);
    void playOrStop();
    void cutLoops(int eighth);
    void refreshSelection();
    void paintInfoLines(juce::Graphics& g, const FooterLayout& layout, const juce::Font& font, juce::Colour colour);
    void setButtonColours(juce::ShapeButton& button, juce::Colour base);
    void setButtonIcon(juce::ShapeButton& button, const juce::Path& icon);
    void repaintTopStrip(int maximumHeight);
    // Repaint only the footer parts whose drawing changed since they were last repainted: the title and info columns
    // when their texts differ, the waveform strip when its snapshot or the heads over it moved.
    void repaintFooterTexts();
    void repaintFooterWaveformIfMoved();
    juce::String footerTitleText() const;
    bool isStandalone() const;
    // Every button click first closes a visible help overlay and then does nothing else.
    void onButtonClick(juce::Button& button, std::function<void()> action);

    KovoProcessor& processor;
    EditorLookAndFeel editorLookAndFeel;
    juce::Typeface::Ptr uiTypeface;
    FullBoundsShapeButton fullScreenButton;
    FullBoundsShapeButton themeButton;
    juce::ShapeButton monomeStatusButton;
    FullBoundsShapeButton runtimeWebButton;
    FullBoundsShapeButton tapePlayButton;
    FullBoundsShapeButton tapeStopButton;
    FullBoundsShapeButton tapeFastForwardButton;
    FullBoundsShapeButton tapeRewindButton;
    FullBoundsShapeButton tapeRecordButton;
    bool startupCallDone = false;
    UiTheme theme = kDarkTheme;
    juce::Path sunIcon, moonIcon, smileIcon, maximizeIcon, minimizeIcon, terminalIcon, gridIcon, playIcon, stopIcon,
        fastForwardIcon, rewindIcon, recordIcon, closeIcon;
    bool controlsHidden = false;
    bool gridStatusConnected = false;
    juce::String gridStatusText;
    juce::String hoverText;
    juce::TextEditor valueEditor;
    juce::TooltipWindow tooltipWindow{this, 500};
    LoopManager loopManager;
    std::vector<Preset> presets;
    int selectedPresetIndex = 0;
    BusyNotice busyNotice;
    // The footer's values, selections and commits; the tape buttons, drops, value editor and parameter picker
    // that act through it.
    FooterModel footer{processor};
    TapeTransport tapeTransport{processor, footer};
    DroppedAudioImport drops{processor, footer};
    FooterValueEditor valueEditorControl{footer, valueEditor};
    ParameterPicker parameterPicker;
    std::uint32_t shownMutedRecordStarts = processor.getMutedRecordStartCount();
    double wheelPending = 0.0;
    bool restoreShown = false;
    std::pair<int, int> savedFooterSelection{0, 0};
    double nextFooterSelectionWrite = 0.0;
    bool showHelpOnStartup = true;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    float helpOverlayAlpha = 0.0f;
    float helpOverlayTarget = 0.0f;
    bool startupHelpPending = true;

    // The tick's clocks, CPU figure and selection bookkeeping. The tick runs at the display's 60 frames a second.
    FrameCadence frameCadence{60};
    double lastTickSeconds = 0.0;
    double cpuSmoothedPercent = 0.0;
    bool cpuSmoothedValid = false;
    int shownCpuPercent = -1;
    bool timerScaleLineWritten = false;
    bool lastSeenHasActiveLoop = false;
    kovo::VoiceHandle lastSeenActiveLoop = kovo::VoiceHandle::none();
    bool selectionPending = false;
    std::optional<kovo::VoiceHandle> pendingSelection;
    bool selectionPushSuppressed = false;
    bool selectionEmptiedInWindow = false;

    std::optional<kovo::VoiceHandle> copiedLoop;
    std::unique_ptr<juce::FileChooser> sessionSaveChooser;
    std::unique_ptr<juce::FileChooser> sessionLoadChooser;
    SessionFileDialog sessionFileDialog;

    // The hold in progress and the footer view switches.
    int holdAction = 0;
    std::optional<kovo::VoiceHandle> holdDeleteTarget;
    std::optional<kovo::VoiceHandle> holdClearTarget;
    int holdPresetTarget = 0;
    // Indexed by HoldAction: each action's key, as one physical press at a time.
    std::array<HoldKeyPress, kHoldApplyPreset + 1> holdKeyPresses{};
    bool footerWaveformExpanded = false;
    std::function<bool(int)> keyIsDown;
    double (*holdClock)() = nullptr;
    bool focusAssumedForTesting = false;

    // Kept between frames so painting does not allocate.
    CachedText cpuText, titleText;
    std::array<CachedText, 3> infoTexts;
    CachedText overlayTitle, overlayHint, overlayCloseLetter;
    std::vector<std::array<CachedText, 2>> overlayRows;
    // The help's rows as laid out for the area and font they were measured in.
    HelpRowsLayout helpRows;
    juce::Rectangle<int> helpRowsArea;
    juce::Font helpRowsFont;
    juce::Path closeMark;
    juce::Path footerHeadPath;
    juce::String repaintedFooterTexts;
    std::uint64_t repaintedFooterWaveform = 0;
    std::uint64_t repaintedFooterHeads = 0;
    FooterHeadColumns repaintedFooterHeadColumns;

    KeyboardFocusKeeper focusKeeper{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KovoEditor)
};
