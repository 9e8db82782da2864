/*
 * Records and replays three control lanes against a beat clock kept in step with the host. Each
 * block, beginBlock sets the tempo, follows the host position, adopts clips that restore left in
 * incoming and applies the editor's command words. tick then runs once per sample, either filling
 * a 256-point recording buffer or interpolating the lane's clip, and finish stretches a recording
 * into a clip. Clips cross threads as sequence-counted AtomicClip copies: the audio thread writes
 * published for save to read, and restore writes incoming for the audio thread to adopt. save and
 * restore turn clips into a ValueTree with the points stored as base64 little-endian floats.
 */
#include "engine/Gestures.h"

#include "engine/JuceBase64.h"
#include "engine/PlainNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace prism
{

Gestures::AtomicClip::AtomicClip() noexcept
{
    for (auto& p : points)
        p.store(0.0f, std::memory_order_relaxed);
}

// The sequence goes up once before the fields and once after, so it is odd exactly while they are
// changing. A reader that sees an odd count, or a count that changed during its loads, throws its
// copy away.
void Gestures::AtomicClip::write(const Clip& clip) noexcept
{
    sequence.fetch_add(1);
    for (size_t i = 0; i < points.size(); ++i)
        points[i].store(clip.points[i]);
    beats.store(clip.beats);
    origin.store(clip.origin);
    has.store(clip.has);
    active.store(clip.active);
    sequence.fetch_add(1);
}

// Each attempt copies into a local Clip and hands it out only if the sequence was even and
// unchanged across all loads. If all four attempts fail, the result is false and the caller's clip
// is left untouched.
bool Gestures::AtomicClip::read(Clip& clip) const noexcept
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int s = sequence.load();
        if ((s & 1) != 0)
            continue;

        Clip copy;
        for (size_t i = 0; i < points.size(); ++i)
            copy.points[i] = points[i].load();
        copy.beats = beats.load();
        copy.origin = origin.load();
        copy.has = has.load();
        copy.active = active.load();
        if (sequence.load() == s)
        {
            clip = copy;
            return true;
        }
    }
    return false;
}

// Keeps published equal to the audio thread's working clip, so save sees every change the audio
// side makes.
void Gestures::publishClip(int lane) noexcept
{
    published[static_cast<size_t>(lane)].write(clips[static_cast<size_t>(lane)]);
}

void Gestures::beginBlock(double bpm, double ppq, bool hasPosition, int bars, bool enablePlay) noexcept
{
    // A non-finite tempo counts as the processor's fallback; NaN would pass both comparisons of
    // the clamp and leave the clock NaN for as long as the host gives no position.
    const double tempo = std::isfinite(bpm) ? bpm : 140.0;
    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    // For example, 120 bpm at 48000 Hz gives 120 / 60 / 48000, about 4.17e-5 beats per sample. The
    // tempo is held to 20..400 bpm.
    beatsPerSample = (tempo < 20.0 ? 20.0 : std::min(tempo, 400.0)) / 60.0 / rate;
    playEnabled = enablePlay;

    // A clock that overflowed (an absurdly small sample rate) starts again at 0.
    if (! std::isfinite(clock))
        clock = 0.0;

    // Without a valid position the clock just runs on from the ticks. With one it is reset to the
    // host every block, and a gap of more than 0.05 beats counts as a jump.
    if (hasPosition && std::isfinite(ppq))
    {
        // A jump of the host cancels recordings (it is not a clip change: the clips stay).
        if (std::abs(ppq - clock) > 0.05)
            recordState.fill(0);
        clock = ppq;
    }

    // Four beats per bar, at most 8 bars: 2 bars gives 8 beats, 20 gives 32, and 0 or less gives
    // one bar.
    recordBeats = bars >= 1 ? 4.0 * std::min(bars, 8) : 4.0;

    // Adopting comes first, so this block's commands act on a freshly restored clip and not on the
    // one it replaces.
    adoptIncoming();
    applyCommands();
}

void Gestures::adoptIncoming() noexcept
{
    for (size_t k = 0; k < static_cast<size_t>(laneCount); ++k)
    {
        auto& in = incoming[k];
        const int s = in.sequence.load();
        // A sequence of 0 means restore never wrote this lane, and seen starts at 0, so such a
        // lane is skipped. A sequence equal to seen was adopted already.
        if ((s & 1) != 0 || s == seen[k].load(std::memory_order_relaxed))
            continue;

        Clip clip;
        // Checking the sequence again makes sure the copy belongs to write s itself; a newer write
        // gets picked up next block.
        if (! in.read(clip) || in.sequence.load() != s)
            continue;   // a restore is writing: try again next block

        clips[k] = clip;
        recordState[k] = 0;
        publishClip(static_cast<int>(k));
        // Recording s marks this write as adopted, so it is not applied twice; save compares
        // against it to tell whether incoming is still pending.
        seen[k].store(s);
    }
}

