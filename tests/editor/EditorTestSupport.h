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

// A renderer that hands every step to the framework's software renderer of an image. The editor's painters find no
// software renderer behind it to write into straight, so everything drawn through it is drawn by the framework itself:
// the pixels their direct writes must equal.
class FrameworkOnlyContext : public juce::LowLevelGraphicsContext
{
public:
    explicit FrameworkOnlyContext(const juce::Image& image) : renderer(image) {}

    bool isVectorDevice() const override { return renderer.isVectorDevice(); }
    void setOrigin(juce::Point<int> origin) override { renderer.setOrigin(origin); }
    void addTransform(const juce::AffineTransform& t) override { renderer.addTransform(t); }
    float getPhysicalPixelScaleFactor() override { return renderer.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle(const juce::Rectangle<int>& r) override { return renderer.clipToRectangle(r); }
    bool clipToRectangleList(const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList(r); }
    void excludeClipRectangle(const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle(r); }
    void clipToPath(const juce::Path& p, const juce::AffineTransform& t) override { renderer.clipToPath(p, t); }
    void clipToImageAlpha(const juce::Image& i, const juce::AffineTransform& t) override
    {
        renderer.clipToImageAlpha(i, t);
    }
    bool clipRegionIntersects(const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects(r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }
    void saveState() override { renderer.saveState(); }
    void restoreState() override { renderer.restoreState(); }
    void beginTransparencyLayer(float opacity) override { renderer.beginTransparencyLayer(opacity); }
    void endTransparencyLayer() override { renderer.endTransparencyLayer(); }
    void setFill(const juce::FillType& f) override { renderer.setFill(f); }
    void setOpacity(float opacity) override { renderer.setOpacity(opacity); }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality(q); }
    void fillAll() override { renderer.fillAll(); }
    void fillRect(const juce::Rectangle<int>& r, bool replace) override { renderer.fillRect(r, replace); }
    void fillRect(const juce::Rectangle<float>& r) override { renderer.fillRect(r); }
    void fillRectList(const juce::RectangleList<float>& r) override { renderer.fillRectList(r); }
    void fillPath(const juce::Path& p, const juce::AffineTransform& t) override { renderer.fillPath(p, t); }
    void drawImage(const juce::Image& i, const juce::AffineTransform& t) override { renderer.drawImage(i, t); }
    void drawLine(const juce::Line<float>& l) override { renderer.drawLine(l); }
    void setFont(const juce::Font& f) override { renderer.setFont(f); }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph(int glyph, const juce::AffineTransform& t) override { renderer.drawGlyph(glyph, t); }
    bool drawTextLayout(const juce::AttributedString& s, const juce::Rectangle<float>& r) override
    {
        return renderer.drawTextLayout(s, r);
    }

private:
    juce::LowLevelGraphicsSoftwareRenderer renderer;
};

// Paints a component and its children as renderComponent does, every pixel drawn by the framework itself.
inline juce::Image renderComponentByFramework(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    FrameworkOnlyContext context(image);
    juce::Graphics g(context);
    component.paintEntireComponent(g, true);
    return image;
}

// The pixels in which two images of one size differ.
inline int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return differing;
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
