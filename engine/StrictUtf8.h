#pragma once

#include <cstddef>

namespace prism
{

// Strict UTF-8, the one check for text that arrives from outside (saved states, preset names):
// no continuation byte as a lead, no C0/C1/F5..FF lead (so no overlong form and no 5 or 6-byte
// sequence), no surrogate, nothing above U+10FFFF and no sequence cut short. JUCE's own check
// (CharPointer_UTF8::isValidString) lets overlong forms and surrogates through, and its decoder
// turns C0 80 into a zero that ends the string early.
inline bool isStrictUtf8(const unsigned char* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned char b = s[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b >= 0xE0 && b <= 0xEF)
        {
            extra = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            extra = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        }
        else
            return false;

        if (n - i - 1 < extra)
            return false;
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}

inline bool isStrictUtf8(const char* s, size_t n) noexcept
{
    return isStrictUtf8(reinterpret_cast<const unsigned char*>(s), n);
}

} // namespace prism
