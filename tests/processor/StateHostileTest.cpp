// Saved state from untrusted sources: every refused input changes nothing at all; every accepted
// one leaves the processor inside its ranges with the listen mode, audition and undo reset.

#include "ProcessorKit.h"
#include "StateKit.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
using I = ZindoVexlaProcessor::Index;
using namespace vexlatest;

// A processor away from its defaults everywhere a load could show.
std::unique_ptr<ZindoVexlaProcessor> movedProcessor()
{
    // Every part of the state that a load could touch is moved off its default, so an unchanged
    // snapshot after a refused load shows nothing was written, and accepted loads must visibly
    // reset listen mode, audition and undo.
    auto p = std::make_unique<ZindoVexlaProcessor>();
    p->setParameterValue("colour", 0.4f);
    p->setParameterValue("morph", 0.9f);
    p->setParameterValue("freeze", 1.0f);
    p->setParameterValue("spaceTime", 800.0f);
    p->setParameterValue("performanceBed", 0.5f);
    p->monitorMode.store(2);
    p->auditionStep.store(4);
    p->currentProgram.store(3);
    p->undoAvailable.store(true);
    p->uiScale.store(1.2f);
    p->uiPage.store(1);
    p->uiChop.store(true);
    p->chopPattern.store(prism::decodeChop("1111111111111111"));
    for (auto& d : p->cutDetails)
        d.store(77);
    p->cutLocks.store(5);
    p->mutationScope.store(1);
    std::array<float, zindoWave::cycleLength> cycle {};
    cycle.fill(0.25f);
    p->colorWaveStore.replace({ zindoWave::build(cycle) });
    juce::ValueTree lanes("GESTURES");
    lanes.appendChild(clipTree(1, 0.5f, true), nullptr);
    p->gestures.restore(lanes);
    return p;
}

std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t k = 0; k < n; ++k)
        out += s;
    return out;
}

// Puts the children inside a ZINDO_VEXLA root after an XML declaration; the attributes text must
// begin with a space.
std::string root(const std::string& attributes, const std::string& children = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZINDO_VEXLA" + attributes + ">" + children + "</ZINDO_VEXLA>";
}

// Overwrites bytes 4 to 7 of a copy with a little-endian declared length and leaves the text as it
// is; 0 declares no text, and 0xFFFFFFFF declares far more than the block holds.
juce::MemoryBlock withLength(const juce::MemoryBlock& block, juce::uint32 declared)
{
    auto copy = block;
    auto* bytes = static_cast<unsigned char*>(copy.getData());
    for (int k = 0; k < 4; ++k)
        bytes[4 + k] = static_cast<unsigned char>(declared >> (8 * k));
    return copy;
}

struct RefusedCase
{
    std::string what;
    juce::MemoryBlock bytes;
};

