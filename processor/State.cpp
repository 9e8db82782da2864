// The saved state: what hosts keep in their projects and what preset files carry. The writer turns
// the parameter tree and every processor member a user sets into JUCE's binary-wrapped XML; the
// reader checks untrusted bytes before JUCE's XML parser sees them, migrates older states and
// restores the embedded assets.
#include "Processor.h"

#include "engine/JuceBase64.h"
#include "engine/PlainNumber.h"
#include "engine/StrictUtf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace
{
constexpr const char* stateType = "ZINDO_VEXLA";
constexpr int stateSchema = 11;
constexpr int highestProgram = 37;
constexpr std::uint32_t wrapperMagic = 0x21324356;

// Values that parameters 15 ("morph") to 72 ("performanceBed") take when a state has no child for
// them: their defaults, except "life", which older versions did not have and which starts at 0 so
// that those states keep sounding as they did.
constexpr std::array<float, ZindoVexlaProcessor::numParameters - ZindoVexlaProcessor::Index::morph> fallback = []
{
    std::array<float, ZindoVexlaProcessor::numParameters - ZindoVexlaProcessor::Index::morph> table {};
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = ZindoVexlaProcessor::defaults[k + ZindoVexlaProcessor::Index::morph];
    table[ZindoVexlaProcessor::Index::life - ZindoVexlaProcessor::Index::morph] = 0.0f;
    return table;
}();

// ------------------------------------------------------------------------------------------------
// Document checks. JUCE's XML parser trusts its input: it expands entity declarations without a
// limit, recurses once per nesting level, keeps every name in one sorted global pool, builds
// attribute values with entity references at quadratic cost, decodes malformed UTF-8 leniently
// (so bytes that are not "<" can read as "<"), and reads past the end on some unfinished
// constructs. The reader therefore runs these checks on its own copy of the text first and
// hands the parser only text that passes all of them.

namespace limits
{
constexpr size_t textBytes = 64u * 1024u * 1024u;
constexpr int depth = 64;                    // the format needs three levels
constexpr long elements = 4096;              // a state has about 80
constexpr long attributes = 8192;            // a state has about 200
constexpr int attributesPerElement = 64;     // the root has about 30
constexpr long references = 8192;            // entity references inside attribute values
constexpr size_t referenceValueBytes = 4096; // no reference in a longer attribute value
} // namespace limits

using prism::isStrictUtf8;

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWith(const char* s, size_t end, size_t at, const char* token) noexcept
{
    const size_t length = std::strlen(token);
    return end - at >= length && std::memcmp(s + at, token, length) == 0;
}

size_t find(const char* s, size_t end, size_t from, const char* token) noexcept
{
    const size_t length = std::strlen(token);
    for (size_t i = from; i + length <= end; ++i)
        if (std::memcmp(s + i, token, length) == 0)
            return i;
    return std::string::npos;
}

size_t findChar(const char* s, size_t end, size_t from, char c) noexcept
{
    if (from >= end)
        return std::string::npos;
    const void* p = std::memchr(s + from, c, end - from);
    return p == nullptr ? std::string::npos : static_cast<size_t>(static_cast<const char*>(p) - s);
}

// Length of the complete entity reference that starts with the "&" at `at` and ends before `end`,
// or 0 when there is none: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" (the parser ignores their
// letter case), "&#" with 1-12 decimal digits and ";", or "&#x" with 1-8 hex digits and ";".
size_t referenceLength(const char* s, size_t end, size_t at) noexcept
{
    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
    {
        const size_t length = std::strlen(name);
        if (end - at - 1 < length)
            continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k)
        {
            const char c = s[at + 1 + k];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == name[k];
        }
        if (same)
            return length + 1;
    }

    size_t i = at + 1;
    if (i >= end || s[i] != '#')
        return 0;
    ++i;

    const bool hex = i < end && (s[i] == 'x' || s[i] == 'X');
    if (hex)
        ++i;
    const size_t first = i;
    const size_t maxDigits = hex ? 8 : 12;
    while (i < end && i - first <= maxDigits
           && (hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(s[i])) >= 0
                   : (s[i] >= '0' && s[i] <= '9')))
        ++i;

    const size_t digits = i - first;
    if (digits == 0 || digits > maxDigits || i >= end || s[i] != ';')
        return 0;
    return i + 1 - at;
}

