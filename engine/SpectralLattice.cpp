#include "SpectralLattice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/VectorIsa.h"

#define VEXLA_LATTICE_SSE2 VEXLA_HAS_SSE2
// The eight-wide loops (see VectorIsa.h).
#define VEXLA_LATTICE_AVX2 VEXLA_HAS_AVX2_LOOPS
#if VEXLA_LATTICE_AVX2
 #define VEXLA_WIDE VEXLA_AVX2_FUNCTION
#endif

namespace prism
{

namespace
{

constexpr int frameSize = SpectralLattice::frameSize;
constexpr int bins = SpectralLattice::bins;
constexpr int ringMask = frameSize - 1;
constexpr double pi = 3.14159265358979323846;

// Peaks strictly inside this band are pulled toward the harmony.
constexpr float lowestSnapHz = 120.0f;
constexpr float highestSnapHz = 10000.0f;
constexpr float minRatio = 0.65f;
constexpr float maxRatio = 1.55f;

// Transient detection on the positive spectral flux.
constexpr float fluxThreshold = 0.24f;
constexpr float fluxSlope = 2.3f;
constexpr float fluxBlendLimit = 0.32f;

constexpr float minGain = 0.75f;
constexpr float maxGain = 2.1f;
constexpr double gainKeep = 0.75; // per hop: gain = 0.75 gain + 0.25 x new

// Four Hann^2 frames overlap to 1.5; this brings the sum back to unity.
constexpr float overlapScale = 2.0f / 3.0f;

// Bins below this always pass unshifted (DC and the lowest rumble).
constexpr int firstMovableBin = 4;

// MIDI pitches a target can take: the band 120 Hz..10 kHz is pitch 46.5..123.1, and the search
// reaches six semitones either side of the rounded pitch.
constexpr int pitchTableSize = 140;

struct Tables
{
    std::array<float, bins> expected {};          // j x pi / 2: phase advance of bin j per hop
    std::array<float, pitchTableSize> pitchHz {}; // 440 x 2^((k - 69) / 12)

    Tables()
    {
        for (int j = 0; j < bins; ++j)
            expected[(size_t) j] = (float) ((double) j * pi * 0.5);
        for (int k = 0; k < pitchTableSize; ++k)
            pitchHz[(size_t) k] = (float) (440.0 * std::exp2((double) (k - 69) / 12.0));
    }
};

const Tables tables;

//==============================================================================
// Phase wrapping: std::remainder(x, 2 pi), with 2 pi the float constant, without the library
// call so that the per-bin loops run four bins at a time. n is the quotient rounded to nearest
// (estimated, then corrected), and x - n x 2pi is formed exactly with 2 pi split into a 12-bit
// head and its tail (both products are exact for |n| < 2^11). For every |x| < 8192 the result is
// bit-identical to std::remainder, including halfway cases (even n) and the sign of a zero
// result; the lattice's arguments stay below 2600. The scalar and the vector version compute
// exactly the same thing.

constexpr float wrapPeriod = juce::MathConstants<float>::twoPi;
constexpr float wrapHead = 6.28125f;                  // 2 pi to 12 bits
constexpr float wrapTail = wrapPeriod - wrapHead;     // the rest, exact
constexpr float wrapHalf = 0.5f * wrapPeriod;
constexpr float wrapInverse = 1.0f / wrapPeriod;
constexpr float roundMagic = 12582912.0f;             // 1.5 x 2^23: adding it rounds to an integer

inline float wrapPhase(float x) noexcept
{
    float n = (x * wrapInverse + roundMagic) - roundMagic;
    float r = (x - n * wrapHead) - n * wrapTail;

    const float down = r - wrapPeriod, up = r + wrapPeriod;
    const bool above = r > wrapHalf;
    const bool below = r < -wrapHalf;
    r = above ? down : (below ? up : r);
    n = above ? n + 1.0f : (below ? n - 1.0f : n);

    // A halfway case takes the even quotient: n odd with r = +-pi means the other side.
    const float halfN = n * 0.5f;
    const bool odd = ((halfN + roundMagic) - roundMagic) != halfN;
    r = (std::abs(r) == wrapHalf && odd) ? -r : r;

    return r == 0.0f ? std::copysign(0.0f, x) : r;
}

//==============================================================================
// Four-quadrant arctangent on floats, following std::atan2's conventions for signed zeros (the
// result takes the sign of y; x = -0 counts as negative). Reduced to [0, tan(pi/8)] and evaluated
// with a degree-9 odd polynomial; the error is within a few units in the last place. The scalar
// and the vector versions compute exactly the same thing.

constexpr float tanPiOver8 = 0.414213562373095f;
constexpr float atanC3 = -3.33329491539e-1f;
constexpr float atanC5 = 1.99777106478e-1f;
constexpr float atanC7 = -1.38776856032e-1f;
constexpr float atanC9 = 8.05374449538e-2f;
constexpr float piOver4 = 0.785398163397448f;
constexpr float piOver2 = 1.57079632679490f;
constexpr float piF = 3.14159265358979f;

inline float arcTangent2(float y, float x) noexcept
{
    const float ax = std::abs(x), ay = std::abs(y);
    const bool swap = ay > ax;
    const float lo = swap ? ax : ay;
    const float hi = swap ? ay : ax;
    const bool upper = lo > tanPiOver8 * hi;
    const float num = upper ? lo - hi : lo;
    const float den = upper ? lo + hi : hi;
    const float u = den > 0.0f ? num / den : 0.0f;
    const float z = u * u;
    float a = (((atanC9 * z + atanC7) * z + atanC5) * z + atanC3) * z * u + u;
    a = upper ? a + piOver4 : a;
    a = swap ? piOver2 - a : a;
    a = std::signbit(x) ? piF - a : a;
    return std::copysign(a, y);
}

// floor for |v| < 2^31, without the library call.
inline int floorToInt(double v) noexcept
{
    const int t = (int) v;
    return (double) t > v ? t - 1 : t;
}

//==============================================================================
// log2 of a positive normal float: exponent plus the logarithm of the mantissa, reduced to
// [sqrt(1/2), sqrt(2)) and evaluated with a degree-9 polynomial (relative error about 1e-7).
// Exact at powers of two. The scalar and the vector version compute exactly the same thing.

constexpr float sqrtTwo = 1.41421356237310f;
constexpr float log2OfE = 1.44269504088896f;
constexpr float logC[9] = { 7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f,
                            1.4249322787e-1f, -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f,
                            3.3333331174e-1f };

inline float log2Positive(float value) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    float exponent = (float) ((int) (bits >> 23) - 127);
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const bool big = m > sqrtTwo;
    m = big ? m * 0.5f : m;
    exponent = big ? exponent + 1.0f : exponent;

