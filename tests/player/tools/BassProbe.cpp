// Measures a recording of the player's output for its end-to-end test: level, and whether the
// demo bass line's notes are what sounds.
//
// Usage: vexla_bass_probe <raw file of 32-bit float mono samples> <sample rate> silence|bass
//   silence: passes when the recording is silent.
//   bass:    passes when the recording is clearly audible without clipping, and its strongest
//            low partial and clear spectral peaks sit on the line's notes C2, E flat 2 and G2.
// Prints the measurements; exit code 0 on pass, 1 on fail, 2 on bad arguments.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

double noteHz(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// Power of one frequency in a Hann-windowed recording (Goertzel).
double power(const std::vector<float>& x, double hz, double rate)
{
    const double w = 2.0 * pi * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / (n - 1.0));
        const double s = x[i] * window + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

double dB(double ratio) { return 10.0 * std::log10(ratio + 1e-300); }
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

    // The strongest low partial between 50 and 130 Hz, in 0.05 Hz steps.
    double bestHz = 0.0, bestPower = 0.0;
    for (double hz = 50.0; hz <= 130.0; hz += 0.05)
    {
        const double p = power(x, hz, rate);
        if (p > bestPower)
        {
            bestPower = p;
            bestHz = hz;
        }
    }
    const int line[] = { 36, 39, 43, 46 };
    double nearestCents = 1e9;
    for (int note : line)
        nearestCents = std::fmin(nearestCents, std::fabs(1200.0 * std::log2(bestHz / noteHz(note))));
    std::printf("strongest low partial %.2f Hz, %.1f cents from the nearest note of the line\n", bestHz, nearestCents);
    pass = pass && nearestCents < 15.0;

    // C2, E flat 2 and G2 each stand out from the quarter tones on either side.
    for (int note : { 36, 39, 43 })
    {
        const double f = noteHz(note);
        const double on = power(x, f, rate);
        const double below = power(x, f * std::pow(2.0, -1.0 / 24.0), rate);
        const double above = power(x, f * std::pow(2.0, 1.0 / 24.0), rate);
        const double margin = dB(on / std::fmax(below, above));
        std::printf("note %d (%.2f Hz): %.1f dB above its quarter-tone neighbours\n", note, f, margin);
        pass = pass && margin > 10.0;
    }

    std::printf("%s\n", pass ? "bass line present" : "BASS LINE NOT FOUND");
    return pass ? 0 : 1;
}
