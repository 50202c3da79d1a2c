#include "DirectPixels.h"

#include "PathCoverage.h"
#include "SimdLevel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(KOVO_HAS_AVX2_BUILD)
#include <immintrin.h>
#endif

namespace
{
using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;
using ClipRectangles = juce::RenderingHelpers::ClipRegions<RendererState>::RectangleListRegion;

// The renderer keeps its present state in a member only classes built on it may name; a pointer to that member,
// formed by such a class, reads it from any renderer.
struct RendererStateAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static RendererState& of(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        return *(renderer.*(&RendererStateAccess::stack));
    }
};

#if defined(__SSE2__)
// Four premultiplied source pixels over four destination pixels: each channel becomes
// min(255, source + destination * (256 - source alpha) / 256), the framework's blend.
__m128i blendFour(__m128i source, __m128i destination) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const auto blendHalf = [](__m128i source16, __m128i destination16)
    {
        // Each pixel's alpha is its fourth 16-bit lane.
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(source16, 0xff), 0xff);
        const __m128i kept =
            _mm_srli_epi16(_mm_mullo_epi16(destination16, _mm_sub_epi16(_mm_set1_epi16(256), alpha)), 8);
        return _mm_add_epi16(kept, source16);
    };
    const __m128i low = blendHalf(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(destination, zero));
    const __m128i high = blendHalf(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(destination, zero));
    return _mm_packus_epi16(low, high);
}
#endif

#if defined(KOVO_HAS_AVX2_BUILD)
// Four pixels in each 128-bit half, widened to 16 bits, blended as blendFour blends them.
KOVO_TARGET_AVX2 inline __m256i blendWideEight(__m256i source16, __m256i destination16) noexcept
{
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(source16, 0xff), 0xff);
    const __m256i kept =
        _mm256_srli_epi16(_mm256_mullo_epi16(destination16, _mm256_sub_epi16(_mm256_set1_epi16(256), alpha)), 8);
    return _mm256_add_epi16(kept, source16);
}

// Eight pixels over eight others, each 128-bit half as blendFour blends it.
KOVO_TARGET_AVX2 inline __m256i blendEight(__m256i source, __m256i destination) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = blendWideEight(_mm256_unpacklo_epi8(source, zero), _mm256_unpacklo_epi8(destination, zero));
    const __m256i high = blendWideEight(_mm256_unpackhi_epi8(source, zero), _mm256_unpackhi_epi8(destination, zero));
    return _mm256_packus_epi16(low, high);
}

// blendRow's steps eight pixels at a time, over the row's whole groups of eight; how many pixels it blended.
KOVO_TARGET_AVX2 int blendRowEights(juce::uint8* destinationBytes, const juce::uint8* sourceBytes, int width) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8)
    {
        auto* destination = reinterpret_cast<__m256i*>(destinationBytes + 4 * x);
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sourceBytes + 4 * x));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(s, zero)) == -1)
            continue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, alphaBits), alphaBits)) == -1)
            _mm256_storeu_si256(destination, s);
        else
            _mm256_storeu_si256(destination, blendEight(s, _mm256_loadu_si256(destination)));
    }
    return x;
}

// blendColourRow's blend eight pixels at a time; how many pixels it blended.
KOVO_TARGET_AVX2 int blendColourEights(juce::uint8* destinationBytes, std::uint32_t colour, int width) noexcept
{
    const __m256i s = _mm256_set1_epi32(static_cast<int>(colour));
    int x = 0;
    for (; x + 8 <= width; x += 8)
    {
        auto* at = reinterpret_cast<__m256i*>(destinationBytes + 4 * x);
        _mm256_storeu_si256(at, blendEight(s, _mm256_loadu_si256(at)));
    }
    return x;
}
#endif

// Whether the rows may be blended eight pixels at a time: the blends give the same bits either way.
bool blendsEights() noexcept
{
#if defined(KOVO_HAS_AVX2_BUILD)
    return kovo::simdLevel() >= kovo::SimdLevel::Avx2;
#else
    return false;
#endif
}

