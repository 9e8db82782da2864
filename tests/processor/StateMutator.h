#pragma once

// Damages saved states the way broken files, truncated downloads and hostile presets do: bit
// flips, truncation, repeated and dropped elements, and tokens known to trouble XML readers.

#include <cstdint>
#include <random>
#include <string>

namespace vexlatest
{

class StateMutator
{
public:
    explicit StateMutator(std::uint32_t seed) : rng(seed) {}

    std::string mutate(std::string s)
    {
        const int rounds = 1 + static_cast<int>(rng() % 3);
        for (int r = 0; r < rounds; ++r)
            once(s);
        return s;
    }

private:
    size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

    // An element's extent starting at a "<" that opens one (up to the next "<" after its ">").
    bool element(const std::string& s, size_t& from, size_t& to)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const size_t at = s.find('<', pick(s.size()));
            if (at == std::string::npos || at + 1 >= s.size() || s[at + 1] == '/' || s[at + 1] == '?')
                continue;
            const size_t close = s.find('>', at);
            if (close == std::string::npos)
                continue;
            from = at;
            to = close + 1;
            return true;
        }
        return false;
    }

    void once(std::string& s)
    {
        static const char* const tokens[] { "<!DOCTYPE", "<!ENTITY a \"&a;\">", "base64:", "nan", "-1.", "2000000000.",
                                            "<a>", "<a><a><a><a><a><a><a><a>", "&amp;", "&#x", "&#", "\"", "'", "/>",
                                            "<?x?>", "99999999999999999999", "1e9999999999", "\xBC", "\xC3", "\xFF",
                                            "</a>", "<!--", "]]>", "<![CDATA[", "=" };
        const size_t body = s.size() > 8 ? 8 : 0;
        switch (rng() % 7)
        {
            case 0:   // bit flips
            {
                const int flips = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < flips && ! s.empty(); ++k)
                    s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            }
            case 1:   // truncation
                s.resize(pick(s.size() + 1));
                break;
            case 2:   // a repeated element
            {
                size_t from = 0, to = 0;
                if (element(s, from, to))
                {
                    const auto copy = s.substr(from, to - from);
                    const int times = 1 + static_cast<int>(rng() % 50);
                    for (int k = 0; k < times; ++k)
                        s.insert(to, copy);
                }
                break;
            }
            case 3:   // a dropped element
            {
                size_t from = 0, to = 0;
                if (element(s, from, to))
                    s.erase(from, to - from);
                break;
            }
            case 4:   // an inserted token
            {
                const std::string token = tokens[pick(std::size(tokens))];
                const int times = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 200) : 1;
                std::string run;
                for (int k = 0; k < times; ++k)
                    run += token;
                s.insert(body + pick(s.size() - body + 1), run);
                break;
            }
            case 5:   // a long run of digits
                s.insert(body + pick(s.size() - body + 1), std::string(1 + pick(400), static_cast<char>('0' + rng() % 10)));
                break;
            default:  // a changed attribute value
            {
                const size_t quote = s.find('"', body + pick(s.size() - body));
                if (quote != std::string::npos)
                {
                    const size_t end = s.find('"', quote + 1);
                    if (end != std::string::npos)
                        s.replace(quote + 1, end - quote - 1, tokens[pick(std::size(tokens))]);
                }
                break;
            }
        }

        // Keep the wrapping's declared length consistent most of the time, so the damage reaches
        // the XML rather than stopping at the length.
        if (s.size() > 8 && rng() % 4 != 0)
        {
            const auto length = static_cast<std::uint32_t>(s.size() - 8);
            for (int k = 0; k < 4; ++k)
                s[static_cast<size_t>(4 + k)] = static_cast<char>(length >> (8 * k));
        }
    }

    std::mt19937 rng;
};

} // namespace vexlatest