    const float x = m - 1.0f;
    const float z = x * x;
    float poly = logC[0];
    for (int i = 1; i < 9; ++i)
        poly = poly * x + logC[i];
    const float y = poly * x * z - 0.5f * z;
    return (x + y) * log2OfE + exponent;
}

//==============================================================================
// Cosine and sine of one angle (|x| < 8192): reduced to [-pi/4, pi/4] by the nearest quarter turn
// (pi/4 split in three parts so the reduction is exact enough) and evaluated with two short
// polynomials; absolute error about 1e-7. The scalar and the vector version compute exactly the
// same thing.

constexpr float fourOverPi = 1.27323954473516f;
constexpr float quarterA = 0.78515625f;
constexpr float quarterB = 2.4187564849853515625e-4f;
constexpr float quarterC = 3.77489497744594108e-8f;
constexpr float sinC1 = -1.9515295891e-4f, sinC2 = 8.3321608736e-3f, sinC3 = -1.6666654611e-1f;
constexpr float cosC1 = 2.443315711809948e-5f, cosC2 = -1.388731625493765e-3f, cosC3 = 4.166664568298827e-2f;

inline void cosSin(float angle, float& c, float& s) noexcept
{
    const float ax = std::abs(angle);
    int octant = (int) (ax * fourOverPi);
    octant = (octant + 1) & ~1;
    const float y = (float) octant;
    const float x = ((ax - y * quarterA) - y * quarterB) - y * quarterC;
    const float z = x * x;
    const float sinPoly = ((sinC1 * z + sinC2) * z + sinC3) * z * x + x;
    const float cosPoly = ((cosC1 * z + cosC2) * z + cosC3) * z * z - 0.5f * z + 1.0f;

    const bool swap = (octant & 2) != 0;
    float sn = swap ? cosPoly : sinPoly;
    float cs = swap ? sinPoly : cosPoly;
    sn = ((octant & 4) != 0) != std::signbit(angle) ? -sn : sn;
    cs = (((octant + 2) & 4) != 0) ? -cs : cs;
    c = cs;
    s = sn;
}

//==============================================================================
// The nearest active pitch to a fractional MIDI pitch. For each pitch class, the distance down to
// the nearest active class at or below it and up to the nearest at or above it (99 when no class
// is active; the search is only made with at least one); from these, for every whole pitch f, the
// nearest active pitch at or below f and the nearest at or above f + 1.
struct NoteSearch
{
    std::array<int, pitchTableSize> below {};
    std::array<int, pitchTableSize> above {};

    explicit NoteSearch(const std::array<bool, 12>& notes) noexcept
    {
        std::array<int, 12> down {}, up {};
        for (int c = 0; c < 12; ++c)
        {
            down[(size_t) c] = 99;
            up[(size_t) c] = 99;
            for (int d = 11; d >= 0; --d)
            {
                const int lower = c - d < 0 ? c - d + 12 : c - d;
                const int upper = c + d >= 12 ? c + d - 12 : c + d;
                if (notes[(size_t) lower])
                    down[(size_t) c] = d;
                if (notes[(size_t) upper])
                    up[(size_t) c] = d;
            }
        }
        for (int f = 0; f < pitchTableSize; ++f)
        {
            below[(size_t) f] = f - down[(size_t) (f % 12)];
            above[(size_t) f] = f + 1 + up[(size_t) ((f + 1) % 12)];
        }
    }

    // The active pitch within six semitones of round(p) (half away from zero) that lies nearest
    // to p; on a tie the lower one. The same choice as walking k from round(p) - 6 up to
    // round(p) + 6 and keeping each strictly nearer candidate. p in [1, pitchTableSize - 12).
    int nearest(float p) const noexcept
    {
        const int f = (int) p; // floor, p being positive
        const int t = p - (float) f >= 0.5f ? f + 1 : f;
        const int lo = below[(size_t) f];
        const int hi = above[(size_t) f];

        const bool loOk = lo >= t - 6;
        const bool hiOk = hi <= t + 6;
        const bool hiNearer = std::abs((float) hi - p) < std::abs((float) lo - p);
        return (! loOk || (hiOk && hiNearer)) ? hi : lo;
    }
};

//==============================================================================
#if VEXLA_LATTICE_AVX2
// Eight bins at a time: the four-wide loops' operations on eight lanes. Each returns how far it
// got; the four-wide and plain loops finish the rest. No FMA: every product is rounded as in the
// plain loops.

VEXLA_WIDE inline __m256 select8(__m256 mask, __m256 a, __m256 b) noexcept
{
    return _mm256_blendv_ps(b, a, mask);
}

VEXLA_WIDE inline __m256 wrapPhase8(__m256 x) noexcept
{
    const __m256 period = _mm256_set1_ps(wrapPeriod);
    const __m256 half = _mm256_set1_ps(wrapHalf);
    const __m256 magic = _mm256_set1_ps(roundMagic);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);

    __m256 n = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(wrapInverse)), magic), magic);
    __m256 r = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(n, _mm256_set1_ps(wrapHead))),
                             _mm256_mul_ps(n, _mm256_set1_ps(wrapTail)));

    const __m256 above = _mm256_cmp_ps(r, half, _CMP_GT_OQ);
    const __m256 below = _mm256_cmp_ps(r, _mm256_set1_ps(-wrapHalf), _CMP_LT_OQ);
    r = _mm256_sub_ps(r, _mm256_and_ps(above, period));
    r = _mm256_add_ps(r, _mm256_and_ps(below, period));
    n = _mm256_add_ps(n, _mm256_and_ps(above, one));
    n = _mm256_sub_ps(n, _mm256_and_ps(below, one));

    const __m256 halfN = _mm256_mul_ps(n, _mm256_set1_ps(0.5f));
    const __m256 odd = _mm256_cmp_ps(_mm256_sub_ps(_mm256_add_ps(halfN, magic), magic), halfN, _CMP_NEQ_UQ);
    const __m256 tie = _mm256_and_ps(odd, _mm256_cmp_ps(_mm256_andnot_ps(signBit, r), half, _CMP_EQ_OQ));
    r = _mm256_xor_ps(r, _mm256_and_ps(tie, signBit));

    const __m256 zero = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_EQ_OQ);
    return _mm256_or_ps(_mm256_andnot_ps(zero, r), _mm256_and_ps(zero, _mm256_and_ps(x, signBit)));
}

VEXLA_WIDE inline __m256 arcTangent2x8(__m256 y, __m256 x) noexcept
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_andnot_ps(signBit, x);
    const __m256 ay = _mm256_andnot_ps(signBit, y);
    const __m256 swap = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
    const __m256 lo = select8(swap, ax, ay);
    const __m256 hi = select8(swap, ay, ax);
    const __m256 upper = _mm256_cmp_ps(lo, _mm256_mul_ps(_mm256_set1_ps(tanPiOver8), hi), _CMP_GT_OQ);
    const __m256 num = select8(upper, _mm256_sub_ps(lo, hi), lo);
    const __m256 den = select8(upper, _mm256_add_ps(lo, hi), hi);
    const __m256 valid = _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 u = _mm256_and_ps(valid, _mm256_div_ps(num, select8(valid, den, _mm256_set1_ps(1.0f))));
    const __m256 z = _mm256_mul_ps(u, u);

    __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(atanC9), z), _mm256_set1_ps(atanC7));
    p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(atanC5));
    p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(atanC3));
    __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, z), u), u);

    a = select8(upper, _mm256_add_ps(a, _mm256_set1_ps(piOver4)), a);
    a = select8(swap, _mm256_sub_ps(_mm256_set1_ps(piOver2), a), a);
    const __m256 xNegative = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(x), 31));
    a = select8(xNegative, _mm256_sub_ps(_mm256_set1_ps(piF), a), a);
    return _mm256_or_ps(_mm256_andnot_ps(signBit, a), _mm256_and_ps(signBit, y));
}

// log2Positive on eight lanes.
VEXLA_WIDE inline __m256 log2Positive8(__m256 value) noexcept
{
    const __m256i bits = _mm256_castps_si256(value);
    __m256 exponent = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
                                                   _mm256_set1_epi32(0x3f800000)));
    const __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(sqrtTwo), _CMP_GT_OQ);
    m = select8(big, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), m);
    exponent = select8(big, _mm256_add_ps(exponent, _mm256_set1_ps(1.0f)), exponent);

    const __m256 x = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 poly = _mm256_set1_ps(logC[0]);
    for (int i = 1; i < 9; ++i)
        poly = _mm256_add_ps(_mm256_mul_ps(poly, x), _mm256_set1_ps(logC[i]));
    const __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(poly, x), z), _mm256_mul_ps(_mm256_set1_ps(0.5f), z));
    return _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(x, y), _mm256_set1_ps(log2OfE)), exponent);
}

