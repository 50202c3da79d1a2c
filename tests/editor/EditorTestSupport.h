#pragma once

#include "KovoEditor.h"
#include "ProcessingSuspension.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kovo::test
{
// A folder of settings for one test: KOVO_SETTINGS_DIR points at a fresh folder for the scope.
class ScopedSettingsFolder
{
public:
    ScopedSettingsFolder() : environment("KOVO_SETTINGS_DIR", folder.get().getFullPathName().toRawUTF8()) {}
    const juce::File& get() const { return folder.get(); }
    juce::File uiSettings() const { return folder.get().getChildFile("ui-settings.json"); }

private:
    TemporaryFolder folder;
    ScopedEnvironment environment;
};

// A standalone processor without loops, prepared for audio, whose blocks run on the test's own thread. Its control
// clock moves on a tenth of a second per block, so every block that changed something publishes its state.
class ProcessorBlocksTest : public testing::Test
{
protected:
    ProcessorBlocksTest()
    {
        removeAllLoops(*processor);
        processor->setControlClockForTesting(steppingClock);
        processor->prepareToPlay(48000.0, 256);
    }
    ~ProcessorBlocksTest() override { processor->releaseResources(); }

    void block() { runner.run(256, nullptr); }

    // Gives a loop its values as presets and session loads do: pushed to the engine, held as its control state,
    // and applied by a block.
    void pushLoopValues(kovo::VoiceHandle loop, const LoopControlValues& values)
    {
        {
            ProcessingSuspension suspension(*processor);
            ASSERT_TRUE(processor->applyLoopControlState(loop, values, WindowUpdate::StartAndLength, true));
        }
        processor->setLoopControlState(loop, makeDefaultLoopSettings(values));
        block();
    }

    ScopedSettingsFolder settings;
    std::unique_ptr<KovoProcessor> processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    BlockRunner runner{*processor};

private:
    static double steppingClock()
    {
        static double seconds = 1000.0;
        return seconds += 0.1;
    }
};

// Paints a component and its children into an image, as a window would show it.
inline juce::Image renderComponent(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

// The same over a filled background, as the component shows on its parent.
inline juce::Image renderComponentOver(juce::Component& component, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(background);
    component.paintEntireComponent(g, true);
    return image;
}

// Keeps an image in the build folder, beside the test executable, for a person to look at.
inline juce::File keepImage(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile("editor-images");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat().writeImageToStream(image, stream);
    return file;
}

// Two colours equal within a small difference per channel (antialiasing and alpha rounding).
inline bool closeColours(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}
// A mouse event on a component at a position in its coordinates, as the framework would deliver it.
inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, int clicks = 1,
                                juce::Point<float> downPosition = {-1.0f, -1.0f},
                                juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downPosition.x < 0.0f ? position : downPosition;
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, down, now, clicks, down != position);
}

// The pixel of an area that differs most from the background: where a button's icon is drawn at full coverage.
inline juce::Colour strongestPixel(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Colour strongest = background;
    int best = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            const int distance = std::abs(c.getRed() - background.getRed()) +
                                 std::abs(c.getGreen() - background.getGreen()) +
                                 std::abs(c.getBlue() - background.getBlue());
            if (distance > best)
            {
                best = distance;
                strongest = c;
            }
        }
    return strongest;
}
} // namespace kovo::test
