// The checked reader of JUCE's base64 text form accepts exactly what MemoryBlock::toBase64Encoding
// writes and refuses everything else before JUCE's decoder could allocate a claimed size.

#include "engine/JuceBase64.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A fixed seed makes juce::Random give the same bytes for the same count and seed on every run,
// and nextInt(256) covers every byte value from 0 to 255.
juce::MemoryBlock bytesOf(size_t count, int seed)
{
    juce::Random random(seed);
    juce::MemoryBlock block(count);
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<char>(random.nextInt(256));
    return block;
}

// The bytes as a vector: JUCE compares two empty blocks with memcmp on null pointers.
std::vector<unsigned char> bytes(const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const unsigned char*>(block.getData());
    return block.isEmpty() ? std::vector<unsigned char>() : std::vector<unsigned char>(p, p + block.getSize());
}

TEST(JuceBase64, EveryWrittenTextOfEveryLengthReadsBackExactly)
{
    // Lengths 0 to 40 reach every remainder of the bit count against six bits many times over,
    // including the empty block; the seed count + 1 gives each length different data.
    for (size_t count = 0; count <= 40; ++count)
    {
        const auto block = bytesOf(count, static_cast<int>(count) + 1);
        const auto text = block.toBase64Encoding();
        // A value no length can produce, so the check shows the byte count was actually written.
        size_t n = 12345;
        EXPECT_TRUE(prism::juceBase64IsWellFormed(text, 1000, &n)) << text;
        EXPECT_EQ(n, count);

        juce::MemoryBlock back;
        ASSERT_TRUE(prism::decodeJuceBase64(text, 1000, back)) << text;
        EXPECT_EQ(bytes(back), bytes(block));
    }
}

TEST(JuceBase64, TheByteLimitIsInclusive)
{
    // 100 bytes against limits of exactly 100 and one less shows that a count equal to the limit
    // passes.
    const auto text = bytesOf(100, 9).toBase64Encoding();
    EXPECT_TRUE(prism::juceBase64IsWellFormed(text, 100));
    EXPECT_FALSE(prism::juceBase64IsWellFormed(text, 99));
    // The block starts with 5 bytes, so a size of 0 afterwards shows a refusal empties the output
    // rather than leaving it as it was.
    juce::MemoryBlock out = bytesOf(5, 1);
    EXPECT_FALSE(prism::decodeJuceBase64(text, 99, out));
    EXPECT_EQ(out.getSize(), 0u);
}

struct Refused
{
    const char* label;
    juce::String head;
    // Appended after head by text(), so a multi-million-character case is built only when that
    // case runs.
    int trailingAs = 0;   // long texts are made when their case runs, not in every test process

    juce::String text() const { return head + juce::String::repeatedString("A", trailingAs); }
};

class JuceBase64Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(JuceBase64Refuses, WithoutDecodingAnything)
{
    const auto text = GetParam().text();
    size_t n = 777;
    // 12000000 is one under OverTheLimit's claimed 12000001 bytes, whose 16000002 characters
    // (12000001 × 8 / 6, rounded up) match that count, so only the limit refuses it.
    EXPECT_FALSE(prism::juceBase64IsWellFormed(text, 12000000, &n));
    EXPECT_EQ(n, 777u);   // untouched
    juce::MemoryBlock out = bytesOf(8, 2);
    EXPECT_FALSE(prism::decodeJuceBase64(text, 12000000, out));
    EXPECT_EQ(out.getSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, JuceBase64Refuses, ::testing::Values(
    Refused { "Empty", "" },
    Refused { "MinusOne", "-1.A" },
    Refused { "TwoGigabytes", "2000000000.A" },
    Refused { "ElevenDigits", "99999999999.A" },
    Refused { "OverTheLimit", "12000001.", 16000002 },
    Refused { "CountWithoutData", "1024." },
    Refused { "TooShort", "12.AB" },
    Refused { "TooLong", "1.AAA" },
    Refused { "Sign", "+5.AAAAAAA" },
    Refused { "LeadingBlank", " 5.AAAAAAA" },
    Refused { "BlankInside", "5.AAA AAA" },
    Refused { "TrailingNewline", "1.AA\n" },
    Refused { "StandardBase64Padding", "2.AA=" },
    Refused { "SlashIsNotInTheAlphabet", "2.A/A" },
    Refused { "NoDot", "no dot" },
    Refused { "OnlyDigits", "12" },
    Refused { "OnlyDot", "." },
    Refused { "NonAscii", juce::String::fromUTF8("1.\xc3\xa9") }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(JuceBase64, AZeroByteTextIsWellFormed)
{
    size_t n = 5;
    // Unlike the empty text, "0." carries a count and a dot, and a limit of 0 still admits zero
    // bytes.
    EXPECT_TRUE(prism::juceBase64IsWellFormed("0.", 0, &n));
    EXPECT_EQ(n, 0u);
    juce::MemoryBlock out;
    EXPECT_TRUE(prism::decodeJuceBase64("0.", 0, out));
    EXPECT_EQ(out.getSize(), 0u);
}

} // namespace
