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
#include "engine/Resonators.h"
#include "engine/Settings.h"
#include "engine/Space.h"
#include "engine/SpectralLattice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace prism
{

// The sound engine: the per-sample stereo graph and every stage it plays through. Driven from
// the audio thread only: prepare, then per block setSettings, then process over the frames
// between note calls (or tick frame by frame). Nothing in process or tick allocates, locks or
// throws.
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

    // The values the processor moves per frame: the COLOR lane, the macro's smoothed shares and
    // the grain position lane.
    struct FrameControls
    {
        float colourTarget = 0.94f;
        float macroScan = 0.0f, macroGlass = 0.0f, macroBed = 0.0f;
        float grainPosition = 0.7f;
        bool grainPositionOverridden = false;
    };

    // One frame, with the controls as they stand in the members (colourTarget, macro*, grains'
    // position override).
    Frame tick(float left, float right) noexcept;

    // `frames` frames, each with its controls; the output may be the input. Notes change only
    // between calls. The same result, bit for bit, as tick() frame by frame with the same controls.
    void process(const float* left, const float* right, const FrameControls* controls, float* outLeft,
                 float* outRight, int frames) noexcept;

    // The longest run of frames that passes through one stage before the next.
    static constexpr int chunkFrames = 64;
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
    SlotPath slotPath = SlotPath::plain;  // the slot loop's instruction set, chosen in prepare (tests may force one)

    // Per-block targets that need a library exp or pow, with the settings (and rate) they were
    // last worked out from: they change rarely, and setSettings runs every block.
    struct DerivedTarget
    {
        float a = 0.0f, b = 0.0f;         // the inputs' bits are compared, never their values
        double rate = 0.0;
        float value = 0.0f;
        bool valid = false;
    };
    DerivedTarget lowcutTarget, outputTarget, releaseTarget;

    int chunkLimit = chunkFrames;         // shorter than the feedback lines' delays (prepare)
    bool skipIdle = true;                 // settled, silent stages skip their per-frame work (tests may turn it off)
    bool wideSaturators = false;          // a run's saturators eight at a time (prepare: where AVX2 runs)

private:
    // What one frame carries from stage to stage within a run.
    struct Carry
    {
        int ring;
        float duckD, transD, envD, sc, mixActive, width, gain, spectral, motion, lfoAngle, fade;
        bool tableInUse, hadTable, renorm;
        ColorWaveFrame current { nullptr, 0.0f }, previous { nullptr, 0.0f };
        std::array<float, 2> hp, lowD, hpD, dryD, oscD, excitation, shapedRes, resonatorSum, oscillatorSum;
        std::array<float, 2> lattice, send, feedbackIn, layer, combined, grains, tex, shaped, sliced, amb;
        std::array<float, 2> echoOut, spaceOut, tails;
        float ambSend, w;
        ChopOutput cut;
    };
    std::array<Carry, chunkFrames> carry {};
    // The run's saturator inputs, four per frame: the colour layer's (both high bands, both delayed
    // resonator sums) and the output's (both sides of the clip, both feedback inputs).
    alignas(32) std::array<float, 4 * chunkFrames> colourSaturation {};
    alignas(32) std::array<float, 4 * chunkFrames> outputSaturation {};

    void runColour(const float* left, const float* right, const FrameControls* controls, int n) noexcept;
    void runTextures(const FrameControls* controls, int n) noexcept;
    void runSlicerAndSpace(const FrameControls* controls, int n) noexcept;
    void runOutput(float* outLeft, float* outRight, int n) noexcept;

    void prepareAmbience(bool setLengths) noexcept;
    void prepareMonitor() noexcept;
};

} // namespace prism
