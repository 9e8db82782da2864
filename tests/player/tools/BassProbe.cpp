// Measures a recording of the player's output for its end-to-end test: level, and whether the
// demo bass line's notes are what sounds.
//
// Usage: vexla_bass_probe <raw file of 32-bit float mono samples> <sample rate> silence|bass
//   silence: passes when the recording is silent.
//   bass:    passes when the recording is clearly audible without clipping and at least 80 % of
//            its eighth notes (found by their timing at 140 BPM) have their strongest low
//            partial within 30 cents of the line's note: C2 C2 G2 Eb2 C2 Bb2 G2 Eb2.
// Prints the measurements; exit code 0 on pass, 1 on fail, 2 on bad arguments.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

double noteHz(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// Power of one frequency in a Hann-windowed stretch [begin, end) of a recording (Goertzel).
double power(const std::vector<float>& x, size_t begin, size_t end, double hz, double rate)
{
    const double w = 2.0 * pi * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(end - begin);
    for (size_t i = begin; i < end; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i - begin) / (n - 1.0));
        const double s = x[i] * window + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "silence") != 0 && std::strcmp(argv[3], "bass") != 0))
    {
        std::fprintf(stderr, "usage: %s <raw f32 file> <rate> silence|bass\n", argv[0]);
        return 2;
    }
    const double rate = std::atof(argv[2]);
    const bool wantBass = std::strcmp(argv[3], "bass") == 0;

    std::vector<float> x;
    if (FILE* f = std::fopen(argv[1], "rb"))
    {
        float buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0)
            x.insert(x.end(), buffer, buffer + got);
        std::fclose(f);
    }
    if (x.size() < static_cast<size_t>(rate) || rate <= 0.0)
    {
        std::printf("recording too short: %zu samples\n", x.size());
        return 1;
    }

    double sum = 0.0, peak = 0.0;
    size_t bad = 0;
    for (float v : x)
    {
        if (! std::isfinite(v))
        {
            ++bad;
            continue;
        }
        sum += static_cast<double>(v) * v;
        peak = std::fmax(peak, std::fabs(static_cast<double>(v)));
    }
    const double rms = std::sqrt(sum / static_cast<double>(x.size()));
    std::printf("samples %zu (%.2f s), rms %.5f, peak %.5f, non-finite %zu\n", x.size(),
                static_cast<double>(x.size()) / rate, rms, peak, bad);

    if (! wantBass)
    {
        const bool silent = bad == 0 && rms < 1e-3 && peak < 1e-2;
        std::printf("%s\n", silent ? "silent" : "NOT SILENT");
        return silent ? 0 : 1;
    }

    bool pass = bad == 0 && rms > 0.01 && peak < 0.999;

    // The line's eighth notes at 140 BPM: find where its bar starts in the recording (the offset
    // at which the expected notes hold the most energy), then check the pitch of every eighth:
    // the strongest partial between 55 and 125 Hz must sit on the expected note.
    const int line[8] = { 36, 36, 43, 39, 36, 46, 43, 39 };
    const double eighth = 60.0 / 140.0 / 2.0 * rate;
    const auto span = [&](int offset, int k, double trim)
    {
        const double start = offset + (k - 8) * eighth;
        return std::make_pair(static_cast<long>(start + trim * rate), static_cast<long>(start + eighth - trim * rate));
    };

    int bestOffset = 0;
    double bestScore = -1.0;
    for (int offset = 0; offset < static_cast<int>(8 * eighth); offset += static_cast<int>(rate / 1000.0))
    {
        double score = 0.0;
        for (int k = 0;; ++k)
        {
            const auto [b, e] = span(offset, k, 0.02);
            if (e > static_cast<long>(x.size()))
                break;
            if (b >= 0)
                score += power(x, static_cast<size_t>(b), static_cast<size_t>(e), noteHz(line[k % 8]), rate);
        }
        if (score > bestScore)
        {
            bestScore = score;
            bestOffset = offset;
        }
    }

    int onPitch = 0, eighths = 0;
    for (int k = 0;; ++k)
    {
        const auto [b, e] = span(bestOffset, k, 0.01);
        if (e > static_cast<long>(x.size()))
            break;
        if (b < 0)
            continue;
        double peakHz = 0.0, peakPower = 0.0;
        for (double hz = 55.0; hz <= 125.0; hz += 0.1)
        {
            const double p = power(x, static_cast<size_t>(b), static_cast<size_t>(e), hz, rate);
            if (p > peakPower)
            {
                peakPower = p;
                peakHz = hz;
            }
        }
        const int note = line[k % 8];
        const double cents = 1200.0 * std::log2(peakHz / noteHz(note));
        const bool ok = std::fabs(cents) < 30.0;
        onPitch += ok ? 1 : 0;
        ++eighths;
        std::printf("eighth at %.3f s: note %d (%.2f Hz) expected, strongest %.1f Hz (%+.0f cents)%s\n",
                    static_cast<double>(b) / rate, note, noteHz(note), peakHz, cents, ok ? "" : "  <-- off");
    }
    std::printf("%d of %d eighths on pitch\n", onPitch, eighths);
    pass = pass && eighths >= 8 && onPitch * 10 >= eighths * 8;

    std::printf("%s\n", pass ? "bass line present" : "BASS LINE NOT FOUND");
    return pass ? 0 : 1;
}
