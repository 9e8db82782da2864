#include "engine/Wavetable.h"

#include "engine/RealFft.h"
#include "engine/UserAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zindoWave
{

std::shared_ptr<const Wave> build(std::array<float, cycleLength> cycle)
{
    // One allocation for the frame and its control block, every member zero.
    auto wave = std::make_shared<Wave>();

    for (int i = 0; i < cycleLength; ++i)
    {
        const float v = cycle[static_cast<size_t>(i)];
        wave->cycle[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }

    const prism::JuceFft fft(10);
    std::array<float, 2 * cycleLength> spectrum {};
    std::copy(wave->cycle.begin(), wave->cycle.end(), spectrum.begin());
    fft->performRealOnlyForwardTransform(spectrum.data(), true);

    std::array<float, 2 * cycleLength> work {};
    for (int level = 0; level < levelCount; ++level)
    {
        const int keep = 256 >> level;
        work = spectrum;
        work[0] = work[1] = 0.0f;                          // no level carries DC
        for (int bin = keep + 1; bin <= cycleLength / 2; ++bin)
            work[static_cast<size_t>(2 * bin)] = work[static_cast<size_t>(2 * bin + 1)] = 0.0f;
        // The inverse reads the full Hermitian spectrum; the mirrored upper half must be clear.
        std::fill(work.begin() + cycleLength + 2, work.end(), 0.0f);

        fft->performRealOnlyInverseTransform(work.data());

        float peak = 1.0f;
        for (int i = 0; i < cycleLength; ++i)
            peak = std::max(peak, std::abs(work[static_cast<size_t>(i)]));

        auto& row = wave->levels[static_cast<size_t>(level)];
        for (int i = 0; i < cycleLength; ++i)
            row[static_cast<size_t>(i)] = work[static_cast<size_t>(i)] / peak;
        row[cycleLength] = row[0];
    }

    return wave;
}

//==================================================================================================
// Import from audio files

const char* const importUnreadableText = "Use a readable audio file with 16 to 4,194,304 samples.";
const char* const importUndecodableText = "Could not decode this audio file.";
const char* const importSilentText = "This sample is silent after stereo-to-mono conversion.";

namespace
{
    constexpr juce::int64 shortestImport = 16;
    constexpr juce::int64 longestImport = 4194304;

    // The period of the mono signal x (len samples at rate sr) by normalised autocorrelation of a
    // band-passed copy over five short blocks; the default when nothing periodic stands out.
    // `h` is scratch of len floats.
    int detectPeriod(const float* x, int len, double sr, float* h)
    {
        const int fallback = std::min(len, 2048);
        const int window = std::min(len / 4, 2048);
        const int maxLag = std::min(len - window - 1, static_cast<int>(sr / 30.0));
        const int minLag = std::max(12, static_cast<int>(sr / 700.0));
        if (len < 400 || maxLag <= minLag + 2)
            return fallback;

        // Keep roughly 20 to 260 Hz: the fundamental region, without DC and without the upper
        // harmonics that make correlation peaks at fractions of the period.
        const auto a1 = static_cast<float>(1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * 260.0 / sr));
        const auto a2 = static_cast<float>(1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * 20.0 / sr));
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (int n = 0; n < len; ++n)
        {
            s1 += (x[n] - s1) * a1;
            s2 += (s1 - s2) * a1;
            s3 += (s2 - s3) * a2;
            h[n] = s2 - s3;
        }

        const int span = len - window - maxLag;
        const int blocks[5] = { span / 6, span / 3, span / 2, 4 * span / 6, 5 * span / 6 };

        std::vector<float> r(static_cast<size_t>(maxLag + 1), 0.0f);
        for (int lag = minLag; lag <= maxLag; ++lag)
        {
            double suv = 0.0, suu = 0.0, svv = 0.0;
            for (int b : blocks)
            {
                const float* u = h + b;
                const float* v = h + b + lag;
                for (int i = 0; i < window; i += 4)
                {
                    suv += static_cast<double>(u[i] * v[i]);
                    suu += static_cast<double>(u[i] * u[i]);
                    svv += static_cast<double>(v[i] * v[i]);
                }
            }
            r[static_cast<size_t>(lag)] = static_cast<float>(suv / std::sqrt(suu * svv + 1.0e-14));
        }

        auto isPeak = [&r](int j)
        {
            const auto k = static_cast<size_t>(j);
            return r[k] > r[k - 1] && r[k] >= r[k + 1];
        };

        float best = 0.72f;
        for (int j = minLag + 1; j < maxLag; ++j)
            if (isPeak(j))
                best = std::max(best, r[static_cast<size_t>(j)]);

        // The first peak close to the best one: the period, not a multiple of it.
        for (int j = minLag + 1; j < maxLag; ++j)
            if (isPeak(j) && static_cast<double>(r[static_cast<size_t>(j)]) >= 0.95 * static_cast<double>(best))
                return j;
        return fallback;
    }
} // namespace