std::vector<RefusedCase> refusedCases()
{
    std::vector<RefusedCase> cases;
    auto add = [&cases](std::string what, juce::MemoryBlock bytes) { cases.push_back({ std::move(what), std::move(bytes) }); };
    const std::string plain = root("", "<PARAM id=\"colour\" value=\"0.1\"/>");

    // Empty input, then a header alone and a header with one zero byte; the header bytes are the
    // magic in little-endian order.
    add("no bytes", {});
    add("8 bytes", fromHex("56433221 05000000"));
    add("9 bytes", fromHex("56433221 01000000 00"));
    {
        juce::MemoryBlock random(1024);
        // Fixed seed 5 keeps the random kilobyte the same on every run.
        std::mt19937 rng(5);
        for (size_t k = 0; k < random.getSize(); ++k)
            random[k] = static_cast<char>(rng());
        add("1 KiB of random bytes", random);
    }
    {
        auto wrong = wrapRaw(plain);
        // Changing the first byte breaks the magic while the rest stays a well-formed state.
        wrong[0] = 0x57;
        add("wrong magic", wrong);
    }
    add("declared length 0", withLength(wrapRaw(plain), 0));
    add("declared length 0xFFFFFFFF", withLength(wrapRaw(plain), 0xFFFFFFFFu));
    add("root FOO", wrapRaw(std::string("<FOO><PARAM id=\"colour\" value=\"0.1\"/></FOO>")));
    add("XML that does not parse", wrapRaw(std::string("<ZINDO_VEXLA><PARAM id=\"colour\" value=\"0.1\"></ZINDO_VEXLA")));
    add("text that is not XML", wrapRaw(std::string("not a state at all")));

    add("self-referencing entity", wrapRaw("<!DOCTYPE a [<!ENTITY a \"&a;\">]>" + plain));
    {
        // Ten levels of ten references each: lol10 would expand to 10^10 copies of "lol" if
        // entities were followed.
        std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
        for (int level = 1; level <= 10; ++level)
            laughs += "<!ENTITY lol" + std::to_string(level) + " \"" + repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">";
        laughs += "]><ZINDO_VEXLA a=\"&lol10;\"/>";
        add("billion laughs", wrapRaw(laughs));
    }
    add("entity declaration inside the root", wrapRaw(root("", "<!ENTITY e \"x\"><PARAM id=\"colour\" value=\"0.1\"/>")));

    // 200,000 unclosed elements; the two variants below put "/>" inside quoted attribute values,
    // which must not be read as closing the tag.
    add("200,000 nested elements", wrapRaw(root("", repeat("<a>", 200000))));
    add("200,000 nested elements with \"/>\" in double quotes", wrapRaw(root("", repeat("<a x=\"/>\">", 200000))));
    add("200,000 nested elements with '/>' in single quotes", wrapRaw(root("", repeat("<a x='/>'>", 200000))));
    // 64 nested elements under the root make 65 levels and are refused; the accepted 64-level case
    // uses 63.
    add("65 levels", wrapRaw(root("", repeat("<a>", 64) + repeat("</a>", 64))));

    // 100,000 empty children are refused, while 4,090 are accepted further down.
    add("100,000 children", wrapRaw(root("", repeat("<P/>", 100000))));
    {
        std::string children;
        for (int k = 0; k < 10000; ++k)
            children += "<T" + std::to_string(k) + "/>";
        add("10,000 distinct tag names", wrapRaw(root("", children)));
    }
    {
        std::string attributes;
        for (int k = 0; k < 100000; ++k)
            attributes += " a" + std::to_string(k) + "=\"1\"";
        add("100,000 distinct attributes", wrapRaw(root(attributes)));
    }
    {
        std::string attributes;
        for (int k = 0; k < 65536; ++k)
            attributes += " a" + std::to_string(k) + "=\"1\"";
        add("65,536 attributes on one element", wrapRaw(root(attributes)));
        // The substring stops before a65 and keeps a0 to a64, so 65 attributes are refused; a
        // PARAM with id and 63 others, 64 in all, is accepted further down.
        add("65 attributes on one element", wrapRaw(root(attributes.substr(0, attributes.find(" a65=")))));
    }
    // 800,000 references of five bytes each make 4,000,000 bytes in one value.
    add("4 MB of &amp; in one value", wrapRaw(root(" sampleName=\"" + repeat("&amp;", 800000) + "\"")));
    {
        std::string attributes;
        for (int k = 0; k < 11; ++k)
            attributes += " r" + std::to_string(k) + "=\"" + repeat("&amp;", 800) + "\"";
        // Eleven attributes of 800 references each put 8,800 references on one element.
        add("8,800 references", wrapRaw(root("", "<P" + attributes + "/>")));
    }
    // Five bytes of reference and 4,092 letters make 4,097 bytes; longer values without a
    // reference, such as a note of 5,000 letters, are accepted further down.
    add("a reference in a value of 4,097 bytes", wrapRaw(root(" sampleName=\"&amp;" + std::string(4092, 'x') + "\"")));
    // 64 MiB of letters in one value plus the markup around it; 60 MiB of quotes is accepted
    // further down.
    add("64 MB of text and more", wrapRaw(root(" sampleName=\"" + std::string(64u * 1024u * 1024u, 'x') + "\"")));

    // Malformed JUCE MemoryBlock base64 text, which is a byte count, a dot and the data: a
    // negative count, a count far beyond the data, and more data than the count of 4.
    for (const char* value : { "-1.", "2000000000.A", "4.AAAAAAAAAAAA" })
    {
        add(std::string("base64 attribute on the root: ") + value, wrapRaw(root(std::string(" base64:x=\"") + value + "\"")));
        add(std::string("base64 attribute on a parameter: ") + value,
            wrapRaw(root("", std::string("<PARAM id=\"colour\" value=\"0.1\" base64:x=\"") + value + "\"/>")));
    }

    // Byte classes that read as markup only through the parser's lenient UTF-8 decoding, and
    // constructs that make it read past the end or loop.
    add("lone continuation bytes as a document type",
        wrapRaw(std::string("\xBC!DOCTYPE a [\xBC!ENTITY e \"zz\">]><a v=\"&e;&e;\"/>")));
    // After one opening tag come 50,000 repeats of a continuation byte followed by "a>".
    add("lone continuation bytes as nesting", wrapRaw("<a>" + repeat("\xBC" "a>", 50000)));
    add("overlong \"<\"", wrapRaw(root("", "\xC0\xBC!ENTITY e \"x\">")));
    // The remaining byte-level cases are written as hex, so their exact bytes, declared lengths
    // included, are fixed.
    add("invalid lead byte at the end", fromHex("56433221 2f000000 3c4e3eff"));
    add("unfinished character reference", fromHex("56433221 06000000 3c613e262378"));
    add("processing instruction before text", fromHex("56433221 0d000000 3c613e3c3f783f3e623c2f613e"));
    add("processing instruction inside a broken tag",
        wrapRaw(root("", "<PARAM id=\"colour\" value=\"0.55\"/<?xml version=\"1.0\"?>>\n<PARAM id=\"mix\" value=\"1\"/>")));
    add("processing instruction in a value after a broken attribute",
        wrapRaw(root("", "<PARAM id=\"colour\" x y=\"<?p?>\">z</PARAM>")));
    // An unescaped "<" is not allowed in an attribute value.
    add("\"<\" in a value", wrapRaw(root(" sampleName=\"a<b\"")));
    // JUCE's tree keeps the last of two same-named attributes and its element lookup the first:
    // the state would load one value and save the other.
    add("a parameter's value given twice",
        wrapRaw(root("", "<PARAM id=\"sampleRoot\" value=\"48n\" value=\"3\"/>")));
    add("a root attribute given twice", wrapRaw(root(" sampleName=\"a\" sampleName=\"b\"")));
    add("unknown entity", wrapRaw(root(" sampleName=\"&e;\"")));
    add("decimal reference with a letter", wrapRaw(root(" sampleName=\"&#1a;\"")));
    // Nine hex digits go past the highest Unicode code point.
    add("hex reference of nine digits", wrapRaw(root(" sampleName=\"&#x123456789;\"")));
    // These are the UTF-8 bytes for a lone surrogate half, which is not a valid character.
    add("surrogate half", wrapRaw(root(" sampleName=\"\xED\xA0\x80\"")));
    return cases;
}

