#pragma once

#include "EditorTestSupport.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kovo::test
{
inline double heldKeysClock = 0.0;
inline double heldKeysNow()
{
    return heldKeysClock;
}

constexpr double kTick = 1.0 / 60.0;
// The X server's default autorepeat: the first repeat after 660 ms, then 25 a second.
constexpr double kRepeatDelay = 0.66;
constexpr double kRepeatInterval = 0.04;

inline juce::KeyPress letter(char c)
{
    return juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c));
}

struct HeldKey
{
    int code; // what the key-state query is asked
    juce::KeyPress press;
};

inline const HeldKey kDelete{juce::KeyPress::deleteKey, juce::KeyPress(juce::KeyPress::deleteKey)};
inline const HeldKey kReturn{juce::KeyPress::returnKey, juce::KeyPress(juce::KeyPress::returnKey)};
inline const HeldKey kZ{'z', letter('z')};
inline const HeldKey kX{'x', letter('x')};
inline const HeldKey kC{'c', letter('c')};
inline const HeldKey kV{'v', letter('v')};
inline const HeldKey kUp{juce::KeyPress::upKey, juce::KeyPress(juce::KeyPress::upKey)};

// Three one-second loops, the first one sounding, in a window that takes keys as the focused window would; its
// clock and key state are the test's, and keys repeat as the X server repeats them.
class KeyboardWindowFixture : public ProcessorBlocksTest
{
protected:
    KeyboardWindowFixture()
    {
        for (std::uint32_t n = 1; n <= 3; ++n)
            loops.push_back(makeLoopOfSeconds(*processor, n, 1.0));
        fillWithSignal(loops[0]);
        block();
        saveShowHelpOnStartup(settings.uiSettings(), false);
        heldKeysClock = 100.0;
        editor = std::make_unique<KovoEditor>(*processor);
        editor->setSize(840, 600);
        editor->setFocusAssumedForTesting(true);
        editor->setClockForTesting(heldKeysNow);
        editor->setKeyStateForTesting([this](int keyCode) { return heldKeys.count(keyCode) > 0; });
        editor->getFooter().setClock([] { return heldKeysClock; });
        editor->getLoopManager().setSelection(std::nullopt);
        tick();
    }

    void fillWithSignal(kovo::VoiceHandle loop)
    {
        ProcessingSuspension suspension(*processor);
        auto& left = leftSamplesOf(*processor, loop);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = 0.25 * std::sin(0.01 * static_cast<double>(i));
    }

    void tick()
    {
        block();
        editor->timerCallback();
    }

    void ticksFor(double seconds)
    {
        for (const double end = heldKeysClock + seconds; heldKeysClock < end;)
        {
            heldKeysClock += kTick;
            tick();
        }
    }

    bool down(const HeldKey& key)
    {
        heldKeys.insert(key.code);
        editor->keyStateChanged(true);
        return editor->keyPressed(key.press);
    }

    void up(const HeldKey& key)
    {
        heldKeys.erase(key.code);
        editor->keyStateChanged(false);
    }

    // Holds the key for the seconds while the editor ticks and the key repeats. Every other repeat reaches the
    // editor as the framework reports it when the repeat's press was not yet queued: a release, a tick, a press.
    void holdWithRepeats(const HeldKey& key, double seconds)
    {
        const double end = heldKeysClock + seconds;
        down(key);
        double nextRepeat = heldKeysClock + kRepeatDelay;
        double nextTick = heldKeysClock + kTick;
        for (int repeat = 0;;)
        {
            const double next = std::min(nextRepeat, nextTick);
            if (next >= end)
                break;
            heldKeysClock = next;
            if (next == nextTick)
            {
                tick();
                nextTick += kTick;
                continue;
            }
            if (repeat++ % 2 == 0)
            {
                up(key);
                heldKeysClock += 0.005;
                tick();
                heldKeysClock += 0.005;
                down(key);
            }
            else
                editor->keyPressed(key.press);
            nextRepeat += kRepeatInterval;
        }
        heldKeysClock = end;
        up(key);
        // Long enough for the release to count as one.
        ticksFor(0.5);
    }

    bool holdsAudio(kovo::VoiceHandle loop) { return processor->getEngine().loopHoldsAudio(loop).value; }

    std::vector<double> audioOf(kovo::VoiceHandle loop)
    {
        ProcessingSuspension suspension(*processor);
        return leftSamplesOf(*processor, loop);
    }

    std::vector<kovo::VoiceHandle> loops;
    std::set<int> heldKeys;
    std::unique_ptr<KovoEditor> editor;
};
} // namespace kovo::test
