/*
 * Checks the 48-bit chop pattern word against its text form. Each of the sixteen steps packs into
 * three bits, step 0 lowest, and shows as one octal digit, step 0 first, so a word encodes to
 * sixteen digits and decodes back. Text that is not exactly sixteen digits from 0 to 7 decodes to
 * template zero's word. Bits above 48 are ignored, template indices are clamped to 0..5, and the
 * cut names are indexed by cut value.
 */
#include "engine/Chop.h"

#include <gtest/gtest.h>

namespace
{

// A template index paired with the sixteen-digit text its packed word must encode to; the round
// trip must also unpack to the same template.
struct TemplateCase
{
    int index;
    const char* text;
};

class ChopTemplateText : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ChopTemplateText, EncodesToItsTextAndDecodesBack)
{
    const auto c = GetParam();
    const auto word = prism::packChop(prism::chopTemplate(c.index));
    EXPECT_EQ(prism::encodeChop(word), juce::String(c.text));
    EXPECT_EQ(prism::decodeChop(juce::String(c.text)), word);
    EXPECT_EQ(prism::unpackChop(word), prism::chopTemplate(c.index));
    // Sixteen three-bit steps fill only the low 48 bits, so nothing may be set above them.
    EXPECT_EQ(word >> 48, 0u);
}

INSTANTIATE_TEST_SUITE_P(Templates, ChopTemplateText,
                         ::testing::Values(TemplateCase { 0, "0013114300131422" },
                                           TemplateCase { 1, "0134310303143123" },
                                           TemplateCase { 2, "1132034211320122" },
                                           TemplateCase { 3, "0304134301431442" },
                                           TemplateCase { 4, "5563564357636742" },
                                           TemplateCase { 5, "5374636257346672" }));

TEST(ChopCodec, TemplateZeroHasItsKnownWord)
{
    EXPECT_EQ(prism::packChop(prism::chopTemplate(0)), 0x4A1640709640ull);
}

class ChopBadText : public ::testing::TestWithParam<const char*> {};

TEST_P(ChopBadText, DecodesToTemplateZero)
{
    // Each rejected text, whatever its fault, falls back to template zero's word.
    EXPECT_EQ(prism::decodeChop(juce::String::fromUTF8(GetParam())), 0x4A1640709640ull);
}

INSTANTIATE_TEST_SUITE_P(Texts, ChopBadText,
                         ::testing::Values("",
                                           "001311430013142",        // 15 digits
                                           "00131143001314222",      // 17 digits
                                           "0013114 00131422",       // blank
                                           "0013114800131422",       // 8
                                           "0013114900131422",       // 9
                                           "001311A300131422",       // letter
                                           " 013114300131422",       // leading blank
                                           "0013114300131422\n",     // trailing newline
                                           "-013114300131422",
                                           "\xd9\xa1" "013114300131422")); // Arabic-Indic digit one

TEST(ChopCodec, SixteenSevensSetTheLow48Bits)
{
    // Sixteen sevens set every one of the 48 pattern bits, and encoding those bits gives the same
    // digits back.
    EXPECT_EQ(prism::decodeChop("7777777777777777"), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(prism::encodeChop(0xFFFFFFFFFFFFull), juce::String("7777777777777777"));
}

TEST(ChopCodec, TopBitsAreIgnored)
{
    const auto word = prism::packChop(prism::chopTemplate(4));
    // Setting the 16 bits above the pattern bits changes neither the text nor the unpacked steps.
    const auto junk = word | 0xFFFF000000000000ull;
    EXPECT_EQ(prism::encodeChop(junk), prism::encodeChop(word));
    EXPECT_EQ(prism::unpackChop(junk), prism::unpackChop(word));
}

TEST(ChopCodec, StepZeroIsTheFirstCharacterAndTheLowestBits)
{
    prism::ChopPattern p {};
    p.fill(prism::Raw);
    p[0] = prism::Tear;
    p[15] = prism::Ghost;
    const auto word = prism::packChop(p);
    // Tear packs as 7 in bits 0 to 2 and shows as the first digit; Ghost packs as 4 in step 15's
    // bits 45 to 47 and shows as the last digit.
    EXPECT_EQ(word, 7ull | (4ull << 45));
    EXPECT_EQ(prism::encodeChop(word), juce::String("7000000000000004"));
}

TEST(ChopCodec, TemplateIndexIsClamped)
{
    // Indices below 0 give template 0, and indices above 5 give template 5.
    EXPECT_EQ(prism::chopTemplate(-3), prism::chopTemplate(0));
    EXPECT_EQ(prism::chopTemplate(9), prism::chopTemplate(5));
}

TEST(ChopCodec, CutNamesFollowTheCutValues)
{
    const char* expected[8] { "RAW", "COLOR", "TAIL", "REST", "GHOST", "A / PUNCH", "B / GLASS", "C / TEAR" };
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(prism::cutNames[i], expected[i]);
    // Indexing by the enumerator checks that Glass holds the value 6.
    EXPECT_STREQ(prism::cutNames[prism::Glass], "B / GLASS");
}

} // namespace