// For each case, a fresh moved processor must refuse the bytes and keep its snapshot unchanged,
// state generation included.
TEST(StateHostile, RefusedInputChangesNothing)
{
    for (const auto& c : refusedCases())
    {
        SCOPED_TRACE(c.what);
        auto p = movedProcessor();
        const auto before = snapshot(*p);
        EXPECT_FALSE(p->loadState(c.bytes.getData(), static_cast<int>(c.bytes.getSize())));
        EXPECT_TRUE(snapshot(*p) == before);
        // A null pointer with the case's size is refused as well; for the empty case that size is
        // zero.
        EXPECT_FALSE(p->loadState(nullptr, static_cast<int>(c.bytes.getSize())));
    }
}

// ------------------------------------------------------------------------------------------------

struct AcceptedCase
{
    std::string what;
    juce::MemoryBlock bytes;
    // Case-specific expectations, run after the checks shared by every accepted case.
    std::function<void(ZindoVexlaProcessor&)> check;
};

juce::MemoryBlock param(const std::string& id, const std::string& value)
{
    return wrapRaw(root("", "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>"));
}

juce::MemoryBlock rootAttribute(const std::string& name, const std::string& value)
{
    return wrapRaw(root(" " + name + "=\"" + value + "\""));
}

std::vector<AcceptedCase> acceptedCases()
{
    std::vector<AcceptedCase> cases;
    auto add = [&cases](std::string what, juce::MemoryBlock bytes, std::function<void(ZindoVexlaProcessor&)> check)
    { cases.push_back({ std::move(what), std::move(bytes), std::move(check) }); };

    // A lower-case root tag is accepted, and the next save writes the upper-case tag.
    add("lower-case root", wrapRaw(std::string("<zindo_vexla><PARAM id=\"colour\" value=\"0.3\"/></zindo_vexla>")),
        [](ZindoVexlaProcessor& p)
        {
            EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f);
            EXPECT_TRUE(stateText(saveState(p)).contains("<ZINDO_VEXLA "));
        });

    // Values that are not finite or not a plain decimal number leave spaceTime at 360, not at the
    // moved 800.
    for (const char* value : { "nan", "-nan", "inf", "-inf", "1e9999999999", "0x10", "1e" })
        add(std::string("parameter value ") + value, param("spaceTime", value),
            [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::spaceTime), 360.0f); });
    // Finite values past the float range are clamped: 1e39 gives spaceTime 1250, and -1e39 gives
    // output -24.
    add("parameter value 1e39", param("spaceTime", "1e39"),
        [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::spaceTime), 1250.0f); });
    add("parameter value -1e39", param("output", "-1e39"),
        [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::output), -24.0f); });
    // Non-numeric and empty values need only the shared checks: accepted, inside the ranges, and
    // reloadable.
    for (const char* value : { "abc", "" })
        add(std::string("parameter value \"") + value + "\"", param("spaceTime", value), [](ZindoVexlaProcessor&) {});
    // colour ends at 0.94 rather than the moved 0.4.
    add("a child of another type names a parameter", wrapRaw(root("", "<FOO id=\"colour\" value=\"nan\"/>")),
        [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::colour), 0.94f); });
    // With two PARAM children for colour the last one, 0.6, wins, and a save and reload keeps it.
    add("two children for one parameter",
        wrapRaw(root("", "<PARAM id=\"colour\" value=\"0.2\"/><PARAM id=\"colour\" value=\"0.6\"/>")),
        [](ZindoVexlaProcessor& p)
        {
            EXPECT_FLOAT_EQ(p.raw(I::colour), 0.6f);
            ZindoVexlaProcessor q;
            ASSERT_TRUE(load(q, saveState(p)));
            EXPECT_FLOAT_EQ(q.raw(I::colour), 0.6f);
        });
    // A PARAM without a value attribute leaves freeze at 0, not at the moved 1.
    add("a parameter without a value", wrapRaw(root("", "<PARAM id=\"freeze\"/>")),
        [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::freeze), 0.0f); });
    // A base64 attribute in the count-dot-data form that decodes is kept and written again on
    // save.
    add("a well-formed base64 attribute stays",
        wrapRaw(root(" base64:extra=\"3.AAAA\"", "<PARAM id=\"colour\" value=\"0.3\" base64:x=\"0.\"/>")),
        [](ZindoVexlaProcessor& p)
        {
            EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f);
            EXPECT_TRUE(stateText(saveState(p)).contains("base64:extra=\"3.AAAA\""));
        });
    // Comments before and inside the root, CDATA holding markup-like text, and character
    // references all load; the "<a>" in the comment and in the CDATA is not read as an element.
    add("comments, character references and the declaration",
        wrapRaw(std::string("<?xml version=\"1.0\"?><!-- a --><ZINDO_VEXLA sampleName=\"&#233;&#x20AC;&AMP;\">"
                            "<!-- <a><a> --><![CDATA[<a>]]><PARAM id=\"colour\" value=\"0.3\"/></ZINDO_VEXLA>")),
        [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f); });
    // 63 nested elements under the root make 64 levels, the deepest that is accepted.
    add("64 levels", wrapRaw(root("", repeat("<a>", 63) + repeat("</a>", 63))), [](ZindoVexlaProcessor&) {});

    // Pairs of uiScale text and the loaded scale: 2 is lowered to 1.3, 0.1 and an empty value end
    // at 0.7, non-finite and overflowing text fall to 0.85 as when the attribute is missing, and
    // 1.1 stays.
    const std::pair<const char*, float> scales[] { { "2", 1.3f }, { "0.1", 0.7f }, { "nan", 0.85f }, { "inf", 0.85f },
                                                   { "", 0.7f }, { "1e9999999999", 0.85f }, { "1.1", 1.1f } };
    for (const auto& [text, expected] : scales)
        add(std::string("uiScale \"") + text + "\"", rootAttribute("uiScale", text),
            [expected = expected](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.uiScale.load(), expected); });
    add("no uiScale", wrapRaw(root("")), [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.uiScale.load(), 0.85f); });

    // uiPage is kept to 0 or 1.
    add("uiPage 5", rootAttribute("uiPage", "5"), [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.uiPage.load(), 1); });
    add("uiPage -3", rootAttribute("uiPage", "-3"), [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.uiPage.load(), 0); });
    // 31 ends as 15.
    add("cutLocks 31", rootAttribute("cutLocks", "31"), [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.cutLocks.load(), 15); });
    // program is kept between 0 and 37; the lowest int and overflowing text both end at 0.
    add("program 99", rootAttribute("program", "99"), [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.currentProgram.load(), 37); });
    add("program -4", rootAttribute("program", "-4"), [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.currentProgram.load(), 0); });
    add("program -2147483648", rootAttribute("program", "-2147483648"),
        [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.currentProgram.load(), 0); });
    add("program 1e9999999999", rootAttribute("program", "1e9999999999"),
        [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.currentProgram.load(), 0); });
    add("mutationScope 7", rootAttribute("mutationScope", "7"),
        [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.mutationScope.load(), 2); });
    // The moved true is cleared when the attribute is absent.
    add("uiChop missing", wrapRaw(root("")), [](ZindoVexlaProcessor& p) { EXPECT_FALSE(p.uiChop.load()); });
    add("uiChop true", rootAttribute("uiChop", "true"), [](ZindoVexlaProcessor& p) { EXPECT_TRUE(p.uiChop.load()); });

    // Each check expects the given values for the first steps and zero for the rest, since the
    // std::array pads with zeros.
    auto details = [&add](const std::string& text, std::array<int, 16> expected)
    {
        add("cutDetails \"" + text.substr(0, 40) + "\"", rootAttribute("cutDetails", text),
            [expected](ZindoVexlaProcessor& p)
            {
                for (size_t k = 0; k < 16; ++k)
                    EXPECT_EQ(p.cutDetails[k].load(), expected[k]) << "step " << k;
            });
    };
    details("1,2,3", { 1, 2, 3 });
    details(",,5", { 0, 0, 5 });
    // Words keep their low 20 bits: 2000000 - 1048576 = 951424, -1 gives 1048575, and -2147483648
    // has no bits set in its low 20, so it gives 0.
    details("2000000", { 951424 });
    details("-1", { 1048575 });
    details("-2147483648", { 0 });
    {
        // Sixteen 11-character words and fifteen commas make 191 characters, 195 with ",7,7". Only
        // thirteen words load: thirteen pieces and their commas fill 155 characters and the
        // fourteenth would end at 167, so it and everything after it stay zero.
        juce::StringArray pieces;
        for (int k = 0; k < 16; ++k)
            pieces.add("00000000001");
        const auto text = (pieces.joinIntoString(",") + ",7,7").toStdString();
        EXPECT_EQ(text.size(), 195u);
        details(text, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0 });
    }

    // A pattern of 15 or 17 digits, one with the digit 8, or one with a leading space falls back
    // to the same value that an older state without a pattern loads.
    for (const char* text : { "765432100123456", "76543210012345670", "7654321001234568", " 765432100123456" })
        add(std::string("chopPattern \"") + text + "\"", rootAttribute("chopPattern", text),
            [](ZindoVexlaProcessor& p) { EXPECT_EQ(p.chopPattern.load(), 0x4A1640709640ull); });

    {
        // Each table case also carries a colour value, so a refused table must not stop the rest
        // of the state from loading.
        const auto table = [](const std::string& text)
        { return wrapRaw(root(" colorWavetable=\"" + text + "\"", "<PARAM id=\"colour\" value=\"0.3\"/>")); };
        auto emptyTable = [](ZindoVexlaProcessor& p)
        {
            EXPECT_TRUE(p.colorWaveStore.table().empty());
            EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f);
        };
        // 349,529 characters of base64, a "!" that is not base64, and the encoding of 4,097 zero
        // bytes each leave the table empty.
        add("colorWavetable of 349,529 characters", table(std::string(349529, 'A')), emptyTable);
        add("colorWavetable with \"!\"", table("AAAA!AAA"), emptyTable);
        juce::MemoryBlock bytes(4097, true);
        add("colorWavetable of 4,097 bytes", table(juce::Base64::toBase64(bytes.getData(), bytes.getSize()).toStdString()),
            emptyTable);
    }

    {
        juce::MemoryBlock notWav(3000, true);
        // The blob texts are a negative count, a count far past the data, 1024 with no data,
        // 16,000,001 characters, and 3,000 zero bytes that decode but are not a WAV file.
        const std::string blobs[] { "-1.", "2000000000.A", "1024.", std::string(16000001, 'A'),
                                    notWav.toBase64Encoding().toStdString() };
        for (const auto& blob : blobs)
        {
            // Each blob is tried in the main sample and in the space sample with a name beside it;
            // the store must report the failure text and save nothing while colour still loads.
            for (const bool bed : { false, true })
            {
                const std::string attribute = bed ? "spaceSample" : "sampleBlob";
                add(attribute + " \"" + blob.substr(0, 16) + "\"",
                    wrapRaw(root(" " + attribute + "=\"" + blob + "\" " + (bed ? "spaceSampleName" : "sampleName")
                                     + "=\"x.wav\"",
                                 "<PARAM id=\"colour\" value=\"0.3\"/>")),
                    [bed](ZindoVexlaProcessor& p)
                    {
                        auto& store = bed ? p.spaceSampleStore : p.sampleStore;
                        const auto info = store.info();
                        EXPECT_FALSE(info.hasSample);
                        EXPECT_EQ(info.status, prism::SampleStore::failureText);
                        EXPECT_TRUE(store.saved().first.isEmpty());
                        EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f);
                        EXPECT_TRUE(p.colorWaveStore.table().empty());
                    });
            }
        }
    }

    // Accepted content the writer would save in a form the reader refuses: it escapes '"', ">",
    // tabs and non-ASCII characters into references, adds its own root attributes, children
    // for parameters and a "value" to a child without one, and keeps what it does not know.
    {
        const auto none = [](ZindoVexlaProcessor&) {};
        const std::string letters(5000, 'x');
        // 5,000 letters, each case followed by a character that the writer escapes into a
        // reference.
        add("a note of 5,000 letters and \">\"", rootAttribute("note", letters + ">"), none);
        add("a note of 5,000 letters and \"\xC3\xA9\"", rootAttribute("note", letters + "\xC3\xA9"), none);
        add("a note of 5,000 letters and a tab", rootAttribute("note", letters + "\t"), none);
        add("a note of 9,000 \">\"", rootAttribute("note", std::string(9000, '>')), none);
        // 60 << 20 is 60 MiB of double quotes, which are legal inside single quotes.
        add("60 MB of '\"' in single quotes", wrapRaw(root(" note='" + std::string(60u << 20, '"') + "'")), none);

        std::string attributes;
        for (int k = 0; k < 60; ++k)
            attributes += " a" + std::to_string(k) + "=\"1\"";
        add("60 unknown root attributes", wrapRaw(root(attributes)), none);
        add("4,090 unknown children", wrapRaw(root("", repeat("<U/>", 4090))), none);
        std::string fifty;
        for (int k = 0; k < 50; ++k)
            fifty += " a" + std::to_string(k) + "=\"1\"";
        // 163 unknown children of 50 attributes each make 8,150 attributes.
        add("8,150 attributes on unknown children", wrapRaw(root("", repeat("<U" + fifty + "/>", 163))), none);
        // id plus a0 to a62 makes 64 attributes, and the writer adds a value to a child that has
        // none.
        add("a parameter child with 63 more attributes and no value",
            wrapRaw(root("", "<PARAM id=\"freeze\"" + attributes.substr(0, attributes.find(" a63=")) + "/>")), none);

        // Leading tabs before the number still load 0.3.
        add("a parameter value among 3,000 tabs",
            wrapRaw(root("", "<PARAM id=\"colour\" value=\"" + std::string(3000, '\t') + "0.3\"/>")),
            [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f); });
        // Sixty unknown attributes and 4,090 unknown children arrive with known content, and the
        // known program and colour must survive.
        add("unknown content that cannot be saved goes, the known values stay",
            wrapRaw(root(" program=\"5\"" + attributes, "<PARAM id=\"colour\" value=\"0.3\"/>" + repeat("<U/>", 4090))),
            [](ZindoVexlaProcessor& p)
            {
                EXPECT_FLOAT_EQ(p.raw(I::colour), 0.3f);
                EXPECT_EQ(p.currentProgram.load(), 5);
            });

        // JUCE binds a parameter to the last child carrying its ID, of any type; the writer
        // replaces the gesture tree.
        add("a gesture tree names a parameter", wrapRaw(root("", "<GESTURES id=\"life\" value=\"0.9\"/>")),
            [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::life), 0.9f); });
        // The later GESTURES child wins over the PARAM before it, giving life 0.9.
        add("a gesture tree names a parameter after its own child",
            wrapRaw(root("", "<PARAM id=\"life\" value=\"0.2\"/><GESTURES id=\"life\" value=\"0.9\"/>")),
            [](ZindoVexlaProcessor& p) { EXPECT_FLOAT_EQ(p.raw(I::life), 0.9f); });
    }

    // Only when samples decode: a name of 100,000 characters is kept as its first 256.
    if (samplesDecode())
    {
        add("a sample name of 100,000 characters",
            wrapRaw(root(" sampleBlob=\"" + toneText().toStdString() + "\" sampleName=\"" + std::string(100000, 'n') + "\"")),
            [](ZindoVexlaProcessor& p)
            {
                EXPECT_TRUE(p.sampleStore.info().hasSample);
                EXPECT_EQ(p.sampleStore.saved().second, juce::String(std::string(256, 'n')));
            });
    }

    if (lanesKeepClips())
    {
        // Builds the GESTURES tree as single-line XML without a header, so it can be placed inside
        // root().
        auto lanes = [](std::vector<juce::ValueTree> clips)
        {
            juce::ValueTree tree("GESTURES");
            for (auto& c : clips)
                tree.appendChild(c, nullptr);
            return tree.toXmlString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
        };
        // Spoils the middle clip of three; the load keeps the other two, and none of the saved
        // clips is on lane 1.
        auto bad = [&](const std::string& what, std::function<void(juce::ValueTree&)> spoil)
        {
            auto broken = clipTree(1, 0.2f, true);
            spoil(broken);
            add("clip with " + what,
                wrapRaw(root("", lanes({ clipTree(0, 0.1f, true), broken, clipTree(2, 0.3f, true) }))),
                [](ZindoVexlaProcessor& p)
                {
                    const auto saved = p.gestures.save();
                    EXPECT_EQ(saved.getNumChildren(), 2);
                    for (const auto& c : saved)
                        EXPECT_NE(static_cast<int>(c.getProperty("lane")), 1);
                });
        };
        bad("data -1.", [](juce::ValueTree& c) { c.setProperty("data", "-1.", nullptr); });
        bad("data 2000000000.A", [](juce::ValueTree& c) { c.setProperty("data", "2000000000.A", nullptr); });
        // 1,020 bytes of points, four fewer than the 1,024 used in the next case.
        bad("1,020 bytes", [](juce::ValueTree& c)
            { c.setProperty("data", juce::MemoryBlock(1020, true).toBase64Encoding(), nullptr); });
        // The first point is 1.5, copied in as the raw bytes of a float.
        bad("a point of 1.5", [](juce::ValueTree& c)
            {
                juce::MemoryBlock points(1024, true);
                const float v = 1.5f;
                std::memcpy(points.getData(), &v, 4);
                c.setProperty("data", points.toBase64Encoding(), nullptr);
            });
        bad("beats 40", [](juce::ValueTree& c) { c.setProperty("beats", 40.0, nullptr); });
        bad("origin nan", [](juce::ValueTree& c) { c.setProperty("origin", "nan", nullptr); });
        bad("beats 1e999", [](juce::ValueTree& c) { c.setProperty("beats", "1e999", nullptr); });
        bad("origin 1e999", [](juce::ValueTree& c) { c.setProperty("origin", "1e999", nullptr); });
        // One below the lowest 32-bit int.
        bad("lane -2147483649", [](juce::ValueTree& c) { c.setProperty("lane", "-2147483649", nullptr); });

        // With two gesture trees, only the clip in the second one, on lane 2, is kept, and the
        // save writes one tree with one clip.
        add("two gesture trees", wrapRaw(root("", lanes({ clipTree(0, 0.1f, true) }) + lanes({ clipTree(2, 0.3f, true) }))),
            [](ZindoVexlaProcessor& p)
            {
                const auto saved = p.gestures.save();
                ASSERT_EQ(saved.getNumChildren(), 1);
                EXPECT_EQ(static_cast<int>(saved.getChild(0).getProperty("lane")), 2);
                const auto xml = juce::parseXML(stateText(saveState(p)));
                int trees = 0;
                for (const auto* child : xml->getChildIterator())
                    trees += child->hasTagName("GESTURES") ? 1 : 0;
                EXPECT_EQ(trees, 1);
                EXPECT_EQ(xml->getChildByName("GESTURES")->getNumChildElements(), 1);
            });
    }
    return cases;
}

