#pragma once

#include "engine/ColorWave.h"

#include <cstdint>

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
    alignas(32) float y1[size] {};
    alignas(32) float y2[size] {};
    alignas(32) float a1Gap[size] {};
    alignas(32) float a2Gap[size] {};
    alignas(32) float gainGap[size] {};
    alignas(32) float a1Target[size] {};
    alignas(32) float a2Target[size] {};
    alignas(32) float gainTarget[size] {};
    alignas(32) float s1[size] {};
    alignas(32) float s2[size] {};
    alignas(32) float envelope[size] {};
    alignas(32) float b0Gap[size] {};
    alignas(32) float c1Gap[size] {};
    alignas(32) float c2Gap[size] {};
    alignas(32) float b0Target[size] {};
    alignas(32) float c1Target[size] {};
    alignas(32) float c2Target[size] {};
    alignas(32) float sine[size] {};
    alignas(32) float cosine[size] {};
    alignas(32) float stepSinGap[size] {};
    alignas(32) float stepCosGap[size] {};
    alignas(32) float stepSinTarget[size] {};
    alignas(32) float stepCosTarget[size] {};
    alignas(32) float levelGap[size] {};
    alignas(32) float levelTarget[size] {};
    alignas(32) float phase[size] {};
    alignas(32) float incrementGap[size] {};
    alignas(32) float incrementTarget[size] {};
    alignas(32) int mipLevel[size] {};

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

    // The scan between two frames of a colour table, mixed once: while the table reader's frames
    // and weight hold still for scanHoldFrames frames, the oscillators read this single frame
    // (its rows a + w (b - a)) instead of both frames. Only the levels the slots use are mixed
    // (bit L of scanLevels); the mixed rows round differently from mixing two reads, by a few
    // units in the last place. Built on the audio thread into this storage: nothing allocates.
    static constexpr int scanHoldFrames = 128;
    bool scanMixAllowed = true;                     // false: always read both frames
    zindoWave::Wave scanMix {};
    const zindoWave::Wave* scanFirst = nullptr;     // the frames and weight scanMix is (being) made for
    const zindoWave::Wave* scanSecond = nullptr;
    float scanFraction = 0.0f;
    int scanHeld = 0;                               // frames the reader has held still
    std::uint32_t scanLevels = 0;                   // rows of scanMix that are mixed
    bool scanLevelsChecked = false;                 // scanLevels covers every slot's level

    // The sounding slots gathered side by side (the AVX2 loop's steady state). While every busy
    // chunk is settled and each of its slots either has a level target or is known to be quiet,
    // a frame changes nothing but the sounding slots' own state. The loop then keeps those slots
    // packed in slot order, eight to a register, so that slots spread over many chunks cost one
    // register each eight, not one per chunk. Their state (resonator, follower, envelope, rotor,
    // table phase) lives here while packed; get() reads it from here, and anything that writes
    // the bank (set, clearSlot, clear, targetsChanged) first puts it back into the slot arrays.
    // Targets and glide gaps stay in the slot arrays, where retuning writes them in place: a
    // settled slot's gaps are 0, and the table increment's gap, which glides on while packed, is
    // written to them as it moves. Slots without a level target that still ring are packed too,
    // and watched.
    // The sums keep the slot loop's order: each register's values go to the lanes of their own
    // chunk, chunk by chunk (see `rounds`), so the output is the same, bit for bit.
    struct Packed
    {
        alignas(32) float y1[size] {};
        alignas(32) float y2[size] {};
        alignas(32) float s1[size] {};
        alignas(32) float s2[size] {};
        alignas(32) float envelope[size] {};
        alignas(32) float sine[size] {};
        alignas(32) float cosine[size] {};
        alignas(32) float phase[size] {};
        alignas(32) float incrementGap[size] {};
        alignas(32) float a1[size] {};
        alignas(32) float a2[size] {};
        alignas(32) float gain[size] {};
        alignas(32) float b0[size] {};
        alignas(32) float c1[size] {};
        alignas(32) float negC2[size] {};        // -c2
        alignas(32) float stepSin[size] {};
        alignas(32) float stepCos[size] {};
        alignas(32) float level[size] {};
        alignas(32) float incrementTarget[size] {};
        alignas(32) int rowStart[size] {};       // band-limited level (held to 0..8) x row length
        std::int16_t slot[size] {};              // the slot at each packed place
        // One chunk's share of one register: lane j of the chunk takes place perm[j] of register
        // `group` (lanes outside `lanes` take nothing).
        struct Round
        {
            alignas(32) std::int32_t perm[chunk] {};
            alignas(32) std::int32_t mask[chunk] {};   // all bits set in the lanes that take a value
            std::uint8_t group = 0, lanes = 0;
            bool whole = false;                        // every lane, each from its own place
        };
        Round rounds[2 * chunkCount] {};
        // Places (bit p of register g) of slots without a level target that still ring: the
        // slot loop would skip each one once it falls silent, so the bank unpacks then.
        std::uint8_t ringing[chunkCount] {};
        bool anyRinging = false;
        int count = 0;                           // packed slots
        int roundCount = 0;
    };
    Packed packed {};
    bool packedActive = false;                   // the sounding slots' state is in `packed`
    std::int16_t packedPlace[size] {};           // while packed: each slot's place, or -1

    // Puts the packed slots' state back into the slot arrays (nothing when not packed).
    void unpack() noexcept;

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

// The slot loop's instruction sets: the portable loop (the only one on other processors, and
// on x86 in the build that checks it), SSE2 (x86-64's baseline) and AVX2 (when the processor has
// it). All give the same output, bit for bit.
enum class SlotPath
{
    plain,
    sse2,
    avx2
};

// Whether this build, on this processor, can run a path; and the fastest one it can.
bool slotPathAvailable(SlotPath path) noexcept;
SlotPath bestSlotPath() noexcept;

// The constants of one frame of a bank's slot loop.
struct SlotFrame
{
    SlotPath path = SlotPath::plain;          // an unavailable path runs the build's own loop
    float keep = 1.0f, rotorKeep = 1.0f;      // glide gap kept per sample: coefficients, rotor and increment
    float attack = 0.0f, release = 0.0f;      // slot envelope
    bool renorm = false;                      // rotors are renormalised on this frame
    bool tableInUse = false;                  // the oscillators read a colour table
    bool hadTable = false;                    // ... and did on the previous frame
    float fade = 1.0f;                        // previous -> current table crossfade
};

// One frame of a bank: every sounding slot steps, silent ones are skipped (see ResonatorBank).
// Returns the sums of the resonator outputs and of the oscillators (times envelope and level).
void processResonators(ResonatorBank& bank, float excitation, const SlotFrame& frame, const ColorWaveFrame& current,
                       const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept;

} // namespace prism
