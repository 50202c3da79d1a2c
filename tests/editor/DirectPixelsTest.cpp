/*
 * Draws the same picture twice over one random backdrop, through juce::Graphics and through
 * DirectPixels, and demands that no pixel differs. The first test runs a table of paired drawing
 * steps under several clips and at the baseline and, where supported, AVX2 level; each side gets a
 * Random with the same seed, so both draw the same shapes. The second test prepares contexts to
 * which DirectPixels must not attach and checks that the pixels still agree. On both sides the
 * clip and origin or other state is set first, then DirectPixels is built, and the images are
 * compared once both contexts are gone.
 */
#include "DirectPixels.h"
#include "SimdLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// Side of the compared images. differingPixels walks this range and not the images' own sizes, so
// both images given to it must be at least this large.
constexpr int kSide = 96;

// A busy ARGB picture to draw over: every alpha and colour, some pixels empty, some opaque.
juce::Image backdrop(juce::Random& random)
{
    // The image is not cleared on creation. That holds up because the loops below write every
    // pixel.
    juce::Image image(juce::Image::ARGB, kSide, kSide, false, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            // Of six kinds, 0 gives alpha 0, 1 gives alpha 255 and the other four take any alpha.
            // Both extremes thus come up in about a sixth of the pixels each, where a plain random
            // alpha would reach each about once in 256.
            const auto kind = random.nextInt(6);
            const auto alpha = kind == 0 ? 0 : kind == 1 ? 255 : random.nextInt(256);
            pixels.setPixelColour(x, y,
                                  juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(alpha)));
        }
    return image;
}

// A source image of runs as a kept ring has them: empty stretches, opaque ones and soft edges.
juce::Image ringLike(juce::Random& random, int width, int height)
{
    // Cleared here, unlike the backdrop: runs of kind 0 write nothing, so they stay transparent
    // only because the image starts that way.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width;)
        {
            // Runs are 1 to 9 pixels long, so they end before, on and after groups of four and of
            // eight. The inner loop moves x itself and cuts the last run at the right edge, which
            // is why the outer loop has no step.
            const int run = 1 + random.nextInt(9);
            const auto kind = random.nextInt(3);
            for (int i = 0; i < run && x < width; ++i, ++x)
                if (kind != 0)
                    pixels.setPixelColour(
                        x, y,
                        juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                     static_cast<juce::uint8>(random.nextInt(256)),
                                     static_cast<juce::uint8>(random.nextInt(256)),
                                     static_cast<juce::uint8>(kind == 1 ? 255 : random.nextInt(256))));
        }
    return image;
}

// A juce::Image is a shared handle, so plain assignment would let both drawings land in the same
// pixels. createCopy gives the second drawing pixels of its own.
juce::Image copyOf(const juce::Image& image)
{
    return image.createCopy();
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    // Counts on past the first mismatch, so a failing test shows whether a few edge pixels are off
    // or a whole area.
    int differing = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            differing += pa.getPixelColour(x, y).getARGB() != pb.getPixelColour(x, y).getARGB() ? 1 : 0;
    return differing;
}
} // namespace

