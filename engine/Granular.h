#pragma once

#include "engine/DspUtil.h"

#include "engine/Glide.h"
#include "engine/Ramp.h"
#include "engine/Settings.h"

#include <array>
#include <atomic>
#include <vector>

namespace prism
{

struct SampleAsset;

// What the editor draws of the granular section: the live input's column extremes (oldest column
// first) and each grain's position, age and level. Fields may come from two consecutive blocks.
struct GrainView
{
    std::array<float, 512> minimum {};
    std::array<float, 512> maximum {};
    std::array<float, 64> position {};
    std::array<float, 64> age {};
    std::array<float, 64> level {};
    int activeCount = 0;
    float scan = 0.0f;
};

// The instruction set of the cloud's voice loop. The SSE2 and AVX2 loops run the same float
// operations in the same order (bit-identical output); the plain loop sums the voices one by one
// instead of in four running lanes, so its output differs from theirs by float rounding only.
enum class GrainPath
{
    plain,
    sse2,
    avx2
};

// 64-voice granular player over a 3.2 s live history of its input or over a user sample.
// The engine owns two: the granular section (fed with the main wet signal) and the colour layer
// (always the user sample, fed with silence).
class GrainCloud
{
public:
    static constexpr int maxGrains = 64;
    static constexpr int viewColumns = 512;
    static constexpr int windowSize = 2048;
    static constexpr float maxMagnitude = 1.0e6f;   // limit of what the cloud records and measures

    struct Grain
    {
        const SampleAsset* asset = nullptr;   // null for live grains; a sample grain holds a pin
        double position = 0.0;                // samples
        double increment = 1.0;               // signed samples per output sample
        int age = 0;
        int length = 1;
        int window = 0;                       // 0 Hann, 1 Soft, 2 Triangle
        float gainLeft = 0.70710677f;
        float gainRight = 0.70710677f;
        float level = 0.0f;
        bool active = false;
        bool live = false;
    };

    // The voice loop works on the playing grains packed into lanes, four or eight at a time (one
    // SSE2 or AVX2 register; the plain loop takes them one by one), with what it
    // needs of each: the position (kept wrapped into the source), the increment reduced into
    // one turn of the source (so one compare keeps the position wrapped however fast the grain
    // moves), the source and its length, the window table and its step per output sample,
    // and the grain's level folded into its two pan gains. A live grain's source is the
    // interleaved live ring (`right` null: the four taps of read index i, both channels, are the
    // eight floats from left + 2 i); a sample grain's source is the sample's two channels. During
    // a block the lanes hold the playing grains' positions and ages; `syncGrains` writes them
    // back into the grains' records. Lanes from `playingCount` up to the next multiple of eight
    // hold a silent stand-in.
    struct Lanes
    {
        alignas(32) std::array<double, maxGrains> position;
        alignas(32) std::array<double, maxGrains> step;
        alignas(32) std::array<double, maxGrains> frames;
        alignas(32) std::array<int, maxGrains> age;
        alignas(32) std::array<int, maxGrains> length;
        alignas(32) std::array<int, maxGrains> size;       // frames, as an int
        alignas(32) std::array<int, maxGrains> ahead;      // how far ahead reads are prefetched
        alignas(32) std::array<float, maxGrains> windowStep;
        alignas(32) std::array<float, maxGrains> levelLeft;
        alignas(32) std::array<float, maxGrains> levelRight;
        std::array<const float*, maxGrains> left;
        std::array<const float*, maxGrains> right;
        alignas(32) std::array<int, maxGrains> window;     // offset of the window table in `windows`
        std::array<int, maxGrains> slot;
    };

    GrainCloud();
    ~GrainCloud();
    GrainCloud(const GrainCloud&) = delete;
    GrainCloud& operator=(const GrainCloud&) = delete;

    void prepare(double newSampleRate);
    void reset() noexcept;
    void setSettings(const GrainSettings& newSettings) noexcept;
    void setNotes(const std::array<int, 128>& newNotes, int count, int newRoot, bool follow) noexcept;

    float random() noexcept;
    void spawn(float drive) noexcept;
    void stop(Grain& grain) noexcept;
    float read(const Grain& grain, int channel) const noexcept;

    // in: the frame to granulate (zeros for the colour layer); envelope: the latency-matched
    // input envelope; notesHeld: any MIDI note held or sustained.
    std::array<float, 2> tick(std::array<float, 2> in, float envelope, bool notesHeld) noexcept;