// Walks the text the way the parser tokenises it and refuses anything outside the format's
// limits. Comments and CDATA sections are skipped, "<?" is allowed only as the one leading XML
// declaration, any other "<!" (a document type or entity declaration) is refused, "</" closes an
// element, and a tag runs to the first ">" outside quotes (an empty element when a "/" precedes
// that ">"). Text between tags counts as an element, as the parser makes one of each run.
// A "<" inside a tag, quoted or not, is refused: the writer always escapes it, and the parser,
// after stopping on a broken tag, can read a "<?...?>" there as child content and then spin for
// ever without moving forward.
bool documentIsSafe(const char* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n && isBlank(s[i]))
        ++i;
    if (startsWith(s, n, i, "<?"))
    {
        const size_t close = find(s, n, i + 2, "?>");
        if (close == std::string::npos)
            return false;
        i = close + 2;
    }

    int depth = 0;
    long elements = 0, attributes = 0, references = 0;
    bool inText = false;

    while (i < n)
    {
        const char c = s[i];
        if (c == '&')
        {
            const size_t length = referenceLength(s, n, i);
            if (length == 0)
                return false;
            i += length;
            continue;
        }
        if (c != '<')
        {
            if (! inText && ! isBlank(c))
            {
                inText = true;
                if (++elements > limits::elements)
                    return false;
            }
            ++i;
            continue;
        }
        inText = false;

        if (startsWith(s, n, i, "<!--"))
        {
            const size_t close = find(s, n, i + 4, "-->");
            if (close == std::string::npos)
                return false;
            i = close + 3;
            continue;
        }
        if (startsWith(s, n, i, "<![CDATA["))
        {
            const size_t close = find(s, n, i + 9, "]]>");
            if (close == std::string::npos || ++elements > limits::elements)
                return false;
            i = close + 3;
            continue;
        }
        if (startsWith(s, n, i, "<!") || startsWith(s, n, i, "<?"))
            return false;
        if (startsWith(s, n, i, "</"))
        {
            const size_t close = findChar(s, n, i + 2, '>');
            if (close == std::string::npos)
                return false;
            depth = std::max(0, depth - 1);
            i = close + 1;
            continue;
        }

        // An opening tag.
        if (++elements > limits::elements)
            return false;

        int own = 0;
        size_t j = i + 1;
        for (;; ++j)
        {
            if (j >= n)
                return false;
            const char t = s[j];
            if (t == '>')
                break;
            if (t == '<')
                return false;
            if (t == '=')
            {
                if (++own > limits::attributesPerElement || ++attributes > limits::attributes)
                    return false;
            }
            else if (t == '"' || t == '\'')
            {
                const size_t close = findChar(s, n, j + 1, t);
                if (close == std::string::npos)
                    return false;

                long refs = 0;
                for (size_t k = j + 1; k < close; ++k)
                {
                    if (s[k] == '<')
                        return false;
                    if (s[k] != '&')
                        continue;
                    const size_t length = referenceLength(s, close, k);
                    if (length == 0)
                        return false;
                    ++refs;
                    k += length - 1;
                }
                if (refs > 0 && close - j - 1 > limits::referenceValueBytes)
                    return false;
                references += refs;
                if (references > limits::references)
                    return false;
                j = close;
            }
        }

        if (s[j - 1] != '/' && ++depth > limits::depth)
            return false;
        i = j + 1;
    }
    return true;
}