// Every drawing step, under clips of one and of several rectangles and with an origin, writes exactly the pixels the
// framework's own drawing writes.
TEST(DirectPixelsTest, DrawsTheFrameworksPixelsBitForBitWithinTheClip)
{
    // The rectangles are in image coordinates, because the test clips before it moves the origin.
    // The origin then shifts only what is drawn.
    struct Clip
    {
        const char* name;
        std::vector<juce::Rectangle<int>> rectangles;
        juce::Point<int> origin;
    };
    // The clips go from one large rectangle to squares that touch at x = 32, then to rows, a
    // column and a dot one pixel thick, which leave less than a group of four to blend. With the
    // origin {5, -3}, an image drawn at (10, 12) lands at (15, 9).
    const std::vector<Clip> clips = {
        {"whole image", {{0, 0, kSide, kSide}}, {}},
        {"squares of a frame", {{0, 0, 32, 32}, {32, 16, 32, 48}, {64, 64, 32, 32}, {8, 70, 20, 3}}, {5, -3}},
        {"rows of one pixel", {{10, 10, 70, 1}, {10, 12, 70, 1}, {10, 14, 1, 60}, {40, 40, 1, 1}}, {-7, 9}},
    };
    // One drawing told twice. Both functions must take the same random values in the same order,
    // or the two sides would compare different pictures.
    struct Step
    {
        const char* name;
        std::function<void(juce::Graphics&, juce::Random&)> framework;
        std::function<void(DirectPixels&, juce::Random&)> direct;
    };
    const auto source = []
    {
        juce::Random r(7);
        return ringLike(r, 70, 60);
    }();
    // Points into the pixels of source, so source has to live as long as this does. The framework
    // side draws the image itself and the direct side reads this view, hence both use the same
    // pixels.
    const juce::Image::BitmapData sourcePixels(source, juce::Image::BitmapData::readOnly);
    // Particle squares and thin bars at fractional positions, in colours of every opacity; first at the fractions
    // whose edges round to no coverage or to all of it.
    const auto squares = [](juce::Random& random, auto&& fill)
    {
        const float fractions[] = {0.0f, 0.0013f, 0.5f, 0.9972f};
        // Pairs each x fraction with each y fraction, 16 in all. For i = 6 the remainder 2 gives x
        // = 50 + 0.5 and the quotient 1 gives y = 30 + 0.0013.
        for (int i = 0; i < 16; ++i)
            fill(juce::Rectangle<float>(20.0f + 5.0f * static_cast<float>(i) + fractions[i % 4],
                                        30.0f + fractions[i / 4], 3.0f, 3.0f),
                 juce::Colour(0xc0306090));
        // Positions run from -12 to just under 98, so some squares hang over an edge of the 96
        // pixel image. Every fifth is 0.4 to 1.4 in size and can lie within a single pixel; every
        // seventh is a bar of width 1; every ninth is opaque.
        for (int i = 0; i < 400; ++i)
        {
            const float size = i % 5 == 0 ? 0.4f + random.nextFloat() : 3.0f;
            const juce::Rectangle<float> area(random.nextFloat() * 110.0f - 12.0f, random.nextFloat() * 110.0f - 12.0f,
                                              i % 7 == 0 ? 1.0f : size, size);
            const auto alpha = i % 9 == 0 ? 1.0f : random.nextFloat();
            // The sum can carry out of the colour bytes: 0xff203040 + 0xf00000 wraps to
            // 0x00103040. That does no harm, as withAlpha sets the alpha afterwards whatever the
            // sum left there.
            fill(area,
                 juce::Colour(0xff203040u + static_cast<juce::uint32>(random.nextInt(0xffffff))).withAlpha(alpha));
        }
    };
    // Filled shapes as a ring's image holds them: a wobbling disc, a stroke round it, a shape that reaches past the
    // image's edges, in colours opaque and translucent.
    const auto shapes = []
    {
        std::vector<std::pair<juce::Path, juce::Colour>> out;
        juce::Path disc;
        // The angle comes round to its start at i = 120. The radius stays between 29.5 and 37.1,
        // so the disc keeps inside the image under each of the origins used.
        for (int i = 0; i <= 120; ++i)
        {
            const float angle = static_cast<float>(i) / 120.0f * juce::MathConstants<float>::twoPi;
            const float radius = 33.3f + 2.7f * std::sin(3.0f * angle) + 1.1f * std::cos(7.0f * angle);
            const juce::Point<float> p(47.6f + radius * std::cos(angle), 45.2f + radius * std::sin(angle));
            if (i == 0)
                disc.startNewSubPath(p);
            else
                disc.lineTo(p);
        }
        disc.closeSubPath();
        juce::Path stroke;
        juce::PathStrokeType(3.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath(stroke, disc);
        juce::Path wide;
        // Spans x from -20.5 to 129.5 and y from 60.25 to 121.25, so it runs past the left, right
        // and bottom edges at once.
        wide.addEllipse(-20.5f, 60.25f, 150.0f, 61.0f);
        // The list order is the drawing order on both sides. The translucent stroke blends over
        // the disc and the wide ellipse, then the same path goes down again in an opaque colour.
        out.push_back({disc, juce::Colour(0xffa3c4f3).withAlpha(0.95f)});
        out.push_back({wide, juce::Colour(0xffffcfd2).withAlpha(0.22f)});
        out.push_back({stroke, juce::Colour(0xff000000).withAlpha(0.62f)});
        out.push_back({stroke, juce::Colour(0xff102030)});
        return out;
    }();
    // Markers' shapes, each within a square of its own: squares round them, squares that cut through them, squares
    // past the image's edges and an empty one; circles and ellipses, filled and outlined, and triangles.
    struct Marker
    {
        // The marker list below casts i % 3 to this type, so a further kind needs that divisor
        // raised as well.
        enum Kind
        {
            filledEllipse,
            outlinedEllipse,
            triangle
        } kind;
        juce::Rectangle<float> area;
        // A limit in whole pixels, in the same shifted coordinates as area. The framework side
        // applies it as a further clip, while the direct side passes it along with the shape.
        juce::Rectangle<int> within;
        juce::Colour colour;
    };
    const auto markers = []
    {
        std::vector<Marker> out;
        juce::Random random(11);
        const juce::Rectangle<float> fixed[] = {{40.3f, 40.7f, 12.0f, 12.0f},
                                                {-3.2f, 60.1f, 19.116f, 19.116f},
                                                {88.6f, 5.5f, 4.4f, 4.4f},
                                                {20.25f, 70.5f, 14.0f, 6.5f}};
        for (int i = 0; i < 60; ++i)
        {
            // A height of 0 stands for "as high as wide" and is filled in on the next line. The
            // height changes in groups of three: i = 6 to 8 give 0, i = 9 to 11 give a height of
            // their own. As the kind is i % 3, each kind gets both forms.
            const auto area =
                i < 4 ? fixed[i]
                      : juce::Rectangle<float>(random.nextFloat() * 100.0f - 8.0f, random.nextFloat() * 100.0f - 8.0f,
                                               2.0f + random.nextFloat() * 18.0f,
                                               (i / 3) % 2 == 1 ? 2.0f + random.nextFloat() * 18.0f : 0.0f);
            const auto shape = area.getHeight() > 0.0f ? area : area.withHeight(area.getWidth());
            const auto round = shape.getSmallestIntegerContainer();
            // The limit is chosen by i % 4. For i = 1 the area rounds out to {-4, 60, 20, 20}; a
            // third of the width is 6, so the limit is {2, 61, 8, 18} and cuts both sides off. The
            // empty limit for i = 7 is reached because 7 % 4 is 3.
            const auto within = i % 4 == 0   ? round.expanded(1)
                                : i % 4 == 1 ? round.reduced(round.getWidth() / 3, 1)
                                : i % 4 == 2 ? round.withTrimmedTop(round.getHeight() / 2).translated(2, 0)
                                : i == 7     ? juce::Rectangle<int>()
                                             : round;
            const auto alpha = i % 5 == 0 ? 1.0f : random.nextFloat();
            out.push_back(
                {static_cast<Marker::Kind>(i % 3), shape, within,
                 juce::Colour(0xff000000u + static_cast<juce::uint32>(random.nextInt(0xffffff))).withAlpha(alpha)});
        }
        return out;
    }();
    const auto triangleIn = [](juce::Rectangle<float> area)
    {
        juce::Path p;
        // The tip sits 0.37 below the middle, so the two long edges have different slopes and
        // cannot pass by symmetry.
        p.addTriangle(area.getTopLeft(), area.getBottomLeft(), {area.getRight(), area.getCentreY() + 0.37f});
        return p;
    };
    // Each step starts on a fresh backdrop, so the steps don't build on one another and can be
    // added or moved freely.
    const std::vector<Step> steps = {
        {"opaque fill of everything", [](juce::Graphics& g, juce::Random&) { g.fillAll(juce::Colour(0xfffaf6cc)); },
         [](DirectPixels& d, juce::Random&) { d.fillAll(juce::Colour(0xfffaf6cc)); }},
        {"translucent fill of everything",
         [](juce::Graphics& g, juce::Random&) { g.fillAll(juce::Colour(0x80336699)); },
         [](DirectPixels& d, juce::Random&) { d.fillAll(juce::Colour(0x80336699)); }},
        {"particle squares",
         [&](juce::Graphics& g, juce::Random& r)
         {
             squares(r,
                     [&g](juce::Rectangle<float> area, juce::Colour colour)
                     {
                         g.setColour(colour);
                         g.fillRect(area);
                     });
         },
         [&](DirectPixels& d, juce::Random& r)
         { squares(r, [&d](juce::Rectangle<float> area, juce::Colour colour) { d.fillRect(area, colour); }); }},
        {"image parts",
         [&](juce::Graphics& g, juce::Random&)
         {
             g.drawImageAt(source, 10, 12);
             // The clipped image and its position match the source rectangle and the target point
             // of the direct call. In the third draw the source pixel (20, 15) falls on (0, 0), so
             // the rows above and the columns to the left are cut away.
             g.drawImageAt(source.getClippedImage({5, 7, 33, 20}), 50, 60);
             g.drawImageAt(source.getClippedImage({0, 0, 70, 60}), -20, -15);
         },
         [&](DirectPixels& d, juce::Random&)
         {
             d.drawImage(sourcePixels, {0, 0, 70, 60}, {10, 12});
             d.drawImage(sourcePixels, {5, 7, 33, 20}, {50, 60});
             d.drawImage(sourcePixels, {0, 0, 70, 60}, {-20, -15});
         }},
        {"filled paths",
         [&](juce::Graphics& g, juce::Random&)
         {
             for (const auto& [path, colour] : shapes)
             {
                 g.setColour(colour);
                 g.fillPath(path);
             }
         },
         [&](DirectPixels& d, juce::Random&)
         {
             for (const auto& [path, colour] : shapes)
                 d.fillPath(path, colour);
         }},
        {"markers within their squares",
         [&](juce::Graphics& g, juce::Random&)
         {
             for (const auto& m : markers)
             {
                 // Restores the clip after each marker, also when the loop continues early.
                 // Without it the limits would pile up and soon nothing would be drawn.
                 juce::Graphics::ScopedSaveState saved(g);
                 if (!g.reduceClipRegion(m.within))
                     continue;
                 g.setColour(m.colour);
                 if (m.kind == Marker::filledEllipse)
                     g.fillEllipse(m.area);
                 else if (m.kind == Marker::outlinedEllipse)
                     g.drawEllipse(m.area, 2.0f);
                 else
                     g.fillPath(triangleIn(m.area));
             }
         },
         [&](DirectPixels& d, juce::Random&)
         {
             for (const auto& m : markers)
                 if (m.kind == Marker::filledEllipse)
                     d.fillEllipse(m.area, m.colour, m.within);
                 else if (m.kind == Marker::outlinedEllipse)
                     d.drawEllipse(m.area, 2.0f, m.colour, m.within);
                 else
                     d.fillPath(triangleIn(m.area), m.colour, m.within);
         }},
    };

    // Each blend is built four pixels at a time and, where the processor has AVX2, eight: both give these bits.
    const auto levels = kovo::supportedSimdLevel() >= kovo::SimdLevel::Avx2
                            ? std::vector<kovo::SimdLevel>{kovo::SimdLevel::Baseline, kovo::SimdLevel::Avx2}
                            : std::vector<kovo::SimdLevel>{kovo::SimdLevel::Baseline};
    for (const auto level : levels)
        for (const auto& clip : clips)
            for (const auto& step : steps)
            {
                // The level is held outside this test, so it has to be set before the drawing and
                // put back after it.
                kovo::setSimdLevelForTesting(level);
                juce::Random seed(42);
                const auto expected = backdrop(seed);
                const auto actual = copyOf(expected);
                juce::RectangleList<int> region;
                for (const auto& r : clip.rectangles)
                    region.add(r);
                {
                    juce::Graphics g(expected);
                    // The clip comes before the origin on both sides. Swapped, the rectangles
                    // would move along with the drawing.
                    g.reduceClipRegion(region);
                    g.setOrigin(clip.origin);
                    juce::Random random(3);
                    step.framework(g, random);
                }
                {
                    juce::Graphics g(actual);
                    g.reduceClipRegion(region);
                    g.setOrigin(clip.origin);
                    DirectPixels direct(g);
                    // Unattached drawing goes through the Graphics, and the comparison would then
                    // pass without testing the direct code at all.
                    ASSERT_TRUE(direct.isAttached()) << clip.name;
                    juce::Random random(3);
                    step.direct(direct, random);
                }
                // Put back before the check, so later tests run at the level the processor
                // supports.
                kovo::setSimdLevelForTesting(kovo::supportedSimdLevel());
                EXPECT_EQ(differingPixels(expected, actual), 0)
                    << clip.name << ", " << step.name << ", instruction set level " << static_cast<int>(level);
            }
}

// Where its pixels cannot be reached as plain rectangles of whole pixels, it draws through the Graphics itself.
TEST(DirectPixelsTest, LeavesScaledClippedByPathOrTranslucentDrawingToTheFramework)
{
    // The same prepare runs on both contexts, so any difference in the pixels comes from the
    // drawing that follows.
    struct Case
    {
        const char* name;
        std::function<void(juce::Graphics&)> prepare;
    };
    const std::vector<Case> cases = {
        {"scaled", [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(2.0f)); }},
        {"clipped by a path",
         [](juce::Graphics& g)
         {
             juce::Path p;
             p.addEllipse(10.0f, 10.0f, 60.0f, 50.0f);
             g.reduceClipRegion(p);
         }},
        {"translucent", [](juce::Graphics& g) { g.setOpacity(0.5f); }},
    };
    for (const auto& k : cases)
    {
        juce::Random seed(42);
        const auto expected = backdrop(seed);
        const auto actual = copyOf(expected);
        {
            juce::Graphics g(expected);
            k.prepare(g);
            g.fillAll(juce::Colour(0xff102030));
            g.setColour(juce::Colour(0x80ff8000));
            g.fillRect(juce::Rectangle<float>(10.3f, 11.6f, 3.0f, 3.0f));
            // The saved state keeps the narrower clip to the ellipse alone. The direct call gets
            // the same rectangle as its last argument.
            juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(30, 30, 10, 14);
            g.setColour(juce::Colour(0xa0204080));
            g.drawEllipse(juce::Rectangle<float>(28.4f, 31.3f, 12.0f, 12.0f), 2.0f);
        }
        {
            juce::Graphics g(actual);
            k.prepare(g);
            DirectPixels direct(g);
            // A plain expectation, so that the pixels are still compared when this one fails.
            EXPECT_FALSE(direct.isAttached()) << k.name;
            direct.fillAll(juce::Colour(0xff102030));
            direct.fillRect(juce::Rectangle<float>(10.3f, 11.6f, 3.0f, 3.0f), juce::Colour(0x80ff8000));
            direct.drawEllipse(juce::Rectangle<float>(28.4f, 31.3f, 12.0f, 12.0f), 2.0f, juce::Colour(0xa0204080),
                               {30, 30, 10, 14});
        }
        EXPECT_EQ(differingPixels(expected, actual), 0) << k.name;
    }
    // Only the attachment is checked here, nothing is drawn. This image has no alpha channel,
    // unlike the ARGB images above.
    juce::Image rgb(juce::Image::RGB, 8, 8, true, juce::SoftwareImageType());
    juce::Graphics g(rgb);
    EXPECT_FALSE(DirectPixels(g).isAttached()) << "an image without alpha";
}