void Gestures::applyCommands() noexcept
{
    for (size_t k = 0; k < static_cast<size_t>(laneCount); ++k)
    {
        // The exchange takes every bit set so far and clears the word in one step, so bits ORed in
        // after it wait for the next block.
        const unsigned word = commands[k].exchange(0u);
        if (word == 0u)
            continue;

        const int lane = static_cast<int>(k);
        auto& clip = clips[k];

        // Clear ends any recording and empties the clip, and the continue ignores every other bit
        // in the same word.
        if ((word & Clear) != 0u)
        {
            recordState[k] = 0;
            clip = Clip {};
            publishClip(lane);
            continue;
        }

        // Arming fills the buffer with the lane's last output and sets the origin to the current
        // clock. The length is fixed now from recordBeats, so a later change of bars does not
        // affect this take.
        if ((word & Record) != 0u)
        {
            recordState[k] = 1;
            recordOrigin[k] = clock;
            recordPos[k] = 0.0;
            recordings[k].beats = recordBeats;
            recordings[k].points.fill(values[k]);
        }

        // If Record and EndRecord arrive together, the elapsed time is 0 and finish makes a flat
        // 0.25-beat clip.
        if ((word & EndRecord) != 0u && recordState[k] != 0)
            finish(lane, clock - recordOrigin[k]);

        if ((word & ToggleActive) != 0u)
        {
            clip.active = ! clip.active;
            publishClip(lane);
        }

        if ((word & Play) != 0u)
        {
            clip.active = true;
            publishClip(lane);
        }

        if ((word & Pause) != 0u)
        {
            clip.active = false;
            publishClip(lane);
        }

        // TakeOver pauses replay, but only on a lane that is not recording.
        if ((word & TakeOver) != 0u && recordState[k] == 0)
        {
            clip.active = false;
            publishClip(lane);
        }
    }
}

std::array<float, 3> Gestures::tick(float colour, float grainPosition, float macro) noexcept
{
    const float in[3] { colour, grainPosition, macro };
    std::array<float, 3> out {};

    for (size_t k = 0; k < 3; ++k)
    {
        // Nothing non-finite or outside 0..1 is ever recorded.
        const float v = std::isfinite(in[k]) ? std::clamp(in[k], 0.0f, 1.0f) : 0.0f;
        float output = v;

        if (recordState[k] != 0)
        {
            const double elapsed = clock - recordOrigin[k];
            // elapsed is behind the last recorded position by more than two samples' worth, or it
            // is below the origin: either one means the clock moved back, and the take is dropped.
            if (elapsed < -0.01 || recordPos[k] > elapsed + 2.0 * beatsPerSample)
            {
                recordState[k] = 0;   // the clock went back
            }
            else
            {
                auto& rec = recordings[k];
                // On the first tick after arming, the whole buffer is filled again with the live
                // value of that moment.
                if (recordState[k] == 1)
                {
                    rec.points.fill(v);
                    recordState[k] = 2;
                }

                const double b = rec.beats;
                // Every index from the last position up to the current one, inclusive, gets the
                // value, so a step between ticks leaves no gap. For example, with b = 16,
                // positions 4.0 and 4.01 both map to trunc(63.75) = trunc(63.9375) = 63.
                const int i0 = static_cast<int>(std::min(std::trunc(recordPos[k] / b * 255.0), 255.0));
                const int i1 = static_cast<int>(std::min(std::trunc(elapsed / b * 255.0), 255.0));
                const int last = std::max(i1, 0);
                for (int i = std::max(i0, 0); i <= last; ++i)
                    rec.points[static_cast<size_t>(i)] = v;

                recordPos[k] = elapsed;
                progress[k] = static_cast<float>(elapsed / b);

                // The 1e-9 allows for rounding in the summed clock, so a take of exactly b beats
                // still ends on time.
                if (elapsed + 1e-9 >= b)
                    finish(static_cast<int>(k), b);
            }
        }
        else
        {
            const auto& clip = clips[k];
            if (clip.has && clip.active && playEnabled)
            {
                // A restored origin may be any finite number; one far from the clock gives a
                // distance beyond the double range, read as the clip's start.
                double phase = (clock - clip.origin) / clip.beats;
                if (! std::isfinite(phase))
                    phase = 0.0;
                phase -= std::floor(phase);
                progress[k] = static_cast<float>(phase);

                // For example, origin 0, clock 20 and 16 beats give phase 1.25, then 0.25, so p =
                // 64 and the output lies between points 64 and 65. At index 255, j wraps to 0, so
                // the loop blends back into its start. The & 255 also maps a p that rounds up to
                // 256.
                const double p = phase * 256.0;
                const double whole = std::floor(p);
                const auto i = static_cast<size_t>(static_cast<int>(whole) & 255);
                const auto j = (i + 1) & 255;
                const float a = clip.points[i];
                output = a + (clip.points[j] - a) * static_cast<float>(p - whole);
            }
        }

        // values holds the last output; Record arms from it and publish reports it.
        values[k] = std::clamp(output, 0.0f, 1.0f);
        out[k] = values[k];
    }

    // The clock moves once per sample, after all three lanes have used the same value.
    clock += beatsPerSample;
    return out;
}

