#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

// Writes straight into the pixels a Graphics draws on, for the few small drawing steps a frame repeats many times
// over many small repaint rectangles: filling the background, copying a kept image, filling particle squares. The
// framework's software renderer rebuilds an edge table of its clip for every image it draws, blends one pixel at a
// time, and walks its clip and its fill state for every small rectangle; this does the same blends within the same
// clip, bit for bit, several pixels at a time.
//
// It serves only the framework's software renderer drawing whole pixels (a plain translation) with a clip of
// rectangles onto an ARGB image; anything else (another renderer, a scale, a path clip, a fractional opacity) leaves
// it detached, and every call then draws through the Graphics as before.
//
// Made for one stretch of drawing: any change to the Graphics' state after it attached (a clip, an origin, a saved
// state restored) leaves it stale. Message thread only.
class DirectPixels
{
public:
    explicit DirectPixels(juce::Graphics& g);
    ~DirectPixels();
    DirectPixels(const DirectPixels&) = delete;
    DirectPixels& operator=(const DirectPixels&) = delete;

    bool isAttached() const noexcept { return pixels.has_value(); }

    // Fills the whole clip with a colour, as Graphics::fillAll does.
    void fillAll(juce::Colour colour);
    // Fills a rectangle (user coordinates) with a colour, its edges blended by how much of each edge pixel it covers,
    // as Graphics::fillRect does with a float rectangle.
    void fillRect(juce::Rectangle<float> area, juce::Colour colour);
    // Fills a path (user coordinates) with a colour, as Graphics::fillPath does: the same edge table within the same
    // clip, its coverage blended the framework's way, the long stretches several pixels at a time.
    void fillPath(const juce::Path& path, juce::Colour colour);
    // The same as Graphics::fillPath after reduceClipRegion(within) (user coordinates): the edge table spans only the
    // clip's part within that rectangle, so a small shape under a wide clip costs only its own rows.
    void fillPath(const juce::Path& path, juce::Colour colour, juce::Rectangle<int> within);
    // Graphics::fillEllipse and Graphics::drawEllipse after reduceClipRegion(within): the same paths filled.
    void fillEllipse(juce::Rectangle<float> area, juce::Colour colour, juce::Rectangle<int> within);
    void drawEllipse(juce::Rectangle<float> area, float lineThickness, juce::Colour colour,
                     juce::Rectangle<int> within);
    // Draws a part of a premultiplied ARGB image over what is there, the part's top-left corner at topLeft (user
    // coordinates), as Graphics::drawImageAt does at full opacity. Attached only.
    void drawImage(const juce::Image::BitmapData& image, juce::Rectangle<int> part, juce::Point<int> topLeft);

private:
    // Calls use with each clip rectangle's overlap with an area (device coordinates), skipping empty overlaps.
    template <typename Use> void forEachClipped(juce::Rectangle<int> area, Use&& use) const;
    juce::PixelARGB* pixelAt(int x, int y) const noexcept;
    // A rectangle's pixels of at most four columns and four rows, each row blended at once, as fillRect draws them.
    void fillSmallSquare(const juce::RenderingHelpers::FloatRectangleRasterisingInfo& f, std::uint32_t fill);
    // The renderer's fill of a path under a clip of rectangles (device coordinates).
    void fillPathClipped(const juce::Path& path, juce::Colour colour, const juce::RectangleList<int>& region);
    // Draws through the Graphics, its clip reduced to within for the one step.
    template <typename Draw> void drawWithin(juce::Rectangle<int> within, juce::Colour colour, Draw&& draw);

    juce::Graphics& graphics;
    std::optional<juce::Image::BitmapData> pixels;
    const juce::RectangleList<int>* clip = nullptr;
    juce::Point<int> offset;
    // Kept between calls so that a frame's many small shapes reuse their storage.
    juce::RectangleList<int> narrowed;
    juce::Path shape, outline;
};
