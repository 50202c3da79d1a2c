#pragma once

#include "KovoEditor.h"
#include "processor/ProcessorTestSupport.h"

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

// Paints a component and its children into an image, as a window would show it.
inline juce::Image renderComponent(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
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
