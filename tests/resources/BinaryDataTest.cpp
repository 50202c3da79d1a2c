/*
 * Checks the files embedded in the test binary against what their users need: the name table, the
 * icons, the font and the flute sample. The tests share no state and go through the generated
 * lookup, mostly by way of a helper that turns a failed lookup into an empty block. A missing file
 * therefore shows up as a failed size, parse or typeface check rather than a crash.
 */
#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
// Copies a resource out of the generated table. An unknown name and an empty resource both give an
// empty block, so callers need only test the result.
juce::MemoryBlock resourceBytes(const char* generatedName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(generatedName, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::MemoryBlock(data, static_cast<size_t>(size));
}
} // namespace

TEST(BinaryDataTest, ListsEveryFileUnderItsGeneratedNameInTableOrder)
{
    struct Case
    {
        const char* generatedName;
        const char* fileName;
    };
    const Case cases[] = {
        {"PoppinsRegular_ttf", "Poppins-Regular.ttf"},
        {"play_svg", "play.svg"},
        {"square_svg", "square.svg"},
        {"fastforward_svg", "fast-forward.svg"},
        {"rewind_svg", "rewind.svg"},
        {"circle_svg", "circle.svg"},
        {"smile_svg", "smile.svg"},
        {"x_svg", "x.svg"},
        {"flute_wav", "flute.wav"},
    };
    // Must stop the test on a mismatch: the loop below runs to the table's own size, and a longer
    // table would index past the end of cases.
    ASSERT_EQ(BinaryData::namedResourceListSize, static_cast<int>(std::size(cases)));
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE(cases[i].fileName);
        EXPECT_STREQ(BinaryData::namedResourceList[i], cases[i].generatedName);
        EXPECT_STREQ(BinaryData::originalFilenames[i], cases[i].fileName);
        EXPECT_GT(resourceBytes(cases[i].generatedName).getSize(), 0u);
    }
}

TEST(BinaryDataTest, IconsAreStrokedTwentyFourUnitDrawingsWithAnOutline)
{
    const char* icons[] = {"play_svg",  "square_svg", "fastforward_svg", "rewind_svg", "circle_svg",
                           "smile_svg", "x_svg"};
    for (const char* icon : icons)
    {
        SCOPED_TRACE(icon);
        const auto bytes = resourceBytes(icon);
        // An empty block gives empty text, which does not parse, so a missing icon ends at the
        // null check below.
        auto xml = juce::parseXML(bytes.toString());
        ASSERT_NE(xml, nullptr);
        EXPECT_TRUE(xml->hasTagName("svg"));
        EXPECT_EQ(xml->getStringAttribute("viewBox"), "0 0 24 24");
        EXPECT_EQ(xml->getStringAttribute("fill"), "none");
        EXPECT_EQ(xml->getStringAttribute("stroke"), "currentColor");
        EXPECT_EQ(xml->getStringAttribute("stroke-width"), "2");
        EXPECT_EQ(xml->getStringAttribute("stroke-linecap"), "round");
        EXPECT_EQ(xml->getStringAttribute("stroke-linejoin"), "round");

        auto drawable = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(drawable, nullptr);
        const auto outline = drawable->getOutlineAsPath();
        EXPECT_FALSE(outline.isEmpty());
        // The view box runs from 0 to 24 on both axes, so an outline outside these limits would be
        // cut off at the icon's edge.
        const auto bounds = outline.getBounds();
        EXPECT_GE(bounds.getX(), 0.0f);
        EXPECT_GE(bounds.getY(), 0.0f);
        EXPECT_LE(bounds.getRight(), 24.0f);
        EXPECT_LE(bounds.getBottom(), 24.0f);
    }
}

TEST(BinaryDataTest, FontLoadsAsTheUiTypeface)
{
    const auto bytes = resourceBytes("PoppinsRegular_ttf");
    auto typeface = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Poppins");
    // A positive width shows that the font has real glyphs for these letters and not just a
    // readable name.
    EXPECT_GT(juce::Font(typeface).withHeight(20.0f).getStringWidthFloat("Kovo"), 0.0f);
}

TEST(BinaryDataTest, FluteIsAudibleSixteenBitStereoAtFortyEightKilohertz)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("flute_wav", size);
    ASSERT_NE(data, nullptr);

    juce::WavAudioFormat wav;
    // The stream reads the embedded bytes in place (false: no copy), which works because they last
    // as long as the program. The reader owns the stream once it opens, and the final true deletes
    // it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(data, static_cast<size_t>(size), false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_FALSE(reader->usesFloatingPointData);
    const double seconds = static_cast<double>(reader->lengthInSamples) / reader->sampleRate;
    EXPECT_GT(seconds, 28.0);
    EXPECT_LT(seconds, 32.0);

    // About 30 seconds at 48000 Hz is 1,440,000 frames, well within an int.
    juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
    ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel);
        const float peak = audio.getMagnitude(channel, 0, audio.getNumSamples());
        EXPECT_GT(peak, 0.25f);
        EXPECT_LT(peak, 0.99f);
        // Sound through most of the file: at least three quarters of its half-second windows are above -40 dBFS.
        const int window = 24000;
        // Only whole windows count; a shorter remainder at the end is left out.
        int loudWindows = 0, windows = 0;
        for (int start = 0; start + window <= audio.getNumSamples(); start += window, ++windows)
            loudWindows += audio.getRMSLevel(channel, start, window) > 0.01f ? 1 : 0;
        // Compares by multiplying, which avoids rounding a fraction. With 60 windows, 45 loud ones
        // are just enough: 45 * 4 = 180 and 60 * 3 = 180.
        EXPECT_GE(loudWindows * 4, windows * 3);
        // Both ends fade to silence so the sample loops without a click.
        EXPECT_LT(std::abs(audio.getSample(channel, 0)), 0.001f);
        EXPECT_LT(std::abs(audio.getSample(channel, audio.getNumSamples() - 1)), 0.001f);
    }
}
