// Speed of the whole processor on one core: renders a fixed, generated 30 s stereo signal at
// 48 kHz (a bass line with transients plus a sustained chord) through ZindoVexlaProcessor and
// prints, per scenario and host block size, the real-time factor (seconds of audio per second of
// CPU), the worst single block as a fraction of its own duration (by CPU time and by the wall
// clock) and the load that 99.9 % of the blocks stay under (a lone worst block is often the
// machine's doing, not the processor's), and for every scenario but the defaults its extra CPU
// time per frame over the defaults in the same run.
// Exits non-zero when any output sample is not finite.
//
// A last section times single engine stages on their own over the same signal, and the time to
// load a 30 s 44.1 kHz stereo WAV into a sample store (decode, resample, WAV round trip, material
// analysis) and to restore that sample's saved form (skipped when one scenario is chosen).
//
// Options (for profiling): --scenario N (0 defaults, 1 MIDI harmony, 2 colour echo, 3 space,
// 4 both, 5 texture, 6 slicer, 7 gestures replaying, 8 grains, 9 material imprint, 10 ambience bed,
// 11 factory wavetable, 12 custom wavetable, 13 MIDI harmony with chords changing every beat,
// 14 factory program 38 with noise on the input and a held chord),
// --block B (any size), --seconds S, --repeat R (each case R times; the table then shows the median
// real-time factor and the worst figures over all runs).
// --paint times editor repaints instead (PaintBench.cpp); --editor-cpu measures the message thread
// of the open editor in a window, idle and with audio playing (EditorCpuBench.cpp); --presets
// only the preset library's listing and loading (PresetBench.cpp), which the last section also
// prints. --stage K runs one line of the "stage alone" section by itself (for an instruction
// counter). --grain-path P runs the stage-alone grain cloud on voice loop P (0 plain, 1 SSE2,
// 2 AVX2) instead of the one the processor's features pick.

#include "BenchParts.h"

#include "engine/Ambience.h"
#include "engine/Chop.h"
#include "engine/Creative.h"
#include "engine/Granular.h"
#include "engine/Imprint.h"
#include "engine/SampleStore.h"
#include "engine/UserAudio.h"
#include "processor/Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
int seconds = 30;
int grainPath = -1;   // --grain-path: the stage-alone grain cloud's voice loop, or -1 for the processor's pick
int length = static_cast<int>(rate) * seconds;

// CPU time of this thread, in seconds.
double cpuNow()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double midiHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Bass line: eighth notes at 140 BPM, a band-limited-ish saw with a pitch drop and a click at each
// onset; chord: four soft detuned triangles held throughout. Deterministic.
std::vector<std::vector<float>> testSignal()
{
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(length)));
    const int noteLength = static_cast<int>(rate * 60.0 / 140.0 / 2.0);
    const double line[] { 33, 33, 45, 33, 36, 36, 40, 43, 31, 31, 43, 31, 38, 36, 35, 33 };
    const double chord[] { 57, 60, 64, 67 };
    std::uint32_t seed = 12345;
    double bassPhase = 0.0;
    std::array<double, 4> chordPhase {};

    for (int i = 0; i < length; ++i)
    {
        const int step = i / noteLength;
        const int inStep = i % noteLength;
        const double t = inStep / rate;
        const double f = midiHz(line[step % 16]) * (1.0 + 0.5 * std::exp(-t * 60.0));
        bassPhase += f / rate;
        bassPhase -= std::floor(bassPhase);

        double saw = 0.0;
        for (int h = 1; h <= 12; ++h)
            saw += std::sin(2.0 * juce::MathConstants<double>::pi * h * bassPhase) / h;
        const double env = std::exp(-t * 6.0) * (inStep < 48 ? inStep / 48.0 : 1.0);

        seed = seed * 1664525u + 1013904223u;
        const double click = (inStep < 240 ? std::exp(-inStep / 30.0) : 0.0)
                           * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);

        double pad = 0.0;
        for (size_t k = 0; k < 4; ++k)
        {
            chordPhase[k] += midiHz(chord[k] + 0.03 * static_cast<double>(k)) / rate;
            chordPhase[k] -= std::floor(chordPhase[k]);
            pad += 2.0 * std::abs(2.0 * chordPhase[k] - 1.0) - 1.0;
        }

        const double bass = 0.32 * saw * env + 0.4 * click;
        x[0][static_cast<size_t>(i)] = static_cast<float>(bass + 0.05 * pad);
        x[1][static_cast<size_t>(i)] = static_cast<float>(0.97 * bass + 0.05 * pad);
    }
    return x;
}

