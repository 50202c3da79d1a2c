/*
 * Tests looking up embedded files by their real file names, using the generated BinaryData lookup
 * as the reference. The second test pins down that the generated lookup takes only generated
 * names, which is why the two kinds of name are not interchangeable.
 */
#include "EmbeddedResources.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

TEST(EmbeddedResourcesTest, FindsFilesByTheirExactFileName)
{
    struct Case
    {
        const char* label;
        const char* fileName;
        const char* generatedName; // null: not found
    };
    // Generated names turn the dot into an underscore and drop hyphens, so fast-forward.svg
    // becomes fastforward_svg.
    const Case cases[] = {
        {"the sample", "flute.wav", "flute_wav"},
        {"an icon", "play.svg", "play_svg"},
        {"a hyphenated name", "fast-forward.svg", "fastforward_svg"},
        {"the font", "Poppins-Regular.ttf", "PoppinsRegular_ttf"},
        {"wrong case", "Flute.wav", nullptr},
        {"a generated name", "flute_wav", nullptr},
        {"a name with a path", "resources/flute.wav", nullptr},
        {"empty", "", nullptr},
        {"null", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Starting at -1 shows that a failed lookup really writes 0 to the size.
        int size = -1;
        const char* data = findEmbeddedResource(c.fileName, size);
        if (c.generatedName == nullptr)
        {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
            continue;
        }
        int expectedSize = 0;
        const char* expected = BinaryData::getNamedResource(c.generatedName, expectedSize);
        ASSERT_NE(expected, nullptr);
        // The pointers themselves must match: the lookup hands out the embedded bytes, not a copy.
        EXPECT_EQ(data, expected);
        EXPECT_EQ(size, expectedSize);
        EXPECT_GT(size, 0);
    }
}

TEST(EmbeddedResourcesTest, GeneratedLookupTakesGeneratedNamesOnly)
{
    struct Case
    {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"play_svg", true}, {"play.svg", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        EXPECT_EQ(data != nullptr, c.found);
        EXPECT_EQ(size > 0, c.found);
    }
}
