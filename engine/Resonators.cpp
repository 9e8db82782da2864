// The resonator banks' slot loop: per frame, each sounding slot's glides, two-pole resonator,
// band-pass follower and envelope, rotor and colour-table oscillator.
#include "engine/Resonators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// VEXLA_ENGINE_PLAIN builds the portable slot loop on x86 as well, to check it against the SSE2 one.
#include "engine/VectorIsa.h"

#if ! defined(VEXLA_ENGINE_PLAIN) && VEXLA_HAS_SSE2
 #define VEXLA_ENGINE_SSE2 1
#else
 #define VEXLA_ENGINE_SSE2 0
#endif

// The AVX2 slot loop beside it, picked at run time (GCC and Clang on x86).
#if VEXLA_ENGINE_SSE2 && VEXLA_HAS_AVX2_LOOPS
 #define VEXLA_ENGINE_AVX2 1
#else
 #define VEXLA_ENGINE_AVX2 0
#endif

namespace prism
{

// ---- ResonatorBank -----------------------------------------------------------------------------

Resonator ResonatorBank::get(int i) const noexcept
{
    Resonator r;
    r.y1 = y1[i]; r.y2 = y2[i];
    r.a1 = a1Target[i] + a1Gap[i]; r.a2 = a2Target[i] + a2Gap[i]; r.gain = gainTarget[i] + gainGap[i];
    r.a1Target = a1Target[i]; r.a2Target = a2Target[i]; r.gainTarget = gainTarget[i];
    r.s1 = s1[i]; r.s2 = s2[i];
    r.envelope = envelope[i];
    r.b0 = b0Target[i] + b0Gap[i]; r.c1 = c1Target[i] + c1Gap[i]; r.c2 = c2Target[i] + c2Gap[i];
    r.b0Target = b0Target[i]; r.c1Target = c1Target[i]; r.c2Target = c2Target[i];
    r.sine = sine[i]; r.cosine = cosine[i];
    r.stepSin = stepSinTarget[i] + stepSinGap[i]; r.stepCos = stepCosTarget[i] + stepCosGap[i];
    r.stepSinTarget = stepSinTarget[i]; r.stepCosTarget = stepCosTarget[i];
    r.level = levelTarget[i] + levelGap[i]; r.levelTarget = levelTarget[i];
    r.phase = phase[i]; r.increment = incrementTarget[i] + incrementGap[i]; r.incrementTarget = incrementTarget[i];
    r.mipLevel = mipLevel[i];
    if (packedActive && packedPlace[i] >= 0)
    {
        const int k = packedPlace[i];
        r.y1 = packed.y1[k]; r.y2 = packed.y2[k];
        r.s1 = packed.s1[k]; r.s2 = packed.s2[k];
        r.envelope = packed.envelope[k];
        r.sine = packed.sine[k]; r.cosine = packed.cosine[k];
        r.phase = packed.phase[k];
    }
    return r;
}

// The increment's gap is not among the packed state put back: the packed loop writes each change
// of it to the slot arrays at once, since retuning moves it there in place.
void ResonatorBank::unpack() noexcept
{
    if (! packedActive)
        return;
    for (int k = 0; k < packed.count; ++k)
    {
        const int i = packed.slot[k];
        y1[i] = packed.y1[k]; y2[i] = packed.y2[k];
        s1[i] = packed.s1[k]; s2[i] = packed.s2[k];
        envelope[i] = packed.envelope[k];
        sine[i] = packed.sine[k]; cosine[i] = packed.cosine[k];
        phase[i] = packed.phase[k];
    }
    packedActive = false;
}

void ResonatorBank::set(int i, const Resonator& r) noexcept
{
    unpack();
    y1[i] = r.y1; y2[i] = r.y2;
    a1Gap[i] = r.a1 - r.a1Target; a2Gap[i] = r.a2 - r.a2Target; gainGap[i] = r.gain - r.gainTarget;
    a1Target[i] = r.a1Target; a2Target[i] = r.a2Target; gainTarget[i] = r.gainTarget;
    s1[i] = r.s1; s2[i] = r.s2;
    envelope[i] = r.envelope;
    b0Gap[i] = r.b0 - r.b0Target; c1Gap[i] = r.c1 - r.c1Target; c2Gap[i] = r.c2 - r.c2Target;
    b0Target[i] = r.b0Target; c1Target[i] = r.c1Target; c2Target[i] = r.c2Target;
    sine[i] = r.sine; cosine[i] = r.cosine;
    stepSinGap[i] = r.stepSin - r.stepSinTarget; stepCosGap[i] = r.stepCos - r.stepCosTarget;
    stepSinTarget[i] = r.stepSinTarget; stepCosTarget[i] = r.stepCosTarget;
    levelGap[i] = r.level - r.levelTarget; levelTarget[i] = r.levelTarget;
    phase[i] = r.phase; incrementGap[i] = r.increment - r.incrementTarget; incrementTarget[i] = r.incrementTarget;
    mipLevel[i] = r.mipLevel;
    const int c = i / chunk;
    const auto bit = static_cast<std::uint8_t>(1u << (i % chunk));
    settled[c] = 0;
    busy |= 1u << c;
    liveLanes[c] = static_cast<std::uint8_t>(r.levelTarget != 0.0f ? (liveLanes[c] | bit) : (liveLanes[c] & ~bit));
    quietLanes[c] = static_cast<std::uint8_t>(quietLanes[c] & ~bit);
    scanLevelsChecked = false;
}

void ResonatorBank::clearSlot(int i) noexcept
{
    // The cleared slot is at its glides' fixed point and silent with a level of 0, so the
    // chunk's marks stay valid and the slot is known to be quiet.
    const int c = i / chunk;
    const std::uint8_t keepSettled = settled[c];
    const std::uint32_t keepBusy = busy;
    const bool keepLevelsChecked = scanLevelsChecked;   // a quiet slot reads no table
    set(i, Resonator {});
    settled[c] = keepSettled;
    busy = keepBusy;
    scanLevelsChecked = keepLevelsChecked;
    quietLanes[c] = static_cast<std::uint8_t>(quietLanes[c] | (1u << (i % chunk)));
}

void ResonatorBank::clear() noexcept
{
    unpack();
    for (int i = 0; i < size; ++i)
        set(i, Resonator {});
    targetsChanged();
    std::fill(std::begin(settled), std::end(settled), std::uint8_t { 1 });
    scanFirst = nullptr;
    scanSecond = nullptr;
    scanHeld = 0;
    scanLevels = 0;
    scanLevelsChecked = false;
}

void ResonatorBank::targetsChanged() noexcept
{
    unpack();
    for (int c = 0; c < chunkCount; ++c)
    {
        unsigned live = 0;
        for (int j = 0; j < chunk; ++j)
            live |= static_cast<unsigned>(levelTarget[c * chunk + j] != 0.0f) << j;
        liveLanes[c] = static_cast<std::uint8_t>(live);
        quietLanes[c] = 0;
        settled[c] = 0;
    }
    busy = allChunks;
    scanLevelsChecked = false;
}

// ---- Slot loop ---------------------------------------------------------------------------------

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr int chunk = ResonatorBank::chunk;
// chunkCount and stepSlot serve the portable slot loop, which a vector build leaves out.
[[maybe_unused]] constexpr int chunkCount = ResonatorBank::chunkCount;

// Index of the lowest set bit of a non-zero word.
inline int lowestBit(std::uint32_t x) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(x);
#else
    int i = 0;
    while ((x & 1u) == 0)
    {
        x >>= 1;
        ++i;
    }
    return i;
#endif
}

struct SlotCoefficients
{
    float keep, rotorKeep, attack, release;   // glide gap kept per sample (coefficients, rotor); envelope
};

// One glide step of a value kept as target and gap: the gap shrinks by the kept share and the
// value in use is target + gap.
inline float glideStep(float& gap, float target, float keep) noexcept
{
    const float g = gap * keep;
    gap = g;
    return target + g;
}

// Lands the glides of a chunk that have arrived: a gap becomes exactly 0 once target + gap is
// the target (the value in use does not move) or the gap is below 1e-9 (for targets of 0).
// True when every gap of the chunk is 0: the chunk is settled and its values are its targets.
inline bool landGlides(ResonatorBank& b, int base) noexcept
{
    bool settled = true;
    auto land = [&settled](float& gap, float target) noexcept
    {
        if (target + gap == target || std::fabs(gap) < 1e-9f)
            gap = 0.0f;
        settled = settled && gap == 0.0f;
    };
    for (int i = base; i < base + chunk; ++i)
    {
        land(b.levelGap[i], b.levelTarget[i]);
        land(b.a1Gap[i], b.a1Target[i]);
        land(b.a2Gap[i], b.a2Target[i]);
        land(b.gainGap[i], b.gainTarget[i]);
        land(b.b0Gap[i], b.b0Target[i]);
        land(b.c1Gap[i], b.c1Target[i]);
        land(b.c2Gap[i], b.c2Target[i]);
        land(b.stepSinGap[i], b.stepSinTarget[i]);
        land(b.stepCosGap[i], b.stepCosTarget[i]);
    }
    return settled;
}

