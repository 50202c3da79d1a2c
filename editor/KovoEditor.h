#pragma once

#include "CachedGlobals.h"
#include "ControlEditTracker.h"
#include "Theme.h"
#include "UiScale.h"
#include "loops/LoopManager.h"
#include "notice/BusyNotice.h"
#include "presets/Preset.h"

#include "KovoProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>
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

    // Presets (the presets file comes with its own code; until then the sixteen default slots).
    void loadPresets();
    void applyPreset(int index, bool persist);
    void selectPresetRelative(int direction);
    static juce::String defaultPresetName(int slotIndex);

    // Footer state and selection.
    void refreshFooterFromSelection();
    void handleSelectionChanged();
    void commitSelectedLoopControls();
    void commitGlobalControls();
    bool syncGlobalLfos(const GlobalControlState& published);
    double parameterValue(int kind) const;
    void setParameterValue(int kind, double value);
    juce::String parameterDisplayName(int kind) const;
    juce::String parameterValueText(int kind, double value) const;
    bool validateSelectedLoopParameter();
    bool isLoopPanelActive() const { return hasSelectedLoopView(); }
    bool hasSelectedLoopView() const { return loopManager.getSelectedLoopView() != nullptr; }
    std::optional<kovo::LoopInfo> getLoopInfoFor(kovo::VoiceHandle handle) const;
    std::optional<kovo::LoopInfo> copyLoopInfo(kovo::VoiceHandle handle) const { return getLoopInfoFor(handle); }

    // Hooks of the loop area.
    void handleLoopAreaHover(const juce::MouseEvent& event);
    bool interceptLoopAreaPress(const juce::MouseEvent& event);
    void dragSelectedLoopPanVolume(double pan, double volumeDb);
    void setSelectedParameterFromPosition(double position);
    void finishParameterDrag();
    void finishIdlePanVolumeDrags(double now);

    // Hold actions and the notice.
    void updateHoldAction();
    juce::Rectangle<float> getBusyNoticeBounds() const;

    // Help overlay and footer geometry.
    bool isHelpOverlayVisible() const;
    void closeHelpOverlay();
    std::optional<juce::Rectangle<int>> getFooterTitleBounds() const;
    juce::Rectangle<float> getHelpCloseButtonBounds() const;
    static juce::String versionText() { return "Version 1.5.0"; }
    bool handleHelpOverlayClick(const juce::MouseEvent& event);
    bool handleFooterWaveformClick(const juce::MouseEvent& event);
    bool handleFooterValueDoubleClick(const juce::MouseEvent& event);

    // Tape buttons and the value editor.
    void onTapePlay();
    void onTapeStop();
    void onTapeFastForward();
    void onTapeRewind();
    void onTapeRecord();
    bool isValueEditorActive() const noexcept { return valueEditorActive; }
    bool handleValueEditorClick(const juce::MouseEvent& event);
    void commitValueEdit();
    void cancelValueEdit();

    void logHostInfo();

    // Read access for tests and the benchmark.
    LoopManager& getLoopManager() noexcept { return loopManager; }
    UiTheme getTheme() const noexcept { return theme; }
    float getUiScale() const noexcept { return uiScale; }
    float getTextScale() const noexcept { return textScale; }
    bool areControlsHidden() const noexcept { return controlsHidden; }
    int getShownCpuPercent() const noexcept { return shownCpuPercent; }
    int getSelectedPresetIndex() const noexcept { return selectedPresetIndex; }
    const std::vector<Preset>& getPresets() const noexcept { return presets; }
    const CachedGlobals& getCachedGlobals() const noexcept { return cachedGlobals; }
    float getHelpOverlayAlpha() const noexcept { return helpOverlayAlpha; }
    float getHelpOverlayTarget() const noexcept { return helpOverlayTarget; }
    bool getShowHelpOnStartup() const noexcept { return showHelpOnStartup; }
    const BusyNotice& getBusyNotice() const noexcept { return busyNotice; }
    juce::ShapeButton* findButton(const juce::String& componentId);
    std::optional<kovo::VoiceHandle> getFooterSelectedLoop() const noexcept { return selectedLoop; }

private:
    // The selected loop's values as the footer shows them.
    struct FooterLoopFields
    {
        double pan = 0.0;
        double volumeDb = 0.0;
        double loopStartSeconds = 0.0;
        double loopLengthSeconds = 60.0;
        int midiChannelMode = 0;
        int noteMode = 0;
        int recordMode = 0;
        double inputLivePercent = 100.0;
        int tapeStopMode = 0;
        bool dawSyncEnabled = false;
        bool lengthChanged = false;
        bool startChanged = false;

        // The ten values the footer follows from the processor's loop settings.
        void followLoopSettings(const LoopSettings& settings);
    };

    std::array<juce::ShapeButton*, 9> allButtons();
    void configureButtons();
    void configureValueEditor();
    void chooseWindowSize(const juce::Displays::Display* mainDisplay);
    void decideStartupPreset();
    void copyPublishedGlobals(const GlobalControlState& published);
    bool refreshGlobalsFromProcessor();
    void followPublishedActiveLoop();
    void refreshLoopsFromProcessor(bool& changed);
    void loadSelectedLoopIntoFooter();
    void pruneRemovedLoops();
    void setButtonColours(juce::ShapeButton& button, juce::Colour base);
    void setButtonIcon(juce::ShapeButton& button, const juce::Path& icon);
    void repaintTopStrip(int maximumHeight);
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
    int selectedLoopParameter = 0;
    int selectedGlobalParameter = 0;
    std::vector<Preset> presets;
    int selectedPresetIndex = 0;
    BusyNotice busyNotice;
    juce::String dropMessage;
    bool valueEditorActive = false;
    int editedParameter = 47;
    FooterLoopFields footerLoop;
    CachedGlobals cachedGlobals;
    bool showHelpOnStartup = true;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    float helpOverlayAlpha = 0.0f;
    float helpOverlayTarget = 0.0f;
    bool startupHelpPending = true;

    // The tick's clocks, CPU figure and selection bookkeeping.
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

    std::optional<kovo::VoiceHandle> copiedLoop;
    std::unique_ptr<juce::FileChooser> sessionSaveChooser;
    std::unique_ptr<juce::FileChooser> sessionLoadChooser;
    std::array<LfoState, kGlobalLfoCount> lfoStates{};

    // The footer's loop (the loop its values belong to), the hold in progress and the footer view switches.
    std::optional<kovo::VoiceHandle> selectedLoop;
    int holdAction = 0;
    std::optional<kovo::VoiceHandle> holdDeleteTarget;
    std::optional<kovo::VoiceHandle> holdClearTarget;
    bool footerWaveformExpanded = false;
    bool parameterPickerVisible = false;
    int hoveredPickerCell = -1;
    bool dropMessageShowing = false;
    double dropMessageExpirySeconds = 0.0;
    ControlEditTracker unconfirmedEdits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KovoEditor)
};