struct Result
{
    double realTime = 0.0;     // audio seconds per CPU second
    double worstBlock = 0.0;   // worst block's CPU time / its duration
    double worstWall = 0.0;    // the same by the wall clock
    double p999Block = 0.0;    // the block CPU load that 99.9 % of the blocks stay under
    bool finite = true;
    std::uint64_t digest = 1469598103934665603ull;   // FNV-1a over the output's bits: equal sound, equal digest
};

// Settings changes made between blocks as a scenario plays: called with the position of the block
// about to run, outside the timed part.
using BlockHook = std::function<void(ZindoVexlaProcessor&, int position)>;
// MIDI events a scenario plays: called with each block's buffer, position and length.
using MidiHook = std::function<void(juce::MidiBuffer&, int position, int frames)>;

Result run(const std::vector<std::vector<float>>& input, int block, const std::function<void(ZindoVexlaProcessor&)>& setup,
           const std::vector<int>& heldNotes, const BlockHook& everyBlock, const MidiHook& midiEveryBlock)
{
    ZindoVexlaProcessor processor;
    processor.setRateAndBufferSizeDetails(rate, block);
    setup(processor);
    processor.prepareToPlay(rate, block);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);

    Result r;
    double total = 0.0;
    const double blockSeconds = block / rate;
    std::vector<double> loads;
    loads.reserve(static_cast<size_t>(length / block + 1));

    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min(block, length - pos);
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, input[0].data() + pos, n);
        buffer.copyFrom(1, 0, input[1].data() + pos, n);
        midi.clear();
        if (pos == 0)
            for (int note : heldNotes)
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
        if (everyBlock)
            everyBlock(processor, pos);
        if (midiEveryBlock)
            midiEveryBlock(midi, pos, n);

        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = cpuNow();
        processor.processBlock(buffer, midi);
        const double cpu = cpuNow() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

        total += cpu;
        if (n == block)
        {
            loads.push_back(cpu / blockSeconds);
            r.worstBlock = std::max(r.worstBlock, cpu / blockSeconds);
            r.worstWall = std::max(r.worstWall, wall / blockSeconds);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float* p = buffer.getReadPointer(c);
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite(p[i]))
                    r.finite = false;
                std::uint32_t bits = 0;
                std::memcpy(&bits, p + i, sizeof(bits));
                r.digest = (r.digest ^ bits) * 1099511628211ull;
            }
        }
    }
    r.realTime = seconds / std::max(total, 1e-9);
    if (! loads.empty())
    {
        const auto at = loads.begin() + static_cast<std::ptrdiff_t>(0.999 * static_cast<double>(loads.size() - 1));
        std::nth_element(loads.begin(), at, loads.end());
        r.p999Block = *at;
    }
    return r;
}

// Mean wall time of the message-thread commands on an idle processor: a program change (about 70
// parameter writes, each a host gesture) over all 38 programs, and a mutation followed by its undo.
void commandTimes()
{
    ZindoVexlaProcessor p;
    p.setParameterValue("granEnabled", 1.0f);
    constexpr int cycles = 10;

    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < cycles; ++c)
        for (int program = 0; program < p.getNumPrograms(); ++program)
            p.setCurrentProgram(program);
    const auto t1 = std::chrono::steady_clock::now();
    p.setCurrentProgram(12);   // grains on: the largest mutation
    const auto t2 = std::chrono::steady_clock::now();
    for (int k = 0; k < cycles * 38; ++k)
    {
        p.mutate();
        p.undoMutate();
    }
    const auto t3 = std::chrono::steady_clock::now();

    const auto micros = [](auto a, auto b, int n) { return std::chrono::duration<double, std::micro>(b - a).count() / n; };
    std::printf("message thread: program change %.1f us, mutate + undo %.1f us (means of %d)\n",
                micros(t0, t1, cycles * p.getNumPrograms()), micros(t2, t3, cycles * 38), cycles * 38);
}

// A generated 10 s stereo sample: a few detuned partials with a slow tremolo and some noise.
std::unique_ptr<prism::SampleAsset> generatedSample()
{
    auto a = std::make_unique<prism::SampleAsset>();
    const int frames = 480000;
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    std::uint32_t seed = 777;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 48000.0;
        seed = seed * 1664525u + 1013904223u;
        const double n = 0.02 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        const double tone = 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                          + 0.15 * std::sin(2.0 * juce::MathConstants<double>::pi * 331.0 * t)
                          + 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 659.0 * t);
        const double tremolo = 0.75 + 0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 0.7 * t);
        a->left[static_cast<size_t>(i)] = static_cast<float>(tone * tremolo + n);
        a->right[static_cast<size_t>(i)] = static_cast<float>(tone * (1.75 - tremolo) - n);
    }
    a->name = "bench sample";
    return a;
}

void putSample(prism::SampleStore& store)
{
    store.publish(generatedSample(), ++store.generation);
}