bool Gestures::idle() const noexcept
{
    for (size_t k = 0; k < 3; ++k)
        if (recordState[k] != 0 || (clips[k].has && clips[k].active && playEnabled))
            return false;
    return true;
}

std::array<float, 3> Gestures::tickIdle(float colour, float grainPosition, float macro, int frames) noexcept
{
    const float in[3] { colour, grainPosition, macro };
    std::array<float, 3> out {};
    if (frames <= 0)
        return out;

    for (size_t k = 0; k < 3; ++k)
    {
        const float v = std::isfinite(in[k]) ? std::clamp(in[k], 0.0f, 1.0f) : 0.0f;
        values[k] = std::clamp(v, 0.0f, 1.0f);
        out[k] = values[k];
    }
    // Frame by frame, so that the clock rounds exactly as it does in tick.
    for (int i = 0; i < frames; ++i)
        clock += beatsPerSample;
    // The output and values match what tick gives when no lane records or plays.
    return out;
}

void Gestures::publish() noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& clip = clips[k];
        const bool recording = recordState[k] != 0;
        statuses[k].has.store(clip.has);
        statuses[k].recording.store(recording);
        // While a lane records it never counts as playing, even if its clip is active.
        statuses[k].playing.store(! recording && clip.has && clip.active && playEnabled);
        statuses[k].progress.store(progress[k]);
        statuses[k].value.store(values[k]);
    }
}

GestureStatus Gestures::status(int lane) const noexcept
{
    GestureStatus s;
    if (lane < 0 || lane > 2)
        return s;

    const auto& l = statuses[static_cast<size_t>(lane)];
    s.hasClip = l.has.load();
    s.playing = l.playing.load();
    s.recording = l.recording.load();
    s.progress = l.progress.load();
    s.value = l.value.load();
    return s;
}

void Gestures::finish(int lane, double recorded) noexcept
{
    if (lane < 0 || lane >= laneCount)
        return;
    const auto k = static_cast<size_t>(lane);
    if (recordState[k] == 0)
        return;

    const auto& rec = recordings[k];
    const double b = rec.beats;
    // r is the recorded fraction of the buffer, clamped to 0..1.
    const double r = std::clamp(recorded, 0.0, b) / b;

    // The recorded part of the buffer, stretched over the 256 points.
    Clip clip;
    // For example, 4 beats recorded into a 16-beat buffer gives r = 0.25 and a 4-beat clip, and
    // point i reads buffer position i * 0.25, so point 255 reads 63.75. Very short takes still
    // last at least 0.25 beats.
    clip.beats = std::min(b, std::max(0.25, recorded));
    // The clip keeps the take's origin, so its replay phase lines up with where the recording
    // started.
    clip.origin = recordOrigin[k];
    for (int i = 0; i < pointCount; ++i)
    {
        const double t = i * (r * 255.0) / 255.0;
        const int q = static_cast<int>(t);
        const float a = rec.points[static_cast<size_t>(q)];
        // When q reaches 255 (only with r = 1 at the last point), t - q is 0 and the index stays
        // inside the buffer.
        const float next = rec.points[static_cast<size_t>(std::min(q, 254) + 1)];
        clip.points[static_cast<size_t>(i)] = a + static_cast<float>(t - q) * (next - a);
    }
    clip.has = true;
    clip.active = true;

    clips[k] = clip;
    recordState[k] = 0;
    publishClip(lane);
}

namespace
{
const juce::Identifier gesturesType { "GESTURES" };
const juce::Identifier clipType { "CLIP" };
const juce::Identifier laneId { "lane" };
const juce::Identifier beatsId { "beats" };
const juce::Identifier originId { "origin" };
const juce::Identifier activeId { "active" };
const juce::Identifier dataId { "data" };

// 256 floats of 4 bytes each: 1024 bytes.
constexpr size_t dataBytes = Gestures::pointCount * sizeof(float);

juce::String encodePoints(const std::array<float, Gestures::pointCount>& points)
{
    juce::MemoryBlock block(dataBytes);
    auto* bytes = static_cast<char*>(block.getData());
    for (size_t i = 0; i < points.size(); ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &points[i], sizeof bits);
        bits = juce::ByteOrder::swapIfBigEndian(bits);
        std::memcpy(bytes + i * sizeof bits, &bits, sizeof bits);
    }
    return block.toBase64Encoding();
}

