#pragma once

#include "engine/DspUtil.h"

#include "engine/Glide.h"
#include "engine/Ramp.h"
#include "engine/Settings.h"

#include <array>
#include <cmath>
#include <vector>

namespace prism
{

// How a texture slice is played.
enum SliceMode : int
{
    Ratchet = 0,   // repeat the captured slice
    Reverse = 1,   // play it backwards
    Dropout = 2,   // gate the running signal
    Crush = 3      // stepped, bit-reduced replay of the captured slice
};

// Glitch-and-freeze texture stage. Keeps a short history of its input, cuts it into tempo-synced
// or free-running slices that it repeats, reverses, gates or crushes, can hold a short loop
// ("Hold Texture"), and passes the result through a moving tone filter, an antialiased drive
// with a sine fold, a DC blocker and a tilt lowpass. Morph crossfades clean input and texture.
class Creative
{
public:
    void prepare(double newSampleRate);
    void reset() noexcept;
    void setSettings(const CreativeSettings& newSettings) noexcept;

    // Once per block with the host position already moved back by the latency.
    void setTransport(double newBpm, double ppq, bool hasPosition, bool playing) noexcept;

    float readHistory(int channel, double position) const noexcept;
    float readHeld(int channel, double position) const noexcept;
    void trigger(long long index) noexcept;

    // in: the granular section's output; envelope: the latency-matched input envelope.
    std::array<float, 2> tick(std::array<float, 2> in, float envelope) noexcept;

    static unsigned hash(unsigned x) noexcept { return lowbias32(x); }

    // Largest magnitude the stage works on: 120 dB above full scale, far beyond any real signal,
    // and small enough that no square, product or difference inside the stage can overflow.
    static constexpr float inputLimit = 1.0e6f;

    std::array<std::vector<float>, 2> history;   // floor(2.1 sr) + 8 each
    std::array<std::vector<float>, 2> held;      // floor(0.4 sr) + 8 each
    std::array<float, 2> toneLow {};
    std::array<float, 2> driveLast {};
    std::array<float, 2> dcIn {};
    std::array<float, 2> dcOut {};
    std::array<float, 2> sliceOut {};
    std::array<float, 2> sliceFrom {};
    std::array<float, 2> tiltLow {};
    Ramp morphRamp, lifeRamp, driveRamp, fractureRamp, holdRamp;   // 60 ms each
    CreativeSettings settings;
    double sampleRate = 48000.0;
    double seconds = 0.0;
    double beats = 0.0;
    double bpm = 140.0;
    double lfoPhase = 0.0;
    double slicePos = 0.0;
    double heldPos = 0.0;
    int writePos = 0;
    int filled = 0;
    int sliceStart = 0;
    int sliceLength = 1;
    int heldLength = 1;
    int fadeCount = 0;
    int sliceMode = Ratchet;
    long long lastTrigger = -1;
    float jitter = 0.0f;
    float drift = 0.0f;
    GlideMemory driftGlide;   // the drift's glide to the jitter
    float power = 0.0f;
    float dcCoef = 0.995f;
    float brightCoef = 1.0f;
    float darkCoef = 1.0f;
    int activeCount = 0;
    bool sliceValid = false;
    bool heldReady = false;

    // True when the next frame must start a slice whatever its clock index (after reset, a seed
    // or pattern change, or a host jump). A separate flag, because every index, -1 included, is
    // a real clock position.
    bool triggerArmed = true;

    // Computes the slice section on every frame, also while morph is 0 and nothing of it can be
    // heard. Only for checking that the deferred computation gives the same output.
    bool eagerSlices = false;

    // Works every value out the plain way: the LFO, the drift and the tone coefficient frame by
    // frame, and the drive channel by channel. Only for checking that the faster forms give the
    // same output; set before the first frame.
    bool plainPath = false;

private:
    // What the slice section needs from one frame to compute its output later.
    struct SliceFrame
    {
        double pos = 0.0;
        int fade = 0;
        float fracture = 0.0f;
        bool passThrough = true;
        std::array<float, 2> y {};
    };

    std::array<float, 2> sliceSection(const SliceFrame& frame) noexcept;
    void settlePendingSlice() noexcept;
    bool drivePair(const std::array<float, 2>& u, float K, float Kc, float P, float foldDepth,
                   std::array<float, 2>& e) noexcept;
    void updateSteps() noexcept;
    void fillAhead(float activity) noexcept;
    void dropAhead() noexcept;

    // At morph 0 the slice output is only needed as the drive's previous input and as the start
    // of a trigger's crossfade, so it is computed when one of those needs it, from the frame kept
    // here (the history it reads is not overwritten before then).
    SliceFrame pendingSlice;
    bool slicePending = false;

    // What does not depend on the signal is worked out a few frames ahead in one loop, off the
    // path from one frame to the next: the LFO's sine, the drift (until the next trigger moves
    // its target) and, while the activity holds still, the tone lowpass's coefficient for that
    // activity. lfoPhase is the phase of the last frame worked out; slot i of each array belongs
    // to the i-th frame of the batch, aheadNext is the next frame's slot (aheadFrames: none left).
    static constexpr int aheadFrames = 16;
    std::array<double, aheadFrames> lfoAheadPhase {};
    std::array<float, aheadFrames> lfoAheadSine {};
    std::array<float, aheadFrames> driftAhead {};
    std::array<GlideMemory, aheadFrames> driftGlideAhead {};
    std::array<float, aheadFrames> toneCoefAhead {};
    int aheadNext = aheadFrames;
    bool driftAheadValid = false;     // false from a trigger, or a drift set from outside, on
    bool toneCoefAheadValid = false;  // toneCoefAhead holds the coefficients for activity toneAheadActivity
    float toneAheadActivity = 0.0f;
    float lastActivity = -1.0f;       // the previous frame's activity
    double lfoStep = 0.35 / 48000.0;          // rate / sr
    double beatStep = 140.0 / (60.0 * 48000.0);   // bpm / (60 sr)
    double secondStep = 1.0 / 48000.0;
    int fadeLength = 192;                      // trunc(0.004 sr)
    double edgeScale = 1.0 / 120.0;            // 1 / (0.0025 sr)

    // F1 of the drive's last input, carried to the next frame while the drive gain rests.
    std::array<double, 2> carriedZ { std::nan(""), std::nan("") };
    std::array<double, 2> carriedF1 { 0.0, 0.0 };
    float cachedFracture = -1.0f, cachedQ = 4096.0f;
    int cachedHold = 1;           // frames each crushed level holds at cachedFracture
    double cachedGlide = 1.0;     // frames of its glide to the next level

    // The slice shape for slices of shapedLength frames (-1: none yet): the edge ramp's scale and
    // the dropout gate's share.
    int shapedLength = -1;
    float shapedEdge = 1.0f;
    float shapedDropout = 0.22f;

    // What the drive sets, for a drive of shapedDrive (NaN: nothing worked out yet).
    struct DriveShape
    {
        float b = 1.0f;           // the output lowpass's coefficient
        float K = 2.0f;           // the tanh's gain
        float Kc = 1.0f;          // its output compensation
        float P = 4.0f;           // the fold's frequency
        float T = 0.42f;          // the output tilt
        float foldDepth = 0.0f;
    };
    float shapedDrive = std::nanf("");
    DriveShape driveShape;
};

} // namespace prism