// One row of premultiplied source pixels over the destination, blended as the framework blends. Runs of four whose
// source is empty keep the destination, runs of four that are opaque take the source.
void blendRow(juce::uint8* destinationBytes, const juce::uint8* sourceBytes, int width) noexcept
{
    int x = 0;
#if defined(KOVO_HAS_AVX2_BUILD)
    if (blendsEights())
        x = blendRowEights(destinationBytes, sourceBytes, width);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 4 <= width; x += 4)
    {
        auto* destination = reinterpret_cast<__m128i*>(destinationBytes + 4 * x);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceBytes + 4 * x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xffff)
            continue;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alphaBits), alphaBits)) == 0xffff)
            _mm_storeu_si128(destination, s);
        else
            _mm_storeu_si128(destination, blendFour(s, _mm_loadu_si128(destination)));
    }
#endif
    auto* destination = static_cast<juce::PixelARGB*>(static_cast<void*>(destinationBytes));
    const auto* source = static_cast<const juce::PixelARGB*>(static_cast<const void*>(sourceBytes));
    for (; x < width; ++x)
        if (source[x].getNativeARGB() != 0)
            destination[x].blend(source[x]);
}

#if !defined(__SSE2__)
// A premultiplied pixel with every channel scaled by k / 256, as the framework scales a colour by an edge's coverage.
std::uint32_t scaledPixel(std::uint32_t argb, std::uint32_t k) noexcept
{
    return ((((argb & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu) | ((((argb >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u);
}

// Four source pixels over the four destination pixels from a row pointer; an empty source keeps its pixel.
void blendFourAt(juce::uint8* destinationBytes, const std::array<std::uint32_t, 4>& sources) noexcept
{
    std::array<juce::PixelARGB, 4> over;
    for (std::size_t i = 0; i < 4; ++i)
        over[i].setARGB(static_cast<juce::uint8>(sources[i] >> 24), static_cast<juce::uint8>(sources[i] >> 16),
                        static_cast<juce::uint8>(sources[i] >> 8), static_cast<juce::uint8>(sources[i]));
    auto* destination = static_cast<juce::PixelARGB*>(static_cast<void*>(destinationBytes));
    for (std::size_t i = 0; i < 4; ++i)
        destination[i].blend(over[i]);
}
#endif

// A row of pixels of one premultiplied colour (not empty) over the destination, as blendRow blends them.
void blendColourRow(juce::uint8* destinationBytes, std::uint32_t colour, int width) noexcept
{
    auto* destination = static_cast<std::uint32_t*>(static_cast<void*>(destinationBytes));
    if ((colour >> 24) == 0xffu)
    {
        std::fill_n(destination, width, colour);
        return;
    }
    int x = 0;
#if defined(KOVO_HAS_AVX2_BUILD)
    if (blendsEights())
        x = blendColourEights(destinationBytes, colour, width);
#endif
#if defined(__SSE2__)
    const __m128i s = _mm_set1_epi32(static_cast<int>(colour));
    for (; x + 4 <= width; x += 4)
    {
        auto* at = reinterpret_cast<__m128i*>(destinationBytes + 4 * x);
        _mm_storeu_si128(at, blendFour(s, _mm_loadu_si128(at)));
    }
#endif
    const auto& source = *static_cast<const juce::PixelARGB*>(static_cast<const void*>(&colour));
    for (; x < width; ++x)
        reinterpret_cast<juce::PixelARGB*>(destination + x)->blend(source);
}

// An edge table's coverage over the rows of an image: what the framework's solid colour filler does, with each stretch
// of one coverage blended as blendColourRow blends it.
class SolidFill
{
public:
    SolidFill(const juce::Image::BitmapData& image, juce::PixelARGB fillColour) : data(image), colour(fillColour) {}

    void setEdgeTableYPos(int y) noexcept { line = data.getLinePointer(y); }
    void handleEdgeTablePixel(int x, int alphaLevel) const noexcept
    {
        pixel(x)->blend(colour, static_cast<juce::uint32>(alphaLevel));
    }
    void handleEdgeTablePixelFull(int x) const noexcept { pixel(x)->blend(colour); }
    void handleEdgeTableLine(int x, int width, int alphaLevel) const noexcept
    {
        auto p = colour;
        p.multiplyAlpha(alphaLevel);
        blendColourRow(line + 4 * x, p.getNativeARGB(), width);
    }
    void handleEdgeTableLineFull(int x, int width) const noexcept
    {
        blendColourRow(line + 4 * x, colour.getNativeARGB(), width);
    }

private:
    juce::PixelARGB* pixel(int x) const noexcept
    {
        return static_cast<juce::PixelARGB*>(static_cast<void*>(line + 4 * x));
    }

    const juce::Image::BitmapData& data;
    juce::PixelARGB colour;
    juce::uint8* line = nullptr;
};
} // namespace

DirectPixels::DirectPixels(juce::Graphics& g) : graphics(g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr)
        return;
    auto& state = RendererStateAccess::of(*renderer);
    if (!state.transform.isOnlyTranslated || state.clip == nullptr || state.image.getFormat() != juce::Image::ARGB ||
        !state.fillType.isColour() || state.fillType.colour.getAlpha() != 0xff)
        return;
    const auto* region = dynamic_cast<const ClipRectangles*>(state.clip.get());
    if (region == nullptr)
        return;
    pixels.emplace(state.image, juce::Image::BitmapData::readWrite);
    if (pixels->pixelStride != static_cast<int>(sizeof(juce::PixelARGB)))
    {
        pixels.reset();
        return;
    }
    clip = &region->clip;
    offset = state.transform.offset;
}

DirectPixels::~DirectPixels() = default;

template <typename Use> void DirectPixels::forEachClipped(juce::Rectangle<int> area, Use&& use) const
{
    area = area.getIntersection({pixels->width, pixels->height});
    if (area.isEmpty())
        return;
    for (const auto& rectangle : *clip)
    {
        const auto part = rectangle.getIntersection(area);
        if (!part.isEmpty())
            use(part);
    }
}

juce::PixelARGB* DirectPixels::pixelAt(int x, int y) const noexcept
{
    return static_cast<juce::PixelARGB*>(static_cast<void*>(pixels->getPixelPointer(x, y)));
}

void DirectPixels::fillAll(juce::Colour colour)
{
    if (!isAttached())
    {
        graphics.fillAll(colour);
        return;
    }
    const auto fill = colour.getPixelARGB().getNativeARGB();
    if (fill == 0)
        return;
    forEachClipped(clip->getBounds(),
                   [&](juce::Rectangle<int> part)
                   {
                       for (int y = part.getY(); y < part.getBottom(); ++y)
                           blendColourRow(pixels->getPixelPointer(part.getX(), y), fill, part.getWidth());
                   });
}

void DirectPixels::fillRect(juce::Rectangle<float> area, juce::Colour colour)
{
    if (!isAttached())
    {
        graphics.setColour(colour);
        graphics.fillRect(area);
        return;
    }
    // The edges' coverage as the framework's software renderer works it out, and its order of steps within each
    // clip rectangle, so the corners blend exactly as there.
    const juce::RenderingHelpers::FloatRectangleRasterisingInfo f(area + offset.toFloat());
    const auto fill = colour.getPixelARGB();
    const auto blendPixel = [&](int x, int y, int alpha)
    { pixelAt(x, y)->blend(fill, static_cast<juce::uint32>(alpha)); };
    const auto fillLines = [&](int x, int y, int width, int height, int alpha)
    {
        auto p = fill;
        p.multiplyAlpha(alpha);
        const bool opaque = p.getAlpha() >= 0xff;
        for (int row = y; row < y + height; ++row)
        {
            auto* line = pixelAt(x, row);
            for (int i = 0; i < width; ++i)
                if (opaque)
                    line[i].set(p);
                else
                    line[i].blend(p);
        }
    };
    if (f.totalRight <= f.totalLeft || f.totalBottom <= f.totalTop)
        return;
    const juce::Rectangle<int> image{pixels->width, pixels->height};
    const auto footprint =
        juce::Rectangle<int>::leftTopRightBottom(f.totalLeft, f.totalTop, f.totalRight, f.totalBottom);
    if (!f.isOnePixelWide() && footprint.getWidth() <= 4 && footprint.getHeight() <= 4 && footprint.getX() >= 0 &&
        footprint.getX() + 4 <= image.getWidth() && footprint.getY() >= 0 && footprint.getBottom() <= image.getHeight())
        for (const auto& c : *clip)
        {
            if (c.contains(footprint))
            {
                fillSmallSquare(f, fill.getNativeARGB());
                return;
            }
            if (c.intersects(footprint))
                break;
        }
    for (const auto& c : *clip)
    {
        // A clip rectangle lies within the image it clips.
        const auto r = c.getIntersection(image);
        const int clipLeft = r.getX(), clipRight = r.getRight(), clipTop = r.getY(), clipBottom = r.getBottom();
        if (!(f.totalBottom > clipTop && f.totalTop < clipBottom && f.totalRight > clipLeft && f.totalLeft < clipRight))
            continue;
        const int y1 = std::max(clipTop, f.top);
        const int height = std::min(f.bottom, clipBottom) - y1;
        if (f.isOnePixelWide())
        {
            if (f.topAlpha != 0 && f.totalTop >= clipTop)
                blendPixel(f.left, f.totalTop, f.topAlpha);
            if (height > 0)
                fillLines(f.left, y1, 1, height, 255);
            if (f.bottomAlpha != 0 && f.bottom < clipBottom)
                blendPixel(f.left, f.bottom, f.bottomAlpha);
            continue;
        }
        const int clippedLeft = std::max(f.left, clipLeft);
        const int clippedWidth = std::min(f.right, clipRight) - clippedLeft;
        const bool doLeftAlpha = f.leftAlpha != 0 && f.totalLeft >= clipLeft;
        const bool doRightAlpha = f.rightAlpha != 0 && f.right < clipRight;
        // A row across the square: its edge pixels blended by their coverage, the pixels between as a line.
        const auto row = [&](int y, int leftAlpha, int lineAlpha, int rightAlpha)
        {
            if (doLeftAlpha)
                blendPixel(f.totalLeft, y, leftAlpha);
            if (clippedWidth > 0)
                fillLines(clippedLeft, y, clippedWidth, 1, lineAlpha);
            if (doRightAlpha)
                blendPixel(f.right, y, rightAlpha);
        };
        if (f.topAlpha != 0 && f.totalTop >= clipTop)
            row(f.totalTop, f.getTopLeftCornerAlpha(), f.topAlpha, f.getTopRightCornerAlpha());
        if (height == 1)
            row(y1, f.leftAlpha, 255, f.rightAlpha);
        else if (height > 1)
        {
            if (doLeftAlpha)
                fillLines(f.totalLeft, y1, 1, height, f.leftAlpha);
            fillLines(clippedLeft, y1, std::max(clippedWidth, 0), height, 255);
            if (doRightAlpha)
                fillLines(f.right, y1, 1, height, f.rightAlpha);
        }
        if (f.bottomAlpha != 0 && f.bottom < clipBottom)
            row(f.bottom, f.getBottomLeftCornerAlpha(), f.bottomAlpha, f.getBottomRightCornerAlpha());
    }
}

void DirectPixels::fillSmallSquare(const juce::RenderingHelpers::FloatRectangleRasterisingInfo& f, std::uint32_t fill)
{
    // Each pixel of a row takes the colour scaled by a coverage k (out of 256): an edge pixel alone by its coverage, a
    // line or a block of rows by its coverage plus one, as the framework's steps do; k = 256 keeps the colour and
    // k = 0 leaves the pixel. The columns of the left edge, the line and the right edge are the same in every row.
    // An edge of no coverage can still lie a column apart from the line: each coverage goes by its column.
    const auto column = [&f](int x) { return static_cast<std::size_t>(x - f.totalLeft); };
    std::array<std::uint32_t, 4> leftColumn{}, lineColumns{}, rightColumn{};
    if (f.leftAlpha != 0)
        leftColumn[column(f.totalLeft)] = ~0u;
    for (int x = f.left; x < f.right; ++x)
        lineColumns[column(x)] = ~0u;
    if (f.rightAlpha != 0)
        rightColumn[column(f.right)] = ~0u;
#if defined(__SSE2__)
    const auto load = [](const std::array<std::uint32_t, 4>& a)
    { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data())); };
    const __m128i left = load(leftColumn), line = load(lineColumns), right = load(rightColumn);
    const __m128i colour = _mm_set1_epi32(static_cast<int>(fill));
    const __m128i evenChannels = _mm_and_si128(colour, _mm_set1_epi32(0x00ff00ff));
    const __m128i oddChannels = _mm_and_si128(_mm_srli_epi32(colour, 8), _mm_set1_epi32(0x00ff00ff));
    const auto row = [&](int y, int leftK, int lineK, int rightK)
    {
        // scaledPixel in each lane: a channel times k fits 16 bits, so each channel is its own 16-bit product.
        __m128i k = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(left, _mm_set1_epi32(leftK)), _mm_and_si128(line, _mm_set1_epi32(lineK))),
            _mm_and_si128(right, _mm_set1_epi32(rightK)));
        k = _mm_or_si128(k, _mm_slli_epi32(k, 16));
        const __m128i even = _mm_srli_epi16(_mm_mullo_epi16(evenChannels, k), 8);
        const __m128i odd =
            _mm_and_si128(_mm_mullo_epi16(oddChannels, k), _mm_set1_epi32(static_cast<int>(0xff00ff00u)));
        auto* destination = reinterpret_cast<__m128i*>(pixels->getPixelPointer(f.totalLeft, y));
        _mm_storeu_si128(destination, blendFour(_mm_or_si128(even, odd), _mm_loadu_si128(destination)));
    };
#else
    const auto row = [&](int y, int leftK, int lineK, int rightK)
    {
        std::array<std::uint32_t, 4> sources{};
        for (std::size_t i = 0; i < 4; ++i)
        {
            const auto k = (leftColumn[i] & static_cast<std::uint32_t>(leftK)) |
                           (lineColumns[i] & static_cast<std::uint32_t>(lineK)) |
                           (rightColumn[i] & static_cast<std::uint32_t>(rightK));
            sources[i] = scaledPixel(fill, k);
        }
        blendFourAt(pixels->getPixelPointer(f.totalLeft, y), sources);
    };
#endif
    constexpr int whole = 256;
    if (f.topAlpha != 0)
        row(f.totalTop, f.getTopLeftCornerAlpha(), f.topAlpha + 1, f.getTopRightCornerAlpha());
    const int height = f.bottom - f.top;
    for (int y = f.top; y < f.bottom; ++y)
        if (height == 1)
            row(y, f.leftAlpha, whole, f.rightAlpha);
        else
            row(y, f.leftAlpha + 1, whole, f.rightAlpha + 1);
    if (f.bottomAlpha != 0)
        row(f.bottom, f.getBottomLeftCornerAlpha(), f.bottomAlpha + 1, f.getBottomRightCornerAlpha());
}

