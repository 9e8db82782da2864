#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <mutex>

namespace prism
{

// Bits of a lane's command word; the editor ORs them in, the audio side takes the whole word
// once per block and applies them in the order clear, record, end, toggle, play, pause, take over.
enum GestureCommand : unsigned
{
    Record = 0x02,
    EndRecord = 0x04,
    ToggleActive = 0x08,
    Clear = 0x10,
    TakeOver = 0x20,
    Play = 0x40,
    Pause = 0x80
};

// Published state of one lane.
struct GestureStatus
{
    bool hasClip = false;
    bool playing = false;
    bool recording = false;    // armed or recording
    float progress = 0.0f;     // recording progress or replay phase, 0..1
    float value = 0.0f;        // the lane's last output, 0..1
};

// Three control lanes recorded and replayed in time with the host: 0 the COLOR knob, 1 the grain
// position, 2 the performance macro. Clips cross threads as sequence-counted copies; the audio
// thread takes no lock.
class Gestures
{
public:
    static constexpr int laneCount = 3;
    static constexpr int pointCount = 256;

    struct Clip
    {
        std::array<float, pointCount> points {};
        double beats = 16.0;
        double origin = 0.0;
        bool has = false;
        bool active = true;
    };

    // A clip shared between threads: the sequence is odd while a write is in progress.
    struct AtomicClip
    {
        AtomicClip() noexcept;
        void write(const Clip& clip) noexcept;
        bool read(Clip& clip) const noexcept;   // up to four attempts

        std::atomic<int> sequence { 0 };
        std::array<std::atomic<float>, pointCount> points;
        std::atomic<double> beats { 16.0 };
        std::atomic<double> origin { 0.0 };
        std::atomic<bool> has { false };
        std::atomic<bool> active { true };
    };

    struct LaneStatus
    {
        std::atomic<bool> has { false };
        std::atomic<bool> playing { false };
        std::atomic<bool> recording { false };
        std::atomic<float> progress { 0.0f };
        std::atomic<float> value { 0.0f };
    };

    Gestures() = default;
    Gestures(const Gestures&) = delete;
    Gestures& operator=(const Gestures&) = delete;

    // Audio thread, start of every block: tempo and latency-moved beat position, whether the
    // position is valid, record length in bars (1, 2, 4, 8) and whether active clips may replay.
    void beginBlock(double bpm, double ppq, bool hasPosition, int bars, bool enablePlay) noexcept;

    // Audio thread, once per sample: the live COLOR, grain position and macro values; returns the
    // values to use (replayed while a clip plays), each clamped to 0..1.
    std::array<float, 3> tick(float colour, float grainPosition, float macro) noexcept;

    // True while no lane records or replays (nothing a tick does can change that): every tick
    // then returns the live values clamped and only moves the clock.
    bool idle() const noexcept;

    // The same as `frames` ticks with these live values while idle() holds: the same outputs
    // (returned), the same clock (advanced one frame at a time) and the same published values.
    std::array<float, 3> tickIdle(float colour, float grainPosition, float macro, int frames) noexcept;

    // Audio thread, end of every block.
    void publish() noexcept;

    // Any thread. Lanes outside 0..2 give all false and 0.
    GestureStatus status(int lane) const noexcept;

    void finish(int lane, double recorded) noexcept;

    // Message thread or the host's state thread.
    juce::ValueTree save() const;
    void restore(const juce::ValueTree& tree);

    std::array<Clip, laneCount> clips {};
    std::array<Clip, laneCount> recordings {};
    std::array<AtomicClip, laneCount> published;
    std::array<AtomicClip, laneCount> incoming;
    std::array<std::atomic<unsigned>, laneCount> commands { { 0u, 0u, 0u } };
    std::array<LaneStatus, laneCount> statuses;
    std::array<int, laneCount> recordState {};     // 0 idle, 1 armed, 2 recording
    std::array<double, laneCount> recordOrigin {};
    std::array<double, laneCount> recordPos {};
    // Written by the audio thread when it adopts a clip, read by save on another thread.
    std::array<std::atomic<int>, laneCount> seen { { 0, 0, 0 } };
    std::array<float, laneCount> values {};
    std::array<float, laneCount> progress {};
    mutable std::mutex mutex;
    double sampleRate = 48000.0;
    double clock = 0.0;
    double beatsPerSample = 140.0 / 60.0 / 48000.0;
    double recordBeats = 16.0;
    bool playEnabled = true;

private:
    void publishClip(int lane) noexcept;
    void adoptIncoming() noexcept;
    void applyCommands() noexcept;
};

} // namespace prism