// One slot, one frame: glides, two-pole resonator, band-pass follower and its envelope, rotor.
// Returns the resonator output; the rotor's new sine is left in the bank. The chunk loop below
// does the same arithmetic in the same order for eight slots at once.
[[maybe_unused]] inline float stepSlot(ResonatorBank& b, int i, float e, bool renorm, const SlotCoefficients& k) noexcept
{
    const float g = k.keep;
    glideStep(b.levelGap[i], b.levelTarget[i], g);
    const float a1 = glideStep(b.a1Gap[i], b.a1Target[i], g);
    const float a2 = glideStep(b.a2Gap[i], b.a2Target[i], g);
    const float gain = glideStep(b.gainGap[i], b.gainTarget[i], g);
    const float b0 = glideStep(b.b0Gap[i], b.b0Target[i], g);
    const float c1 = glideStep(b.c1Gap[i], b.c1Target[i], g);
    const float c2 = glideStep(b.c2Gap[i], b.c2Target[i], g);

    float y = a1 * b.y1[i] + a2 * b.y2[i] + gain * e;
    y = (y - y == 0.0f) ? y : 0.0f;                 // non-finite -> 0
    y = std::min(std::max(y, -8.0f), 8.0f);
    b.y2[i] = b.y1[i];
    b.y1[i] = y;

    const float be = b0 * e;
    const float u = be + b.s1[i];
    const float v = std::min(std::max(u, -4.0f), 4.0f);
    b.s1[i] = b.s2[i] - c1 * v;
    b.s2[i] = -c2 * v - be;
    const float a = std::min(std::fabs(u), 4.0f);
    const float ke = a > b.envelope[i] ? k.attack : k.release;
    b.envelope[i] = ke * b.envelope[i] + (1.0f - ke) * a;

    const float r = k.rotorKeep;
    const float ss = glideStep(b.stepSinGap[i], b.stepSinTarget[i], r);
    const float sc = glideStep(b.stepCosGap[i], b.stepCosTarget[i], r);
    float s = b.sine[i] * sc + b.cosine[i] * ss;
    float c = b.cosine[i] * sc - b.sine[i] * ss;
    if (renorm)
    {
        const float n = std::sqrt(std::max(s * s + c * c, 1e-12f));
        s /= n;
        c /= n;
    }
    b.sine[i] = s;
    b.cosine[i] = c;
    return y;
}

// Eight slots that all sound, as a straight loop over the arrays (it vectorises). Glide is false
// for a chunk whose glides have reached their fixed point: each glide step would leave every
// value as it is, so leaving them out changes nothing. The resonator outputs go to acc lanes;
// without a table the oscillator products go to osc lanes as well.
template <bool Renorm, bool Glide, bool Oscillate>
inline void stepChunk(ResonatorBank& b, int base, float e, const SlotCoefficients& k,
                      float* __restrict accY, float* __restrict accO) noexcept
{
    const float g = k.keep;
    const float rg = k.rotorKeep;
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC ivdep
#endif
    for (int j = 0; j < chunk; ++j)
    {
        const int i = base + j;
        // A settled chunk's gaps are all 0: its values are its targets.
        float level = b.levelTarget[i], a1 = b.a1Target[i], a2 = b.a2Target[i], gain = b.gainTarget[i];
        float b0 = b.b0Target[i], c1 = b.c1Target[i], c2 = b.c2Target[i];
        float ss = b.stepSinTarget[i], sc = b.stepCosTarget[i];
        if (Glide)
        {
            level = glideStep(b.levelGap[i], level, g);
            a1 = glideStep(b.a1Gap[i], a1, g);
            a2 = glideStep(b.a2Gap[i], a2, g);
            gain = glideStep(b.gainGap[i], gain, g);
            b0 = glideStep(b.b0Gap[i], b0, g);
            c1 = glideStep(b.c1Gap[i], c1, g);
            c2 = glideStep(b.c2Gap[i], c2, g);
        }

        const float y1 = b.y1[i];
        float y = a1 * y1 + a2 * b.y2[i] + gain * e;
        y = (y - y == 0.0f) ? y : 0.0f;
        y = std::min(std::max(y, -8.0f), 8.0f);
        b.y2[i] = y1;
        b.y1[i] = y;
        accY[j] += y;

        const float be = b0 * e;
        const float u = be + b.s1[i];
        const float v = std::min(std::max(u, -4.0f), 4.0f);
        b.s1[i] = b.s2[i] - c1 * v;
        b.s2[i] = -c2 * v - be;
        const float a = std::min(std::fabs(u), 4.0f);
        const float env0 = b.envelope[i];
        const float ke = a > env0 ? k.attack : k.release;
        const float env = ke * env0 + (1.0f - ke) * a;
        b.envelope[i] = env;

        if (Glide)
        {
            ss = glideStep(b.stepSinGap[i], ss, rg);
            sc = glideStep(b.stepCosGap[i], sc, rg);
        }
        const float sn = b.sine[i];
        const float cs = b.cosine[i];
        float s = sn * sc + cs * ss;
        float c = cs * sc - sn * ss;
        if (Renorm)
        {
            const float n = std::sqrt(std::max(s * s + c * c, 1e-12f));
            s /= n;
            c /= n;
        }
        b.sine[i] = s;
        b.cosine[i] = c;
        if (Oscillate)
            accO[j] += s * env * level;
    }
}

#if VEXLA_ENGINE_SSE2
// The chunk step on SSE registers, four slots per register, two registers per chunk: the same
// operations in the same order as stepSlot, so every slot gets bit-identical results (SSE's min
// and max with the constant first are std::max / std::min with the constant second, NaN cases
// included). Masked: only the lanes set in `lanes` change or add to the sums, so slots the skip
// rule leaves out stay exactly as they are; a chunk of silent and sounding slots runs as one.
inline __m128 select4(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Lane masks for the four slots of a register: lane j is set when bit j of `bits` is.
inline __m128 laneMask(unsigned bits) noexcept
{
    const __m128i lanes = _mm_set_epi32(8, 4, 2, 1);
    const __m128i b = _mm_set1_epi32(static_cast<int>(bits));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(b, lanes), lanes));
}

template <bool Glide, bool Renorm, bool Oscillate, bool Masked>
inline void stepQuad(ResonatorBank& b, int i, __m128 e, const SlotCoefficients& k, float* accY, float* accO,
                     __m128 mask) noexcept
{
    // Every field of the bank sits at a fixed offset from the bank, so all of them are reached
    // from one address (the slot's) plus a constant.
    char* const slot = reinterpret_cast<char*>(&b) + sizeof(float) * static_cast<std::size_t>(i);
#define F(field) reinterpret_cast<float*>(slot + offsetof(ResonatorBank, field))
    const __m128 g = _mm_set1_ps(k.keep);
    const __m128 rg = _mm_set1_ps(k.rotorKeep);
    const __m128 one = _mm_set1_ps(1.0f);

    // Stores a new value; masked lanes keep the old one.
    auto put = [mask](float* p, __m128 value, __m128 old) noexcept
    {
        _mm_store_ps(p, Masked ? select4(mask, value, old) : value);
    };
    // glideStep on four lanes: the gap shrinks (stored, masked lanes keep theirs) and the value
    // in use is target + gap. A settled chunk's gaps are all 0: its values are its targets.
    auto glide = [&put](float* gapField, __m128 target, __m128 keep) noexcept
    {
        const __m128 gap0 = _mm_load_ps(gapField);
        const __m128 gap = _mm_mul_ps(gap0, keep);
        put(gapField, gap, gap0);
        return _mm_add_ps(target, gap);
    };

    __m128 level = _mm_load_ps(F(levelTarget)), a1 = _mm_load_ps(F(a1Target)), a2 = _mm_load_ps(F(a2Target));
    __m128 gain = _mm_load_ps(F(gainTarget)), b0 = _mm_load_ps(F(b0Target)), c1 = _mm_load_ps(F(c1Target));
    __m128 c2 = _mm_load_ps(F(c2Target));
    if (Glide)
    {
        level = glide(F(levelGap), level, g);
        a1 = glide(F(a1Gap), a1, g);
        a2 = glide(F(a2Gap), a2, g);
        gain = glide(F(gainGap), gain, g);
        b0 = glide(F(b0Gap), b0, g);
        c1 = glide(F(c1Gap), c1, g);
        c2 = glide(F(c2Gap), c2, g);
    }

    // Two-pole resonator; a non-finite output becomes 0, then the clamp.
    const __m128 y1 = _mm_load_ps(F(y1));
    const __m128 y2 = _mm_load_ps(F(y2));
    __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a1, y1), _mm_mul_ps(a2, y2)), _mm_mul_ps(gain, e));
    y = _mm_and_ps(y, _mm_cmpeq_ps(_mm_sub_ps(y, y), _mm_setzero_ps()));
    y = _mm_min_ps(_mm_set1_ps(8.0f), _mm_max_ps(_mm_set1_ps(-8.0f), y));
    put(F(y2), y1, y2);
    put(F(y1), y, y1);
    const __m128 accy = _mm_load_ps(accY);
    put(accY, _mm_add_ps(accy, y), accy);

    // Band-pass follower and its envelope.
    const __m128 s10 = _mm_load_ps(F(s1));
    const __m128 s20 = _mm_load_ps(F(s2));
    const __m128 be = _mm_mul_ps(b0, e);
    const __m128 u = _mm_add_ps(be, s10);
    const __m128 v = _mm_min_ps(_mm_set1_ps(4.0f), _mm_max_ps(_mm_set1_ps(-4.0f), u));
    put(F(s1), _mm_sub_ps(s20, _mm_mul_ps(c1, v)), s10);
    put(F(s2), _mm_sub_ps(_mm_mul_ps(_mm_xor_ps(c2, _mm_set1_ps(-0.0f)), v), be), s20);
    const __m128 a = _mm_min_ps(_mm_set1_ps(4.0f), _mm_andnot_ps(_mm_set1_ps(-0.0f), u));
    const __m128 env0 = _mm_load_ps(F(envelope));
    const __m128 ke = select4(_mm_cmpgt_ps(a, env0), _mm_set1_ps(k.attack), _mm_set1_ps(k.release));
    const __m128 env = _mm_add_ps(_mm_mul_ps(ke, env0), _mm_mul_ps(_mm_sub_ps(one, ke), a));
    put(F(envelope), env, env0);

    // Rotor.
    __m128 ss = _mm_load_ps(F(stepSinTarget));
    __m128 sc = _mm_load_ps(F(stepCosTarget));
    if (Glide)
    {
        ss = glide(F(stepSinGap), ss, rg);
        sc = glide(F(stepCosGap), sc, rg);
    }
    const __m128 sn = _mm_load_ps(F(sine));
    const __m128 cs = _mm_load_ps(F(cosine));
    __m128 sine = _mm_add_ps(_mm_mul_ps(sn, sc), _mm_mul_ps(cs, ss));
    __m128 cosine = _mm_sub_ps(_mm_mul_ps(cs, sc), _mm_mul_ps(sn, ss));
    if (Renorm)
    {
        const __m128 n = _mm_sqrt_ps(_mm_max_ps(_mm_set1_ps(1e-12f),
                                                _mm_add_ps(_mm_mul_ps(sine, sine), _mm_mul_ps(cosine, cosine))));
        sine = _mm_div_ps(sine, n);
        cosine = _mm_div_ps(cosine, n);
    }
    put(F(sine), sine, sn);
    put(F(cosine), cosine, cs);

    if (Oscillate)
    {
        const __m128 acco = _mm_load_ps(accO);
        put(accO, _mm_add_ps(acco, _mm_mul_ps(_mm_mul_ps(sine, env), level)), acco);
    }
