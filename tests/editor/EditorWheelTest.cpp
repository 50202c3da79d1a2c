/*
 * Checks how mouse wheel movement becomes whole parameter steps, first as arithmetic on a running
 * remainder and then through a real editor window. The window fixture makes and selects a loop, so
 * the wheel has a loop parameter to act on. Each wheel() call sends one event, runs an audio block
 * and ticks the editor, in that order, so the edit has gone through the processor before the value
 * is read back.
 */
#include "EditorTestSupport.h"
#include "footer/FooterParameterKinds.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
namespace k = control_kind;

juce::MouseWheelDetails notches(float count)
{
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = count * 50.0f / 256.0f;
    return wheel;
}

TEST(EditorWheelTest, WholeNotchesAreTakenAndTheRestIsKept)
{
    struct Case
    {
        std::vector<float> deltas;
        std::vector<int> steps;
    };
    // A third of this has no exact float form and three of them add up to slightly less than a
    // notch, yet the last row still expects a step.
    const float notch = 50.0f / 256.0f;
    const Case cases[] = {
        {{notch, notch, -notch}, {1, 1, -1}},
        {{notch / 2, notch / 2, notch / 4}, {0, 1, 0}},
        {{3 * notch, -notch / 3, -notch / 3, -notch / 3}, {3, 0, 0, -1}},
    };
    for (const auto& c : cases)
    {
        // The remainder belongs to the caller and starts at zero for each row. In the second row
        // two halves give one step, and the quarter after them stays pending.
        double pending = 0.0;
        for (std::size_t i = 0; i < c.deltas.size(); ++i)
            EXPECT_EQ(KovoEditor::takeWheelSteps(pending, c.deltas[i]), c.steps[i]) << i;
    }
}

class EditorWheelWindowTest : public ProcessorBlocksTest
{
protected:
    EditorWheelWindowTest()
    {
        loop = makeLoopOfSeconds(*processor, 1, 1.0);
        block();
        editor = std::make_unique<KovoEditor>(*processor);
        editor->getLoopManager().setSelection(loop);
        editor->timerCallback();
    }

    void wheel(float count)
    {
        editor->mouseWheelMove(mouseAt(*editor, {400.0f, 300.0f}), notches(count));
        block();
        editor->timerCallback();
    }

    kovo::VoiceHandle loop;
    // Destroyed before the base class's processor, which it was built on.
    std::unique_ptr<KovoEditor> editor;
};

TEST_F(EditorWheelWindowTest, TheWheelStepsTheSelectedParameterLikeTheArrowKeys)
{
    ASSERT_EQ(editor->selectedParameterKind(), k::kVolume);
    const double before = editor->parameterValue(k::kVolume);
    wheel(1.0f);
    const double up = editor->parameterValue(k::kVolume);
    EXPECT_GT(up, before);
    // One notch up and two down end below the starting value, so both directions are proved
    // without fixing the step size.
    wheel(-2.0f);
    EXPECT_LT(editor->parameterValue(k::kVolume), before);
    // Half a notch does nothing yet; the second half makes the step.
    const double held = editor->parameterValue(k::kVolume);
    wheel(0.5f);
    EXPECT_DOUBLE_EQ(editor->parameterValue(k::kVolume), held);
    wheel(0.5f);
    EXPECT_GT(editor->parameterValue(k::kVolume), held);
}
} // namespace