// The fractional MIDI pitch of bins [first, end) (-1 outside the band), eight at a time.
VEXLA_WIDE int pitchesWide(const float* fr, float* pt, int first, int end) noexcept
{
    int j = first;
    for (; j + 8 <= end; j += 8)
    {
        const __m256 f = _mm256_loadu_ps(fr + j);
        const __m256 inBand = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_set1_ps(lowestSnapHz), _CMP_GT_OQ),
                                            _mm256_cmp_ps(f, _mm256_set1_ps(highestSnapHz), _CMP_LT_OQ));
        const __m256 q = select8(inBand, _mm256_div_ps(f, _mm256_set1_ps(440.0f)), _mm256_set1_ps(1.0f));
        const __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(12.0f), log2Positive8(q)), _mm256_set1_ps(69.0f));
        _mm256_storeu_ps(pt + j, select8(inBand, p, _mm256_set1_ps(-1.0f)));
    }
    return j;
}

// The clamped ratio of bins [first, end) that have a pitch, eight at a time.
VEXLA_WIDE int ratiosWide(const float* pt, const float* th, const float* fr, float* ra, int first, int end) noexcept
{
    int j = first;
    for (; j + 8 <= end; j += 8)
    {
        const __m256 inBand = _mm256_cmp_ps(_mm256_loadu_ps(pt + j), _mm256_setzero_ps(), _CMP_GE_OQ);
        const __m256 f = select8(inBand, _mm256_loadu_ps(fr + j), _mm256_set1_ps(1.0f));
        const __m256 r = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(_mm256_loadu_ps(th + j), f), _mm256_set1_ps(minRatio)),
                                       _mm256_set1_ps(maxRatio));
        _mm256_storeu_ps(ra + j, select8(inBand, r, _mm256_set1_ps(1.0f)));
    }
    return j;
}

// dst = a b, element by element, eight at a time.
VEXLA_WIDE int multiplyWide(const float* a, const float* b, float* dst, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    return i;
}

// o += x w scale (x w rounded first), element by element, eight at a time.
VEXLA_WIDE int overlapAddWide(const float* x, const float* w, float scale, float* o, int count) noexcept
{
    const __m256 sc = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(o + i, _mm256_add_ps(_mm256_loadu_ps(o + i),
                                              _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(w + i)), sc)));
    return i;
}

// Four floats to four doubles, and back.
VEXLA_WIDE inline __m256d lowToDouble(__m256 v) noexcept { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
VEXLA_WIDE inline __m256d highToDouble(__m256 v) noexcept { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
VEXLA_WIDE inline __m256 toFloat(__m256d low, __m256d high) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// Where the bins [first, end) land and the parts they add there (the plain loop's steps; the floor
// of the landing point taken exactly), eight at a time. Lanes of bins that do not move hold
// values nobody reads.
VEXLA_WIDE int landingsWide(const float* s, const double* binShift, const float* turnRe, const float* turnIm, int* landing,
                            std::array<std::array<float, SpectralLattice::bins>, 4>& parts, int first, int end) noexcept
{
    int l = first;
    for (; l + 8 <= end; l += 8)
    {
        const __m256d vLow = _mm256_add_pd(_mm256_loadu_pd(binShift + l),
                                           _mm256_setr_pd((double) l, (double) (l + 1), (double) (l + 2), (double) (l + 3)));
        const __m256d vHigh = _mm256_add_pd(_mm256_loadu_pd(binShift + l + 4),
                                            _mm256_setr_pd((double) (l + 4), (double) (l + 5), (double) (l + 6), (double) (l + 7)));
        const __m256d floorLow = _mm256_floor_pd(vLow);
        const __m256d floorHigh = _mm256_floor_pd(vHigh);
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(floorLow)),
                                                  _mm256_cvttpd_epi32(floorHigh), 1);
        const __m256 frac = toFloat(_mm256_sub_pd(vLow, floorLow), _mm256_sub_pd(vHigh, floorHigh));
        std::memcpy(landing + l, &w, sizeof w);

        const __m256i odd = _mm256_and_si256(_mm256_sub_epi32(w, _mm256_setr_epi32(l, l + 1, l + 2, l + 3, l + 4, l + 5, l + 6, l + 7)),
                                             _mm256_set1_epi32(1));
        const __m256 sign = _mm256_or_ps(_mm256_set1_ps(1.0f), _mm256_castsi256_ps(_mm256_slli_epi32(odd, 31)));
        const __m256 a = _mm256_loadu_ps(s + 2 * l);
        const __m256 b = _mm256_loadu_ps(s + 2 * l + 8);
        const __m256 xs = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 ys = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(xs), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 y = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ys), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 tr = _mm256_loadu_ps(turnRe + l);
        const __m256 ti = _mm256_loadu_ps(turnIm + l);
        const __m256 re = _mm256_sub_ps(_mm256_mul_ps(x, tr), _mm256_mul_ps(y, ti));
        const __m256 im = _mm256_add_ps(_mm256_mul_ps(x, ti), _mm256_mul_ps(y, tr));
        const __m256 lowPart = _mm256_mul_ps(sign, _mm256_sub_ps(_mm256_set1_ps(1.0f), frac));
        const __m256 highPart = _mm256_mul_ps(_mm256_xor_ps(sign, _mm256_set1_ps(-0.0f)), frac);
        _mm256_storeu_ps(parts[0].data() + l, _mm256_mul_ps(lowPart, re));
        _mm256_storeu_ps(parts[1].data() + l, _mm256_mul_ps(lowPart, im));
        _mm256_storeu_ps(parts[2].data() + l, _mm256_mul_ps(highPart, re));
        _mm256_storeu_ps(parts[3].data() + l, _mm256_mul_ps(highPart, im));
    }
    return l;
}

// Magnitude and phase of bins [0, count), eight at a time.
VEXLA_WIDE int magnitudeAndPhaseWide(const float* s, float* mag, float* ph, int count) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        const __m256 a = _mm256_loadu_ps(s + 2 * j);
        const __m256 b = _mm256_loadu_ps(s + 2 * j + 8);
        // Within each half: bins 0, 1, 4, 5 then 2, 3, 6, 7; the 64-bit swap puts them in order.
        const __m256 xs = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 ys = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(xs), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 y = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ys), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256d xl = lowToDouble(x), xh = highToDouble(x);
        const __m256d yl = lowToDouble(y), yh = highToDouble(y);
        const __m256d ml = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xl, xl), _mm256_mul_pd(yl, yl)));
        const __m256d mh = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xh, xh), _mm256_mul_pd(yh, yh)));
        _mm256_storeu_ps(mag + j, toFloat(ml, mh));
        _mm256_storeu_ps(ph + j, arcTangent2x8(y, x));
    }
    return j;
}

// Deviation from the expected advance, measured advance and (withFrequency) frequency of bins
// [first, end).
VEXLA_WIDE int deviationWide(const float* e, const float* ph, const float* last, float* fr, float* adv, int first, int end,
                             double toHz, bool withFrequency) noexcept
{
    const __m256d scale = _mm256_set1_pd(toHz);
    int j = first;
    for (; j + 8 <= end; j += 8)
    {
        const __m256 ej = _mm256_loadu_ps(e + j);
        const __m256 dev = wrapPhase8(_mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(ph + j), _mm256_loadu_ps(last + j)), ej));
        if (withFrequency)
        {
            const __m256d fl = _mm256_mul_pd(_mm256_add_pd(lowToDouble(dev), lowToDouble(ej)), scale);
            const __m256d fh = _mm256_mul_pd(_mm256_add_pd(highToDouble(dev), highToDouble(ej)), scale);
            _mm256_storeu_ps(fr + j, toFloat(fl, fh));
        }
        _mm256_storeu_ps(adv + j, _mm256_add_ps(dev, ej));
    }
    return j;
}