#undef F
}

template <bool Glide, bool Oscillate, bool Masked>
inline void stepChunk(ResonatorBank& b, int base, float e, bool renorm, const SlotCoefficients& k,
                      float* accY, float* accO, unsigned lanes) noexcept
{
    const __m128 ev = _mm_set1_ps(e);
    for (int q = 0; q < 2; ++q)
    {
        const int i = base + 4 * q;
        float* const y = accY + 4 * q;
        float* const o = accO + 4 * q;
        const unsigned bits = Masked ? (lanes >> (4 * q)) & 15u : 15u;
        if (bits == 15u)
        {
            const __m128 all = _mm_setzero_ps();
            if (renorm)
                stepQuad<Glide, true, Oscillate, false>(b, i, ev, k, y, o, all);
            else
                stepQuad<Glide, false, Oscillate, false>(b, i, ev, k, y, o, all);
        }
        else if (bits != 0u)
        {
            const __m128 mask = laneMask(bits);
            if (renorm)
                stepQuad<Glide, true, Oscillate, true>(b, i, ev, k, y, o, mask);
            else
                stepQuad<Glide, false, Oscillate, true>(b, i, ev, k, y, o, mask);
        }
    }
}

// ColorWaveFrame::read for four slots at once (each at its own band-limited level, table index
// and fraction): the reader's arithmetic lane by lane, with the table values fetched one by one.
inline __m128 readQuad(const ColorWaveFrame& reader, const int* level, const int* index, __m128 t,
                       __m128 fallback) noexcept
{
    if (reader.first == nullptr)
        return fallback;

    auto interpolate = [level, index, t](const zindoWave::Wave* wave) noexcept
    {
        const float* r0 = wave->levels[static_cast<size_t>(level[0])].data() + index[0];
        const float* r1 = wave->levels[static_cast<size_t>(level[1])].data() + index[1];
        const float* r2 = wave->levels[static_cast<size_t>(level[2])].data() + index[2];
        const float* r3 = wave->levels[static_cast<size_t>(level[3])].data() + index[3];
        const __m128 lo = _mm_setr_ps(r0[0], r1[0], r2[0], r3[0]);
        const __m128 hi = _mm_setr_ps(r0[1], r1[1], r2[1], r3[1]);
        return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), t));
    };

    const __m128 s = interpolate(reader.first);
    if (reader.second == reader.first || reader.second == nullptr || reader.fraction == 0.0f)
        return s;
    const __m128 s2 = interpolate(reader.second);
    return _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(reader.fraction), _mm_sub_ps(s2, s)));
}

// The colour-table oscillators of four slots (the lanes set in `bits`) on a frame after the
// first with a table: the phase glides and advances, the value is read from the current table
// (crossfaded from the previous one while the fade runs) and, times the slot's envelope and
// level, added to the oscillator sums. The same arithmetic as the per-slot oscillator.
inline void oscillateQuad(ResonatorBank& b, int i, unsigned bits, const ColorWaveFrame& current,
                          const ColorWaveFrame& previous, float fade, float rotorKeep, float* accO) noexcept
{
    const __m128 mask = laneMask(bits);
    const __m128 one = _mm_set1_ps(1.0f);

    // The increment's glide: the gap shrinks, and is 0 once target + gap is the target or the
    // gap is below 1e-9, as the other glides land.
    const __m128 gap0 = _mm_load_ps(b.incrementGap + i);
    const __m128 target = _mm_load_ps(b.incrementTarget + i);
    const __m128 gap = _mm_mul_ps(gap0, _mm_set1_ps(rotorKeep));
    const __m128 increment = _mm_add_ps(target, gap);
    const __m128 arrived = _mm_or_ps(_mm_cmpeq_ps(increment, target),
                                     _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), gap), _mm_set1_ps(1e-9f)));
    const __m128 kept = _mm_andnot_ps(arrived, gap);
    const __m128 phase0 = _mm_load_ps(b.phase + i);
    __m128 phase = _mm_add_ps(phase0, increment);
    phase = select4(_mm_cmpge_ps(phase, one), _mm_sub_ps(phase, one), phase);
    _mm_store_ps(b.incrementGap + i, select4(mask, kept, gap0));
    _mm_store_ps(b.phase + i, select4(mask, phase, phase0));

    // A phase outside 0..1 (only a NaN can be) reads at 0.
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(phase, _mm_setzero_ps()), _mm_cmplt_ps(phase, one));
    const __m128 x = _mm_mul_ps(_mm_and_ps(inside, phase), _mm_set1_ps(1024.0f));
    __m128i whole = _mm_cvttps_epi32(x);
    const __m128i top = _mm_set1_epi32(1023);
    const __m128i above = _mm_cmpgt_epi32(whole, top);
    whole = _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, whole));
    const __m128 t = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));

    alignas(16) int index[4];
    alignas(16) int level[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
    for (int j = 0; j < 4; ++j)
        level[j] = std::clamp(b.mipLevel[i + j], 0, zindoWave::levelCount - 1);

    const __m128 sine = _mm_load_ps(b.sine + i);
    __m128 value = readQuad(current, level, index, t, sine);
    if (fade < 1.0f)
    {
        const __m128 before = readQuad(previous, level, index, t, sine);
        value = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(value, before), _mm_set1_ps(fade)));
    }

    const __m128 acc = _mm_load_ps(accO);
    const __m128 slotLevel = _mm_add_ps(_mm_load_ps(b.levelTarget + i), _mm_load_ps(b.levelGap + i));
    const __m128 sum = _mm_add_ps(acc, _mm_mul_ps(_mm_mul_ps(value, _mm_load_ps(b.envelope + i)), slotLevel));
    _mm_store_ps(accO, select4(mask, sum, acc));
}

// The skip rule for a whole chunk at once: bit j of `sounding` is set when slot j is not silent,
// bit j of `leftover` when it is silent with a level that is not exactly 0 (to be cleared).
inline void chunkSilence(const ResonatorBank& b, int base, unsigned& sounding, unsigned& leftover) noexcept
{
    const __m128 tiny = _mm_set1_ps(1e-5f);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    sounding = 0;
    leftover = 0;
    for (int q = 0; q < 2; ++q)
    {
        const int i = base + 4 * q;
        const __m128 level = _mm_add_ps(_mm_load_ps(b.levelTarget + i), _mm_load_ps(b.levelGap + i));
        const __m128 ring = _mm_add_ps(_mm_andnot_ps(signBit, _mm_load_ps(b.y1 + i)),
                                       _mm_andnot_ps(signBit, _mm_load_ps(b.y2 + i)));
        const __m128 silent = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(_mm_load_ps(b.levelTarget + i), _mm_setzero_ps()),
                                                    _mm_cmplt_ps(level, tiny)),
                                         _mm_cmplt_ps(ring, tiny));
        const auto bits = static_cast<unsigned>(_mm_movemask_ps(silent));
        const auto nonZero = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(level, _mm_setzero_ps())));
        sounding |= (~bits & 15u) << (4 * q);
        leftover |= (bits & nonZero) << (4 * q);
    }
}
#if VEXLA_ENGINE_AVX2
// ---- The chunk step on AVX2 registers ----------------------------------------------------------
// Eight slots per register, one register per chunk: exactly the SSE2 step's operations in the same
// order (no fused multiply-add), so every slot gets bit-identical results. Compiled for AVX2 by
// function attribute only; the rest of the build stays baseline x86-64, and these run only when
// the processor reports AVX2 (chosen once, in prepare).
#define VEXLA_AVX2 VEXLA_AVX2_FUNCTION

