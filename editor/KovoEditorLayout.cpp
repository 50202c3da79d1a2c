#include "KovoEditor.h"

#include "FooterLayout.h"

#include <algorithm>

namespace
{
constexpr int kTopBarHeight = 42;
constexpr int kButtonSide = 18;
constexpr int kStatusSide = 16;
constexpr int kTransportStep = 22;
constexpr int kTransportWidth = 106;
} // namespace

void KovoEditor::paint(juce::Graphics& g)
{
    g.fillAll(themeColour().background);
}

void KovoEditor::paintOverChildren(juce::Graphics& g)
{
    drawMessageBanner(g);
    drawParameterPicker(g);
}

void KovoEditor::resized()
{
    const auto bounds = getLocalBounds();
    if (controlsHidden)
    {
        for (auto* button : allButtons())
        {
            button->setVisible(false);
            button->setBounds({});
        }
        loopManager.setBounds(bounds);
    }
    else
    {
        const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
        const int inner = std::max(std::min(h, kTopBarHeight) - 12, 0);
        const int row = y + 6 + (inner - kButtonSide) / 2;

        int group = x + 10;
        if (isStandalone())
        {
            fullScreenButton.setVisible(true);
            fullScreenButton.setBounds(x + 10, row, kButtonSide, kButtonSide);
            group = x + 34;
        }
        else
        {
            fullScreenButton.setVisible(false);
            fullScreenButton.setBounds({});
        }
        themeButton.setBounds(group, row, kButtonSide, kButtonSide);
        runtimeWebButton.setBounds(group + 24, row, kButtonSide, kButtonSide);
        monomeStatusButton.setBounds(group + 48, y + 6 + (inner - kStatusSide) / 2, kStatusSide, kStatusSide);

        const int free = std::max(w - 20, 0);
        const int transportLeft = free > kTransportWidth ? x + 10 + free / 2 - kTransportWidth / 2 : x + 10;
        int slot = 0;
        for (auto* button :
             {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
            button->setBounds(transportLeft + kTransportStep * slot++, row, kButtonSide, kButtonSide);

        loopManager.setBounds(bounds);
        for (auto* button : allButtons())
            button->toFront(false);
    }
    busyNotice.setBounds(getBusyNoticeBounds());
    layoutValueEditor();
    if (parameterPicker.isVisible())
        layoutParameterPicker();
}

juce::Rectangle<float> KovoEditor::getBusyNoticeBounds() const
{
    return busyNoticeBoundsIn(computeFooterGeometry(getLocalBounds()).rightColumn);
}

std::optional<juce::Rectangle<int>> KovoEditor::getFooterTitleBounds() const
{
    if (controlsHidden)
        return std::nullopt;
    const auto left = computeFooterGeometry(getLocalBounds()).leftColumn;
    if (left.getWidth() <= 0 || left.getHeight() <= 0)
        return std::nullopt;
    return bottomLineOf(left);
}

juce::Rectangle<float> KovoEditor::getHelpCloseButtonBounds() const
{
    const auto panel = getLocalBounds().reduced(80, 120);
    const float e = std::max(24.0f * uiScale, 16.0f);
    const float d = std::max(10.0f * uiScale, 8.0f);
    return {static_cast<float>(panel.getRight()) - d - e, static_cast<float>(panel.getY()) + d, e, e};
}

bool KovoEditor::isHelpOverlayVisible() const
{
    return !controlsHidden && (helpOverlayAlpha > 0.001f || helpOverlayTarget > 0.5f);
}

void KovoEditor::closeHelpOverlay()
{
    helpOverlayAlpha = 0.0f;
    helpOverlayTarget = 0.0f;
    showHelpOnStartup = false;
    saveShowHelpOnStartup(false);
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}
