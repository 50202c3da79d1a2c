/*
 * Runs the actions that need a key held for a second. A press reaches one of the start functions,
 * which notes the target and starts the busy notice; updateHoldAction then follows the keys,
 * advances the notice and passes a completed action to runHoldAction. There is one holdAction and
 * one notice, so a new hold replaces the one before it. All times come from holdNow.
 */
#include "KovoEditor.h"

#include "EditorClock.h"
#include "EditorDiagnostics.h"
#include "ProcessingSuspension.h"

namespace
{
constexpr double kHoldSeconds = 1.0;
// The notice's name of each hold action's key, by HoldAction.
constexpr const char* kHoldKeyNames[] = {"", "z", "delete", "o", "i", "x", "return"};
} // namespace

// Callers set or reset the targets themselves; this records the action and restarts the notice.
void KovoEditor::startHold(int action, const juce::String& verb, const juce::String& target, const juce::String& key)
{
    holdAction = action;
    busyNotice.setBounds(noticeArea());
    busyNotice.start(verb, target, kHoldSeconds, key, holdNow());
    repaint();
}

double KovoEditor::holdNow() const
{
    // A holdClock that is set stands in for the real clock everywhere in the holds: presses,
    // notice and key observation must share one time base for the elapsed times to be right.
    return holdClock != nullptr ? holdClock() : nowSeconds();
}

void KovoEditor::startHoldSavePreset()
{
    // Each start resets the loop targets it does not use, so no handle is left over from the hold
    // it replaces.
    holdDeleteTarget.reset();
    holdClearTarget.reset();
    startHold(kHoldSavePreset, "saving", "presets", kHoldKeyNames[kHoldSavePreset]);
}

void KovoEditor::startHoldDeleteLoop(kovo::VoiceHandle loop)
{
    // Fixed at the press: selecting another loop during the hold does not change which one is
    // deleted.
    holdDeleteTarget = loop;
    holdClearTarget.reset();
    startHold(kHoldDeleteLoop, "deleting", "loop", kHoldKeyNames[kHoldDeleteLoop]);
}

void KovoEditor::startHoldSaveSession()
{
    holdDeleteTarget.reset();
    holdClearTarget.reset();
    startHold(kHoldSaveSession, "saving", "session", kHoldKeyNames[kHoldSaveSession]);
}

void KovoEditor::startHoldLoadSession()
{
    holdDeleteTarget.reset();
    holdClearTarget.reset();
    startHold(kHoldLoadSession, "loading", "session", kHoldKeyNames[kHoldLoadSession]);
}

void KovoEditor::startHoldClearLoop(kovo::VoiceHandle loop)
{
    holdClearTarget = loop;
    holdDeleteTarget.reset();
    startHold(kHoldClearLoop, "clearing", "loop", kHoldKeyNames[kHoldClearLoop]);
}

void KovoEditor::startHoldApplyPreset(int slot)
{
    holdDeleteTarget.reset();
    holdClearTarget.reset();
    // Not reset by the other starts, as it is read for kHoldApplyPreset alone.
    holdPresetTarget = slot;
    startHold(kHoldApplyPreset, "applying", "preset", kHoldKeyNames[kHoldApplyPreset]);
}

bool KovoEditor::isHoldKeyDown(int action) const
{
    const auto down = [this](int keyCode)
    { return keyIsDown ? keyIsDown(keyCode) : juce::KeyPress::isKeyCurrentlyDown(keyCode); };
    switch (action)
    {
    case kHoldSavePreset:
        // Letters are asked for in both cases, so the hold goes on whichever of the two codes is
        // reported as down.
        return down('z') || down('Z');
    case kHoldDeleteLoop:
        return down(juce::KeyPress::deleteKey) || down(juce::KeyPress::backspaceKey);
    case kHoldSaveSession:
        return down('o') || down('O');
    case kHoldLoadSession:
        return down('i') || down('I');
    case kHoldClearLoop:
        return down('x') || down('X');
    case kHoldApplyPreset:
        return down(juce::KeyPress::returnKey);
    default:
        return false;
    }
}