// Synthesis phases of bins [0, count) advanced by the moved advance.
VEXLA_WIDE int advanceSynthesisWide(const float* adv, const float* ra, float* sp, int count) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
        _mm256_storeu_ps(sp + j, wrapPhase8(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(adv + j), _mm256_loadu_ps(ra + j)),
                                                          _mm256_loadu_ps(sp + j))));
    return j;
}

// The four running sums of squares in one register: lane k takes elements k, k + 4, ... in order.
VEXLA_WIDE int sumOfSquaresWide(const float* data, int count, double* sums) noexcept
{
    __m256d acc = _mm256_loadu_pd(sums);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(data + i));
        const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(data + i + 4));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(a, a));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(b, b));
    }
    _mm256_storeu_pd(sums, acc);
    return i;
}

#endif

// Sum of squares in double precision, four running sums (sum k takes elements k, k + 4, ...).
inline double sumOfSquares(const float* data, int count, LatticePath path) noexcept
{
    double sums[4] = { 0.0, 0.0, 0.0, 0.0 };
    int i = 0;
#if VEXLA_LATTICE_AVX2
    if (path == LatticePath::avx2)
        i = sumOfSquaresWide(data, count, sums);
#endif
#if VEXLA_LATTICE_SSE2
    // The four sums in two registers; each lane does exactly the scalar loop's arithmetic.
    __m128d low = _mm_loadu_pd(sums), high = _mm_loadu_pd(sums + 2);
    for (; path != LatticePath::plain && i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps(data + i);
        const __m128d a = _mm_cvtps_pd(x);
        const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        low = _mm_add_pd(low, _mm_mul_pd(a, a));
        high = _mm_add_pd(high, _mm_mul_pd(b, b));
    }
    _mm_storeu_pd(sums, low);
    _mm_storeu_pd(sums + 2, high);
#endif
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += (double) data[i + k] * (double) data[i + k];
    for (; i < count; ++i)
        sums[0] += (double) data[i] * (double) data[i];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

//==============================================================================
#if VEXLA_LATTICE_SSE2

inline __m128 select4(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128 wrapPhase4(__m128 x) noexcept
{
    const __m128 period = _mm_set1_ps(wrapPeriod);
    const __m128 half = _mm_set1_ps(wrapHalf);
    const __m128 magic = _mm_set1_ps(roundMagic);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 signBit = _mm_set1_ps(-0.0f);

    __m128 n = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(wrapInverse)), magic), magic);
    __m128 r = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(wrapHead))), _mm_mul_ps(n, _mm_set1_ps(wrapTail)));

    const __m128 above = _mm_cmpgt_ps(r, half);
    const __m128 below = _mm_cmplt_ps(r, _mm_set1_ps(-wrapHalf));
    r = _mm_sub_ps(r, _mm_and_ps(above, period));
    r = _mm_add_ps(r, _mm_and_ps(below, period));
    n = _mm_add_ps(n, _mm_and_ps(above, one));
    n = _mm_sub_ps(n, _mm_and_ps(below, one));

    const __m128 halfN = _mm_mul_ps(n, _mm_set1_ps(0.5f));
    const __m128 odd = _mm_cmpneq_ps(_mm_sub_ps(_mm_add_ps(halfN, magic), magic), halfN);
    const __m128 tie = _mm_and_ps(odd, _mm_cmpeq_ps(_mm_andnot_ps(signBit, r), half));
    r = _mm_xor_ps(r, _mm_and_ps(tie, signBit));

    const __m128 zero = _mm_cmpeq_ps(r, _mm_setzero_ps());
    return _mm_or_ps(_mm_andnot_ps(zero, r), _mm_and_ps(zero, _mm_and_ps(x, signBit)));
}

// NoteSearch::nearest of four pitches, and the frequency of each chosen pitch: the same integer
// and float steps, lane by lane.
inline void targetHz4(const NoteSearch& search, __m128 p, float* target) noexcept
{
    const __m128i f = _mm_cvttps_epi32(p); // floor, p being positive
    const __m128 upper = _mm_cmpge_ps(_mm_sub_ps(p, _mm_cvtepi32_ps(f)), _mm_set1_ps(0.5f));
    const __m128i t = _mm_sub_epi32(f, _mm_castps_si128(upper)); // f + 1 where upper
    const auto f0 = (size_t) _mm_cvtsi128_si32(f);
    const auto f1 = (size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(f, _MM_SHUFFLE(1, 1, 1, 1)));
    const auto f2 = (size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(f, _MM_SHUFFLE(2, 2, 2, 2)));
    const auto f3 = (size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(f, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m128i lo = _mm_setr_epi32(search.below[f0], search.below[f1], search.below[f2], search.below[f3]);
    const __m128i hi = _mm_setr_epi32(search.above[f0], search.above[f1], search.above[f2], search.above[f3]);
    const __m128i loTooFar = _mm_cmpgt_epi32(_mm_sub_epi32(t, _mm_set1_epi32(6)), lo);
    const __m128i hiTooFar = _mm_cmpgt_epi32(hi, _mm_add_epi32(t, _mm_set1_epi32(6)));
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 hiDistance = _mm_andnot_ps(signBit, _mm_sub_ps(_mm_cvtepi32_ps(hi), p));
    const __m128 loDistance = _mm_andnot_ps(signBit, _mm_sub_ps(_mm_cvtepi32_ps(lo), p));
    const __m128i hiNearer = _mm_castps_si128(_mm_cmplt_ps(hiDistance, loDistance));
    const __m128i takeHi = _mm_or_si128(loTooFar, _mm_andnot_si128(hiTooFar, hiNearer));
    const __m128i chosen = _mm_or_si128(_mm_and_si128(takeHi, hi), _mm_andnot_si128(takeHi, lo));
    target[0] = tables.pitchHz[(size_t) _mm_cvtsi128_si32(chosen)];
    target[1] = tables.pitchHz[(size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(chosen, _MM_SHUFFLE(1, 1, 1, 1)))];
    target[2] = tables.pitchHz[(size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(chosen, _MM_SHUFFLE(2, 2, 2, 2)))];
    target[3] = tables.pitchHz[(size_t) _mm_cvtsi128_si32(_mm_shuffle_epi32(chosen, _MM_SHUFFLE(3, 3, 3, 3)))];
}

inline __m128 log2Positive4(__m128 value) noexcept
{
    const __m128i bits = _mm_castps_si128(value);
    __m128 exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
    const __m128 big = _mm_cmpgt_ps(m, _mm_set1_ps(sqrtTwo));
    m = select4(big, _mm_mul_ps(m, _mm_set1_ps(0.5f)), m);
    exponent = select4(big, _mm_add_ps(exponent, _mm_set1_ps(1.0f)), exponent);

    const __m128 x = _mm_sub_ps(m, _mm_set1_ps(1.0f));
    const __m128 z = _mm_mul_ps(x, x);
    __m128 poly = _mm_set1_ps(logC[0]);
    for (int i = 1; i < 9; ++i)
        poly = _mm_add_ps(_mm_mul_ps(poly, x), _mm_set1_ps(logC[i]));
    const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(poly, x), z), _mm_mul_ps(_mm_set1_ps(0.5f), z));
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(x, y), _mm_set1_ps(log2OfE)), exponent);
}

