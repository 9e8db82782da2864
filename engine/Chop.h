#pragma once

#include "engine/Glide.h"
#include "engine/Ramp.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace prism
{

// The eight cut kinds of a slicer step.
enum Cut : int
{
    Raw = 0,
    Color = 1,
    Tail = 2,
    Rest = 3,
    Ghost = 4,
    Punch = 5,   // "A / PUNCH"
    Glass = 6,   // "B / GLASS"
    Tear = 7     // "C / TEAR"
};

// Display names indexed by cut value.
inline constexpr const char* cutNames[8] { "RAW", "COLOR", "TAIL", "REST", "GHOST", "A / PUNCH", "B / GLASS", "C / TEAR" };

// 16 cuts, index 0 the first sixteenth of the bar.
using ChopPattern = std::array<Cut, 16>;

// Chop pattern word: step i in bits 3i..3i+2 (48 bits used; the top 16 are written as zero and
// ignored when read). Text form: 16 digits "0".."7", step 0 first.
ChopPattern chopTemplate(int index);                 // index clamped to 0..5
std::uint64_t packChop(const ChopPattern& pattern);
ChopPattern unpackChop(std::uint64_t word);
juce::String encodeChop(std::uint64_t word);
std::uint64_t decodeChop(const juce::String& text);  // any invalid text gives template 0's word

constexpr std::uint64_t chopTemplateZeroWord = 0x4A1640709640ull;

// Step detail word fields (0 means every default of its step).
namespace chopDetail
{
    inline int gatePercent(int d) noexcept { return d & 0x7f; }            // 0 = 100 %
    inline int depthPercent(int d) noexcept { return (d >> 7) & 0x7f; }    // 0 = 100 %
    inline int toneMotion(int d) noexcept { return (d >> 14) & 3; }        // 0 rise, 1 fall, 2 steady, 3 rise
    inline bool split(int d) noexcept { return ((d >> 16) & 1) != 0; }
    inline bool reverseGhost(int d) noexcept { return ((d >> 17) & 1) != 0; }
    inline int ghostTiming(int d) noexcept { return (d >> 18) & 3; }       // 0 late, 1 early, 2 middle, 3 late
}

// The slicer's per-block settings, filled by the processor.
struct ChopSettings
{
    bool enabled = false;
    bool subLock = false;
    float edge = 3.0f;                 // ms
    float swing = 0.0f;                // 0..1
    float ghost = 0.68f;               // ghost replay level
    std::array<int, 16> details {};    // step detail words
    int auditionStep = -1;             // -1 none
};

struct ChopOutput;

// 16-step rhythm slicer on the host's beat clock (or its own), moved back by the latency so the
// steps fall on the beat in the latency-compensated output. Tells the per-sample graph how to
// voice each moment and replays captured hits on GHOST steps.
class Chop
{
public:
    // One captured moment: the latency-matched dry input above and below the low-protect crossover.
    struct Sample
    {
        std::array<float, 2> high {};
        std::array<float, 2> low {};
    };

    // Indices into stepGains.
    enum Gain : int { gainRaw = 0, gainColor, gainTail, gainGhost, gainPunch, gainGlass, gainTear, gainTone };

    void prepare(double newSampleRate);
    void reset() noexcept;

    // Once per block before the frames; ppq is the unmoved host position, latency 2048.
    void begin(const ChopSettings& newSettings, std::uint64_t pattern, double bpm, double ppq,
               bool clockValid, int latency) noexcept;

    ChopOutput tick(const std::array<float, 2>& high, const std::array<float, 2>& low, float transient) noexcept;

    // How a step is voiced: everything its cut and detail word decide, with the step gains' targets
    // for the gate open and shut.
    struct StepVoice
    {
        std::array<float, 7> openTargets {};
        std::array<float, 7> shutTargets {};
        double offset = 0.5;    // where in the step a ghost starts
        float share = 1.0f;     // the gate's share of the step
        float gate = 1.0f;      // the share the gate compares with (split steps: at most 0.76)
        int motion = 0;
        Cut cut = Rest;
        bool playing = false;
        bool split = false;
        bool reverse = false;
    };
    static StepVoice voiceFor(Cut cut, int detail) noexcept;

    std::vector<Sample> capture;               // floor(2.1 sr) + 1
    Ramp enabledRamp;                          // 18 ms
    Ramp subRamp;                              // 18 ms
    Ramp ghostRamp;                            // 15 ms
    std::array<float, 8> stepGains { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<GlideMemory, 8> stepGlides {};  // each step gain's glide to its target
    ChopPattern cuts {};
    ChopSettings settings;
    double sampleRate = 48000.0;
    double position = 0.0;                     // sixteenth steps from the bar start
    double freePosition = 0.0;
    double rate = 0.0;                         // steps per sample
    double expectedPosition = 0.0;
    float edgeCoef = 1.0f;                     // 1.0: not yet computed
    float hitLevel = 0.0f;
    float hitDecay = 0.0f;
    int currentStep = -1;
    int lastStep = -1;
    int ghostLength = 0;
    int ghostIndex = 0;
    std::uint64_t captureCount = 0;
    std::uint64_t hitStart = 0;
    std::uint64_t onsetStart = 0;
    std::uint64_t ghostSource = 0;
    bool hasHit = false;
    bool hasOnset = false;
    bool onsetLatched = false;
    bool clockWasValid = false;
    Cut lastCut = Rest;
    int captureIndex = 0;                      // capture count mod the ring's size

    // Works every value out the plain way: the bar's start, the swing slot and each step's voicing
    // from the clock, the swing and the step's cut and detail word on every frame, and every step
    // gain's glide also once it has settled. Only for checking that the faster forms give the same
    // output. (The faster forms take the settings, pattern and swing as begin() or reset() last
    // left them.)
    bool plainPath = false;

private:
    void revoice() noexcept;

    // The sixteen steps' voicing, worked out when the pattern or a detail word changes.
    std::array<StepVoice, 16> voices {};
    std::uint64_t voicedPattern = 0;
    std::array<int, 16> voicedDetails {};
    bool voicesValid = false;
    StepVoice plainVoice;        // the plain path's voicing of the frame's step
    // The bar the clock was last in: 16 floor((position + 1e-8) / 16) for positions in [barLow, barHigh).
    double barBase = 0.0;
    double barLow = 1.0;
    double barHigh = 0.0;
    double swingSlot = 1.0;      // 1 + 0.64 swing: the first slot of each pair, in sixteenths
    float ghostFade = 144.0f;    // max(0.003 sr, 1) frames of fade at each end of a ghost
};

// What the slicer returns for every frame. Off: ghost zeros, raw 0, color 1, tail 1, effects and
// tone 0, mix and sub following their ramps.
struct ChopOutput
{
    Chop::Sample ghost;
    float mix = 0.0f;
    float raw = 0.0f;
    float color = 1.0f;
    float tail = 1.0f;
    float sub = 0.0f;
    float punch = 0.0f;
    float glass = 0.0f;
    float tear = 0.0f;
    float tone = 0.0f;
};

} // namespace prism