void KovoEditor::observeHoldKeys(double now)
{
    // Relies on the hold actions being consecutive numbers that also index holdKeyPresses and
    // kHoldKeyNames; a new action must lie within this range or its release goes unnoticed.
    // observe stands before the debug test because it has to run whether or not logging is on.
    for (int action = kHoldSavePreset; action <= kHoldApplyPreset; ++action)
        if (holdKeyPresses[static_cast<std::size_t>(action)].observe(isHoldKeyDown(action), now) && isHoldDebugOn())
            juce::Logger::writeToLog("[holds] released " + juce::String(kHoldKeyNames[action]));
}

bool KovoEditor::freshHoldPress(int action)
{
    return holdKeyPresses[static_cast<std::size_t>(action)].press(holdNow());
}

void KovoEditor::updateHoldAction()
{
    // Followed while no hold runs too: a key whose hold completed starts nothing until it has been let go.
    const double now = holdNow();
    observeHoldKeys(now);
    // The notice also shows bursts that belong to no hold, such as that of a dropped file, hence
    // the second test.
    if (!busyNotice.isActive() || holdAction == kNoHold)
        return;
    auto& press = holdKeyPresses[static_cast<std::size_t>(holdAction)];
    // A release that may be a key repeat neither ends nor completes the hold until it is told apart.
    if (press.state() == HoldKeyPress::State::releasing)
    {
        repaint();
        return;
    }
    // A key that has been let go is passed as false. A result that is neither running nor
    // completed counts as cancelled below.
    const int result = busyNotice.advance(press.state() == HoldKeyPress::State::held, now);
    if (result == BusyNotice::kRunning)
    {
        repaint();
        return;
    }
    if (result == BusyNotice::kCompleted)
    {
        // Marked before the action runs, so the key already counts as used up whatever the action
        // does.
        press.completeHold();
        runHoldAction(holdAction);
    }
    if (isHoldDebugOn())
    {
        // Read after runHoldAction, whose burst carries the failure count.
        const bool failed = busyNotice.isCompletionShowing() && busyNotice.getFailed() != 0;
        const juce::String outcome = result == BusyNotice::kCompleted ? "completed " : "cancelled ";
        juce::Logger::writeToLog("[holds] " + outcome + busyNotice.getVerb() + " " + busyNotice.getTarget() +
                                 (failed ? " failed" : ""));
    }
    // Reset last, because runHoldAction reads the targets.
    holdAction = kNoHold;
    holdDeleteTarget.reset();
    holdClearTarget.reset();
    repaint();
}

void KovoEditor::runHoldAction(int action)
{
    switch (action)
    {
    case kHoldSavePreset:
    {
        const bool saved = saveSelectedPreset();
        showCompletionBurst("saving", "presets", !saved, true);
        return;
    }
    case kHoldSaveSession:
        // The dialog reports the outcome with its own burst once it closes.
        chooseSessionArchiveToSave();
        return;
    case kHoldLoadSession:
        chooseSessionArchiveToLoad();
        return;
    case kHoldDeleteLoop:
    {
        // A missing target counts as a failure and shows as one in the burst.
        const bool deleted = holdDeleteTarget && processor.deleteLoop(*holdDeleteTarget);
        if (deleted)
        {
            // The loop area and the footer drop the loop before the controls are committed, so the
            // commit works on the selection that is left.
            loopManager.refresh(false);
            pruneRemovedLoops();
            commitSelectedLoopControls();
        }
        showBusyCompletion("deleting", "loop", deleted ? 0 : 1, true);
        return;
    }
    case kHoldClearLoop:
    {
        auto& engine = processor.getEngine();
        bool cleared = false;
        // With an unprepared engine cleared stays false, and the burst reports a failure.
        if (holdClearTarget && engine.isPrepared())
        {
            // Clearing rewrites the loop's buffer: the block must not run meanwhile.
            ProcessingSuspension suspension(processor);
            engine.transport(*holdClearTarget, kovo::TransportCommand::RecordOff);
            engine.transport(*holdClearTarget, kovo::TransportCommand::Stop);
            cleared = engine.clearLoop(*holdClearTarget) == kovo::Status::ok;
        }
        // The suspension object is gone by here, so the commit and the burst do not lengthen the
        // pause.
        if (cleared)
            commitSelectedLoopControls();
        showBusyCompletion("clearing", "loop", cleared ? 0 : 1, true);
        return;
    }
    case kHoldApplyPreset:
    {
        const bool applied = tryApplyPreset(holdPresetTarget, true);
        showBusyCompletion("applying", "preset", applied ? 0 : 1, true);
        return;
    }
    default:
        return;
    }
}
