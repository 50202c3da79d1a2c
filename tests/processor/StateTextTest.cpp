/*
 * Tests the steps that turn saved state bytes into JSON: strict UTF-8 decoding, counting how deep
 * brackets nest, and parsing within limits on depth and length. Tables of cases drive the tests,
 * and a failure names its case or prints its text. The nesting and parsing tests build their input
 * as std::string and convert it to juce::String through one helper.
 */
#include "StateText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Openers and closers are equal in number, so nested(2, "[", "]") gives [[0]], valid JSON of depth
// 2.
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner = "0")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

juce::String fromAscii(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

TEST(StateTextTest, TakesOnlyStrictUtf8AndGivesBackExactlyItsBytes)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // Several rows sit on the edges of what is valid: ed 9f bf is U+D7FF and passes, while ed a0
    // 80 is U+D800, the first surrogate; f4 8f bf bf is U+10FFFF, while f4 90 80 80 would be
    // U+110000. A zero byte is valid UTF-8 but must be refused, because a juce::String ends at its
    // first null.
    const Case cases[] = {
        {"ascii", {'{', '}', ' ', 'a'}, true},
        {"two bytes", {0xc3, 0xa4}, true},
        {"three bytes", {0xe2, 0x82, 0xac}, true},
        {"four bytes", {0xf0, 0x9f, 0x8e, 0xb5}, true},
        {"highest code point", {0xf4, 0x8f, 0xbf, 0xbf}, true},
        {"just below the surrogates", {0xed, 0x9f, 0xbf}, true},
        {"cut off at the end", {'a', 0xe2, 0x82}, false},
        {"lead byte alone at the end", {'a', 0xf0}, false},
        {"stray continuation", {'a', 0x80, 'b'}, false},
        {"overlong two bytes", {0xc0, 0xaf}, false},
        {"overlong three bytes", {0xe0, 0x80, 0xaf}, false},
        {"overlong four bytes", {0xf0, 0x80, 0x80, 0xaf}, false},
        {"surrogate", {0xed, 0xa0, 0x80}, false},
        {"above the highest code point", {0xf4, 0x90, 0x80, 0x80}, false},
        {"byte that never starts a sequence", {0xf5, 0x80, 0x80, 0x80}, false},
        {"continuation missing inside", {0xe2, 'a', 0xac}, false},
        {"zero byte inside", {'a', 0x00, 'b'}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isStrictUtf8Text(c.bytes.data(), c.bytes.size()), c.accepted);
        const auto text = decodeStateText(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(text.has_value(), c.accepted);
        if (text)
        {
            // The sizes must match before memcmp runs, or it could read past the end of a shorter
            // text.
            ASSERT_EQ(text->getNumBytesAsUTF8(), c.bytes.size());
            EXPECT_EQ(std::memcmp(text->toRawUTF8(), c.bytes.data(), c.bytes.size()), 0);
        }
    }
    // Empty input is a success: the optional must hold an empty string, even for a null pointer.
    EXPECT_EQ(decodeStateText(nullptr, 0), juce::String());
}

TEST(StateTextTest, CountsNestingOutsideStringsOnly)
{
    struct Case
    {
        std::string text;
        int depth;
    };
    // An escaped quote keeps its string open, so the brackets after it don't count; after an
    // escaped backslash the next quote closes the string, and [[]] inside the outer array makes 3.
    const Case cases[] = {
        {"", 0},
        {"{}", 1},
        {"[[], [[]], {}]", 3},
        {R"({"a": [{"b": {}}]})", 4},
        {R"({"a": "[[[{{{"})", 1},
        {R"(['[[[', "]]]"])", 1},
        {R"(["\"[[[", '\'{{'])", 1},
        {R"(["\\", [[]]])", 3},
        // Closers that come first never lower the count of what follows.
        {"]]]][[", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonNestingDepth(fromAscii(c.text)), c.depth) << c.text;
}

TEST(StateTextTest, RefusesTextsNestedOrSizedBeyondTheBoundsBeforeParsing)
{
    juce::var parsed;
    // The depth limit is inclusive: exactly kMaxStateJsonDepth levels still parse.
    EXPECT_TRUE(parseBoundedJson(fromAscii(nested(kMaxStateJsonDepth, "[", "]")), parsed).wasOk());
    EXPECT_TRUE(parsed.isArray());

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one array too deep", nested(kMaxStateJsonDepth + 1, "[", "]")},
        {"arrays fifty thousand deep", nested(50000, "[", "]")},
        {"objects fifty thousand deep", nested(50000, "{\"a\":", "}")},
        {"unclosed arrays fifty thousand deep", std::string(50000, '[')},
        {"deep inside a valid document", "{\"schemaVersion\": 5, \"x\": " + nested(100, "[", "]") + "}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts from a non-void value, so the isVoid check below proves that a refusal clears the
        // result.
        parsed = juce::var(1);
        const auto result = parseBoundedJson(fromAscii(c.text), parsed);
        EXPECT_TRUE(result.failed());
        // The unclosed arrays are also malformed JSON, so this message shows that depth is checked
        // before syntax.
        EXPECT_TRUE(result.getErrorMessage().contains("nested deeper")) << result.getErrorMessage();
        EXPECT_TRUE(parsed.isVoid());
    }

    // Two brackets and 1000 spaces make 1002 characters: a limit of 1002 passes and 1001 fails.
    const auto big = fromAscii("[" + std::string(1000, ' ') + "]");
    EXPECT_TRUE(parseBoundedJson(big, parsed, kMaxStateJsonDepth, 1002).wasOk());
    const auto tooBig = parseBoundedJson(big, parsed, kMaxStateJsonDepth, 1001);
    EXPECT_TRUE(tooBig.failed());
    EXPECT_TRUE(tooBig.getErrorMessage().contains("longer than"));
}