inline void cosSin4(__m128 angle, __m128& c, __m128& s) noexcept
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(signBit, angle);
    __m128i octant = _mm_cvttps_epi32(_mm_mul_ps(ax, _mm_set1_ps(fourOverPi)));
    octant = _mm_and_si128(_mm_add_epi32(octant, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const __m128 y = _mm_cvtepi32_ps(octant);
    const __m128 x = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(ax, _mm_mul_ps(y, _mm_set1_ps(quarterA))),
                                           _mm_mul_ps(y, _mm_set1_ps(quarterB))),
                                _mm_mul_ps(y, _mm_set1_ps(quarterC)));
    const __m128 z = _mm_mul_ps(x, x);

    __m128 sinPoly = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(sinC1), z), _mm_set1_ps(sinC2));
    sinPoly = _mm_add_ps(_mm_mul_ps(sinPoly, z), _mm_set1_ps(sinC3));
    sinPoly = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sinPoly, z), x), x);
    __m128 cosPoly = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(cosC1), z), _mm_set1_ps(cosC2));
    cosPoly = _mm_add_ps(_mm_mul_ps(cosPoly, z), _mm_set1_ps(cosC3));
    cosPoly = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(cosPoly, z), z), _mm_mul_ps(_mm_set1_ps(0.5f), z)),
                         _mm_set1_ps(1.0f));

    const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(octant, _mm_set1_epi32(2)), _mm_set1_epi32(2)));
    const __m128 sn = select4(swap, cosPoly, sinPoly);
    const __m128 cs = select4(swap, sinPoly, cosPoly);
    const __m128 sinFlip = _mm_xor_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(octant, _mm_set1_epi32(4)), 29)),
                                      _mm_and_ps(angle, signBit));
    const __m128 cosFlip = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(octant, _mm_set1_epi32(2)),
                                                                         _mm_set1_epi32(4)), 29));
    s = _mm_xor_ps(sn, sinFlip);
    c = _mm_xor_ps(cs, cosFlip);
}

inline __m128 arcTangent2x4(__m128 y, __m128 x) noexcept
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(signBit, x);
    const __m128 ay = _mm_andnot_ps(signBit, y);
    const __m128 swap = _mm_cmpgt_ps(ay, ax);
    const __m128 lo = select4(swap, ax, ay);
    const __m128 hi = select4(swap, ay, ax);
    const __m128 upper = _mm_cmpgt_ps(lo, _mm_mul_ps(_mm_set1_ps(tanPiOver8), hi));
    const __m128 num = select4(upper, _mm_sub_ps(lo, hi), lo);
    const __m128 den = select4(upper, _mm_add_ps(lo, hi), hi);
    const __m128 valid = _mm_cmpgt_ps(den, _mm_setzero_ps());
    const __m128 u = _mm_and_ps(valid, _mm_div_ps(num, select4(valid, den, _mm_set1_ps(1.0f))));
    const __m128 z = _mm_mul_ps(u, u);

    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(atanC9), z), _mm_set1_ps(atanC7));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(atanC5));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(atanC3));
    __m128 a = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), u), u);

    a = select4(upper, _mm_add_ps(a, _mm_set1_ps(piOver4)), a);
    a = select4(swap, _mm_sub_ps(_mm_set1_ps(piOver2), a), a);
    const __m128 xNegative = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(x), 31));
    a = select4(xNegative, _mm_sub_ps(_mm_set1_ps(piF), a), a);
    return _mm_or_ps(_mm_andnot_ps(signBit, a), _mm_and_ps(signBit, y));
}

#endif

} // namespace

bool latticePathAvailable(LatticePath path) noexcept
{
    switch (path)
    {
        case LatticePath::plain: return true;
        case LatticePath::sse2: return VEXLA_LATTICE_SSE2 != 0;
        case LatticePath::avx2:
            return cpuRunsAvx2Loops();
    }
    return false;
}

LatticePath bestLatticePath() noexcept
{
    if (latticePathAvailable(LatticePath::avx2))
        return LatticePath::avx2;
    return latticePathAvailable(LatticePath::sse2) ? LatticePath::sse2 : LatticePath::plain;
}

SpectralLattice::SpectralLattice()
{
    prepare(48000.0);
}

void SpectralLattice::prepare(double rate)
{
    sampleRate = rate;
    path = bestLatticePath();
    writeIndex = 0;
    hopCounter = 0;
    firstFrame = true;
    gain = 1.0f;
    gainGlide = {};
    input.fill(0.0f);
    output.fill(0.0f);
    lastMagnitude.fill(0.0f);
    lastPhase.fill(0.0f);
    synthPhase.fill(0.0f);
    ratio.fill(1.0f);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * (float) i / (float) frameSize);
    notes.fill(false);
}

void SpectralLattice::transform() noexcept
{
    // Everything derived from the sample rate is derived here: the engine may set the members
    // up in place instead of calling prepare().
    const int n = writeIndex & ringMask;
    const double sr = sampleRate;
    float* const s = spectrum.data();
    float* const out = shifted.data();
    const bool vector = path != LatticePath::plain;

    // 1. The windowed frame, oldest sample first, and its forward transform: bins 0..1024 as
    //    interleaved (re, im). The forward transform is unscaled and the inverse scaled by
    //    1/N, so a copied spectrum comes back as the windowed frame.
    {
        const int firstPart = frameSize - n;
        const float* in = input.data();
        const float* w = window.data();
        int i = 0, k = firstPart;
#if VEXLA_LATTICE_AVX2
        if (path == LatticePath::avx2)
        {
            i = multiplyWide(in + n, w, s, firstPart);
            k = firstPart + multiplyWide(in, w + firstPart, s + firstPart, n);
        }
#endif
        for (; i < firstPart; ++i)
            s[i] = in[n + i] * w[i];
        for (; k < frameSize; ++k)
            s[k] = in[k - firstPart] * w[k];
        // Only bins 0..1024 of either buffer are ever used; the rest stays zero.
        std::fill(shifted.begin(), shifted.begin() + 2 * bins, 0.0f);
    }
    fft.forward(s);

    // A frame whose energy does not fit a float (only reachable with non-finite input or input
    // near float overflow) is analysed as silence, so that the phases, magnitudes and gain
    // carried into later frames stay finite.
    double energyIn = sumOfSquares(s, 2 * bins, path);
    if (! (energyIn <= (double) std::numeric_limits<float>::max()))
    {
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        energyIn = 0.0;
    }

    // 2. Any note active?
    bool active = false;
    for (bool b : notes)
        active = active || b;

    // 3.1 Magnitude (hypot, rounded once from double precision) and phase of every bin.
    {
        float* mag = magnitude.data();
        float* ph = phase.data();
        int j = 0;
#if VEXLA_LATTICE_AVX2
        if (path == LatticePath::avx2)
            j = magnitudeAndPhaseWide(s, mag, ph, bins);
#endif
#if VEXLA_LATTICE_SSE2
        for (; vector && j + 4 <= bins; j += 4)
        {
            const __m128 a = _mm_loadu_ps(s + 2 * j);
            const __m128 b = _mm_loadu_ps(s + 2 * j + 4);
            const __m128 x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128d xl = _mm_cvtps_pd(x), xh = _mm_cvtps_pd(_mm_movehl_ps(x, x));
            const __m128d yl = _mm_cvtps_pd(y), yh = _mm_cvtps_pd(_mm_movehl_ps(y, y));
            const __m128d ml = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xl, xl), _mm_mul_pd(yl, yl)));
            const __m128d mh = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xh, xh), _mm_mul_pd(yh, yh)));
            _mm_storeu_ps(mag + j, _mm_movelh_ps(_mm_cvtpd_ps(ml), _mm_cvtpd_ps(mh)));
            _mm_storeu_ps(ph + j, arcTangent2x4(y, x));
        }
