// Wavetable import off the audio thread: the longest accepted file (4,194,304 samples, 48 kHz,
// stereo, 24-bit WAV) through zindoWave::importTable, with the period detected and as one cycle;
// and the user table that the "custom wavetable" scenario plays.

#include "BenchParts.h"

#include "engine/Wavetable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
double threadCpu()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A stereo 24-bit 48 kHz WAV of a rising sweep (40 to 400 Hz) in a temporary file.
juce::File writeSweep(int frames)
{
    auto file = juce::File::createTempFile(".wav");
    juce::AudioBuffer<float> signal(2, frames);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double hz = 40.0 * std::pow(10.0, static_cast<double>(i) / frames);
        phase += 6.283185307179586 * hz / 48000.0;
        const auto s = static_cast<float>(0.6 * std::sin(phase) + 0.2 * std::sin(3.0 * phase));
        signal.setSample(0, i, s);
        signal.setSample(1, i, s * 0.9f);
    }
    juce::WavAudioFormat format;
    if (auto stream = file.createOutputStream())
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer(signal, 0, frames);
        }
    }
    return file;
}
} // namespace

zindoWave::ColorWaveTable benchImportedTable()
{
    const auto file = writeSweep(3 * 48000);
    juce::String message;
    auto table = zindoWave::importTable(file, 1024, message);
    file.deleteFile();
    return table;
}

void printWavetableImportBench(int repeat)
{
    const auto file = writeSweep(4194304);
    std::printf("\nwavetable import, 4,194,304-sample 48 kHz stereo 24-bit WAV (CPU, median; limit 500 ms)\n");
    for (const auto& [name, split] : { std::pair<const char*, int> { "Auto cycles", 0 }, { "Single cycle", -1 } })
    {
        std::vector<double> times;
        juce::String message;
        for (int k = 0; k < std::max(repeat, 3); ++k)
        {
            const double t0 = threadCpu();
            const auto table = zindoWave::importTable(file, split, message);
            times.push_back(threadCpu() - t0);
        }
        std::sort(times.begin(), times.end());
        const double ms = 1000.0 * times[times.size() / 2];
        std::printf("  %-14s %7.0f ms  %-44s %s\n", name, ms, message.toRawUTF8(), ms < 500.0 ? "ok" : "OVER THE LIMIT");
    }
    file.deleteFile();
}