// The clip text as the writer produces it (exactly 1024 bytes), with every point finite in 0..1.
bool decodePoints(const juce::String& text, std::array<float, Gestures::pointCount>& points)
{
    juce::MemoryBlock block;
    if (! decodeJuceBase64(text, dataBytes, block) || block.getSize() != dataBytes)
        return false;

    const auto* bytes = static_cast<const char*>(block.getData());
    for (size_t i = 0; i < points.size(); ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, bytes + i * sizeof bits, sizeof bits);
        bits = juce::ByteOrder::swapIfBigEndian(bits);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        // If this rejects a point, the points written so far stay changed. The caller then skips
        // the whole clip.
        if (! (std::isfinite(value) && value >= 0.0f && value <= 1.0f))
            return false;
        points[i] = value == 0.0f ? 0.0f : value;   // -0 counts as 0
    }
    return true;
}

// Reads a clip the audio thread may be writing. The audio thread never waits, so the saver does:
// after four failed attempts it yields, 64 times, then sleeps 1 ms at a time for up to a second,
// rather than leave a lane out of the project because the audio thread was preempted mid-write.
bool readPatiently(const Gestures::AtomicClip& source, Gestures::Clip& clip)
{
    for (int round = 0; round < 64; ++round)
    {
        if (source.read(clip))
            return true;
        juce::Thread::yield();
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < 1000.0)
    {
        if (source.read(clip))
            return true;
        juce::Thread::sleep(1);
    }
    // One last attempt after the second has passed; false then leaves the lane out of the project.
    return source.read(clip);
}
} // namespace

juce::ValueTree Gestures::save() const
{
    // The mutex keeps save and restore apart; the audio thread never takes it.
    std::lock_guard<std::mutex> lock(mutex);
    juce::ValueTree tree(gesturesType);

    for (size_t k = 0; k < static_cast<size_t>(laneCount); ++k)
    {
        // A restored clip the audio thread has not adopted yet (audio stopped, for example) is
        // what the project holds.
        const int pending = incoming[k].sequence.load();
        // incoming is the source when restore has written it and the audio thread has not taken
        // that write yet; in every other case published is.
        const auto& source = pending != 0 && pending != seen[k].load() ? incoming[k] : published[k];

        Clip clip;
        // Lanes with no clip, or whose copy could not be read, are left out of the tree.
        if (! readPatiently(source, clip) || ! clip.has)
            continue;

        juce::ValueTree child(clipType);
        child.setProperty(laneId, static_cast<int>(k), nullptr);
        child.setProperty(beatsId, clip.beats, nullptr);
        child.setProperty(originId, clip.origin, nullptr);
        child.setProperty(activeId, clip.active, nullptr);
        child.setProperty(dataId, encodePoints(clip.points), nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

void Gestures::restore(const juce::ValueTree& tree)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Each candidate starts with has false, so any lane the tree does not name is written as an
    // empty clip, and adopting it clears that lane. If two children name the same lane, the later
    // one wins.
    std::array<Clip, laneCount> candidates {};

    for (const auto& child : tree)
    {
        // Numbers from a file go through the plain-number rule: JUCE's own conversion overflows on
        // huge exponents ("1e999") and huge integers; such a clip is refused.
        const auto* laneValue = child.getPropertyPointer(laneId);
        const int lane = laneValue == nullptr ? -1
                         : laneValue->isString() ? plainIntValue(laneValue->toString())
                                                 : static_cast<int>(*laneValue);
        if (lane < 0 || lane >= laneCount)
            continue;

        Clip clip;
        if (! decodePoints(child.getProperty(dataId).toString(), clip.points))
            continue;

        const auto* beatsValue = child.getPropertyPointer(beatsId);
        const auto* originValue = child.getPropertyPointer(originId);
        // A missing beats value means 16 and a missing origin means 0. beats must be finite and
        // within 0.25..32, and origin must be finite.
        const double beats = beatsValue == nullptr ? 16.0 : plainNumber(*beatsValue);
        const double origin = originValue == nullptr ? 0.0 : plainNumber(*originValue);
        if (! (std::isfinite(beats) && beats >= 0.25 && beats <= 32.0) || ! std::isfinite(origin))
            continue;

        const auto* activeValue = child.getPropertyPointer(activeId);
        clip.beats = beats;
        clip.origin = origin;
        clip.has = true;
        // A clip with no active property is treated as active.
        clip.active = activeValue == nullptr || plainBoolean(*activeValue);
        candidates[static_cast<size_t>(lane)] = clip;
    }

    for (size_t k = 0; k < static_cast<size_t>(laneCount); ++k)
    {
        incoming[k].write(candidates[k]);
        // Any command bits still queued for the lane are dropped along with the clip being
        // replaced.
        commands[k].store(0u);
    }
}

} // namespace prism