// The granular section at its heaviest on the live input, with the colour layer playing a sample.
void grainsHeaviest(ZindoVexlaProcessor& p)
{
    const std::pair<const char*, float> values[] {
        { "granEnabled", 1.0f }, { "granSource", 0.0f }, { "grainGate", 2.0f }, { "grainDensity", 90.0f },
        { "grainSize", 400.0f }, { "grainSpray", 1.0f }, { "grainPitch", 12.0f }, { "grainSpread", 1.0f },
        { "grainReverse", 0.5f }, { "grainScan", 1.0f }, { "granMix", 1.0f }, { "layer", 1.0f }, { "layerMode", 0.0f },
    };
    for (const auto& [id, value] : values)
        p.setParameterValue(id, value);
    putSample(p.sampleStore);
}

// One grain cloud on its own: 64 grains on a 10 s sample (a grain every millisecond, each 400 ms
// long), ticked over the test signal. Returns the real-time factor.
double grainCloudAlone(const std::vector<std::vector<float>>& input)
{
    juce::ScopedNoDenormals noDenormals;
    const auto sample = generatedSample();
    auto cloud = std::make_unique<prism::GrainCloud>();
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 1;
    s.trigger = 2;
    s.density = 1000.0f;
    s.size = 400.0f;
    s.mix = 1.0f;
    cloud->setSettings(s);
    cloud->prepare(rate);
    if (grainPath >= 0)
    {
        const auto path = static_cast<prism::GrainPath>(grainPath);
        if (! prism::GrainCloud::pathAvailable(path))
            std::printf("  (this processor cannot run voice loop %d)\n", grainPath);
        else
            cloud->path = path;
    }
    cloud->sampleSource = sample.get();

    float sink = 0.0f;
    const double cpu0 = cpuNow();
    for (int i = 0; i < length; ++i)
    {
        const auto y = cloud->tick({ input[0][static_cast<size_t>(i)], input[1][static_cast<size_t>(i)] }, 0.1f, false);
        sink += y[0] + y[1];
        if ((i & 511) == 511)
            cloud->publishView();
    }
    const double cpu = cpuNow() - cpu0;
    if (! std::isfinite(sink))
        std::printf("  (non-finite grain cloud output)\n");
    return seconds / std::max(cpu, 1e-9);
}

struct Scenario
{
    const char* name;
    std::function<void(ZindoVexlaProcessor&)> setup;
    std::vector<int> notes;
    BlockHook everyBlock = {};
    MidiHook midiEveryBlock = {};
    bool noisy = false;   // plays the test signal with white noise added
};

// The test signal with white noise at -20 dB added on both channels (independent per channel):
// broadband input keeps every resonator slot excited. Deterministic.
std::vector<std::vector<float>> withNoise(std::vector<std::vector<float>> x)
{
    std::uint32_t seed = 4242;
    for (auto& channel : x)
        for (auto& v : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            v += 0.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
    return x;
}

// Factory program 38 ("Drop / Evolve": slicer, Glass wave table, performance scan) with MIDI on so
// that a held chord sets the harmony.
void dropEvolve(ZindoVexlaProcessor& p)
{
    p.setCurrentProgram(37);
    p.setParameterValue("midi", 1.0f);
}

// Four-note chords changing on every beat at 120 BPM: the previous chord's notes end and the next
// chord's begin on the beat's own sample, so the resonator slots keep retuning.
void changingChords(juce::MidiBuffer& midi, int position, int frames)
{
    static const int chords[4][4] = { { 40, 47, 52, 56 }, { 45, 52, 57, 60 }, { 38, 45, 50, 54 }, { 43, 50, 55, 59 } };
    const int beat = static_cast<int>(0.5 * rate);
    for (int at = ((position + beat - 1) / beat) * beat; at < position + frames; at += beat)
    {
        const int index = at / beat;
        const int offset = at - position;
        if (index > 0)
            for (int note : chords[(index - 1) % 4])
                midi.addEvent(juce::MidiMessage::noteOff(1, note), offset);
        for (int note : chords[index % 4])
            midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), offset);
    }
}

// Whether the block at `position` starts a new span of `every` samples with an odd index.
bool oddSpan(int position, int every)
{
    return (position / every) % 2 != 0;
}

// The colour echo at its heaviest: full amount, all four taps pitched by the default Minor
// harmony, the style swapping between Ascend and Shatter every 50 ms so that the 35 ms crossfade
// keeps both styles' reads busy most of the time.
void heaviestEcho(ZindoVexlaProcessor& p)
{
    p.setParameterValue("colorEcho", 1.0f);
}

void swapEchoStyle(ZindoVexlaProcessor& p, int position)
{
    const int every = static_cast<int>(0.050 * rate);
    if (position % every < p.getBlockSize())
        p.setParameterValue("echoStyle", oddSpan(position, every) ? 2.0f : 0.0f);
}