VEXLA_AVX2 inline __m256 select8(__m256 mask, __m256 a, __m256 b) noexcept
{
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

// The rotor of eight slots turned by one step (sin, cos of the step in ss, sc), renormalised to
// unit length on renormalising frames.
template <bool Renorm>
VEXLA_AVX2 inline void turnRotor8(__m256 sn, __m256 cs, __m256 ss, __m256 sc, __m256& sine, __m256& cosine) noexcept
{
    sine = _mm256_add_ps(_mm256_mul_ps(sn, sc), _mm256_mul_ps(cs, ss));
    cosine = _mm256_sub_ps(_mm256_mul_ps(cs, sc), _mm256_mul_ps(sn, ss));
    if (Renorm)
    {
        const __m256 n = _mm256_sqrt_ps(_mm256_max_ps(_mm256_set1_ps(1e-12f),
            _mm256_add_ps(_mm256_mul_ps(sine, sine), _mm256_mul_ps(cosine, cosine))));
        sine = _mm256_div_ps(sine, n);
        cosine = _mm256_div_ps(cosine, n);
    }
}

// Where eight phases fall in a 1024-sample table row: the whole index (0..1023) and the fraction
// toward the next sample. A phase outside 0..1 (or NaN) reads from the row's start.
VEXLA_AVX2 inline __m256 tablePlace8(__m256 phase, __m256i& whole) noexcept
{
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(phase, _mm256_setzero_ps(), _CMP_GE_OS),
                                        _mm256_cmp_ps(phase, _mm256_set1_ps(1.0f), _CMP_LT_OS));
    const __m256 x = _mm256_mul_ps(_mm256_and_ps(inside, phase), _mm256_set1_ps(1024.0f));
    whole = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(1023));
    return _mm256_sub_ps(x, _mm256_cvtepi32_ps(whole));
}

// Lane masks for the eight slots of a chunk: lane j is set when bit j of `bits` is.
VEXLA_AVX2 inline __m256 laneMask8(unsigned bits) noexcept
{
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i b = _mm256_set1_epi32(static_cast<int>(bits));
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(b, lanes), lanes));
}

// Stores a new value; with Masked, lanes outside the mask keep the old one.
template <bool Masked>
VEXLA_AVX2 inline void put8(float* p, __m256 value, __m256 old, __m256 mask) noexcept
{
    _mm256_storeu_ps(p, Masked ? select8(mask, value, old) : value);
}

// glideStep on eight lanes: the gap shrinks (stored) and the value in use is target + gap.
template <bool Masked>
VEXLA_AVX2 inline __m256 glide8(float* gapField, __m256 target, __m256 keep, __m256 mask) noexcept
{
    const __m256 gap0 = _mm256_loadu_ps(gapField);
    const __m256 gap = _mm256_mul_ps(gap0, keep);
    put8<Masked>(gapField, gap, gap0, mask);
    return _mm256_add_ps(target, gap);
}

template <bool Glide, bool Renorm, bool Oscillate, bool Masked>
VEXLA_AVX2 void stepOct(ResonatorBank& b, int i, float eScalar, const SlotCoefficients& k, float* accY, float* accO,
                        unsigned lanes) noexcept
{
    char* const slot = reinterpret_cast<char*>(&b) + sizeof(float) * static_cast<std::size_t>(i);
#define F(field) reinterpret_cast<float*>(slot + offsetof(ResonatorBank, field))
    const __m256 mask = Masked ? laneMask8(lanes) : _mm256_setzero_ps();
    const __m256 e = _mm256_set1_ps(eScalar);
    const __m256 g = _mm256_set1_ps(k.keep);
    const __m256 rg = _mm256_set1_ps(k.rotorKeep);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);

    __m256 level = _mm256_loadu_ps(F(levelTarget)), a1 = _mm256_loadu_ps(F(a1Target)), a2 = _mm256_loadu_ps(F(a2Target));
    __m256 gain = _mm256_loadu_ps(F(gainTarget)), b0 = _mm256_loadu_ps(F(b0Target)), c1 = _mm256_loadu_ps(F(c1Target));
    __m256 c2 = _mm256_loadu_ps(F(c2Target));
    if (Glide)
    {
        level = glide8<Masked>(F(levelGap), level, g, mask);
        a1 = glide8<Masked>(F(a1Gap), a1, g, mask);
        a2 = glide8<Masked>(F(a2Gap), a2, g, mask);
        gain = glide8<Masked>(F(gainGap), gain, g, mask);
        b0 = glide8<Masked>(F(b0Gap), b0, g, mask);
        c1 = glide8<Masked>(F(c1Gap), c1, g, mask);
        c2 = glide8<Masked>(F(c2Gap), c2, g, mask);
    }

    // Two-pole resonator; a non-finite output becomes 0, then the clamp (constant first, as in
    // the SSE2 step: max and min return the second operand when one is NaN).
    const __m256 y1 = _mm256_loadu_ps(F(y1));
    const __m256 y2 = _mm256_loadu_ps(F(y2));
    __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a1, y1), _mm256_mul_ps(a2, y2)), _mm256_mul_ps(gain, e));
    y = _mm256_and_ps(y, _mm256_cmp_ps(_mm256_sub_ps(y, y), _mm256_setzero_ps(), _CMP_EQ_OQ));
    y = _mm256_min_ps(_mm256_set1_ps(8.0f), _mm256_max_ps(_mm256_set1_ps(-8.0f), y));
    put8<Masked>(F(y2), y1, y2, mask);
    put8<Masked>(F(y1), y, y1, mask);
    const __m256 accy = _mm256_load_ps(accY);
    put8<Masked>(accY, _mm256_add_ps(accy, y), accy, mask);

    // Band-pass follower and its envelope.
    const __m256 s10 = _mm256_loadu_ps(F(s1));
    const __m256 s20 = _mm256_loadu_ps(F(s2));
    const __m256 be = _mm256_mul_ps(b0, e);
    const __m256 u = _mm256_add_ps(be, s10);
    const __m256 v = _mm256_min_ps(_mm256_set1_ps(4.0f), _mm256_max_ps(_mm256_set1_ps(-4.0f), u));
    put8<Masked>(F(s1), _mm256_sub_ps(s20, _mm256_mul_ps(c1, v)), s10, mask);
    put8<Masked>(F(s2), _mm256_sub_ps(_mm256_mul_ps(_mm256_xor_ps(c2, signBit), v), be), s20, mask);
    const __m256 a = _mm256_min_ps(_mm256_set1_ps(4.0f), _mm256_andnot_ps(signBit, u));
    const __m256 env0 = _mm256_loadu_ps(F(envelope));
    const __m256 ke = select8(_mm256_cmp_ps(a, env0, _CMP_GT_OS), _mm256_set1_ps(k.attack), _mm256_set1_ps(k.release));
    const __m256 env = _mm256_add_ps(_mm256_mul_ps(ke, env0), _mm256_mul_ps(_mm256_sub_ps(one, ke), a));
    put8<Masked>(F(envelope), env, env0, mask);

    // Rotor.
    __m256 ss = _mm256_loadu_ps(F(stepSinTarget));
    __m256 sc = _mm256_loadu_ps(F(stepCosTarget));
    if (Glide)
    {
        ss = glide8<Masked>(F(stepSinGap), ss, rg, mask);
        sc = glide8<Masked>(F(stepCosGap), sc, rg, mask);
    }
    const __m256 sn = _mm256_loadu_ps(F(sine));
    const __m256 cs = _mm256_loadu_ps(F(cosine));
    __m256 sine, cosine;
    turnRotor8<Renorm>(sn, cs, ss, sc, sine, cosine);
    put8<Masked>(F(sine), sine, sn, mask);
    put8<Masked>(F(cosine), cosine, cs, mask);

    if (Oscillate)
    {
        const __m256 acco = _mm256_load_ps(accO);
        put8<Masked>(accO, _mm256_add_ps(acco, _mm256_mul_ps(_mm256_mul_ps(sine, env), level)), acco, mask);
    }
#undef F
}

template <bool Glide, bool Oscillate>
VEXLA_AVX2 void stepOctLanes(ResonatorBank& b, int base, float e, bool renorm, const SlotCoefficients& k,
                             float* accY, float* accO, unsigned lanes) noexcept
{
    constexpr unsigned whole = (1u << chunk) - 1u;
    if (lanes == whole)
    {
        if (renorm)
            stepOct<Glide, true, Oscillate, false>(b, base, e, k, accY, accO, lanes);
        else
            stepOct<Glide, false, Oscillate, false>(b, base, e, k, accY, accO, lanes);
    }
    else if (renorm)
        stepOct<Glide, true, Oscillate, true>(b, base, e, k, accY, accO, lanes);
    else
        stepOct<Glide, false, Oscillate, true>(b, base, e, k, accY, accO, lanes);
}

// The chunk step with its switches taken at run time; slots outside `lanes` stay as they are.
VEXLA_AVX2 void stepChunk8(ResonatorBank& b, int base, float e, bool renorm, bool glide, bool oscillate,
                           const SlotCoefficients& k, float* accY, float* accO, unsigned lanes) noexcept
{
    if (glide)
    {
        if (oscillate)
            stepOctLanes<true, true>(b, base, e, renorm, k, accY, accO, lanes);
        else
            stepOctLanes<true, false>(b, base, e, renorm, k, accY, accO, lanes);
    }
    else if (oscillate)
        stepOctLanes<false, true>(b, base, e, renorm, k, accY, accO, lanes);
    else
        stepOctLanes<false, false>(b, base, e, renorm, k, accY, accO, lanes);
}

