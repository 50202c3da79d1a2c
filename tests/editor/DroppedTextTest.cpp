/*
 * Runs tables of dropped text through quote stripping and file URL conversion, then checks the
 * preview line's length and content. The table checks are non-fatal and print the input, so one
 * run reports each failing row.
 */
#include "drop/DroppedText.h"

#include <gtest/gtest.h>

TEST(DroppedTextTest, OnePairOfMatchingQuotesIsRemoved)
{
    struct Case
    {
        const char* text;
        const char* stripped;
    };
    // White space goes both outside and inside the quotes, while a lone quote or a mismatched pair
    // stays. Only the outer pair is removed: ''x'' keeps 'x'.
    const Case cases[] = {
        {"\"/tmp/a b.wav\"", "/tmp/a b.wav"},
        {"  '/tmp/x.wav'  \n", "/tmp/x.wav"},
        {"\" padded \"", "padded"},
        {"\"", "\""},
        {"\"abc'", "\"abc'"},
        {"''x''", "'x'"},
        {"\"\"", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripMatchingQuotes(c.text), juce::String(c.stripped)) << c.text;
}

TEST(DroppedTextTest, OnlyFileUrlsGiveALocalPath)
{
    struct Case
    {
        const char* text;
        std::optional<juce::String> path;
    };
    const Case cases[] = {
        {"file:///tmp/x.wav", juce::String("/tmp/x.wav")},
        {"FILE:///tmp/x.wav", juce::String("/tmp/x.wav")},
        {"File:///tmp/a%20b%23c.wav", juce::String("/tmp/a b#c.wav")},
        {"file:///tmp/x.wav\r\n", juce::String("/tmp/x.wav")},
        {"https://example.com/x.wav", std::nullopt},
        {"/tmp/x.wav", std::nullopt},
        {"file:/tmp/x.wav", std::nullopt},
        {" file:///tmp/x.wav", std::nullopt}, // the caller trims first
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileUrlToPath(c.text), c.path) << c.text;
}

TEST(DroppedTextTest, PreviewsAreOneLineOfAtMost180Characters)
{
    // Each control character becomes one space, so \r\n leaves two.
    EXPECT_EQ(singleLinePreview("  a\r\nb\tc  "), "a  b c");
    const auto longLine = juce::String::repeatedString("x", 300);
    const auto preview = singleLinePreview(longLine);
    EXPECT_EQ(preview.length(), 183);
    EXPECT_TRUE(preview.endsWith("..."));
    EXPECT_EQ(preview.substring(0, 180), longLine.substring(0, 180));
    const auto exact = juce::String::repeatedString("y", 180);
    EXPECT_EQ(singleLinePreview(exact), exact);
    // 300 characters lose the trailing break and leave 299, still over the limit, so the result is
    // 180 plus three dots.
    EXPECT_EQ(singleLinePreview(juce::String::repeatedString("ab\n", 100)).length(), 183);
}
