#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace prism
{

// JUCE's own base64 text form ("<byte count>.<characters>", as MemoryBlock::toBase64Encoding
// writes it) arrives from saved states, preset files and clip data, so it is untrusted.
// MemoryBlock::fromBase64Encoding trusts the count before the "." (it allocates that many bytes
// first, throws on a negative count and pads a short text with zeros) and skips characters it
// does not know. These helpers accept only exactly what the writer produces: 1 to 10 ASCII digits,
// ".", then exactly ceil(8n / 6) characters of JUCE's alphabet, with n no larger than maxBytes.
inline bool juceBase64IsWellFormed (const juce::String& text, size_t maxBytes, size_t* byteCount = nullptr) noexcept
{
    auto* p = text.toRawUTF8();
    const size_t length = static_cast<size_t> (text.getNumBytesAsUTF8());

    size_t digits = 0;
    unsigned long long n = 0;
    while (digits < length && p[digits] >= '0' && p[digits] <= '9')
    {
        if (digits == 10)
            return false;
        n = n * 10 + static_cast<unsigned long long> (p[digits] - '0');
        ++digits;
    }

    if (digits == 0 || digits >= length || p[digits] != '.')
        return false;

    if (n > static_cast<unsigned long long> (maxBytes))
        return false;

    const unsigned long long expected = (n * 8 + 5) / 6;
    if (static_cast<unsigned long long> (length - digits - 1) != expected)
        return false;

    for (size_t i = digits + 1; i < length; ++i)
    {
        const char c = p[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        || c == '.' || c == '+';
        if (! ok)
            return false;
    }

    if (byteCount != nullptr)
        *byteCount = static_cast<size_t> (n);
    return true;
}

// Decodes JUCE's base64 text into out after the well-formedness check; false (out left empty)
// for anything the check refuses.
inline bool decodeJuceBase64 (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    size_t n = 0;
    if (! juceBase64IsWellFormed (text, maxBytes, &n))
        return false;

    if (! out.fromBase64Encoding (text) || out.getSize() != n)
    {
        out.reset();
        return false;
    }
    return true;
}

} // namespace prism