// The space section at its heaviest: Shimmer room (two windowed reads and the reverb), Reverse
// pattern (two heads), the longest time alternating with 900 ms every 100 ms so that the time
// crossfade doubles the reads about half the time, the highest feedback, full returns.
void heaviestSpace(ZindoVexlaProcessor& p)
{
    p.setParameterValue("spaceMode", 1.0f);
    p.setParameterValue("spaceRoom", 5.0f);
    p.setParameterValue("spacePattern", 5.0f);
    p.setParameterValue("spaceTime", 1250.0f);
    p.setParameterValue("spaceFeedback", 0.82f);
    p.setParameterValue("spaceWash", 1.0f);
    p.setParameterValue("spaceEcho", 1.0f);
}

// The defaults with a 4-bar clip replaying on each of the three gesture lanes, handed over through
// a restore, so the first block also adopts and publishes all three.
void replayingGestures(ZindoVexlaProcessor& p)
{
    juce::ValueTree tree("GESTURES");
    for (int lane = 0; lane < 3; ++lane)
    {
        std::array<float, 256> points {};
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = 0.5f + 0.45f * static_cast<float>(std::sin(0.1 * static_cast<double>(i) + lane));
        juce::ValueTree clip("CLIP");
        clip.setProperty("lane", lane, nullptr);
        clip.setProperty("beats", 16.0, nullptr);
        clip.setProperty("origin", 0.0, nullptr);
        clip.setProperty("active", true, nullptr);
        clip.setProperty("data", juce::MemoryBlock(points.data(), sizeof(points)).toBase64Encoding(), nullptr);
        tree.appendChild(clip, nullptr);
    }
    p.gestures.restore(tree);
    p.setParameterValue("gesturePlay", 1.0f);
}

void swapSpaceTime(ZindoVexlaProcessor& p, int position)
{
    const int every = static_cast<int>(0.100 * rate);
    if (position % every < p.getBlockSize())
        p.setParameterValue("spaceTime", oddSpan(position, every) ? 900.0f : 1250.0f);
}

// The texture stage at its heaviest: full morph, life, drive and fracture, Scatter (all four slice
// modes, Crush the dearest), free clock at 8 Hz (18 slices a second), seed 17; Hold Texture
// switches on and off every 4 s.
void heaviestTexture(ZindoVexlaProcessor& p)
{
    for (const char* id : { "morph", "life", "drive", "fracture" })
        p.setParameterValue(id, 1.0f);
    p.setParameterValue("pattern", 0.0f);
    p.setParameterValue("sync", 0.0f);
    p.setParameterValue("rate", 8.0f);
    p.setParameterValue("seed", 17.0f);
}

void switchHold(ZindoVexlaProcessor& p, int position)
{
    const int every = static_cast<int>(4.0 * rate);
    if (position % every < p.getBlockSize())
        p.setParameterValue("freeze", oddSpan(position, every) ? 1.0f : 0.0f);
}

// The slicer at its heaviest: on, template 5 ("Cut Alloy", mostly A, B and C steps, so the colour
// stage runs every frame), every step split with a reversed ghost and falling tone, GHOST steps at
// full gate, swing 0.5, on the bench's own clock (no play head: 140 BPM).
void heaviestSlicer(ZindoVexlaProcessor& p)
{
    p.setParameterValue("chopEnabled", 1.0f);
    p.setParameterValue("chopSwing", 0.5f);
    p.chopPattern.store(prism::packChop(prism::chopTemplate(5)));
    for (auto& d : p.cutDetails)
        d.store((1 << 16) | (1 << 17) | (1 << 14));
}

// The stages on their own, outside the processor: a prepared stage ticked over the test signal,
// with the engine's input envelope (1.5 ms attack, 40 ms release). Returns the real-time factor.
template <typename Stage, typename Tick>
double stageAlone(const std::vector<std::vector<float>>& input, Stage& stage, Tick&& tick)
{
    juce::ScopedNoDenormals noDenormals;
    const float attack = static_cast<float>(std::exp(-1.0 / (0.0015 * rate)));
    const float release = static_cast<float>(std::exp(-1.0 / (0.04 * rate)));
    std::vector<float> envelope(static_cast<size_t>(length));
    float e = 0.0f;
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        const float x = std::max(std::fabs(input[0][i]), std::fabs(input[1][i]));
        const float k = x > e ? attack : release;
        e = k * e + (1.0f - k) * x;
        envelope[i] = e;
    }

    float sink = 0.0f;
    const double cpu0 = cpuNow();
    for (int i = 0; i < length; ++i)
    {
        const auto y = tick(stage, i, std::array<float, 2> { input[0][static_cast<size_t>(i)], input[1][static_cast<size_t>(i)] },
                            envelope[static_cast<size_t>(i)]);
        sink += y[0] + y[1];
    }
    const double cpu = cpuNow() - cpu0;
    if (! std::isfinite(sink))
        std::printf("  (non-finite stage output)\n");
    return seconds / std::max(cpu, 1e-9);
}