// readQuad for eight slots: the reader's arithmetic lane by lane. Each slot's two neighbouring
// table values are loaded together as one 8-byte pair with plain loads (a gather instruction costs
// more than the loads it stands for), then split into the lower and the upper values.
VEXLA_AVX2 inline __m128 loadTwoPairs(const float* a, const float* b) noexcept
{
    const __m128d lo = _mm_load_sd(reinterpret_cast<const double*>(a));
    return _mm_castpd_ps(_mm_loadh_pd(lo, reinterpret_cast<const double*>(b)));
}

VEXLA_AVX2 inline __m256 interpolate8(const zindoWave::Wave* wave, const int* offset, __m256 t) noexcept
{
    const float* row = wave->levels[0].data();
    // Pairs of slots 0 1 and 4 5 in `first`, 2 3 and 6 7 in `last`: taking the lower (upper) value
    // of each pair from both, lane by lane, gives the slots in order.
    const __m256 first = _mm256_insertf128_ps(_mm256_castps128_ps256(loadTwoPairs(row + offset[0], row + offset[1])),
                                              loadTwoPairs(row + offset[4], row + offset[5]), 1);
    const __m256 last = _mm256_insertf128_ps(_mm256_castps128_ps256(loadTwoPairs(row + offset[2], row + offset[3])),
                                             loadTwoPairs(row + offset[6], row + offset[7]), 1);
    const __m256 lo = _mm256_shuffle_ps(first, last, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 hi = _mm256_shuffle_ps(first, last, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), t));
}

VEXLA_AVX2 inline __m256 readOct(const ColorWaveFrame& reader, const int* offset, __m256 t, __m256 fallback) noexcept
{
    if (reader.first == nullptr)
        return fallback;
    const __m256 s = interpolate8(reader.first, offset, t);
    if (reader.second == reader.first || reader.second == nullptr || reader.fraction == 0.0f)
        return s;
    const __m256 s2 = interpolate8(reader.second, offset, t);
    return _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(reader.fraction), _mm256_sub_ps(s2, s)));
}

// One step of the table increment's glide for eight slots: increment = target + gap x keep, and
// the gap still to go (+0 where it arrived, or fell below 1e-9) in kept. While every gap is +0 (the
// usual case) the step gives increment = target + 0 and leaves the gaps alone: returns false, and
// kept is not set.
VEXLA_AVX2 inline bool glideIncrement8(__m256 gap0, __m256 target, float rotorKeep, __m256& increment,
                                       __m256& kept) noexcept
{
    if (_mm256_testz_si256(_mm256_castps_si256(gap0), _mm256_castps_si256(gap0)))
    {
        increment = _mm256_add_ps(target, _mm256_setzero_ps());
        return false;
    }
    const __m256 gap = _mm256_mul_ps(gap0, _mm256_set1_ps(rotorKeep));
    increment = _mm256_add_ps(target, gap);
    const __m256 arrived = _mm256_or_ps(_mm256_cmp_ps(increment, target, _CMP_EQ_OQ),
                                        _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), gap),
                                                      _mm256_set1_ps(1e-9f), _CMP_LT_OS));
    kept = _mm256_andnot_ps(arrived, gap);
    return true;
}

// oscillateQuad for the eight slots of a chunk (the lanes set in `bits`); the oscillator sums
// stay in a register from chunk to chunk: returns `acc` with the sounding lanes' products added.
VEXLA_AVX2 inline __m256 oscillateOct(ResonatorBank& b, int i, unsigned bits, const ColorWaveFrame& current,
                                      const ColorWaveFrame& previous, float fade, float rotorKeep, __m256 acc) noexcept
{
    static_assert(sizeof(zindoWave::Wave::levels[0]) == (zindoWave::cycleLength + 1) * sizeof(float),
                  "the band-limited rows of a frame follow each other");
    const __m256 mask = laneMask8(bits);
    const __m256 one = _mm256_set1_ps(1.0f);

    const __m256 gap0 = _mm256_loadu_ps(b.incrementGap + i);
    __m256 increment, kept;
    if (glideIncrement8(gap0, _mm256_loadu_ps(b.incrementTarget + i), rotorKeep, increment, kept))
        _mm256_storeu_ps(b.incrementGap + i, select8(mask, kept, gap0));
    const __m256 phase0 = _mm256_loadu_ps(b.phase + i);
    __m256 phase = _mm256_add_ps(phase0, increment);
    phase = select8(_mm256_cmp_ps(phase, one, _CMP_GE_OS), _mm256_sub_ps(phase, one), phase);
    _mm256_storeu_ps(b.phase + i, select8(mask, phase, phase0));

    __m256i whole;
    const __m256 t = tablePlace8(phase, whole);

    // Row offsets: level (held to 0..8) times the row length, plus the index.
    __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.mipLevel + i));
    level = _mm256_min_epi32(_mm256_max_epi32(level, _mm256_setzero_si256()), _mm256_set1_epi32(zindoWave::levelCount - 1));
    alignas(32) int offset[chunk];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset),
                       _mm256_add_epi32(_mm256_mullo_epi32(level, _mm256_set1_epi32(zindoWave::cycleLength + 1)), whole));

    const __m256 sine = _mm256_loadu_ps(b.sine + i);
    __m256 value = readOct(current, offset, t, sine);
    if (fade < 1.0f)
    {
        const __m256 before = readOct(previous, offset, t, sine);
        value = _mm256_add_ps(before, _mm256_mul_ps(_mm256_sub_ps(value, before), _mm256_set1_ps(fade)));
    }

    const __m256 slotLevel = _mm256_add_ps(_mm256_loadu_ps(b.levelTarget + i), _mm256_loadu_ps(b.levelGap + i));
    const __m256 sum = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_mul_ps(value, _mm256_loadu_ps(b.envelope + i)), slotLevel));
    return select8(mask, sum, acc);
}

// The second pass of a frame with a table: the oscillators of the chunks set in `deferred`, in
// chunk order, each followed by its chunk's glide landing when `landLater` asks for it.
VEXLA_AVX2 void oscillateChunks8(ResonatorBank& b, std::uint32_t deferred, const std::uint8_t* lanes,
                                 const bool* landLater, const ColorWaveFrame& current, const ColorWaveFrame& previous,
                                 float fade, float rotorKeep, float* accO) noexcept
{
    __m256 acc = _mm256_load_ps(accO);
    for (std::uint32_t pending = deferred; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        acc = oscillateOct(b, c * chunk, lanes[c], current, previous, fade, rotorKeep, acc);
        if (landLater[c])
            b.settled[c] = landGlides(b, c * chunk) ? 1 : 0;
    }
    _mm256_store_ps(accO, acc);
}

// 0 + lane 0 + lane 1 + ... + lane 7, one add at a time in that order (the scalar sum's order
// and rounding), in registers: reading the lanes back one by one from memory right after the
// vector store stalls store forwarding.
VEXLA_AVX2 inline float sumInOrder8(const float* lanes) noexcept
{
    const __m256 v = _mm256_load_ps(lanes);
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ss(_mm_setzero_ps(), lo);
    s = _mm_add_ss(s, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 1, 1)));
    s = _mm_add_ss(s, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 2, 2, 2)));
    s = _mm_add_ss(s, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 3, 3)));
    s = _mm_add_ss(s, hi);
    s = _mm_add_ss(s, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 1, 1)));
    s = _mm_add_ss(s, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 2, 2, 2)));
    s = _mm_add_ss(s, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_cvtss_f32(s);
}

// chunkSilence on one register.
VEXLA_AVX2 void chunkSilence8(const ResonatorBank& b, int base, unsigned& sounding, unsigned& leftover) noexcept
{
    const __m256 tiny = _mm256_set1_ps(1e-5f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 level = _mm256_add_ps(_mm256_loadu_ps(b.levelTarget + base), _mm256_loadu_ps(b.levelGap + base));
    const __m256 ring = _mm256_add_ps(_mm256_andnot_ps(signBit, _mm256_loadu_ps(b.y1 + base)),
                                      _mm256_andnot_ps(signBit, _mm256_loadu_ps(b.y2 + base)));
    const __m256 silent = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(b.levelTarget + base), zero, _CMP_EQ_OQ),
                                                      _mm256_cmp_ps(level, tiny, _CMP_LT_OS)),
                                        _mm256_cmp_ps(ring, tiny, _CMP_LT_OS));
    const auto bits = static_cast<unsigned>(_mm256_movemask_ps(silent));
    const auto nonZero = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(level, zero, _CMP_NEQ_UQ)));
    sounding = ~bits & 0xffu;
    leftover = bits & nonZero;
}

// ---- The packed loop (AVX2) --------------------------------------------------------------------
// The steady state of a bank (see ResonatorBank::Packed): eight packed slots per register, all of
// them sounding and settled. The same operations in the same order as stepOct and oscillateOct on
// a settled chunk, so each slot gets the same bits; the values then go to their own chunk's lanes
// of the sums, chunk by chunk, as the slot loop adds them.

