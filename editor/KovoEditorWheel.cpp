#include "KovoEditor.h"

#include <cmath>

namespace
{
// One notch of a mouse wheel as the framework reports it on this platform; smooth scrolling adds up to notches.
constexpr double kWheelNotch = 50.0 / 256.0;
constexpr int kPresetEntry = 0;
constexpr int kLfoPeriod = 2;
} // namespace

int KovoEditor::takeWheelSteps(double& pending, float deltaY)
{
    pending += static_cast<double>(deltaY) / kWheelNotch;
    // A hair under a whole notch counts, so float deltas that add up to one do.
    const double whole = std::trunc(pending + (pending >= 0.0 ? 1.0e-6 : -1.0e-6));
    pending -= whole;
    return static_cast<int>(whole);
}

void KovoEditor::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (isValueEditorActive() || isHelpOverlayVisible() || parameterPicker.isVisible())
        return;
    const int steps = takeWheelSteps(wheelPending, wheel.isReversed ? -wheel.deltaY : wheel.deltaY);
    if (steps == 0)
        return;
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    else
        footer.normaliseGlobalSelection();
    if (!isLoopPanelActive() && footer.getSelectedGlobalParameter() == kPresetEntry)
    {
        for (int i = 0; i < std::abs(steps); ++i)
            selectPresetRelative(steps > 0 ? 1 : -1);
        return;
    }
    if (isLfoEnabled(selectedParameterKind()))
        adjustLfoBounds(steps, kLfoPeriod);
    else
        adjustSelectedParameter(steps);
    repaint();
}
