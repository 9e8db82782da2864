#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace prism
{

// Numbers read from saved states and preset files. JUCE's own number reading has undefined
// behaviour on huge exponents (a float conversion that overflows) and on integers that overflow,
// so untrusted text is converted only when it has a plain decimal form.

// Blanks, an optional sign, digits with an optional "." (or "." and digits), an optional exponent
// of 1 to 8 digits, blanks. Empty text counts as plain (it reads as 0, as JUCE reads it).
inline bool isPlainNumber (const juce::String& text) noexcept
{
    const auto* p = text.toRawUTF8();
    auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (blank (*p))
        ++p;
    if (*p == '\0')
        return true;
    if (*p == '+' || *p == '-')
        ++p;

    int mantissa = 0;
    while (*p >= '0' && *p <= '9')
        ++p, ++mantissa;
    if (*p == '.')
    {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p, ++mantissa;
    }
    if (mantissa == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
            ++p, ++digits;
        if (digits == 0 || digits > 8)
            return false;
    }
    while (blank (*p))
        ++p;
    return *p == '\0';
}

// JUCE's getIntValue rule (blanks, an optional "-", leading digits; 0 for anything else), with the
// wrap-around done in unsigned arithmetic.
inline int plainIntValue (const juce::String& text) noexcept
{
    const auto* p = text.toRawUTF8();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10u + static_cast<std::uint32_t> (*p++ - '0');
    if (negative)
        v = 0u - v;
    std::int32_t result;
    std::memcpy (&result, &v, sizeof result);
    return result;
}

// A stored value as a number: NaN when it is missing, not text of the plain form, or not a number
// at all (binary data, an object).
inline double plainNumber (const juce::var& value)
{
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return static_cast<double> (value);
    if (! value.isString())
        return std::numeric_limits<double>::quiet_NaN();
    const auto text = value.toString();
    return isPlainNumber (text) ? text.getDoubleValue() : std::numeric_limits<double>::quiet_NaN();
}

// A stored integer; `otherwise` when it is missing or not of the plain form.
inline int plainInteger (const juce::var* value, int otherwise)
{
    if (value == nullptr)
        return otherwise;
    if (value->isInt() || value->isBool())
        return static_cast<int> (*value);
    if (! value->isString() || ! isPlainNumber (value->toString()))
        return otherwise;
    return plainIntValue (value->toString());
}

// A stored boolean by JUCE's rule for text ("true", "yes" or a non-zero integer).
inline bool plainBoolean (const juce::var& value)
{
    if (! value.isString())
        return static_cast<bool> (value);
    const auto text = value.toString().trim();
    return plainIntValue (text) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

} // namespace prism
