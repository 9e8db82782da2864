#pragma once

#include "engine/Ambience.h"
#include "engine/Chop.h"
#include "engine/ColorWave.h"
#include "engine/Creative.h"
#include "engine/Echo.h"
#include "engine/Glide.h"
#include "engine/Granular.h"
#include "engine/Imprint.h"
#include "engine/Monitor.h"
#include "engine/Ramp.h"
#include "engine/Settings.h"
#include "engine/Space.h"
#include "engine/SpectralLattice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace prism
{

// One slot of a resonator bank, as a record: a two-pole resonator excited by the high band, a
// band-pass follower whose envelope drives the slot's oscillator, a rotor (sine oscillator) and
// the colour-table phase. The bank itself keeps these fields as parallel arrays (see
// ResonatorBank); this record is the per-slot view of them.
struct Resonator
{
    float y1 = 0.0f, y2 = 0.0f;                          // resonator output history
    float a1 = 0.0f, a2 = 0.0f, gain = 0.0f;             // current two-pole coefficients, excitation gain
    float a1Target = 0.0f, a2Target = 0.0f, gainTarget = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;                          // band-pass follower state
    float envelope = 0.0f;                               // envelope of the band-pass output
    float b0 = 0.0f, c1 = 0.0f, c2 = 0.0f;               // band-pass: b0, a1, a2 (b1 = 0, b2 = -b0)
    float b0Target = 0.0f, c1Target = 0.0f, c2Target = 0.0f;
    float sine = 0.0f, cosine = 1.0f;                    // rotor state
    float stepSin = 0.0f, stepCos = 1.0f;                // current rotor step
    float stepSinTarget = 0.0f, stepCosTarget = 1.0f;
    float level = 0.0f, levelTarget = 0.0f;              // oscillator level
    float phase = 0.0f, increment = 0.0f, incrementTarget = 0.0f; // colour-table phase, cycles
    int mipLevel = 0;                                    // band-limited table level 0..8
};

static_assert(sizeof(Resonator) == 29 * 4, "a resonator slot is 29 four-byte fields");

// 128 resonator slots stored field by field, so that the per-sample slot loop runs over
// contiguous arrays and vectorises. get/set give the record view of one slot.
struct ResonatorBank
{
    static constexpr int size = 128;
    static constexpr int chunk = 8;                  // slots processed together
    static constexpr int chunkCount = size / chunk;
    static_assert(chunkCount <= 32, "one bit per chunk");
    static constexpr std::uint32_t allChunks = chunkCount == 32 ? 0xffffffffu : (1u << chunkCount) - 1u;

    // Every gliding value is kept as its target and its gap (current - target): a glide step
    // scales the gap by (1 - rate), and the value in use is target + gap. A value kept whole
    // would stall in float rounding where (target - current) x rate rounds to nothing, about
    // 1 / (2 rate) units in the last place short of the target: for a low slot's a1 at high
    // sample rates that is semitones. The gap shrinks in its own exponent and is set to exactly
    // 0 once target + gap is the target, so every glide lands on its target.
    alignas(16) float y1[size] {};
    alignas(16) float y2[size] {};
    alignas(16) float a1Gap[size] {};
    alignas(16) float a2Gap[size] {};
    alignas(16) float gainGap[size] {};
    alignas(16) float a1Target[size] {};
    alignas(16) float a2Target[size] {};
    alignas(16) float gainTarget[size] {};
    alignas(16) float s1[size] {};
    alignas(16) float s2[size] {};
    alignas(16) float envelope[size] {};
    alignas(16) float b0Gap[size] {};
    alignas(16) float c1Gap[size] {};
    alignas(16) float c2Gap[size] {};
    alignas(16) float b0Target[size] {};
    alignas(16) float c1Target[size] {};
    alignas(16) float c2Target[size] {};
    alignas(16) float sine[size] {};
    alignas(16) float cosine[size] {};
    alignas(16) float stepSinGap[size] {};
    alignas(16) float stepCosGap[size] {};
    alignas(16) float stepSinTarget[size] {};
    alignas(16) float stepCosTarget[size] {};
    alignas(16) float levelGap[size] {};
    alignas(16) float levelTarget[size] {};
    alignas(16) float phase[size] {};
    alignas(16) float incrementGap[size] {};
    alignas(16) float incrementTarget[size] {};
    alignas(16) int mipLevel[size] {};

    // Bookkeeping of the slot loop, per chunk of eight slots (bit j for slot j of the chunk):
    // slots whose level target is set (they always sound); slots known to be silent with a
    // level of exactly 0, which the skip rule leaves untouched, so they stay silent until the
    // slot is written again; and whether every glide of the chunk has reached its fixed point
    // (every gap is exactly 0, so the loop may leave the glides out).
    std::uint8_t liveLanes[chunkCount] {};
    std::uint8_t quietLanes[chunkCount] {};
    std::uint8_t settled[chunkCount] {};
    // Bit c is clear when every slot of chunk c is silent and skipped; it stays so until targets
    // are written. The slot loop visits only the chunks whose bit is set.
    std::uint32_t busy = 0;

    ResonatorBank() noexcept { clear(); }

    Resonator get(int slot) const noexcept;
    void set(int slot, const Resonator& r) noexcept;

    // One slot, or all of them, back to the initial state: everything 0 except the rotor's
    // cosine and its steps, which are 1.
    void clearSlot(int slot) noexcept;
    void clear() noexcept;

    // Moves one gliding value's target while its value in use stays where it is. An unchanged
    // target leaves the gap alone (going through target + gap would round it to the value's own
    // float spacing and undo the landing).
    static void retarget(float& target, float& gap, float newTarget) noexcept
    {
        if (newTarget == target)
            return;
        gap = (target - newTarget) + gap;
        target = newTarget;
    }

    // To be called whenever targets were written.
    void targetsChanged() noexcept;
};

// The sound engine: the per-sample stereo graph and every stage it plays through. Driven from
// the audio thread only: prepare, then per block setSettings, per sample tick, with note calls
// between samples. Nothing in tick allocates, locks or throws.
class Engine
{
public:
    using Frame = std::array<float, 2>;

    static constexpr int latency = 2048;       // samples between input and the dry path's output
    static constexpr int ringMask = latency - 1;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void prepare(double sampleRate);
    void reset();
    void setSettings(const Settings& s, bool fromPrepare);

    int noteCount() const noexcept { return noteTotal; }
    void noteOn(int note) noexcept;
    void noteOff(int note) noexcept;
    void sustain(bool down) noexcept;
    void allNotesOff() noexcept;

    // Rebuilds the harmony, the clouds' note lists and every slot's targets.
    void tune() noexcept;

    Frame tick(float left, float right) noexcept;
    void setColorWave(const ColorWaveTable* table) noexcept;

    // The record view of one resonator slot (bank 0 left, 1 right).
    Resonator resonator(int bank, int slot) const noexcept { return resonators[static_cast<size_t>(bank)].get(slot); }

    // ---- members, in order ---------------------------------------------------------------
    std::array<ResonatorBank, 2> resonators;
    std::array<SpectralLattice, 2> lattices;
    Creative creative;
    GrainCloud grains;
    GrainCloud layerGrains;
    MaterialFilter material;
    ColorEcho echo;
    Soundscape space;
    Chop chop;
    Ambience ambience;
    Monitor monitor;

    // Performance-macro contributions, smoothed per sample by the processor with macroCoef (8 ms).
    float macroScan = 0.0f, macroGlass = 0.0f, macroBed = 0.0f, macroCoef = 0.0f;
    // The slicer's colour stage: depths and glass table (set per block by the processor) and
    // its tone followers.
    float cutPunch = 1.0f, cutGlass = 1.0f, cutTear = 1.0f;
    const ColorWaveTable* glassWave = nullptr;
    std::array<float, 2> cutTone {};

    Ramp materialMix;          // material-imprint amount, 40 ms
    Ramp colorWaveFade;        // previous -> current colour table, 18 ms
    Ramp colorWavePosition;    // frame position in the colour table, 22 ms
    // Current and fading-out colour tables (null: plain sine oscillators); never owned here.
    const ColorWaveTable* colorWave = nullptr;
    const ColorWaveTable* previousColorWave = nullptr;
    bool hadColorWave = false;   // a table was read on the previous frame

    // Latency rings per channel: low band, high band, resonator sum, oscillator sum.
    enum RingKind { lowRing = 0, highRing = 1, resonatorRing = 2, oscillatorRing = 3 };
    std::array<std::array<std::array<float, latency>, 4>, 2> rings {};
    // Latency rings of the control signals: duck gain (starts at 1), transient level, envelope.
    std::array<float, latency> duckRing {};
    std::array<float, latency> transientRing {};
    std::array<float, latency> envelopeRing {};

    // Feedback delay lines, trunc(2.1 sr) + 1 samples each, sized in prepare.
    std::array<std::vector<float>, 2> feedbackDelay;
    int feedbackDelayLeft = 9000, feedbackDelayRight = 13500;   // trunc(0.1875 sr), trunc(0.28125 sr)
    std::array<float, 2> lowBand {}, feedbackTone {};           // low-protect state, feedback read low-pass
    std::array<float, 2> inputPower {}, oscPower {};            // smoothed powers: high band, oscillator sum
    float makeup = 1.0f, makeupFall = 0.0f, makeupRise = 0.0f;  // oscillator make-up gain, 18 / 65 ms
    GlideMemory makeupGlide;                                    // the make-up gain's glide to its target

    std::array<int, 128> held {};         // hold count per MIDI note
    std::array<bool, 128> sustained {};   // released while the pedal was down
    std::array<bool, 12> harmony {};      // active pitch classes

    Ramp mixRamp, widthRamp, outputGain, spectralRamp, motionRamp, activeRamp, layerRamp; // 35 ms
    Ramp lowcutCoef, transientDuck;                                                       // 20 ms

    Settings settings;                    // the last settings applied
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;                // motion LFO, 0..1
    double lfoStep = 0.35 / 48000.0;      // LFO phase advance per frame (rate / sample rate)
    double colour = 0.94;                 // COLOR smoother state (9 ms one-pole)
    double colourCoef = 0.0;
    float colourTarget = 0.94f;           // written per sample by the processor
    float inputEnvelope = 0.0f, envelopeAttack = 0.0f, envelopeRelease = 0.0f;   // 1.5 / 40 ms
    float resonatorAttack = 0.0f, releaseCoef = 0.0f;   // slot envelope: 2 ms attack, decay-dependent release
    float powerCoef = 0.0f;               // 18 ms power smoothing
    float glideCoef = 0.0f;               // coefficient glide per sample, 1 - exp(-96 / sr)
    float rotorGlideCoef = 0.0f;          // rotor step and phase increment glide, 1 - exp(-72 / sr)
    float glideKeep = 1.0f;               // share of a coefficient glide's gap kept per sample, exp(-96 / sr)
    float rotorGlideKeep = 1.0f;          // the same for the rotor step and phase increment, exp(-72 / sr)
    float peak = 0.0f, average = 0.0f, transientLevel = 0.0f;
    float outputPeak = 0.0f;              // peak of the space tail at the output since the processor read it
    float peakDecay = 0.0f, averageRate = 0.0f, transientRise = 0.0f, transientFall = 0.0f;
    int ringIndex = 0;                    // latency ring write index, mod 2048
    int feedbackIndex = 0;                // feedback line write index
    int renormCounter = 0;                // rotors are renormalised when it is 0, mod 32
    bool pedal = false;                   // sustain pedal down
    int noteTotal = 0;                    // notes held or sustained at the last retune
    bool retune = false;                  // the harmony is rebuilt before the next frame

private:
    void prepareAmbience(bool setLengths) noexcept;
    void prepareMonitor() noexcept;
    void processBank(int channel, float excitation, bool renorm, bool tableInUse,
                     const ColorWaveFrame& current, const ColorWaveFrame& previous, float fade,
                     float& resonatorSum, float& oscillatorSum) noexcept;
};

} // namespace prism