// stepOct of a settled, fully sounding chunk, on eight packed slots: returns the resonator outputs
// and, without a table, the oscillator products; the rotor and envelope stay in the packed arrays
// (and in `sine`, `env` for the table pass).
template <bool Renorm, bool Oscillate>
VEXLA_AVX2 inline void stepPacked(ResonatorBank::Packed& p, int i, __m256 e, const SlotCoefficients& k, __m256& yOut,
                                  __m256& oscillatorOut, __m256& sineOut, __m256& envOut) noexcept
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);

    const __m256 a1 = _mm256_load_ps(p.a1 + i), a2 = _mm256_load_ps(p.a2 + i), gain = _mm256_load_ps(p.gain + i);
    const __m256 b0 = _mm256_load_ps(p.b0 + i), c1 = _mm256_load_ps(p.c1 + i), negC2 = _mm256_load_ps(p.negC2 + i);

    const __m256 y1 = _mm256_load_ps(p.y1 + i);
    const __m256 y2 = _mm256_load_ps(p.y2 + i);
    __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a1, y1), _mm256_mul_ps(a2, y2)), _mm256_mul_ps(gain, e));
    y = _mm256_and_ps(y, _mm256_cmp_ps(_mm256_sub_ps(y, y), _mm256_setzero_ps(), _CMP_EQ_OQ));
    y = _mm256_min_ps(_mm256_set1_ps(8.0f), _mm256_max_ps(_mm256_set1_ps(-8.0f), y));
    _mm256_store_ps(p.y2 + i, y1);
    _mm256_store_ps(p.y1 + i, y);
    yOut = y;

    const __m256 s10 = _mm256_load_ps(p.s1 + i);
    const __m256 s20 = _mm256_load_ps(p.s2 + i);
    const __m256 be = _mm256_mul_ps(b0, e);
    const __m256 u = _mm256_add_ps(be, s10);
    const __m256 v = _mm256_min_ps(_mm256_set1_ps(4.0f), _mm256_max_ps(_mm256_set1_ps(-4.0f), u));
    _mm256_store_ps(p.s1 + i, _mm256_sub_ps(s20, _mm256_mul_ps(c1, v)));
    _mm256_store_ps(p.s2 + i, _mm256_sub_ps(_mm256_mul_ps(negC2, v), be));
    const __m256 a = _mm256_min_ps(_mm256_set1_ps(4.0f), _mm256_andnot_ps(signBit, u));
    const __m256 env0 = _mm256_load_ps(p.envelope + i);
    const __m256 ke = _mm256_blendv_ps(_mm256_set1_ps(k.release), _mm256_set1_ps(k.attack), _mm256_cmp_ps(a, env0, _CMP_GT_OS));
    const __m256 env = _mm256_add_ps(_mm256_mul_ps(ke, env0), _mm256_mul_ps(_mm256_sub_ps(one, ke), a));
    _mm256_store_ps(p.envelope + i, env);
    envOut = env;

    const __m256 ss = _mm256_load_ps(p.stepSin + i);
    const __m256 sc = _mm256_load_ps(p.stepCos + i);
    const __m256 sn = _mm256_load_ps(p.sine + i);
    const __m256 cs = _mm256_load_ps(p.cosine + i);
    __m256 sine, cosine;
    turnRotor8<Renorm>(sn, cs, ss, sc, sine, cosine);
    _mm256_store_ps(p.sine + i, sine);
    _mm256_store_ps(p.cosine + i, cosine);
    sineOut = sine;
    if (Oscillate)
        oscillatorOut = _mm256_mul_ps(_mm256_mul_ps(sine, env), _mm256_load_ps(p.level + i));
}

// oscillateOct on eight packed slots after their step: returns the oscillator products. A gliding
// increment is written back to the slot arrays as well, where retuning reads it.
VEXLA_AVX2 inline __m256 oscillatePacked(ResonatorBank& b, int i, __m256 sine, __m256 env, const ColorWaveFrame& current,
                                         const ColorWaveFrame& previous, float fade, float rotorKeep) noexcept
{
    auto& p = b.packed;
    const __m256 one = _mm256_set1_ps(1.0f);

    __m256 increment, kept;
    if (glideIncrement8(_mm256_load_ps(p.incrementGap + i), _mm256_load_ps(p.incrementTarget + i), rotorKeep,
                        increment, kept))
    {
        _mm256_store_ps(p.incrementGap + i, kept);
        for (int j = 0; j < chunk && i + j < p.count; ++j)
            b.incrementGap[p.slot[i + j]] = p.incrementGap[i + j];
    }
    const __m256 phase0 = _mm256_load_ps(p.phase + i);
    __m256 phase = _mm256_add_ps(phase0, increment);
    phase = select8(_mm256_cmp_ps(phase, one, _CMP_GE_OS), _mm256_sub_ps(phase, one), phase);
    _mm256_store_ps(p.phase + i, phase);

    __m256i whole;
    const __m256 t = tablePlace8(phase, whole);

    alignas(32) int offset[chunk];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset),
                       _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(p.rowStart + i)), whole));

    __m256 value = readOct(current, offset, t, sine);
    if (fade < 1.0f)
    {
        const __m256 before = readOct(previous, offset, t, sine);
        value = _mm256_add_ps(before, _mm256_mul_ps(_mm256_sub_ps(value, before), _mm256_set1_ps(fade)));
    }
    // A settled slot's level gap is 0: its level is target + 0, as the slot loop forms it.
    const __m256 slotLevel = _mm256_add_ps(_mm256_load_ps(p.level + i), _mm256_setzero_ps());
    return _mm256_mul_ps(_mm256_mul_ps(value, env), slotLevel);
}

// The packed frame: each register of slots steps (and reads the table), then its values go to
// the lanes of their chunks, chunk by chunk, in the slot loop's order.
template <bool Renorm, bool Table>
VEXLA_AVX2 void runPackedSlots(ResonatorBank& b, float eScalar, const SlotCoefficients& k, const ColorWaveFrame& current,
                               const ColorWaveFrame& previous, float fade, float rotorKeep, float* accY, float* accO) noexcept
{
    auto& p = b.packed;
    const __m256 e = _mm256_set1_ps(eScalar);
    __m256 sumY = _mm256_setzero_ps(), sumO = _mm256_setzero_ps();
    int r = 0;
    for (int i = 0, group = 0; i < p.count; i += chunk, ++group)
    {
        __m256 y, o, sine, env;
        stepPacked<Renorm, ! Table>(p, i, e, k, y, o, sine, env);
        if (Table)
            o = oscillatePacked(b, i, sine, env, current, previous, fade, rotorKeep);
        for (; r < p.roundCount && p.rounds[r].group == group; ++r)
        {
            const auto& round = p.rounds[r];
            if (round.whole)
            {
                sumY = _mm256_add_ps(sumY, y);
                sumO = _mm256_add_ps(sumO, o);
                continue;
            }
            const __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(round.perm));
            const __m256 mask = _mm256_load_ps(reinterpret_cast<const float*>(round.mask));
            sumY = _mm256_blendv_ps(sumY, _mm256_add_ps(sumY, _mm256_permutevar8x32_ps(y, perm)), mask);
            sumO = _mm256_blendv_ps(sumO, _mm256_add_ps(sumO, _mm256_permutevar8x32_ps(o, perm)), mask);
        }
    }
    _mm256_store_ps(accY, sumY);
    _mm256_store_ps(accO, sumO);
}
#undef VEXLA_AVX2
#endif
#else
template <bool Glide, bool Oscillate, bool Masked>
inline void stepChunk(ResonatorBank& b, int base, float e, bool renorm, const SlotCoefficients& k,
                      float* accY, float* accO, unsigned lanes) noexcept
{
    if (Masked)
    {
        for (int j = 0; j < chunk; ++j)
        {
            if ((lanes >> j & 1u) == 0)
                continue;
            accY[j] += stepSlot(b, base + j, e, renorm, k);
            if (Oscillate)
                accO[j] += b.sine[base + j] * b.envelope[base + j] * (b.levelTarget[base + j] + b.levelGap[base + j]);
        }
        return;
    }
    if (renorm)
        stepChunk<true, Glide, Oscillate>(b, base, e, k, accY, accO);
    else
        stepChunk<false, Glide, Oscillate>(b, base, e, k, accY, accO);
}

inline void chunkSilence(const ResonatorBank& b, int base, unsigned& sounding, unsigned& leftover) noexcept
{
    sounding = 0;
    leftover = 0;
    for (int j = 0; j < chunk; ++j)
    {
        const int i = base + j;
        const float level = b.levelTarget[i] + b.levelGap[i];
        const bool silent = b.levelTarget[i] == 0.0f && level < 1e-5f
                         && std::fabs(b.y1[i]) + std::fabs(b.y2[i]) < 1e-5f;
        if (! silent)
            sounding |= 1u << j;
        else if (level != 0.0f)
            leftover |= 1u << j;
    }
}
#endif