template <typename Draw> void DirectPixels::drawWithin(juce::Rectangle<int> within, juce::Colour colour, Draw&& draw)
{
    juce::Graphics::ScopedSaveState saved(graphics);
    if (!graphics.reduceClipRegion(within))
        return;
    graphics.setColour(colour);
    draw();
}

void DirectPixels::fillPath(const juce::Path& path, juce::Colour colour)
{
    if (!isAttached())
    {
        graphics.setColour(colour);
        graphics.fillPath(path);
        return;
    }
    fillPathClipped(path, colour, *clip);
}

void DirectPixels::fillPath(const juce::Path& path, juce::Colour colour, juce::Rectangle<int> within)
{
    if (!isAttached())
    {
        drawWithin(within, colour, [&] { graphics.fillPath(path); });
        return;
    }
    // The clip as the renderer narrows it to a rectangle: each of its rectangles cut, in order, the empty ones dropped.
    narrowed.clear();
    const auto area = within + offset;
    for (const auto& r : *clip)
        narrowed.addWithoutMerging(r.getIntersection(area));
    fillPathClipped(path, colour, narrowed);
}

void DirectPixels::fillEllipse(juce::Rectangle<float> area, juce::Colour colour, juce::Rectangle<int> within)
{
    if (!isAttached())
    {
        drawWithin(within, colour, [&] { graphics.fillEllipse(area); });
        return;
    }
    shape.clear();
    shape.setUsingNonZeroWinding(true);
    shape.addEllipse(area);
    fillPath(shape, colour, within);
}