prism::CreativeSettings textureDefaults()
{
    using I = ZindoVexlaProcessor::Index;
    const auto& d = ZindoVexlaProcessor::defaults;
    prism::CreativeSettings s;
    s.morph = d[I::morph];
    s.life = d[I::life];
    s.drive = d[I::drive];
    s.fracture = d[I::fracture];
    s.rate = d[I::rate];
    s.freeze = d[I::freeze] > 0.5f;
    s.sync = d[I::sync] > 0.5f;
    s.pattern = static_cast<int>(d[I::pattern]);
    s.seed = static_cast<int>(d[I::seed]);
    return s;
}

prism::CreativeSettings textureHeaviest()
{
    prism::CreativeSettings s;
    s.morph = s.life = s.drive = s.fracture = 1.0f;
    s.pattern = 0;
    s.sync = false;
    s.rate = 8.0f;
    s.seed = 17;
    return s;
}

// The texture stage alone; with switchHold, Hold Texture goes on and off every 4 s.
double textureAlone(const std::vector<std::vector<float>>& input, const prism::CreativeSettings& settings, bool switchHold)
{
    auto stage = std::make_unique<prism::Creative>();
    stage->setSettings(settings);
    stage->prepare(rate);
    const int every = static_cast<int>(4.0 * rate);
    return stageAlone(input, *stage, [s = settings, switchHold](prism::Creative& c, int i, std::array<float, 2> x, float e) mutable
    {
        if (switchHold && i % every == 0)
        {
            s.freeze = oddSpan(i, every);
            c.setSettings(s);
        }
        return c.tick(x, e);
    });
}
// A WAV file's bytes: stereo, the given rate and bit depth, a mix of tones and noise.
juce::MemoryBlock wavFile(double fileRate, int frames, int bits)
{
    juce::AudioBuffer<float> x(2, frames);
    std::uint32_t seed = 99;
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = i / fileRate;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        const double tone = std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t) * (0.5 + 0.5 * std::sin(t));
        x.setSample(0, i, static_cast<float>(0.3 * tone + 0.05 * noise));
        x.setSample(1, i, static_cast<float>(0.3 * tone - 0.05 * noise));
    }
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, fileRate, 2, bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer(x, 0, frames);
    writer.reset();
    return bytes;
}

// The saved form of a 10 s sample, for the material imprint scenario.
const juce::String& tenSecondSample()
{
    static const juce::String text = wavFile(48000.0, 480000, 24).toBase64Encoding();
    return text;
}

// The material imprint filter alone, with a 10 s sample's responses and the position swept from 0
// to 1 over the run (set every 512 frames), so its 256 taps keep gliding.
double materialAlone(const std::vector<std::vector<float>>& input)
{
    prism::SampleStore store;
    store.restore(tenSecondSample(), "bench");
    const prism::SampleAsset* asset = store.current.load();
    auto stage = std::make_unique<prism::MaterialFilter>();
    stage->prepare(rate);
    return stageAlone(input, *stage, [asset](prism::MaterialFilter& f, int i, std::array<float, 2> x, float)
    {
        if (i % 512 == 0)
            f.setMaterial(asset, static_cast<float>(i) / static_cast<float>(length));
        return f.tick(x);
    });
}

// The ambience bed with the space page's default bed settings at full level, playing a 10 s
// sample; the test signal keeps its gate following.
void ambienceBed(ZindoVexlaProcessor& p)
{
    const std::pair<const char*, float> values[] {
        { "spaceMode", 1.0f }, { "spaceBed", 1.0f }, { "spaceDuck", 0.45f }, { "spaceTone", 0.65f }, { "spaceSend", 0.25f },
    };
    for (const auto& [id, value] : values)
        p.setParameterValue(id, value);
    putSample(p.spaceSampleStore);
}

// The bed of a prepared engine on its own: a 10 s sample looping with its gate held open, ducking
// under the test signal's envelope, its settings handed over every 512 frames as the processor does.
double ambienceAlone(const std::vector<std::vector<float>>& input)
{
    const auto sample = generatedSample();   // outlives the engine, which releases its pin
    auto engine = std::make_unique<prism::Engine>();
    engine->prepare(rate);
    return stageAlone(input, engine->ambience, [asset = sample.get()](prism::Ambience& bed, int i, std::array<float, 2>, float e)
    {
        if (i % 512 == 0)
            bed.begin(asset, true, 1.0f, 0.45f, 0.65f, 0.0f, 0.25f);
        float send = 0.0f;
        return bed.tick(1.0f, e, send, 1.0f);
    });
}