// The chunk step with its switches taken at run time.
template <bool Masked>
inline void stepLanes(ResonatorBank& b, int base, float e, bool renorm, bool glide, bool oscillate,
                      const SlotCoefficients& k, float* accY, float* accO, unsigned lanes) noexcept
{
    if (glide)
    {
        if (oscillate)
            stepChunk<true, true, Masked>(b, base, e, renorm, k, accY, accO, lanes);
        else
            stepChunk<true, false, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
    else if (oscillate)
    {
        stepChunk<false, true, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
    else
    {
        stepChunk<false, false, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
}

} // namespace


bool slotPathAvailable(SlotPath path) noexcept
{
    switch (path)
    {
        case SlotPath::plain: return VEXLA_ENGINE_SSE2 == 0;
        case SlotPath::sse2: return VEXLA_ENGINE_SSE2 != 0;
        case SlotPath::avx2:
            return VEXLA_ENGINE_AVX2 != 0 && cpuRunsAvx2Loops();
    }
    return false;
}

SlotPath bestSlotPath() noexcept
{
    if (slotPathAvailable(SlotPath::avx2))
        return SlotPath::avx2;
    return slotPathAvailable(SlotPath::sse2) ? SlotPath::sse2 : SlotPath::plain;
}

namespace
{
// Mixes row `level` of the held scan: a + w (b - a), element by element. One function for every
// slot loop, so that each reads the same mixed values.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void mixScanRow(ResonatorBank& b, int level) noexcept
{
    const auto row = static_cast<size_t>(level);
    const float* first = b.scanFirst->levels[row].data();
    const float* second = b.scanSecond->levels[row].data();
    float* mixed = b.scanMix.levels[row].data();
    const float w = b.scanFraction;
    for (int k = 0; k <= zindoWave::cycleLength; ++k)
        mixed[k] = first[k] + w * (second[k] - first[k]);
}

// The reader the oscillators use on this frame: `current`, or the bank's mixed scan once the
// reader between two frames has held still long enough (the mix is made then, and its levels
// topped up after targets change).
// A table change always starts a crossfade, and no mix is used or kept while one runs (nor
// while no table is in use): frames freed with an old table can never pass for the mixed ones.
// Mixes the rows of the held scan that the slots' levels need and are not mixed yet.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void mixScanLevels(ResonatorBank& b) noexcept
{
    std::uint32_t used = 0;
    for (int i = 0; i < ResonatorBank::size; ++i)
        used |= 1u << std::clamp(b.mipLevel[i], 0, zindoWave::levelCount - 1);
    for (std::uint32_t missing = used & ~b.scanLevels; missing != 0; missing &= missing - 1)
        mixScanRow(b, lowestBit(missing));
    b.scanLevels |= used;
    b.scanLevelsChecked = true;
}

// Every frame of every bank asks for its reader: inlined into the slot loops.
#if defined(__GNUC__) || defined(__clang__)
 #define VEXLA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
 #define VEXLA_ALWAYS_INLINE inline
#endif
VEXLA_ALWAYS_INLINE const ColorWaveFrame& scanReader(ResonatorBank& b, const SlotFrame& frame,
                                                     const ColorWaveFrame& current, ColorWaveFrame& mixed) noexcept
{
    if (! b.scanMixAllowed || ! frame.tableInUse || frame.fade < 1.0f || current.first == nullptr
        || current.second == nullptr || current.second == current.first || current.fraction == 0.0f)
    {
        b.scanFirst = nullptr;
        b.scanHeld = 0;
        b.scanLevels = 0;
        b.scanLevelsChecked = false;
        return current;
    }
    if (current.first != b.scanFirst || current.second != b.scanSecond || current.fraction != b.scanFraction)
    {
        b.scanFirst = current.first;
        b.scanSecond = current.second;
        b.scanFraction = current.fraction;
        b.scanHeld = 0;
        b.scanLevels = 0;
        b.scanLevelsChecked = false;
        return current;
    }
    if (b.scanHeld < ResonatorBank::scanHoldFrames)
    {
        ++b.scanHeld;
        return current;
    }
    if (! b.scanLevelsChecked)
        mixScanLevels(b);
    mixed.first = &b.scanMix;
    mixed.second = &b.scanMix;
    mixed.fraction = 0.0f;
    return mixed;
}

// The bank's frame, with the AVX2 chunk steps (Wide) or the build's own. Always inlined into its
// two callers below, so that the AVX2 copy is compiled for AVX2 as a whole and its chunk steps
// inline into it.
template <bool Wide>
VEXLA_ALWAYS_INLINE void runBank(ResonatorBank& b, float e, const SlotFrame& frame, const ColorWaveFrame& tableReader,
                                 const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept
{
    ColorWaveFrame mixedScan(nullptr, 0.0f);
    const ColorWaveFrame& current = scanReader(b, frame, tableReader, mixedScan);
    const SlotCoefficients k { frame.keep, frame.rotorKeep, frame.attack, frame.release };
    const bool renorm = frame.renorm;
    const bool tableInUse = frame.tableInUse;
    const float fade = frame.fade;
    [[maybe_unused]] constexpr bool wide = Wide;   // the portable build has one loop only

    alignas(32) float accY[chunk] = {};
    alignas(32) float accO[chunk] = {};

    const bool hadTable = frame.hadTable;
    const float rotorKeep = frame.rotorKeep;
    auto oscillator = [&](int i) noexcept -> float
    {
        const float s = b.sine[i];
        if (! tableInUse)
            return s;

        if (hadTable)
        {
            // The increment's glide, landing on its target like the others.
            const float target = b.incrementTarget[i];
            const float increment = glideStep(b.incrementGap[i], target, rotorKeep);
            if (increment == target || std::fabs(b.incrementGap[i]) < 1e-9f)
                b.incrementGap[i] = 0.0f;
            b.phase[i] += increment;
            if (b.phase[i] >= 1.0f)
                b.phase[i] -= 1.0f;
        }
        else
        {
            // First frame with a table: start where the sine stands, so there is no jump.
            float p = std::atan2(s, b.cosine[i]) / twoPi;
            if (p < 0.0f)
                p += 1.0f;
            if (p >= 1.0f)
                p -= 1.0f;
            b.phase[i] = p;
            b.incrementGap[i] = 0.0f;
        }
        const float ph = b.phase[i] >= 0.0f && b.phase[i] < 1.0f ? b.phase[i] : 0.0f;
        const int mip = b.mipLevel[i];
        const float cur = current.read(mip, ph, s);
        if (fade < 1.0f)
        {
            const float prev = previous.read(mip, ph, s);
            return prev + (cur - prev) * fade;
        }
        return cur;
    };

    constexpr unsigned wholeChunk = (1u << chunk) - 1u;
    std::uint32_t deferred = 0;                     // chunks whose oscillators run in the second pass
    std::uint8_t oscillatorLanes[ResonatorBank::chunkCount];
    bool landLater[ResonatorBank::chunkCount];
    for (std::uint32_t pending = b.busy; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        const int base = c * chunk;

        // Slots with a level target sound; slots known to be quiet are skipped; the others (no
        // target, maybe still ringing) go through the skip rule, and those found silent with a
        // level left are cleared.
        unsigned sounding = b.liveLanes[c];
        const unsigned unknown = ~(sounding | b.quietLanes[c]) & wholeChunk;
        if (unknown != 0)
        {
            unsigned notSilent = 0, leftover = 0;
#if VEXLA_ENGINE_AVX2
            if constexpr (wide)
                chunkSilence8(b, base, notSilent, leftover);
            else
#endif
                chunkSilence(b, base, notSilent, leftover);
            sounding |= notSilent & unknown;
            leftover &= unknown;
            b.quietLanes[c] = static_cast<std::uint8_t>(b.quietLanes[c] | (unknown & ~notSilent & ~leftover));
            if ((sounding | leftover) == 0)
            {
                // Skipped slots do not change, so the chunk stays silent until targets are written.
                b.busy &= ~(1u << c);
                continue;
            }
            for (unsigned m = leftover; m != 0; m &= m - 1)
                b.clearSlot(base + lowestBit(m));
        }
        if (sounding == 0)
        {
            b.busy &= ~(1u << c);
            continue;
        }

        // A settled chunk leaves the glides out. Without a table the rotor's sine is the
        // oscillator and goes into the sums inside the step.
        const bool settled = b.settled[c] != 0;
        const bool oscillate = ! tableInUse;
#if VEXLA_ENGINE_AVX2
        if constexpr (wide)
            stepChunk8(b, base, e, renorm, ! settled, oscillate, k, accY, accO, sounding);
        else
#endif
        if (sounding == wholeChunk)
            stepLanes<false>(b, base, e, renorm, ! settled, oscillate, k, accY, accO, wholeChunk);
        else
            stepLanes<true>(b, base, e, renorm, ! settled, oscillate, k, accY, accO, sounding);   // the others stay as they are

        // With a table, the oscillators of the chunk wait for the second pass below (and so do
        // the glides' landings, which would move the level the oscillator reads).
        const bool land = ! settled && renorm;
        if (! oscillate)
        {
            oscillatorLanes[c] = static_cast<std::uint8_t>(sounding);
            landLater[c] = land;
            deferred |= 1u << c;
        }
        else if (land)
        {
            b.settled[c] = landGlides(b, base) ? 1 : 0;
        }
    }

    // The colour-table oscillators, chunk by chunk in the same order: each reads only its own
    // chunk's fields, which the first pass has left as they were after its step. Kept apart from
    // the steps, the table reads of neighbouring chunks overlap instead of each waiting behind a
    // whole chunk step.
#if VEXLA_ENGINE_AVX2
    if constexpr (wide)
    {
        if (hadTable)
        {
            oscillateChunks8(b, deferred, oscillatorLanes, landLater, current, previous, fade, rotorKeep, accO);
            deferred = 0;
        }
    }
#endif
    for (std::uint32_t pending = deferred; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        const int base = c * chunk;
        const unsigned sounding = oscillatorLanes[c];
#if VEXLA_ENGINE_SSE2
        if (hadTable)
        {
            for (int q = 0; q < 2; ++q)
                if (const unsigned bits = (sounding >> (4 * q)) & 15u; bits != 0u)
                    oscillateQuad(b, base + 4 * q, bits, current, previous, fade, rotorKeep, accO + 4 * q);
        }
        else
#endif
        {
            for (unsigned m = sounding; m != 0; m &= m - 1)
            {
                const int j = lowestBit(m);
                const int i = base + j;
                accO[j] += oscillator(i) * b.envelope[i] * (b.levelTarget[i] + b.levelGap[i]);
            }
        }

        if (landLater[c])
            b.settled[c] = landGlides(b, base) ? 1 : 0;
    }

#if VEXLA_ENGINE_AVX2
    if constexpr (wide)
    {
        resonatorSum = sumInOrder8(accY);
        oscillatorSum = sumInOrder8(accO);
        return;
    }
#endif
    float ySum = 0.0f, oSum = 0.0f;
    for (int j = 0; j < chunk; ++j)
    {
        ySum += accY[j];
        oSum += accO[j];
    }
    resonatorSum = ySum;
    oscillatorSum = oSum;
}

void runBankOwn(ResonatorBank& b, float e, const SlotFrame& frame, const ColorWaveFrame& current,
                const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept
{
    runBank<false>(b, e, frame, current, previous, resonatorSum, oscillatorSum);
}

#if VEXLA_ENGINE_AVX2
VEXLA_AVX2_FUNCTION
void runBankWide(ResonatorBank& b, float e, const SlotFrame& frame, const ColorWaveFrame& current,
                 const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept
{
    runBank<true>(b, e, frame, current, previous, resonatorSum, oscillatorSum);
}
#endif
#if VEXLA_ENGINE_AVX2
// Whether the bank is in the packed loop's steady state: every busy chunk settled, with sounding
// slots, each of its slots either sounding by its level target or known to be quiet. Then a frame
// of the slot loop changes no bookkeeping and no slot but the sounding ones, and those are packed.
bool packSlots(ResonatorBank& b) noexcept
{
    constexpr unsigned wholeChunk = (1u << chunk) - 1u;
    for (std::uint32_t pending = b.busy; pending != 0; pending &= pending - 1)
        if (b.settled[lowestBit(pending)] == 0)
            return false;
    unsigned sounding[ResonatorBank::chunkCount] {};
    for (std::uint32_t pending = b.busy; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        // Slots neither sounding by target nor known to be quiet must all still ring (the skip
        // rule as in chunkSilence), else this frame would skip or clear one.
        const unsigned unknown = ~(b.liveLanes[c] | b.quietLanes[c]) & wholeChunk;
        for (unsigned m = unknown; m != 0; m &= m - 1)
        {
            const int i = c * chunk + lowestBit(m);
            const float level = b.levelTarget[i] + b.levelGap[i];
            if (b.levelTarget[i] == 0.0f && level < 1e-5f && std::fabs(b.y1[i]) + std::fabs(b.y2[i]) < 1e-5f)
                return false;
        }
        sounding[c] = b.liveLanes[c] | unknown;
        if (sounding[c] == 0)
            return false;
    }

    auto& p = b.packed;
    std::fill(std::begin(b.packedPlace), std::end(b.packedPlace), std::int16_t { -1 });
    std::fill(std::begin(p.ringing), std::end(p.ringing), std::uint8_t { 0 });
    p.anyRinging = false;
    int k = 0, rounds = 0, roundChunk = -1;
    for (std::uint32_t pending = b.busy; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        for (unsigned m = sounding[c]; m != 0; m &= m - 1)
        {
            const int j = lowestBit(m);
            const int i = c * chunk + j;
            const int group = k / chunk;
            if (rounds == 0 || p.rounds[rounds - 1].group != group || roundChunk != c)
            {
                auto& fresh = p.rounds[rounds++];
                std::fill(std::begin(fresh.perm), std::end(fresh.perm), 0);
                std::fill(std::begin(fresh.mask), std::end(fresh.mask), 0);
                fresh.group = static_cast<std::uint8_t>(group);
                fresh.lanes = 0;
                roundChunk = c;
            }
            auto& round = p.rounds[rounds - 1];
            round.perm[j] = k % chunk;
            round.mask[j] = -1;
            round.lanes = static_cast<std::uint8_t>(round.lanes | (1u << j));
            round.whole = round.lanes == wholeChunk && k % chunk == chunk - 1 && j == chunk - 1;

            p.y1[k] = b.y1[i]; p.y2[k] = b.y2[i];
            p.s1[k] = b.s1[i]; p.s2[k] = b.s2[i];
            p.envelope[k] = b.envelope[i];
            p.sine[k] = b.sine[i]; p.cosine[k] = b.cosine[i];
            p.phase[k] = b.phase[i];
            p.incrementGap[k] = b.incrementGap[i];
            p.a1[k] = b.a1Target[i]; p.a2[k] = b.a2Target[i]; p.gain[k] = b.gainTarget[i];
            p.b0[k] = b.b0Target[i]; p.c1[k] = b.c1Target[i]; p.negC2[k] = -b.c2Target[i];
            p.stepSin[k] = b.stepSinTarget[i]; p.stepCos[k] = b.stepCosTarget[i];
            p.level[k] = b.levelTarget[i];
            p.incrementTarget[k] = b.incrementTarget[i];
            p.rowStart[k] = std::clamp(b.mipLevel[i], 0, zindoWave::levelCount - 1) * (zindoWave::cycleLength + 1);
            p.slot[k] = static_cast<std::int16_t>(i);
            b.packedPlace[i] = static_cast<std::int16_t>(k);
            if ((b.liveLanes[c] >> j & 1u) == 0)
            {
                p.ringing[group] = static_cast<std::uint8_t>(p.ringing[group] | (1u << (k % chunk)));
                p.anyRinging = true;
            }
            ++k;
        }
    }
    // The rest of the last register: still slots at rest, whose values go nowhere.
    for (int q = k; q % chunk != 0; ++q)
    {
        for (float* field : { p.y1, p.y2, p.s1, p.s2, p.envelope, p.sine, p.phase, p.incrementGap, p.a1, p.a2, p.gain,
                              p.b0, p.c1, p.negC2, p.stepSin, p.level, p.incrementTarget })
            field[q] = 0.0f;
        p.cosine[q] = 1.0f;
        p.stepCos[q] = 1.0f;
        p.rowStart[q] = 0;
        p.slot[q] = -1;
    }
    p.count = k;
    p.roundCount = rounds;
    b.packedActive = true;
    return true;
}

// Whether a packed slot without a level target has fallen silent (the skip rule of
// chunkSilence8 on the packed values; a settled slot's level is its target, 0).
VEXLA_AVX2_FUNCTION
bool packedSlotFellSilent(const ResonatorBank& b) noexcept
{
    const auto& p = b.packed;
    const __m256 tiny = _mm256_set1_ps(1e-5f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (int group = 0; group * chunk < p.count; ++group)
    {
        if (p.ringing[group] == 0)
            continue;
        const int i = group * chunk;
        const __m256 ring = _mm256_add_ps(_mm256_andnot_ps(signBit, _mm256_load_ps(p.y1 + i)),
                                          _mm256_andnot_ps(signBit, _mm256_load_ps(p.y2 + i)));
        const auto silent = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(ring, tiny, _CMP_LT_OS)));
        if ((silent & p.ringing[group]) != 0)
            return true;
    }
    return false;
}

VEXLA_AVX2_FUNCTION
void runPackedWide(ResonatorBank& b, float e, const SlotFrame& frame, const ColorWaveFrame& tableReader,
                   const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept
{
    ColorWaveFrame mixedScan(nullptr, 0.0f);
    const ColorWaveFrame& current = scanReader(b, frame, tableReader, mixedScan);
    const SlotCoefficients k { frame.keep, frame.rotorKeep, frame.attack, frame.release };
    alignas(32) float accY[chunk];
    alignas(32) float accO[chunk];
    if (frame.renorm)
    {
        if (frame.tableInUse)
            runPackedSlots<true, true>(b, e, k, current, previous, frame.fade, frame.rotorKeep, accY, accO);
        else
            runPackedSlots<true, false>(b, e, k, current, previous, frame.fade, frame.rotorKeep, accY, accO);
    }
    else if (frame.tableInUse)
    {
        runPackedSlots<false, true>(b, e, k, current, previous, frame.fade, frame.rotorKeep, accY, accO);
    }
    else
    {
        runPackedSlots<false, false>(b, e, k, current, previous, frame.fade, frame.rotorKeep, accY, accO);
    }
    resonatorSum = sumInOrder8(accY);
    oscillatorSum = sumInOrder8(accO);
}
#endif
} // namespace

void processResonators(ResonatorBank& b, float e, const SlotFrame& frame, const ColorWaveFrame& current,
                       const ColorWaveFrame& previous, float& resonatorSum, float& oscillatorSum) noexcept
{
#if VEXLA_ENGINE_AVX2
    if (frame.path == SlotPath::avx2)
    {
        // The first frame with a table sets the phases from the rotors: the slot loop does that.
        const bool firstTableFrame = frame.tableInUse && ! frame.hadTable;
        if (b.packedActive && b.packed.anyRinging && packedSlotFellSilent(b))
            b.unpack();   // the slot loop skips or clears it on this frame
        // Chunks settle only on renormalising frames (their glides land then), so the slots are
        // packed on those; a slot that falls silent in between waits for the next one.
        if (! firstTableFrame && (b.packedActive || (frame.renorm && packSlots(b))))
        {
            runPackedWide(b, e, frame, current, previous, resonatorSum, oscillatorSum);
            return;
        }
        b.unpack();
        runBankWide(b, e, frame, current, previous, resonatorSum, oscillatorSum);
        return;
    }
#endif
    b.unpack();
    runBankOwn(b, e, frame, current, previous, resonatorSum, oscillatorSum);
}

} // namespace prism
