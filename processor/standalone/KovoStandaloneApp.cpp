// The standalone application: the framework's standalone window and plug-in holder around the processor, with the
// musician's session kept in the settings folder and saved on every way out, a signal included.
#include "DisplayCheck.h"
#include "plugin/KeyRepeatReports.h"
#include "KovoProcessor.h"
#include "QuitSignals.h"
#include "SessionFile.h"
#include "SettingsDirectory.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog("[lifecycle] " + line);
}

// The file the framework's own standalone shell kept on this platform, taken over once so that a session saved by
// an earlier version is not left behind.
juce::File legacySessionFile()
{
    return juce::File("~/.config").getChildFile(SessionFile::kFileName);
}

// The session's key of the saved instrument (the framework's plug-in holder's own).
constexpr const char* kStateKey = "filterState";
constexpr int kRestorePollMs = 50;

class KovoStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    // The close button quits like every other way out, and the session is saved once, at shutdown.
    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

// Keeps the processor told whether the holder mutes the input (its guard against feedback through the speakers),
// so a recording on a muted input is never silently silent.
class InputMuteFollower final : private juce::Value::Listener
{
public:
    explicit InputMuteFollower(juce::Value muteSwitch) : mute(muteSwitch)
    {
        mute.addListener(this);
        valueChanged(mute);
    }
    ~InputMuteFollower() override { mute.removeListener(this); }

private:
    void valueChanged(juce::Value&) override { KovoProcessor::setInputMuted(static_cast<bool>(mute.getValue())); }

    juce::Value mute;
};

class KovoStandaloneApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        if (const auto missing = findMissingDisplay(); missing.isNotEmpty())
        {
            std::cerr << "Kovo needs a graphical display to run: " << missing << "." << std::endl;
            setApplicationReturnValue(EXIT_FAILURE);
            quit();
            return;
        }

        quitSignals = std::make_unique<QuitSignals>([this](int signalNumber) {
            log(juce::String(QuitSignals::name(signalNumber)) + " received: saving the session and quitting");
            systemRequestedQuit();
        });
        session = openSession();
        // A saved instrument restores once the window shows (it can take seconds), not before the window exists.
        auto savedState = session->getValue(kStateKey);
        session->removeValue(kStateKey);
        if (savedState.isNotEmpty())
            KovoProcessor::announceStateRestore();
        mainWindow = std::make_unique<KovoStandaloneWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            session.get(), false);
        inputMute = std::make_unique<InputMuteFollower>(mainWindow->pluginHolder->getMuteInputValue());
        keepWindowOnItsDisplay();
        reportKeyRepeatsAsRepeats();
        mainWindow->setVisible(true);
        if (savedState.isNotEmpty())
            restoreSavedState(std::move(savedState));
    }

    void systemRequestedQuit() override
    {
        // A dialog that is open closes first; the quit is asked for again once it has gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

    void shutdown() override
    {
        inputMute = nullptr;
        if (mainWindow != nullptr)
            mainWindow->removeFromDesktop();
        finishRestore();
        if (mainWindow != nullptr)
        {
            mainWindow->pluginHolder->savePluginState();
            // The window and its plug-in holder store the device setup and the window position as they go.
            mainWindow = nullptr;
        }
        if (session != nullptr && session->canSave())
        {
            juce::String error;
            if (session->save(&error))
                log("session saved to " + session->getFile().getFullPathName());
            else
                log("session not saved: " + error);
        }
        session = nullptr;
        quitSignals = nullptr;
    }

private:
    static std::unique_ptr<SessionFile> openSession()
    {
        const auto folder = getSettingsDirectory();
        // A folder that cannot be made was reported once; the session then runs without saving.
        const bool usable = folder.isDirectory();
        auto file = std::make_unique<SessionFile>(folder.getChildFile(SessionFile::kFileName), usable);
        if (usable)
        {
            file->removeStaleTemporaryFiles();
            adoptLegacySession(*file);
        }
        file->load();
        return file;
    }

    static void adoptLegacySession(const SessionFile& file)
    {
        const char* configured = std::getenv("KOVO_SETTINGS_DIR");
        const auto legacy = legacySessionFile();
        if ((configured != nullptr && *configured != 0) || file.getFile().exists() || !legacy.existsAsFile() ||
            legacy == file.getFile())
            return;
        if (legacy.copyFileTo(file.getFile()))
            log("took over the session of " + legacy.getFullPathName() + " into " + file.getFile().getFullPathName());
    }

    // The framework places the window before its content has settled (the input-mute strip, the borders), so the
    // finished window can hang over the edge of the screen.
    void keepWindowOnItsDisplay()
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(mainWindow->getBounds()))
            mainWindow->setBounds(mainWindow->getBounds().constrainedWithin(display->userArea));
    }

    // The saved instrument is decoded and restored on a thread of its own while the window shows the busy notice
    // with its progress (the processor takes state from any thread, as hosts give it). Saving the session waits for
    // it (finishRestore).
    void restoreSavedState(juce::String savedState)
    {
        auto* processor = dynamic_cast<KovoProcessor*>(mainWindow->getAudioProcessor());
        if (processor == nullptr)
            return;
        processor->beginStateRestore();
        restoring = true;
        restoreThread = std::thread(
            [processor, text = std::move(savedState)]
            {
                juce::MemoryBlock data;
                // Text that is not base64 gives no block, which the processor refuses like a damaged one.
                if (!data.fromBase64Encoding(text))
                    data.reset();
                processor->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
            });
        waitForRestore();
    }

    // Polls on the message thread until the restore thread has ended, then finishes it there.
    void waitForRestore()
    {
        if (!restoring || mainWindow == nullptr)
            return;
        const auto* processor = dynamic_cast<const KovoProcessor*>(mainWindow->getAudioProcessor());
        if (processor != nullptr && processor->getStateRestoreProgress() >= 0.0f)
        {
            juce::Timer::callAfterDelay(kRestorePollMs, [this] { waitForRestore(); });
            return;
        }
        finishRestore();
    }

    // A saved state the processor could not take in whole would be replaced by the next save: the file that holds
    // it is kept as it is first.
    void finishRestore()
    {
        if (!restoring)
            return;
        if (restoreThread.joinable())
            restoreThread.join();
        restoring = false;
        const auto* processor =
            mainWindow != nullptr ? dynamic_cast<const KovoProcessor*>(mainWindow->getAudioProcessor()) : nullptr;
        if (processor == nullptr || !processor->lastStateRestoreWasComplete())
            session->keepDamagedCopy("its saved instrument cannot be restored whole");
    }

    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<SessionFile> session;
    std::unique_ptr<KovoStandaloneWindow> mainWindow;
    std::unique_ptr<InputMuteFollower> inputMute;
    std::thread restoreThread;
    bool restoring = false;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(KovoStandaloneApplication)