    void publishView() noexcept;   // audio thread, end of block (brings the grains' records up to date)
    void syncGrains() noexcept;    // writes the playing grains' positions and ages into `grains`
    GrainView view() const;        // message thread

    static unsigned hash(unsigned x) noexcept { return lowbias32(x); }

    bool prepared() const noexcept { return ! live.empty(); }
    int liveFrames() const noexcept { return liveLength; }   // frames the live ring holds
    float recorded(int channel, int frame) const noexcept     // what the live ring holds at a frame
    { return live[2 * static_cast<size_t>(frame + 1) + static_cast<size_t>(channel)]; }

    // Whether this build, on this processor, can run a voice loop; and the fastest one it can.
    static bool pathAvailable(GrainPath path) noexcept;
    static GrainPath bestPath() noexcept;

    GrainPath path = GrainPath::plain;   // chosen in prepare (tests may force one); an unavailable path runs plain

    // The grains' records. A playing grain's position and age advance in the lanes and are
    // written back by syncGrains (publishView does it); an ended grain's record is exact.
    std::array<Grain, maxGrains> grains {};
    // The live ring of floor(3.2 sr) + 16 stereo frames, interleaved (left, right), with the
    // frame before the first and the two after the last kept as copies of the last and the first
    // two: frame f sits at 2 (f + 1), so any read index's four taps are contiguous.
    std::vector<float> live;
    int liveLength = 0;
    std::array<std::array<float, windowSize + 1>, 3> windows {};     // Hann, Soft, Triangle
    const SampleAsset* sampleSource = nullptr;                       // set by the processor per block
    GrainSettings settings;
    Ramp mixRamp;                                                    // 40 ms
    std::array<int, 128> notes {};
    int noteCount = 0;
    int root = 60;
    int noteIndex = 0;
    bool followNotes = false;
    bool liveFrozen = false;
    bool positionOverridden = false;                                 // written per frame by the processor
    float positionOverride = 0.7f;
    float power = 0.0f;
    double sampleRate = 48000.0;
    double countdown = 0.0;
    double scanPhase = 0.0;
    double scanStep = 0.12 * 0.2 / 48000.0; // scan phase advance per frame, set with the settings and the rate
    double freezeSpan = 0.0;
    bool spawning = false;
    int writePos = 0;
    int filled = 0;
    int columnCount = 0;
    int columnLength = 281;
    int column = 0;
    float envelopeLevel = 0.0f;
    float columnMin = 0.0f;
    float columnMax = 0.0f;
    // Followed in double: in float, its 12 ms approach stalls up to 3e-5 short of the level it
    // follows, once a step falls below half a unit in the last place.
    float gain = 1.0f;
    float gainCoef = 0.0f;
    int gainCount = -1;                                              // the count gainTarget is for
    float gainTarget = 1.7f;                                         // 1.7 / sqrt(max(count, 1))
    GlideMemory gainGlide;                                           // the gain's glide to its target
    unsigned rngState = 18;
    std::array<std::atomic<float>, viewColumns> viewMin;
    std::array<std::atomic<float>, viewColumns> viewMax;
    std::array<std::atomic<float>, maxGrains> viewPosition;
    std::array<std::atomic<float>, maxGrains> viewAge;
    std::array<std::atomic<float>, maxGrains> viewLevel;
    std::atomic<int> viewColumn { 0 };
    std::atomic<int> viewActive { 0 };
    std::atomic<float> viewScan { 0.7f };

private:
    void stopAll() noexcept;
    double scanBase() const noexcept;
    void record(std::array<float, 2> in, float envelope) noexcept;
    void release(Grain& grain) noexcept;
    void renderGrains(float& sumL, float& sumR, int& count) noexcept;
    void removeLane(int lane) noexcept;
    void padLanes() noexcept;

    Lanes lanes {};
    int playingCount = 0;
    int sampleLanes = 0;       // playing lanes that read a sample (the others read the live ring)
    bool wideUsable = false;   // the processor runs the AVX2 loop (checked in prepare)

    // True while no slot is active or holds a pin (set by stopAll and by a frame that played no
    // grain; grains start only in spawn, which clears it). Lets a cloud without grains skip the
    // 64-slot sweeps on every frame.
    bool allStopped = true;
};

} // namespace prism