#endif
        for (; j < bins; ++j)
        {
            const float x = s[2 * j];
            const float y = s[2 * j + 1];
            mag[j] = (float) std::sqrt((double) x * (double) x + (double) y * (double) y);
            ph[j] = arcTangent2(y, x);
        }
    }

    // 3.6 Summed magnitude and positive spectral flux (only needed to pull toward notes).
    float magnitudeSum = 0.0f;
    float fluxSum = 0.0f;
    if (active)
    {
        float mags[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        float fluxes[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        int j = 0;
#if VEXLA_LATTICE_SSE2
        {
            // Lane k sums bins k, k + 4, ...: the scalar loop's order. max(d, 0) keeps a NaN.
            __m128 m4 = _mm_setzero_ps(), f4 = _mm_setzero_ps();
            for (; vector && j + 4 <= bins; j += 4)
            {
                const __m128 m = _mm_loadu_ps(magnitude.data() + j);
                m4 = _mm_add_ps(m4, m);
                f4 = _mm_add_ps(f4, _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(m, _mm_loadu_ps(lastMagnitude.data() + j))));
            }
            _mm_storeu_ps(mags, m4);
            _mm_storeu_ps(fluxes, f4);
        }
#endif
        for (; j + 4 <= bins; j += 4)
            for (int k = 0; k < 4; ++k)
            {
                const float m = magnitude[(size_t) (j + k)];
                mags[k] += m;
                fluxes[k] += std::max(m - lastMagnitude[(size_t) (j + k)], 0.0f);
            }
        for (; j < bins; ++j)
        {
            mags[0] += magnitude[(size_t) j];
            fluxes[0] += std::max(magnitude[(size_t) j] - lastMagnitude[(size_t) j], 0.0f);
        }
        magnitudeSum = (mags[0] + mags[1]) + (mags[2] + mags[3]);
        fluxSum = (fluxes[0] + fluxes[1]) + (fluxes[2] + fluxes[3]);
    }
    lastMagnitude = magnitude;

    // Only bins whose frequency can lie in the band need looking at: a bin's frequency is within
    // half a turn per hop of its centre (a margin of 4 radians is used).
    const double radiansPerHz = 2.0 * pi * (double) hop / sr;
    // At rates of a few hundred hertz and below the band starts above the last bin: held inside
    // the bins (in double, before the conversion) so that no pass runs outside them.
    const double bandFirstAt = (lowestSnapHz * radiansPerHz - 4.0) / (0.5 * pi);
    const double bandEndAt = (highestSnapHz * radiansPerHz + 4.0) / (0.5 * pi);
    const int bandFirst = (int) std::clamp(bandFirstAt, 0.0, (double) bins);
    const int bandEnd = std::max(bandFirst, std::min(bins, (int) std::min(bandEndAt, (double) bins) + 2));

    // 3.2-3.3 Deviation from the bin's expected advance per hop, and the instantaneous frequency
    // (formed in double precision). advance = dev + e is the measured advance per hop. Only the
    // band's frequencies are ever read (and only with notes to pull toward), so only they are
    // formed.
    std::array<float, bins> advance;
    {
        const double toHz = sr / (2.0 * pi * (double) hop);
        const float* e = tables.expected.data();
        const float* ph = phase.data();
        const float* last = lastPhase.data();
        float* fr = frequency.data();
        float* adv = advance.data();
        const auto deviate = [&](int first, int end, bool withFrequency) noexcept
        {
            int j = first;
#if VEXLA_LATTICE_AVX2
            if (path == LatticePath::avx2)
                j = deviationWide(e, ph, last, fr, adv, first, end, toHz, withFrequency);
#endif
#if VEXLA_LATTICE_SSE2
            const __m128d scale = _mm_set1_pd(toHz);
            for (; vector && j + 4 <= end; j += 4)
            {
                const __m128 ej = _mm_loadu_ps(e + j);
                const __m128 dev = wrapPhase4(_mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(ph + j), _mm_loadu_ps(last + j)), ej));
                if (withFrequency)
                {
                    const __m128d fl = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(dev), _mm_cvtps_pd(ej)), scale);
                    const __m128d fh = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(dev, dev)),
                                                             _mm_cvtps_pd(_mm_movehl_ps(ej, ej))), scale);
                    _mm_storeu_ps(fr + j, _mm_movelh_ps(_mm_cvtpd_ps(fl), _mm_cvtpd_ps(fh)));
                }
                _mm_storeu_ps(adv + j, _mm_add_ps(dev, ej));
            }
#endif
            for (; j < end; ++j)
            {
                const float dev = wrapPhase(ph[j] - last[j] - e[j]);
                if (withFrequency)
                    fr[j] = (float) (((double) dev + (double) e[j]) * toHz);
                adv[j] = dev + e[j];
            }
        };
        if (active)
        {
            deviate(0, bandFirst, false);
            deviate(bandFirst, bandEnd, true);
            deviate(bandEnd, bins, false);
        }
        else
        {
            deviate(0, bins, false);
        }
        lastPhase = phase;
    }

    // 3.4 Pitch ratio of every bin in the band: toward the nearest active pitch within six
    //     semitones of its fractional MIDI pitch p = 12 log2(f / 440) + 69.
    ratio.fill(1.0f);
    if (active)
    {
        std::array<float, bins> pitch; // p for bins in the band, -1 elsewhere
        {
            const float* fr = frequency.data();
            float* pt = pitch.data();
            int j = bandFirst;
#if VEXLA_LATTICE_AVX2
            if (path == LatticePath::avx2)
                j = pitchesWide(fr, pt, bandFirst, bandEnd);
#endif
#if VEXLA_LATTICE_SSE2
            for (; vector && j + 4 <= bandEnd; j += 4)
            {
                const __m128 f = _mm_loadu_ps(fr + j);
                const __m128 inBand = _mm_and_ps(_mm_cmpgt_ps(f, _mm_set1_ps(lowestSnapHz)),
                                                 _mm_cmplt_ps(f, _mm_set1_ps(highestSnapHz)));
                const __m128 q = select4(inBand, _mm_div_ps(f, _mm_set1_ps(440.0f)), _mm_set1_ps(1.0f));
                const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(12.0f), log2Positive4(q)), _mm_set1_ps(69.0f));
                _mm_storeu_ps(pt + j, select4(inBand, p, _mm_set1_ps(-1.0f)));
            }
#endif
            for (; j < bandEnd; ++j)
            {
                const float f = fr[j];
                pt[j] = (f > lowestSnapHz && f < highestSnapHz) ? 12.0f * log2Positive(f / 440.0f) + 69.0f : -1.0f;
            }
        }

        // Target frequency of every bin in the band (a dummy pitch elsewhere, then discarded).
        const NoteSearch search(notes);
        std::array<float, bins> targetHz;
        {
            int j = bandFirst;
#if VEXLA_LATTICE_SSE2
            // Four at a time, without a branch on which way each choice goes (they follow no
            // pattern a branch predictor could learn).
            for (; vector && j + 4 <= bandEnd; j += 4)
            {
                __m128 p = _mm_loadu_ps(pitch.data() + j);
                p = select4(_mm_cmplt_ps(p, _mm_setzero_ps()), _mm_set1_ps(69.0f), p);
                targetHz4(search, p, targetHz.data() + j);
            }
#endif
            for (; j < bandEnd; ++j)
            {
                const float p = pitch[(size_t) j];
                targetHz[(size_t) j] = tables.pitchHz[(size_t) search.nearest(p < 0.0f ? 69.0f : p)];
            }
        }

        const float* pt = pitch.data();
        const float* th = targetHz.data();
        const float* fr = frequency.data();
        float* ra = ratio.data();
        int j = bandFirst;