TEST(StateHostile, AcceptedInputLoadsInsideTheRanges)
{
    for (const auto& c : acceptedCases())
    {
        SCOPED_TRACE(c.what);
        auto p = movedProcessor();
        const int generation = p->stateGeneration.load();
        // Shared checks: the invariants hold, listen mode, audition and undo are reset, and the
        // generation rises by one.
        ASSERT_TRUE(p->loadState(c.bytes.getData(), static_cast<int>(c.bytes.getSize())));
        EXPECT_EQ(stateInvariantFault(*p), "");
        EXPECT_EQ(p->monitorMode.load(), 0);
        EXPECT_EQ(p->auditionStep.load(), -1);
        EXPECT_FALSE(p->undoAvailable.load());
        EXPECT_EQ(p->stateGeneration.load(), generation + 1);
        c.check(*p);

        // Whatever loads saves in a form that loads again with the same values, without one
        // huge block for a save.
        ZindoVexlaProcessor fresh;
        // The scope spans the save and the reload, and no single allocation in them may exceed 128
        // MiB.
        const AllocationScope scope;
        EXPECT_EQ(reloadFault(*p, fresh), "");
        EXPECT_LE(scope.largest(), size_t { 128 } << 20);
    }
}

TEST(StateHostile, TextEndingOnACutCharacterAtTheBufferEnd)
{
    // The declared length is the whole rest of the buffer and there is no terminating zero; the
    // last byte opens a two-byte character. The reader never looks past the caller's bytes.
    const std::string text = "<ZINDO_VEXLA sampleName=\"\xC3";
    // 8 header bytes plus the text and no trailing zero, so the last byte of the buffer is the
    // 0xC3 lead byte.
    std::vector<char> exact(8 + text.size());
    const auto declared = static_cast<juce::uint32>(text.size());
    const juce::uint32 magic = 0x21324356;
    for (int k = 0; k < 4; ++k)
    {
        exact[static_cast<size_t>(k)] = static_cast<char>(magic >> (8 * k));
        exact[static_cast<size_t>(4 + k)] = static_cast<char>(declared >> (8 * k));
    }
    std::memcpy(exact.data() + 8, text.data(), text.size());

    auto p = movedProcessor();
    const auto before = snapshot(*p);
    // The load may refuse or accept; a refusal must change nothing, and either way the invariants
    // must hold.
    if (! p->loadState(exact.data(), static_cast<int>(exact.size())))
        EXPECT_TRUE(snapshot(*p) == before);
    EXPECT_EQ(stateInvariantFault(*p), "");
}

// setStateInformation returns nothing, so its outcome is read from the state: the refused FOO root
// changes nothing, and the accepted colour value loads and raises the generation once.
TEST(StateHostile, SetStateInformationIsTheSameReader)
{
    auto p = movedProcessor();
    const auto before = snapshot(*p);
    const auto refused = wrapRaw(std::string("<FOO/>"));
    p->setStateInformation(refused.getData(), static_cast<int>(refused.getSize()));
    EXPECT_TRUE(snapshot(*p) == before);

    const auto accepted = param("colour", "0.3");
    p->setStateInformation(accepted.getData(), static_cast<int>(accepted.getSize()));
    EXPECT_FLOAT_EQ(p->raw(I::colour), 0.3f);
    EXPECT_EQ(p->stateGeneration.load(), before.stateGeneration + 1);
}

} // namespace