// JUCE's binary wrapping, unwrapped by JUCE's rule (the magic, a declared length L > 0, then the
// min(size - 8, L) bytes from offset 8 up to the first zero byte) into a zero-terminated copy of
// our own: JUCE's own reader decodes the bytes in place and can step past the caller's buffer on
// a character cut off at its end.
bool unwrap(const void* data, int size, std::string& text)
{
    if (data == nullptr || size <= 8)
        return false;

    const auto* bytes = static_cast<const unsigned char*>(data);
    auto readLittleEndian = [bytes](int at)
    {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
               | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    if (readLittleEndian(0) != wrapperMagic)
        return false;

    const std::uint32_t declared = readLittleEndian(4);
    if (declared == 0 || declared > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;

    const size_t available = std::min(static_cast<size_t>(size - 8), static_cast<size_t>(declared));
    const auto* start = reinterpret_cast<const char*>(bytes + 8);
    const void* zero = std::memchr(start, 0, available);
    const size_t length = zero == nullptr ? available : static_cast<size_t>(static_cast<const char*>(zero) - start);
    if (length > limits::textBytes)
        return false;

    text.assign(start, length);
    return true;
}

// Every attribute anywhere in the document is named once per element, and every "base64:"
// attribute is JUCE's base64 text exactly as its writer produces it:
// - JUCE's parser keeps both copies of a repeated name, and its readers disagree on which one
//   counts (the element's lookup finds the first, the tree conversion keeps the last), so such a
//   document would load one value and save another. XML forbids it and no writer produces it.
// - The tree conversion decodes "base64:" attributes and trusts their size prefix.
bool attributesWellFormed(const juce::XmlElement& element)
{
    const int count = element.getNumAttributes();   // at most the per-element limit checked above
    for (int k = 0; k < count; ++k)
    {
        const auto name = element.getAttributeName(k);
        for (int other = 0; other < k; ++other)
            if (element.getAttributeName(other) == name)
                return false;
        if (name.startsWith("base64:")
            && ! prism::juceBase64IsWellFormed(element.getAttributeValue(k), std::numeric_limits<size_t>::max()))
            return false;
    }

    for (const auto* child : element.getChildIterator())
        if (! attributesWellFormed(*child))
            return false;
    return true;
}

// ------------------------------------------------------------------------------------------------
// Writing inside the limits. What the reader does not know (attributes and children of a newer
// state) stays in the tree and is saved again, but the writer escapes characters ('"' becomes
// "&quot;", non-ASCII "&#NNN;") and adds attributes and children of its own, so text that passed
// the checks on the way in can break them on the way out. Such content is kept only when its
// written form leaves room for everything the writer adds; otherwise the load keeps only the
// known values. Every save is checked again as a whole (see getStateInformation).

// The root attributes every save sets.
constexpr const char* writtenAttributes[] { "program",    "schema",     "mutationScope", "sampleBlob", "sampleName",
                                            "colorWavetable", "uiScale", "uiPage",       "uiSpace",    "uiChop",
                                            "chopPattern", "cutDetails", "cutLocks",     "spaceSample", "spaceSampleName" };
constexpr int writtenAttributeCount = static_cast<int>(std::size(writtenAttributes));

bool isWrittenAttribute(const juce::Identifier& name)
{
    for (const char* known : writtenAttributes)
        if (name.toString() == known)
            return true;
    return false;
}

// Room kept for what a save adds to the loaded tree: the gesture tree (three clips of five
// attributes), a child per parameter for those bound only through a gesture tree (two
// attributes each), the references in sample names; and, in bytes, the largest sample texts,
// the colour table, the clips and every parameter child.
namespace reserve
{
constexpr long elements = 4 + ZindoVexlaProcessor::numParameters;
constexpr long attributes = writtenAttributeCount + 15 + 2 * ZindoVexlaProcessor::numParameters;
constexpr long references = 1024;
constexpr size_t bytes = 2u * static_cast<size_t>(prism::SampleStore::maxSavedLength)
                         + static_cast<size_t>(prism::ColorWaveStore::maxTextLength) + 1024u * 1024u;
} // namespace reserve

// The written size of a tree as JUCE's writer escapes it (XmlElement: letters, digits, blank and
// a set of punctuation stay; "&", '"', "<" and ">" become named references; everything else,
// tab and newline included, a decimal character reference).
struct WrittenSize
{
    size_t bytes = 0;
    long elements = 0, attributes = 0, references = 0;
    bool fits = true;   // no element over its attribute limit, no long value with references
};

size_t escapedLength(std::uint32_t c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 1;
    if (c < 128 && c != 0 && std::strchr(" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int>(c)) != nullptr)
        return 1;
    switch (c)
    {
        case '&': return 5;
        case '"': return 6;
        case '<':
        case '>': return 4;
        default: break;
    }
    size_t digits = 1;
    for (std::uint32_t v = c; v >= 10; v /= 10)
        ++digits;
    return digits + 3;
}

void measureAttribute(const juce::Identifier& name, const juce::var& value, WrittenSize& w)
{
    w.bytes += static_cast<size_t>(name.toString().getNumBytesAsUTF8()) + 4;   // ' name="' '"'
    if (const auto* block = value.getBinaryData())
    {
        w.bytes += 7 + 11 + (block->getSize() * 8 + 5) / 6;   // "base64:", the count and ".", the text
        return;
    }

    const auto text = value.toString();
    size_t length = 0;
    long refs = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const size_t n = escapedLength(static_cast<std::uint32_t>(p.getAndAdvance()));
        length += n;
        refs += n > 1 ? 1 : 0;
    }
    w.bytes += length;
    w.references += refs;
    if (refs > 0 && length > limits::referenceValueBytes)
        w.fits = false;
}

void measureElement(const juce::ValueTree& tree, WrittenSize& w)
{
    ++w.elements;
    w.bytes += 2u * static_cast<size_t>(tree.getType().toString().getNumBytesAsUTF8()) + 5;
    const int count = tree.getNumProperties();
    if (count > limits::attributesPerElement)
        w.fits = false;
    w.attributes += count;
    for (int k = 0; k < count; ++k)
    {
        const auto name = tree.getPropertyName(k);
        measureAttribute(name, tree.getProperty(name), w);
    }
    for (const auto& child : tree)
        measureElement(child, w);
}

// Whether the next save of this loaded tree fits the reader's limits with room for what the
// writer adds. The known root attributes are replaced at every save, and every gesture tree.
bool savesInsideLimits(const juce::ValueTree& tree)
{
    WrittenSize w;
    int unknownAttributes = 0;
    for (int k = 0; k < tree.getNumProperties(); ++k)
    {
        const auto name = tree.getPropertyName(k);
        if (isWrittenAttribute(name))
            continue;
        ++unknownAttributes;
        measureAttribute(name, tree.getProperty(name), w);
    }
    for (const auto& child : tree)
        if (! child.hasType("GESTURES"))
            measureElement(child, w);

    return w.fits && writtenAttributeCount + unknownAttributes <= limits::attributesPerElement
           && 1 + w.elements + reserve::elements <= limits::elements
           && unknownAttributes + w.attributes + reserve::attributes <= limits::attributes
           && w.references + reserve::references <= limits::references
           && w.bytes + reserve::bytes <= limits::textBytes;
}

// Whether text a save produced would be taken by the reader.
bool acceptedAgain(const juce::MemoryBlock& block)
{
    if (block.getSize() <= 9 || block.getSize() - 9 > limits::textBytes)
        return false;
    const auto* text = static_cast<const char*>(block.getData()) + 8;
    const size_t length = block.getSize() - 9;
    return isStrictUtf8(reinterpret_cast<const unsigned char*>(text), length) && documentIsSafe(text, length);
}

// ------------------------------------------------------------------------------------------------
// Reading numbers: only text of a plain decimal form is converted (see engine/PlainNumber.h).

double number(const juce::var& value)
{
    return prism::plainNumber(value);
}

int integer(const juce::ValueTree& tree, const juce::Identifier& name, int otherwise)
{
    return prism::plainInteger(tree.getPropertyPointer(name), otherwise);
}

bool boolean(const juce::var& value)
{
    return prism::plainBoolean(value);
}

// Host index of a parameter ID, or -1.
int parameterIndex(const juce::String& id)
{
    static const std::map<juce::String, int> index = []
    {
        std::map<juce::String, int> m;
        for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
            m.emplace(ZindoVexlaProcessor::ids[k], static_cast<int>(k));
        return m;
    }();
    const auto it = index.find(id);
    return it == index.end() ? -1 : it->second;
}

juce::String displayName(const juce::ValueTree& tree, const char* attribute)
{
    constexpr int longest = 256;   // no file name is longer; longer text only stalls the surface
    return tree.getProperty(attribute).toString().substring(0, longest);
}
} // namespace

// ------------------------------------------------------------------------------------------------

// The parameter tree a fresh processor starts with: one child per parameter, in host order, each
// at its default (JUCE would order them by ID).
juce::ValueTree ZindoVexlaProcessor::freshState()
{
    juce::ValueTree tree(stateType);
    for (size_t k = 0; k < ids.size(); ++k)
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", juce::String(ids[k]), nullptr);
        child.setProperty("value", static_cast<double>(defaults[k]), nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

juce::ValueTree ZindoVexlaProcessor::stateTree(bool keepUnknown)
{
    juce::ValueTree state;
    if (keepUnknown)
        state = parameters.copyState();
    else
    {
        state = juce::ValueTree(stateType);
        for (size_t k = 0; k < ids.size(); ++k)
        {
            juce::ValueTree child("PARAM");
            child.setProperty("id", juce::String(ids[k]), nullptr);
            child.setProperty("value", static_cast<double>(rawValues[k]->load()), nullptr);
            state.appendChild(child, nullptr);
        }
    }
    state.setProperty("program", currentProgram.load(), nullptr);
    state.setProperty("schema", stateSchema, nullptr);

    // Every older gesture tree goes, so a stale copy can never shadow the current clips.
    for (int k = state.getNumChildren(); --k >= 0;)
        if (state.getChild(k).hasType("GESTURES"))
            state.removeChild(k, nullptr);

    // Every parameter leaves with its value in force in every child that names it. JUCE binds a
    // parameter to the last child carrying its ID, whatever the child's type: when that was a
    // gesture tree (just removed) or a later child shadowed an earlier one, the remaining
    // children would otherwise bring back a stale value, or none at all.
    std::array<bool, numParameters> named {};
    for (auto child : state)
    {
        const int k = parameterIndex(child.getProperty("id").toString());
        if (k < 0)
            continue;
        named[static_cast<size_t>(k)] = true;
        const float value = rawValues[static_cast<size_t>(k)]->load();
        const double stored = number(child.getProperty("value"));
        const bool same = std::abs(stored) <= std::numeric_limits<float>::max() && static_cast<float>(stored) == value;
        if (! same)
            child.setProperty("value", static_cast<double>(value), nullptr);
    }
    for (size_t k = 0; k < ids.size(); ++k)
    {
        if (named[k])
            continue;
        juce::ValueTree child("PARAM");
        child.setProperty("id", juce::String(ids[k]), nullptr);
        child.setProperty("value", static_cast<double>(rawValues[k]->load()), nullptr);
        state.appendChild(child, nullptr);
    }

    state.appendChild(gestures.save(), nullptr);

    state.setProperty("mutationScope", mutationScope.load(), nullptr);

    const auto sample = sampleStore.saved();
    state.setProperty("sampleBlob", sample.first, nullptr);
    state.setProperty("sampleName", sample.second, nullptr);

    state.setProperty("colorWavetable", colorWaveStore.save(), nullptr);

    state.setProperty("uiScale", static_cast<double>(uiScale.load()), nullptr);
    state.setProperty("uiPage", uiPage.load(), nullptr);
    state.setProperty("uiSpace", uiSpace.load(), nullptr);
    state.setProperty("uiChop", uiChop.load(), nullptr);

    state.setProperty("chopPattern", prism::encodeChop(chopPattern.load()), nullptr);

    // Only the 20 bits a detail word uses, so the text always fits what the reader takes.
    juce::String details;
    for (size_t k = 0; k < cutDetails.size(); ++k)
    {
        if (k > 0)
            details << ",";
        details << (cutDetails[k].load() & 0xFFFFF);
    }
    state.setProperty("cutDetails", details, nullptr);
    state.setProperty("cutLocks", cutLocks.load(), nullptr);

    const auto bed = spaceSampleStore.saved();
    state.setProperty("spaceSample", bed.first, nullptr);
    state.setProperty("spaceSampleName", bed.second, nullptr);
    return state;
}

void ZindoVexlaProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A saved state must load again. The load keeps unknown content only when its written form
    // fits the reader's limits, but the stores may have grown since; the written bytes are
    // checked as the reader checks them, and when they fail (only unknown content can make them
    // fail) the state is written again without it.
    for (const bool keepUnknown : { true, false })
    {
        juce::MemoryBlock written;
        if (auto xml = stateTree(keepUnknown).createXml())
            copyXmlToBinary(*xml, written);
        if (written.getSize() == 0 || (keepUnknown && ! acceptedAgain(written)))
            continue;
        destData = std::move(written);
        return;
    }
}

void ZindoVexlaProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    (void) loadState(data, sizeInBytes);
}

bool ZindoVexlaProcessor::loadState(const void* data, int sizeInBytes)
{
    // Checks first: nothing changes unless the bytes are a state of this processor.
    std::string text;
    if (! unwrap(data, sizeInBytes, text))
        return false;
    if (! isStrictUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size())
        || ! documentIsSafe(text.data(), text.size()))
        return false;

    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    text = {};
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(stateType))
        return false;
    if (! attributesWellFormed(*xml))
        return false;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid())
        return false;
    if (tree.getType() != juce::Identifier(stateType))
    {
        // The tree takes the type the parameter tree expects, whatever the letter case on disk.
        juce::ValueTree copy(stateType);
        copy.copyPropertiesAndChildrenFrom(tree, nullptr);
        tree = copy;
    }

    // Migration. Parameters 15 and up that an older state lacks take their fallback values;
    // parameters 0-14 that it lacks keep their current values (the tree replacement would
    // otherwise reset them).
    std::array<bool, numParameters> named {};
    for (const auto& child : tree)
    {
        const int k = parameterIndex(child.getProperty("id").toString());
        if (k >= 0)
            named[static_cast<size_t>(k)] = true;
    }
    auto append = [&tree](int k, double value)
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", juce::String(ids[static_cast<size_t>(k)]), nullptr);
        child.setProperty("value", value, nullptr);
        tree.appendChild(child, nullptr);
    };
    for (int k = Index::morph; k < numParameters; ++k)
        if (! named[static_cast<size_t>(k)])
            append(k, static_cast<double>(fallback[static_cast<size_t>(k - Index::morph)]));
    for (int k = 0; k < Index::morph; ++k)
        if (! named[static_cast<size_t>(k)])
            append(k, static_cast<double>(raw(k)));

    // Every child that names a parameter (JUCE binds a parameter to any child with its ID) gets a
    // finite number inside the parameter's range; what is not a plain finite number reads as the
    // default. The number replaces the text, so that what is saved again is that number and not
    // the text it came from (blanks around it would grow into references when written). The last
    // such child is the one JUCE binds.
    int spaceModeChild = -1;
    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        auto child = tree.getChild(c);
        const int k = parameterIndex(child.getProperty("id").toString());
        if (k < 0)
            continue;
        if (k == Index::spaceMode)
            spaceModeChild = c;

        const auto range = parameters.getParameterRange(ids[static_cast<size_t>(k)]);
        const double value = number(child.getProperty("value"));
        child.setProperty("value",
                          std::isfinite(value) ? std::clamp(value, static_cast<double>(range.start), static_cast<double>(range.end))
                                               : static_cast<double>(defaults[static_cast<size_t>(k)]),
                          nullptr);
    }

    monitorMode.exchange(0);
    undoAvailable.exchange(false);

    // Page members.
    double scale = tree.hasProperty("uiScale") ? number(tree.getProperty("uiScale")) : 0.85;
    if (! std::isfinite(scale))
        scale = 0.85;
    uiScale.exchange(static_cast<float>(std::clamp(scale, 0.7, 1.3)));
    uiPage.exchange(integer(tree, "uiPage", 0) > 0 ? 1 : 0);
    if (tree.hasProperty("uiSpace"))
        uiSpace.exchange(boolean(tree.getProperty("uiSpace")));
    else
        uiSpace.exchange(spaceModeChild >= 0 && number(tree.getChild(spaceModeChild).getProperty("value")) > 0.5);
    uiChop.exchange(tree.hasProperty("uiChop") && boolean(tree.getProperty("uiChop")));

    // Rhythm members.
    chopPattern.exchange(prism::decodeChop(tree.getProperty("chopPattern").toString()));
    {
        const auto details = tree.getProperty("cutDetails").toString().substring(0, 160);
        juce::StringArray pieces;
        pieces.addTokens(details, ",", "");
        for (size_t k = 0; k < cutDetails.size(); ++k)
        {
            const int piece = static_cast<int>(k) < pieces.size() ? prism::plainIntValue(pieces[static_cast<int>(k)]) : 0;
            cutDetails[k].exchange(piece & 0xFFFFF);
        }
    }
    cutLocks.exchange(integer(tree, "cutLocks", 0) & 0xF);
    auditionStep.exchange(-1);

    currentProgram.exchange(std::clamp(integer(tree, "program", 0), 0, highestProgram));
    mutationScope.exchange(std::clamp(integer(tree, "mutationScope", 0), 0, 2));

    // The embedded assets, on this thread. Each store validates its own text; a sample that cannot
    // be read leaves its store empty with the failure shown, never the previous, unrelated sample
    // (restore does that itself, and leaves the store alone when a newer load was dropped on it
    // meanwhile).
    auto restoreSample = [&tree](prism::SampleStore& store, const char* blob, const char* name)
    {
        store.restore(tree.getProperty(blob).toString(), displayName(tree, name));
    };
    restoreSample(sampleStore, "sampleBlob", "sampleName");
    restoreSample(spaceSampleStore, "spaceSample", "spaceSampleName");
    colorWaveStore.restore(tree.getProperty("colorWavetable").toString());
    {
        juce::ValueTree clips("GESTURES");
        for (int c = tree.getNumChildren(); --c >= 0;)
        {
            if (tree.getChild(c).hasType("GESTURES"))
            {
                clips = tree.getChild(c);
                break;
            }
        }
        gestures.restore(clips);
    }

    // Content this reader does not know goes when its next save could not be read back; the
    // known values stay, each parameter with the value its binding child gives it.
    if (! savesInsideLimits(tree))
    {
        juce::ValueTree known(stateType);
        for (const char* name : writtenAttributes)
            if (tree.hasProperty(name))
                known.setProperty(name, tree.getProperty(name), nullptr);

        std::array<int, numParameters> binding {};
        binding.fill(-1);
        for (int c = 0; c < tree.getNumChildren(); ++c)
        {
            const int k = parameterIndex(tree.getChild(c).getProperty("id").toString());
            if (k >= 0)
                binding[static_cast<size_t>(k)] = c;
        }
        for (int c = 0; c < tree.getNumChildren(); ++c)
        {
            const auto child = tree.getChild(c);
            const int k = parameterIndex(child.getProperty("id").toString());
            if (k < 0 || binding[static_cast<size_t>(k)] != c)
                continue;
            juce::ValueTree param("PARAM");
            param.setProperty("id", child.getProperty("id"), nullptr);
            param.setProperty("value", child.getProperty("value"), nullptr);
            known.appendChild(param, nullptr);
        }
        tree = known;
    }

    parameters.replaceState(tree);
    settleSwitches();

    // The generation moves only now, after everything above, so a mutation that started during
    // the load cannot keep an undo snapshot of the state it replaced.
    stateGeneration.fetch_add(1);
    undoAvailable.exchange(false);
    return true;
}

// A switch keeps the exact value a host last sent it (0.3 reads as off), and a restore that finds it
// already off or on leaves that value alone, so the host would go on showing 0.3. Every switch is
// set to exactly 0 or 1 here.
void ZindoVexlaProcessor::settleSwitches()
{
    for (auto* p : getParameters())
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(p))
        {
            const float exact = toggle->get() ? 1.0f : 0.0f;
            if (static_cast<juce::AudioProcessorParameter*>(toggle)->getValue() != exact)
                toggle->setValueNotifyingHost(exact);
        }
    }
}