void DirectPixels::drawEllipse(juce::Rectangle<float> area, float lineThickness, juce::Colour colour,
                               juce::Rectangle<int> within)
{
    if (!isAttached())
    {
        drawWithin(within, colour, [&] { graphics.drawEllipse(area, lineThickness); });
        return;
    }
    // The framework's paths: a circle's outline as the band between two circles, any other ellipse's as its stroke.
    shape.clear();
    if (area.getWidth() == area.getHeight())
    {
        shape.addEllipse(area.expanded(lineThickness * 0.5f));
        shape.addEllipse(area.reduced(lineThickness * 0.5f));
        shape.setUsingNonZeroWinding(false);
    }
    else
    {
        outline.clear();
        outline.addEllipse(area);
        juce::PathStrokeType(lineThickness)
            .createStrokedPath(shape, outline, {}, graphics.getInternalContext().getPhysicalPixelScaleFactor());
    }
    fillPath(shape, colour, within);
}

void DirectPixels::fillPathClipped(const juce::Path& path, juce::Colour colour, const juce::RectangleList<int>& region)
{
    // The renderer's steps: an edge table over the clip's bounds, walked only within the clip. Rows and columns the
    // path does not reach have no coverage there, so the table spans only the part of the bounds round the path: a
    // pixel wider on each side, so that no edge is held to a side where the renderer's would not be.
    const auto transform = juce::AffineTransform::translation(offset.toFloat());
    const auto bounds = region.getBounds();
    const auto reach = path.getBoundsTransformed(transform).getSmallestIntegerContainer();
    if (!reach.intersects(bounds))
        return;
    // One table for every fill on this thread, so that its rows' storage is kept.
    thread_local PathCoverage coverage;
    coverage.build(bounds.getIntersection(reach.expanded(1)), path, transform);
    SolidFill fill(*pixels, colour.getPixelARGB());
    coverage.iterate(region, fill);
}

void DirectPixels::drawImage(const juce::Image::BitmapData& image, juce::Rectangle<int> part, juce::Point<int> topLeft)
{
    jassert(isAttached() && image.pixelFormat == juce::Image::ARGB && image.pixelStride == 4);
    part = part.getIntersection({image.width, image.height});
    const auto destination = part.withPosition(topLeft + offset);
    forEachClipped(destination,
                   [&](juce::Rectangle<int> area)
                   {
                       const auto from = area.getPosition() - destination.getPosition() + part.getPosition();
                       for (int y = 0; y < area.getHeight(); ++y)
                           blendRow(pixels->getPixelPointer(area.getX(), area.getY() + y),
                                    image.getPixelPointer(from.getX(), from.getY() + y), area.getWidth());
                   });
}