// Milliseconds of CPU to load a 30 s 44.1 kHz stereo WAV and to restore its saved form.
std::pair<double, double> loadAndRestoreTimes()
{
    const auto file = juce::File::createTempFile(".wav");
    const auto bytes = wavFile(44100.0, 30 * 44100, 16);
    file.replaceWithData(bytes.getData(), bytes.getSize());

    const double cpu0 = cpuNow();
    auto reader = prism::openUserAudio(file, prism::UserAudioLimits::forSamples());
    auto asset = reader != nullptr ? prism::SampleStore::decode(*reader, file.getFileName(), false) : nullptr;
    const double loadCpu = cpuNow() - cpu0;
    reader.reset();
    file.deleteFile();
    if (asset == nullptr)
        return { -1.0, -1.0 };

    prism::SampleStore store;
    const double cpu1 = cpuNow();
    const bool ok = store.restore(asset->savedWav, asset->name);
    const double restoreCpu = cpuNow() - cpu1;
    return { 1000.0 * loadCpu, ok ? 1000.0 * restoreCpu : -1.0 };
}

// The largest saved state in practice: a 30 s 44.1 kHz stereo sample in each store. Its size in
// bytes and the CPU milliseconds to save it and to load it into another processor, both on the
// message thread as a host does.
struct StateTimes
{
    size_t bytes = 0;
    double saveMs = -1.0, loadMs = -1.0;
};

StateTimes stateWithTwoSamples()
{
    StateTimes t;
    const auto wav = wavFile(44100.0, 30 * 44100, 16);
    ZindoVexlaProcessor a;
    auto reader = prism::openUserAudio(wav, prism::UserAudioLimits::forSamples());
    auto asset = reader != nullptr ? prism::SampleStore::decode(*reader, "thirty.wav", false) : nullptr;
    if (asset == nullptr || ! a.sampleStore.restore(asset->savedWav, "thirty.wav")
        || ! a.spaceSampleStore.restore(asset->savedWav, "bed.wav"))
        return t;

    juce::MemoryBlock state;
    const double cpu0 = cpuNow();
    a.getStateInformation(state);
    t.saveMs = 1000.0 * (cpuNow() - cpu0);
    t.bytes = state.getSize();

    ZindoVexlaProcessor b;
    const double cpu1 = cpuNow();
    const bool loaded = b.loadState(state.getData(), static_cast<int>(state.getSize()));
    t.loadMs = loaded ? 1000.0 * (cpuNow() - cpu1) : -1.0;
    return t;
}
} // namespace