ColorWaveTable importTable(const juce::File& file, int split, juce::String& message)
{
    // The gate refuses what is not audio, more than 4,194,304 frames, or a rate outside 8 to
    // 192 kHz before a single sample is read.
    auto reader = prism::openUserAudio(file, prism::UserAudioLimits::forWavetables());
    if (reader == nullptr || reader->lengthInSamples < shortestImport || reader->lengthInSamples > longestImport)
    {
        message = importUnreadableText;
        return {};
    }

    const int len = static_cast<int>(reader->lengthInSamples);
    const double sr = reader->sampleRate;
    const bool stereo = reader->numChannels >= 2;

    juce::AudioBuffer<float> audio(2, len);
    audio.clear();
    if (! reader->read(&audio, 0, len, 0, true, true))
    {
        message = importUndecodableText;
        return {};
    }
    reader.reset();

    // Mono in channel 0; channel 1 is scratch from here on.
    float* x = audio.getWritePointer(0);
    if (stereo)
    {
        const float* right = audio.getReadPointer(1);
        for (int n = 0; n < len; ++n)
            x[n] = 0.5f * (x[n] + right[n]);
    }

    float peak = 0.0f;
    for (int n = 0; n < len; ++n)
    {
        if (! std::isfinite(x[n]))
            x[n] = 0.0f;
        peak = std::max(peak, std::abs(x[n]));
    }
    if (peak < 0.000001f)
    {
        message = importSilentText;
        return {};
    }

    int period = split < 0 ? len : (split > 0 ? split : detectPeriod(x, len, sr, audio.getWritePointer(1)));
    period = std::min(period, len);

    const int cycles = std::max(1, len / period);
    const int frames = std::min(cycles, maxTableFrames);
    const int reads = period < cycleLength ? 1 : std::min(32, period / cycleLength);
    const float gain = 0.88f / peak;
    const float periodF = static_cast<float>(period);
    const float readsF = static_cast<float>(reads);

    ColorWaveTable table;
    table.reserve(static_cast<size_t>(frames));
    std::array<float, cycleLength> frame {};
    std::array<float, cycleLength> rotated {};

    for (int f = 0; f < frames; ++f)
    {
        const int source = cycles >= 2 ? static_cast<int>(static_cast<juce::int64>(f) * (cycles - 1) / (frames - 1)) : 0;
        const float* base = x + static_cast<size_t>(source) * static_cast<size_t>(period);

        // The cycle is read as a loop: its last sample leads back to its first.
        for (int k = 0; k < cycleLength; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < reads; ++j)
            {
                const float pos = (static_cast<float>(k) + static_cast<float>(j) / readsF) * periodF / 1024.0f;
                const int i = std::min(static_cast<int>(pos), period - 1);
                const float t = pos - static_cast<float>(i);
                const float a = base[i];
                const float b = base[(i + 1) % period];
                sum += a + (b - a) * t;
            }
            frame[static_cast<size_t>(k)] = sum / readsF;
        }

        double total = 0.0;
        for (float v : frame)
            total += static_cast<double>(v);
        const auto mean = static_cast<float>(total * (1.0 / 1024.0));
        for (float& v : frame)
            v = (v - mean) * gain;

        // Detected cycles start wherever the file put them: turn each frame to follow the one
        // before, so that scanning the table does not jump in phase.
        if (split == 0 && f > 0)
        {
            const auto& previous = table.back()->cycle;
            int bestShift = 0;
            double bestScore = 0.0;
            for (int s = 0; s < cycleLength; s += 4)
            {
                double score = 0.0;
                for (int i = 0; i < cycleLength; i += 8)
                    score += static_cast<double>(previous[static_cast<size_t>(i)]
                                                 * frame[static_cast<size_t>((s + i) % cycleLength)]);
                if (s == 0 || score > bestScore)
                {
                    bestScore = score;
                    bestShift = s;
                }
            }
            for (int k = 0; k < cycleLength; ++k)
                rotated[static_cast<size_t>(k)] = frame[static_cast<size_t>((k + bestShift) % cycleLength)];
            frame = rotated;
        }

        table.push_back(build(frame));
    }

    message = juce::String(frames) + " frames / " + juce::String(period) + " samples per source cycle";
    return table;
}

} // namespace zindoWave