#if VEXLA_LATTICE_AVX2
        if (path == LatticePath::avx2)
            j = ratiosWide(pt, th, fr, ra, bandFirst, bandEnd);
#endif
#if VEXLA_LATTICE_SSE2
        for (; vector && j + 4 <= bandEnd; j += 4)
        {
            const __m128 inBand = _mm_cmpge_ps(_mm_loadu_ps(pt + j), _mm_setzero_ps());
            const __m128 f = select4(inBand, _mm_loadu_ps(fr + j), _mm_set1_ps(1.0f));
            const __m128 r = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_loadu_ps(th + j), f), _mm_set1_ps(minRatio)),
                                        _mm_set1_ps(maxRatio));
            _mm_storeu_ps(ra + j, select4(inBand, r, _mm_set1_ps(1.0f)));
        }
#endif
        for (; j < bandEnd; ++j)
            if (pt[j] >= 0.0f)
                ra[j] = std::clamp(th[j] / fr[j], minRatio, maxRatio);
    }

    // 3.5 Synthesis phases advance by the moved frequency.
    if (firstFrame)
    {
        synthPhase = phase;
    }
    else
    {
        const float* adv = advance.data();
        const float* ra = ratio.data();
        float* sp = synthPhase.data();
        int j = 0;
#if VEXLA_LATTICE_AVX2
        if (path == LatticePath::avx2)
            j = advanceSynthesisWide(adv, ra, sp, bins);
#endif
#if VEXLA_LATTICE_SSE2
        for (; vector && j + 4 <= bins; j += 4)
            _mm_storeu_ps(sp + j, wrapPhase4(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(adv + j), _mm_loadu_ps(ra + j)),
                                                        _mm_loadu_ps(sp + j))));
#endif
        for (; j < bins; ++j)
            sp[j] = wrapPhase(adv[j] * ra[j] + sp[j]);
    }

    // 4. Transient blend: on a sudden onset the synthesis phases lean toward the analysis phases.
    float blend = 0.0f;
    if (active)
    {
        const float d = (fluxSum / (magnitudeSum + 1.0e-6f) - fluxThreshold) * fluxSlope;
        blend = d < 0.0f ? 0.0f : std::min(d, 1.0f) * fluxBlendLimit;
    }
    if (blend > 0.0f)
    {
        for (int j = 0; j < bins; ++j)
        {
            const float sp = synthPhase[(size_t) j];
            synthPhase[(size_t) j] = wrapPhase(wrapPhase(phase[(size_t) j] - sp) * blend + sp);
        }
    }

    // 5.-6. Peak regions and resynthesis.
    if (! active)
    {
        std::copy(s, s + 2 * bins, out);
    }
    else
    {
        int peakCount = 0;
        int j = 1;
#if VEXLA_LATTICE_SSE2
        // Four bins at a time; the peaks found are listed in ascending order.
        for (; vector && j + 4 <= bins - 1; j += 4)
        {
            const __m128 m = _mm_loadu_ps(magnitude.data() + j);
            const __m128 isPeak = _mm_and_ps(_mm_cmpge_ps(m, _mm_loadu_ps(magnitude.data() + j - 1)),
                                             _mm_cmpgt_ps(m, _mm_loadu_ps(magnitude.data() + j + 1)));
            // Each bin is written at the end of the list and kept only when it is a peak.
            const int bits = _mm_movemask_ps(isPeak);
            for (int k = 0; k < 4; ++k)
            {
                peaks[(size_t) peakCount] = j + k;
                peakCount += (bits >> k) & 1;
            }
        }
#endif
        for (; j < bins - 1; ++j)
        {
            const float m = magnitude[(size_t) j];
            peaks[(size_t) peakCount] = j; // kept only when it is a peak
            peakCount += static_cast<int>(m >= magnitude[(size_t) (j - 1)]) & static_cast<int>(m > magnitude[(size_t) (j + 1)]);
        }

        // Bins above about 10 kHz, and the lowest four, pass unchanged.
        const int lastMovable = (int) std::min(2.048e7 / sr, (double) (bins - 1));
        const double binsPerHz = (double) frameSize / sr;

        for (int l = 0; l < firstMovableBin; ++l)
        {
            out[2 * l] += s[2 * l];
            out[2 * l + 1] += s[2 * l + 1];
        }

        // Region by region: each bin follows the peak whose region (up to the midpoint between
        // two peaks) holds it; with no peaks at all, each bin is its own region (as if every bin
        // were a peak).
        //
        // A moved bin keeps its phase offset to its peak: with q = (phase[l] - phase[P]) +
        // synthPhase[P], m (cos q, sin q) is the bin's own complex value turned by
        // synthPhase[P] - phase[P], one rotation per region. The shift and rotation of every
        // peak that holds a movable bin are computed first, then handed to its bins.
        if (peakCount == 0)
            for (int l = firstMovableBin; l <= lastMovable; ++l)
                peaks[(size_t) peakCount++] = l;
        const auto beyond = [this, peakCount](int peakIndex, int l) noexcept
        {
            return peakIndex < peakCount - 1 && l > (peaks[(size_t) peakIndex] + peaks[(size_t) (peakIndex + 1)]) / 2;
        };
        int firstPeak = 0;
        while (beyond(firstPeak, firstMovableBin))
            ++firstPeak;
        int lastPeak = firstPeak;
        while (beyond(lastPeak, lastMovable))
            ++lastPeak;

        std::array<double, bins> peakShift; // in bins; not a number where the peak does not move
        std::array<float, bins> rotorRe, rotorIm; // first the turn angles, then cos and sin
        for (int k = firstPeak; k <= lastPeak && peakCount > 0; ++k)
        {
            const int P = peaks[(size_t) k];
            const float r = ratio[(size_t) P];
            peakShift[(size_t) k] = r != 1.0f ? (double) ((r - 1.0f) * frequency[(size_t) P]) * binsPerHz
                                              : std::numeric_limits<double>::quiet_NaN();
            rotorRe[(size_t) k] = synthPhase[(size_t) P] - phase[(size_t) P];
        }
        {
            int k = firstPeak;
#if VEXLA_LATTICE_SSE2
            for (; vector && k + 4 <= lastPeak + 1; k += 4)
            {
                __m128 c, sn;
                cosSin4(_mm_loadu_ps(rotorRe.data() + k), c, sn);
                _mm_storeu_ps(rotorRe.data() + k, c);
                _mm_storeu_ps(rotorIm.data() + k, sn);
            }
#endif
            for (; k <= lastPeak && peakCount > 0; ++k)
                cosSin(rotorRe[(size_t) k], rotorRe[(size_t) k], rotorIm[(size_t) k]);
        }

        // Every bin gets its peak's shift and turn. A region starts one past each midpoint; the
        // midpoints rise from peak to peak, so each bin starts one region at most.
        std::array<std::uint8_t, bins + 1> startsRegion;
        std::fill(startsRegion.begin() + firstMovableBin, startsRegion.begin() + std::max(lastMovable + 1, firstMovableBin),
                  std::uint8_t { 0 });
        for (int k = firstPeak; k < lastPeak; ++k)
            startsRegion[(size_t) ((peaks[(size_t) k] + peaks[(size_t) (k + 1)]) / 2 + 1)] = 1;
        double* const binShift = moveShift.data();
        float* const turnRe = moveTurnRe.data();
        float* const turnIm = moveTurnIm.data();
        for (int l = firstMovableBin, k = firstPeak; l <= lastMovable; ++l)
        {
            k += l > firstMovableBin ? startsRegion[(size_t) l] : 0;
            binShift[l] = peakShift[(size_t) k];
            turnRe[l] = rotorRe[(size_t) k];
            turnIm[l] = rotorIm[(size_t) k];
        }

        // Where each bin of a moving region lands (bin w, the pair from w) and the parts it adds
        // to bins w and w + 1.
        //
        // The frame is not rotated to zero phase, so neighbouring bins of one Hann lobe sit half
        // a turn apart. Landing between two bins, the lobe is split with that alternation kept
        // (sign (-1)^(w - l) on bin w, the opposite on bin w + 1); splitting it with one sign
        // would cancel the partial whenever it moves by about half a bin.
        int* const landing = moveLanding.data();
        float* const lowRe = moveParts[0].data();
        float* const lowIm = moveParts[1].data();
        float* const highRe = moveParts[2].data();
        float* const highIm = moveParts[3].data();
        {
            int l = firstMovableBin;
#if VEXLA_LATTICE_AVX2
            if (path == LatticePath::avx2)
                l = landingsWide(s, binShift, turnRe, turnIm, landing, moveParts, firstMovableBin, lastMovable + 1);
#endif
#if VEXLA_LATTICE_SSE2
            for (; vector && l + 4 <= lastMovable + 1; l += 4)
            {
                const __m128d vLow = _mm_add_pd(_mm_loadu_pd(binShift + l), _mm_setr_pd((double) l, (double) (l + 1)));
                const __m128d vHigh = _mm_add_pd(_mm_loadu_pd(binShift + l + 2), _mm_setr_pd((double) (l + 2), (double) (l + 3)));
                // floor: truncate, then one less where the truncation lies above.
                __m128i wLow = _mm_cvttpd_epi32(vLow);
                __m128i wHigh = _mm_cvttpd_epi32(vHigh);
                wLow = _mm_add_epi32(wLow, _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(wLow), vLow)),
                                                             _MM_SHUFFLE(3, 1, 2, 0)));
                wHigh = _mm_add_epi32(wHigh, _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(wHigh), vHigh)),
                                                               _MM_SHUFFLE(3, 1, 2, 0)));
                const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(vLow, _mm_cvtepi32_pd(wLow))),
                                                  _mm_cvtpd_ps(_mm_sub_pd(vHigh, _mm_cvtepi32_pd(wHigh))));
                const __m128i w = _mm_unpacklo_epi64(wLow, wHigh);
                std::memcpy(landing + l, &w, sizeof w);

                const __m128i odd = _mm_and_si128(_mm_sub_epi32(w, _mm_setr_epi32(l, l + 1, l + 2, l + 3)), _mm_set1_epi32(1));
                const __m128 sign = _mm_or_ps(_mm_set1_ps(1.0f), _mm_castsi128_ps(_mm_slli_epi32(odd, 31)));
                const __m128 a = _mm_loadu_ps(s + 2 * l);
                const __m128 b = _mm_loadu_ps(s + 2 * l + 4);
                const __m128 x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 tr = _mm_loadu_ps(turnRe + l);
                const __m128 ti = _mm_loadu_ps(turnIm + l);
                const __m128 re = _mm_sub_ps(_mm_mul_ps(x, tr), _mm_mul_ps(y, ti));
                const __m128 im = _mm_add_ps(_mm_mul_ps(x, ti), _mm_mul_ps(y, tr));
                const __m128 lowPart = _mm_mul_ps(sign, _mm_sub_ps(_mm_set1_ps(1.0f), frac));
                const __m128 highPart = _mm_mul_ps(_mm_xor_ps(sign, _mm_set1_ps(-0.0f)), frac);
                _mm_storeu_ps(lowRe + l, _mm_mul_ps(lowPart, re));
                _mm_storeu_ps(lowIm + l, _mm_mul_ps(lowPart, im));
                _mm_storeu_ps(highRe + l, _mm_mul_ps(highPart, re));
                _mm_storeu_ps(highIm + l, _mm_mul_ps(highPart, im));
            }