static void scanningWavetable(ZindoVexlaProcessor& p, float choice)
{
    p.setParameterValue("midi", 1.0f);
    p.setParameterValue("colorWave", choice);
    p.setParameterValue("performance", 1.0f);
    p.setParameterValue("performanceScan", 0.72f);
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--paint")
        return runPaintBench(argc - 2, argv + 2);
    if (argc >= 2 && std::string(argv[1]) == "--editor-cpu")
        return runEditorCpuBench(argc - 2, argv + 2);
    if (argc == 2 && std::string(argv[1]) == "--presets")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        printPresetBench();
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--import")
    {
        printWavetableImportBench(5);
        return 0;
    }
    int onlyScenario = -1, onlyBlock = -1, repeat = 1, onlyStage = -1;
    bool printDigest = false;   // --digest 1 adds each render's digest, to compare the sound of two builds
    std::vector<int> scenarioList;   // --scenario 11,12 runs several
    for (int a = 1; a < argc; a += 2)
    {
        const std::string option = argv[a];
        const bool known = option == "--scenario" || option == "--block" || option == "--seconds" || option == "--repeat"
                           || option == "--stage" || option == "--digest" || option == "--grain-path";
        if (! known || a + 1 >= argc)
        {
            std::printf("usage: vexla_bench [--paint [--frames F] [--page NAME] [--dump DIR] | --editor-cpu [--seconds S] [--core C] [--page NAME] [--mode idle|audio] | --presets | --import] [--scenario N[,N...] | --stage K] [--block B] [--seconds S] [--repeat R] [--digest 1] [--grain-path P]\n");
            return 2;
        }
        const int value = std::atoi(argv[a + 1]);
        if (option == "--scenario")
        {
            onlyScenario = value;
            for (const auto& part : juce::StringArray::fromTokens(argv[a + 1], ",", ""))
                scenarioList.push_back(part.getIntValue());
        }
        else if (option == "--block")
            onlyBlock = value;
        else if (option == "--stage")
            onlyStage = value;
        else if (option == "--digest")
            printDigest = value != 0;
        else if (option == "--grain-path")
            grainPath = std::clamp(value, 0, 2);
        else if (option == "--seconds")
            seconds = std::clamp(value, 1, 600);
        else
            repeat = std::clamp(value, 1, 99);
    }
    length = static_cast<int>(rate) * seconds;

    juce::ScopedJuceInitialiser_GUI juce;   // parameter trees and message-thread helpers
    const auto input = testSignal();
    std::vector<std::vector<float>> noisyInput;   // made when a scenario needs it

    // One stage-alone line by itself (0..4, in the order of the "stage alone" section), so that an
    // instruction counter sees only that stage.
    if (onlyStage >= 0)
    {
        const std::pair<const char*, std::function<double()>> stages[] {
            { "texture, defaults", [&] { return textureAlone(input, textureDefaults(), false); } },
            { "texture, heaviest", [&] { return textureAlone(input, textureHeaviest(), true); } },
            { "grain cloud, 64 grains", [&] { return grainCloudAlone(input); } },
            { "material imprint, gliding", [&] { return materialAlone(input); } },
            { "ambience bed, 10 s, open", [&] { return ambienceAlone(input); } },
        };
        if (onlyStage >= static_cast<int>(std::size(stages)))
            return 2;
        std::printf("%-28s %14.1f\n", stages[onlyStage].first, stages[onlyStage].second());
        return 0;
    }

    const Scenario scenarios[] {
        { "defaults", [](ZindoVexlaProcessor&) {}, {} },
        { "MIDI harmony, 8 held notes", [](ZindoVexlaProcessor& p) { p.setParameterValue("midi", 1.0f); },
          { 33, 40, 45, 52, 57, 60, 64, 67 } },
        { "colour echo, heaviest", heaviestEcho, {}, swapEchoStyle },
        { "space, heaviest", heaviestSpace, {}, swapSpaceTime },
        { "echo and space, heaviest", [](ZindoVexlaProcessor& p) { heaviestEcho(p); heaviestSpace(p); }, {},
          [](ZindoVexlaProcessor& p, int position) { swapEchoStyle(p, position); swapSpaceTime(p, position); } },
        { "texture, heaviest", heaviestTexture, {}, switchHold },
        { "slicer, heaviest", heaviestSlicer, {} },
        { "gestures, replaying", replayingGestures, {} },
        { "grains, heaviest", grainsHeaviest, {} },
        { "material imprint",
          [](ZindoVexlaProcessor& p)
          {
              p.setParameterValue("layer", 1.0f);
              p.setParameterValue("layerMode", 1.0f);   // Material
              p.sampleStore.restore(tenSecondSample(), "bench");
          },
          {},
          // The position sweeps from 0 to 1 over the run, so the filter's taps keep gliding.
          [](ZindoVexlaProcessor& p, int position)
          {
              if (auto* layerPosition = p.parameters.getParameter("layerPosition"))
                  layerPosition->setValueNotifyingHost(static_cast<float>(position) / static_cast<float>(length));
          } },
        { "ambience bed", ambienceBed, {} },
        // The performance scan sits between frames, so every oscillator reads two frames: the
        // 3-frame factory Velvet and a 64-frame imported user table must cost the same.
        { "factory wavetable (Velvet)", [](ZindoVexlaProcessor& p) { scanningWavetable(p, 1.0f); },
          { 33, 40, 45, 52, 57, 60, 64, 67 } },
        { "custom wavetable",
          [](ZindoVexlaProcessor& p)
          {
              p.colorWaveStore.replace(benchImportedTable());
              scanningWavetable(p, 5.0f);
          },
          { 33, 40, 45, 52, 57, 60, 64, 67 } },
        { "MIDI harmony, chord changes", [](ZindoVexlaProcessor& p) { p.setParameterValue("midi", 1.0f); }, {}, {},
          changingChords },
        { "program 38, noise and chord", dropEvolve, { 40, 47, 52, 56, 59 }, {}, {}, true },
    };

    bool allFinite = true;
    std::printf("Zindo Vexla processor benchmark: %d s of stereo audio at %.0f Hz, one core\n", seconds, rate);
    if (repeat > 1)
        std::printf("each case run %d times: median real-time factor, worst block over all runs\n", repeat);
    std::printf("%-28s %6s %14s %18s %18s %18s %16s\n", "scenario", "block", "real-time x", "worst block (cpu)",
                "worst block (wall)", "99.9% block (cpu)", "extra ns/frame");
    // Each scenario's CPU time per frame beyond the defaults' at the same block size, in this run:
    // a stage's own cost, which depends little on how busy the machine happens to be.
    std::map<int, double> defaultRealTime;
    std::map<std::pair<std::string, int>, Result> byName;   // (scenario, block) -> result
    for (int index = 0; index < static_cast<int>(std::size(scenarios)); ++index)
    {
        if (onlyScenario >= 0 && std::find(scenarioList.begin(), scenarioList.end(), index) == scenarioList.end())
            continue;
        const auto& s = scenarios[index];
        if (s.noisy && noisyInput.empty())
            noisyInput = withNoise(input);
        const auto& signal = s.noisy ? noisyInput : input;
        const std::vector<int> blocks = onlyBlock > 0 ? std::vector<int> { std::min(onlyBlock, 8192) } : std::vector<int> { 64, 512 };
        for (int block : blocks)
        {
            std::vector<Result> runs;
            for (int k = 0; k < repeat; ++k)
                runs.push_back(run(signal, block, s.setup, s.notes, s.everyBlock, s.midiEveryBlock));
            std::sort(runs.begin(), runs.end(), [](const Result& x, const Result& y) { return x.realTime < y.realTime; });
            Result r = runs[runs.size() / 2];
            for (const auto& x : runs)
            {
                r.worstBlock = std::max(r.worstBlock, x.worstBlock);
                r.worstWall = std::max(r.worstWall, x.worstWall);
                r.p999Block = std::max(r.p999Block, x.p999Block);
                r.finite = r.finite && x.finite;
            }
            allFinite = allFinite && r.finite;
            byName[{ s.name, block }] = r;
            char extra[32] = "-";
            if (index == 0)
                defaultRealTime[block] = r.realTime;
            else if (const auto d = defaultRealTime.find(block); d != defaultRealTime.end())
                std::snprintf(extra, sizeof(extra), "%.0f", 1e9 * (1.0 / r.realTime - 1.0 / d->second) / rate);
            std::printf("%-28s %6d %14.1f %17.1f%% %17.1f%% %17.1f%% %16s%s", s.name, block, r.realTime, 100.0 * r.worstBlock,
                        100.0 * r.worstWall, 100.0 * r.p999Block, extra, r.finite ? "" : "  NON-FINITE OUTPUT");
            if (printDigest)
                std::printf("  digest %016llx", static_cast<unsigned long long>(r.digest));
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // The user table must be reached as cheaply as a factory one.
    for (int block : { 64, 512 })
    {
        const auto velvet = byName.find({ "factory wavetable (Velvet)", block });
        const auto custom = byName.find({ "custom wavetable", block });
        if (velvet != byName.end() && custom != byName.end())
            std::printf("custom wavetable at %d: %.1f %% of Velvet's real-time factor (goal 95 %%), worst block %.1f %% (goal 30 %%)\n",
                        block, 100.0 * custom->second.realTime / velvet->second.realTime, 100.0 * custom->second.worstBlock);
    }

    if (onlyScenario < 0)
    {
        const auto median = [repeat](const std::function<double()>& once)
        {
            std::vector<double> r;
            for (int k = 0; k < repeat; ++k)
                r.push_back(once());
            std::sort(r.begin(), r.end());
            return r[r.size() / 2];
        };
        std::printf("\nstage alone\n%-28s %14s\n", "stage", "real-time x");
        std::printf("%-28s %14.1f\n", "texture, defaults", median([&] { return textureAlone(input, textureDefaults(), false); }));
        std::printf("%-28s %14.1f\n", "texture, heaviest", median([&] { return textureAlone(input, textureHeaviest(), true); }));
        std::printf("%-28s %14.1f\n", "grain cloud, 64 grains", median([&] { return grainCloudAlone(input); }));
        std::printf("%-28s %14.1f\n", "material imprint, gliding", median([&] { return materialAlone(input); }));
        std::printf("%-28s %14.1f\n", "ambience bed, 10 s, open", median([&] { return ambienceAlone(input); }));

        std::vector<double> loads, restores;
        for (int k = 0; k < repeat; ++k)
        {
            const auto [load, restore] = loadAndRestoreTimes();
            loads.push_back(load);
            restores.push_back(restore);
        }
        std::sort(loads.begin(), loads.end());
        std::sort(restores.begin(), restores.end());
        std::printf("\nsample store, 30 s 44.1 kHz stereo WAV: load %.0f ms, restore of its saved form %.0f ms (CPU, median)\n",
                    loads[loads.size() / 2], restores[restores.size() / 2]);
        const auto state = stateWithTwoSamples();
        std::printf("saved state with two such samples: %.1f MB, save %.0f ms, load %.0f ms (CPU, message thread)\n",
                    static_cast<double>(state.bytes) / 1e6, state.saveMs, state.loadMs);
        std::printf("\n");
        commandTimes();
        printUserAudioReadBench();
        printWavetableImportBench(repeat);
        printPresetBench();
    }

    if (! allFinite)
    {
        std::printf("FAILED: the output held non-finite samples\n");
        return 1;
    }
    return 0;
}