#endif
            for (; l <= lastMovable; ++l)
            {
                if (std::isnan(binShift[l]))
                    continue;
                const double v = binShift[l] + (double) l;
                const int w = floorToInt(v);
                landing[l] = w;
                const float frac = (float) (v - (double) w);
                const float sign = ((w - l) & 1) != 0 ? -1.0f : 1.0f;
                const float re = s[2 * l] * turnRe[l] - s[2 * l + 1] * turnIm[l];
                const float im = s[2 * l] * turnIm[l] + s[2 * l + 1] * turnRe[l];
                const float lowPart = sign * (1.0f - frac);
                const float highPart = -sign * frac;
                lowRe[l] = lowPart * re;
                lowIm[l] = lowPart * im;
                highRe[l] = highPart * re;
                highIm[l] = highPart * im;
            }
        }

        // The bins in order.
        for (int l = firstMovableBin; l <= lastMovable; ++l)
        {
            if (std::isnan(binShift[l]))
            {
                out[2 * l] += s[2 * l];
                out[2 * l + 1] += s[2 * l + 1];
                continue;
            }
            const int w = landing[l];
            if (w < 1 || w > bins - 3)
                continue;
            out[2 * w] += lowRe[l];
            out[2 * w + 1] += lowIm[l];
            out[2 * w + 2] += highRe[l];
            out[2 * w + 3] += highIm[l];
        }

        for (int l = std::max(lastMovable + 1, firstMovableBin); l < bins; ++l)
        {
            out[2 * l] += s[2 * l];
            out[2 * l + 1] += s[2 * l + 1];
        }
    }

    // 7. Output gain: restore the frame's energy (within limits), smoothed per hop. It settles
    // exactly on its target: 1 again (bit-transparent) once the notes are gone.
    float target = 1.0f;
    if (active)
    {
        const double energyOut = sumOfSquares(out, 2 * bins, path);
        const double u = std::sqrt(energyIn / (1.0e-12 + energyOut));
        target = (float) std::clamp(u, (double) minGain, (double) maxGain);
    }
    gain = glideStep(gain, target, gainGlide, gainKeep);
    firstFrame = false;

    // 8. Transient blend of the spectrum itself, toward the unmoved frame.
    if (blend > 0.0f)
    {
        const float keep = 1.0f - blend;
        const float take = blend / gain;
        for (int i = 0; i < 2 * bins; ++i)
            out[i] = out[i] * keep + take * s[i];
    }

    // 9. Inverse transform of the real signal.
    out[1] = 0.0f;
    out[2 * (bins - 1) + 1] = 0.0f;
    fft.inverse(out);

    // 10. Overlap-add into the output ring.
    {
        const float scale = overlapScale * gain;
        const float* w = window.data();
        float* o = output.data();
        const int firstPart = frameSize - n;
        int m = 0, k = firstPart;
#if VEXLA_LATTICE_AVX2
        if (path == LatticePath::avx2)
        {
            m = overlapAddWide(out, w, scale, o + n, firstPart);
            k = firstPart + overlapAddWide(out + firstPart, w + firstPart, scale, o, n);
        }
#endif
        for (; m < firstPart; ++m)
            o[n + m] += out[m] * w[m] * scale;
        for (; k < frameSize; ++k)
            o[k - firstPart] += out[k] * w[k] * scale;
    }
}

} // namespace prism
