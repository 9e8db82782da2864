#include "SpectralLattice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define VEXLA_LATTICE_SSE2 1
#else
 #define VEXLA_LATTICE_SSE2 0
#endif

#include <x86intrin.h>
unsigned long long latticeSections[16];
namespace prism
{

namespace
{

constexpr int frameSize = SpectralLattice::frameSize;
constexpr int hop = SpectralLattice::hop;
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
constexpr float gainKeep = 0.75f; // per hop: gain = 0.75 gain + 0.25 x new
constexpr float gainTake = 0.25f;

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
// call so that the per-bin loops run four or two bins at a time. The quotient is estimated in
// double precision and corrected, and x - n x 2pi is exact in double for every |x| < 2^20 (x and
// 2 pi carry 24 bits, n at most 21), so the result is bit-identical to the IEEE remainder,
// including halfway cases (even n) and the sign of a zero result. Both versions below compute
// exactly the same thing.

constexpr double wrapPeriod = (double) juce::MathConstants<float>::twoPi;
constexpr double wrapHalf = 0.5 * wrapPeriod;
constexpr double wrapInverse = 1.0 / wrapPeriod;
constexpr double roundMagic = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer

inline float wrapPhase(float value) noexcept
{
    const double x = value;
    double n = (x * wrapInverse + roundMagic) - roundMagic;
    double r = x - n * wrapPeriod;

    const double down = r - wrapPeriod, up = r + wrapPeriod;
    const bool above = r > wrapHalf;
    const bool below = r < -wrapHalf;
    r = above ? down : (below ? up : r);
    n = above ? n + 1.0 : (below ? n - 1.0 : n);

    // A halfway case takes the even quotient: n odd with r = +-pi means the other side.
    const double halfN = n * 0.5;
    const bool odd = ((halfN + roundMagic) - roundMagic) != halfN;
    r = (std::abs(r) == wrapHalf && odd) ? -r : r;

    r = (r == 0.0) ? std::copysign(0.0, x) : r;
    return (float) r;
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
// For each integer pitch m, the nearest active pitch at or below m and at or above m
// (-1000 / 1000 when none lies within an octave).
struct NoteSearch
{
    std::array<int, pitchTableSize> below {};
    std::array<int, pitchTableSize> above {};

    explicit NoteSearch(const std::array<bool, 12>& notes) noexcept
    {
        for (int m = 0; m < pitchTableSize; ++m)
        {
            below[(size_t) m] = -1000;
            above[(size_t) m] = 1000;
            for (int d = 0; d < 12; ++d)
            {
                if (notes[(size_t) ((m - d) % 12 + 12) % 12])
                {
                    below[(size_t) m] = m - d;
                    break;
                }
            }
            for (int d = 0; d < 12; ++d)
            {
                if (notes[(size_t) ((m + d) % 12)])
                {
                    above[(size_t) m] = m + d;
                    break;
                }
            }
        }
    }

    // The active pitch within six semitones of round(p) (half away from zero) that lies nearest
    // to the fractional pitch p; on a tie the lower one. The same choice as walking k from
    // round(p) - 6 up to round(p) + 6 and keeping each strictly nearer candidate. p in [7, 132).
    int nearest(float p) const noexcept
    {
        const int f = floorToInt(p);
        const int t = p - (float) f >= 0.5f ? f + 1 : f; // round half away from zero (p > 0)
        const int lo = below[(size_t) f];
        const int hi = above[(size_t) (f + 1)];

        const bool loOk = lo >= t - 6;
        const bool hiOk = hi <= t + 6;
        if (loOk && hiOk)
            return std::abs((float) hi - p) < std::abs((float) lo - p) ? hi : lo;
        return loOk ? lo : hi;
    }
};

// Sum of squares in double precision, four running sums.
inline double sumOfSquares(const float* data, int count) noexcept
{
    double sums[4] = { 0.0, 0.0, 0.0, 0.0 };
    int i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += (double) data[i + k] * (double) data[i + k];
    for (; i < count; ++i)
        sums[0] += (double) data[i] * (double) data[i];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

//==============================================================================
#if VEXLA_LATTICE_SSE2

inline __m128d wrapPhase2(__m128d x) noexcept
{
    const __m128d period = _mm_set1_pd(wrapPeriod);
    const __m128d half = _mm_set1_pd(wrapHalf);
    const __m128d minusHalf = _mm_set1_pd(-wrapHalf);
    const __m128d magic = _mm_set1_pd(roundMagic);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d signBit = _mm_set1_pd(-0.0);

    __m128d n = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(wrapInverse)), magic), magic);
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, period));

    const __m128d above = _mm_cmpgt_pd(r, half);
    const __m128d below = _mm_cmplt_pd(r, minusHalf);
    r = _mm_sub_pd(r, _mm_and_pd(above, period));
    r = _mm_add_pd(r, _mm_and_pd(below, period));
    n = _mm_add_pd(n, _mm_and_pd(above, one));
    n = _mm_sub_pd(n, _mm_and_pd(below, one));

    const __m128d halfN = _mm_mul_pd(n, _mm_set1_pd(0.5));
    const __m128d odd = _mm_cmpneq_pd(_mm_sub_pd(_mm_add_pd(halfN, magic), magic), halfN);
    const __m128d tie = _mm_and_pd(odd, _mm_cmpeq_pd(_mm_andnot_pd(signBit, r), half));
    r = _mm_xor_pd(r, _mm_and_pd(tie, signBit));

    const __m128d zero = _mm_cmpeq_pd(r, _mm_setzero_pd());
    r = _mm_or_pd(_mm_andnot_pd(zero, r), _mm_and_pd(zero, _mm_and_pd(x, signBit)));
    return r;
}

// Four floats wrapped (through two double pairs).
inline __m128 wrapPhase4(__m128 x) noexcept
{
    const __m128d lo = wrapPhase2(_mm_cvtps_pd(x));
    const __m128d hi = wrapPhase2(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

inline __m128 select4(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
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

SpectralLattice::SpectralLattice()
{
    prepare(48000.0);
}

void SpectralLattice::prepare(double rate)
{
    sampleRate = rate;
    writeIndex = 0;
    hopCounter = 0;
    firstFrame = true;
    gain = 1.0f;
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
    unsigned long long tsc = __rdtsc();
    // Everything derived from the sample rate is derived here: the engine may set the members
    // up in place instead of calling prepare().
    const int n = writeIndex & ringMask;
    const double sr = sampleRate;
    float* const s = spectrum.data();
    float* const out = shifted.data();

    { unsigned long long now = __rdtsc(); latticeSections[0] += now - tsc; tsc = now; }
    // 1. The windowed frame, oldest sample first, and its forward transform: bins 0..1024 as
    //    interleaved (re, im). JUCE's forward transform is unscaled and its inverse scaled by
    //    1/N, so a copied spectrum comes back as the windowed frame.
    {
        const int firstPart = frameSize - n;
        const float* in = input.data();
        const float* w = window.data();
        for (int i = 0; i < firstPart; ++i)
            s[i] = in[n + i] * w[i];
        for (int i = firstPart; i < frameSize; ++i)
            s[i] = in[i - firstPart] * w[i];
        std::fill(spectrum.begin() + frameSize, spectrum.end(), 0.0f);
        std::fill(shifted.begin(), shifted.end(), 0.0f);
    }
    { unsigned long long now = __rdtsc(); latticeSections[1] += now - tsc; tsc = now; }
    fft.performRealOnlyForwardTransform(s, true);

    { unsigned long long now = __rdtsc(); latticeSections[2] += now - tsc; tsc = now; }
    // A frame whose energy does not fit a float (only reachable with non-finite input or input
    // near float overflow) is analysed as silence, so that the phases, magnitudes and gain
    // carried into later frames stay finite.
    double energyIn = sumOfSquares(s, 2 * bins);
    if (! (energyIn <= (double) std::numeric_limits<float>::max()))
    {
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        energyIn = 0.0;
    }

    // 2. Any note active?
    bool active = false;
    for (bool b : notes)
        active = active || b;

    { unsigned long long now = __rdtsc(); latticeSections[3] += now - tsc; tsc = now; }
    // 3.1 Magnitude (hypot, rounded once from double precision) and phase of every bin.
    {
        float* mag = magnitude.data();
        float* ph = phase.data();
        int j = 0;
#if VEXLA_LATTICE_SSE2
        for (; j + 4 <= bins; j += 4)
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

    { unsigned long long now = __rdtsc(); latticeSections[4] += now - tsc; tsc = now; }
    // 3.6 Summed magnitude and positive spectral flux (only needed to pull toward notes).
    float magnitudeSum = 0.0f;
    float fluxSum = 0.0f;
    if (active)
    {
        float mags[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        float fluxes[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        int j = 0;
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

    { unsigned long long now = __rdtsc(); latticeSections[5] += now - tsc; tsc = now; }
    // 3.2-3.3 Deviation from the bin's expected advance per hop, and the instantaneous frequency
    // (formed in double precision). advance = dev + e is the measured advance per hop.
    std::array<float, bins> advance;
    {
        const double toHz = sr / (2.0 * pi * (double) hop);
        const float* e = tables.expected.data();
        const float* ph = phase.data();
        const float* last = lastPhase.data();
        float* fr = frequency.data();
        float* adv = advance.data();
        int j = 0;
#if VEXLA_LATTICE_SSE2
        const __m128d scale = _mm_set1_pd(toHz);
        for (; j + 4 <= bins; j += 4)
        {
            const __m128 ej = _mm_loadu_ps(e + j);
            const __m128 dev = wrapPhase4(_mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(ph + j), _mm_loadu_ps(last + j)), ej));
            const __m128d fl = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(dev), _mm_cvtps_pd(ej)), scale);
            const __m128d fh = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(dev, dev)),
                                                     _mm_cvtps_pd(_mm_movehl_ps(ej, ej))), scale);
            _mm_storeu_ps(fr + j, _mm_movelh_ps(_mm_cvtpd_ps(fl), _mm_cvtpd_ps(fh)));
            _mm_storeu_ps(adv + j, _mm_add_ps(dev, ej));
        }
#endif
        for (; j < bins; ++j)
        {
            const float dev = wrapPhase(ph[j] - last[j] - e[j]);
            fr[j] = (float) (((double) dev + (double) e[j]) * toHz);
            adv[j] = dev + e[j];
        }
        lastPhase = phase;
    }

    { unsigned long long now = __rdtsc(); latticeSections[6] += now - tsc; tsc = now; }
    // 3.4 Pitch ratio of every bin: toward the nearest active pitch within six semitones.
    ratio.fill(1.0f);
    if (active)
    {
        const NoteSearch search(notes);
        for (int j = 0; j < bins; ++j)
        {
            const float f = frequency[(size_t) j];
            if (! (f > lowestSnapHz && f < highestSnapHz))
                continue;
            const float p = 12.0f * std::log2(f / 440.0f) + 69.0f;
            const int target = search.nearest(p);
            ratio[(size_t) j] = std::clamp(tables.pitchHz[(size_t) target] / f, minRatio, maxRatio);
        }
    }

    { unsigned long long now = __rdtsc(); latticeSections[7] += now - tsc; tsc = now; }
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
#if VEXLA_LATTICE_SSE2
        for (; j + 4 <= bins; j += 4)
            _mm_storeu_ps(sp + j, wrapPhase4(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(adv + j), _mm_loadu_ps(ra + j)),
                                                        _mm_loadu_ps(sp + j))));
#endif
        for (; j < bins; ++j)
            sp[j] = wrapPhase(adv[j] * ra[j] + sp[j]);
    }

    { unsigned long long now = __rdtsc(); latticeSections[8] += now - tsc; tsc = now; }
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

    { unsigned long long now = __rdtsc(); latticeSections[9] += now - tsc; tsc = now; }
    // 5.-6. Peak regions and resynthesis.
    if (! active)
    {
        std::copy(s, s + 2 * bins, out);
    }
    else
    {
        int peakCount = 0;
        for (int j = 1; j < bins - 1; ++j)
        {
            const float m = magnitude[(size_t) j];
            peaks[(size_t) peakCount] = j; // kept only when it is a peak
            peakCount += (m >= magnitude[(size_t) (j - 1)]) & (m > magnitude[(size_t) (j + 1)]);
        }

        // Bins above about 10 kHz, and the lowest four, pass unchanged.
        const int lastMovable = std::min((int) (2.048e7 / sr), bins - 1);
        const double binsPerHz = (double) frameSize / sr;

        for (int l = 0; l < firstMovableBin; ++l)
        {
            out[2 * l] += s[2 * l];
            out[2 * l + 1] += s[2 * l + 1];
        }

        // A moved bin keeps its phase offset to its peak: with q = (phase[l] - phase[P]) +
        // synthPhase[P], m (cos q, sin q) is the bin's own complex value turned by
        // synthPhase[P] - phase[P], one rotation per peak region.
        int peakIndex = 0;
        int rotorPeak = -1;
        float rotorRe = 1.0f, rotorIm = 0.0f;
        for (int l = firstMovableBin; l <= lastMovable; ++l)
        {
            int P = l;
            if (peakCount > 0)
            {
                while (peakIndex < peakCount - 1 && l > (peaks[(size_t) peakIndex] + peaks[(size_t) (peakIndex + 1)]) / 2)
                    ++peakIndex;
                P = peaks[(size_t) peakIndex];
            }

            const float r = ratio[(size_t) P];
            if (r == 1.0f)
            {
                out[2 * l] += s[2 * l];
                out[2 * l + 1] += s[2 * l + 1];
                continue;
            }

            const double v = (double) ((r - 1.0f) * frequency[(size_t) P]) * binsPerHz + (double) l;
            const int w = floorToInt(v);
            if (w < 1 || w > bins - 3)
                continue;

            if (P != rotorPeak)
            {
                const float turn = synthPhase[(size_t) P] - phase[(size_t) P];
                rotorRe = std::cos(turn);
                rotorIm = std::sin(turn);
                rotorPeak = P;
            }

            // The frame is not rotated to zero phase, so neighbouring bins of one Hann lobe sit
            // half a turn apart. Landing between two bins, the lobe is split with that alternation
            // kept (sign (-1)^(w - l) on bin w, the opposite on bin w + 1); splitting it with one
            // sign would cancel the partial whenever it moves by about half a bin.
            const float frac = (float) (v - (double) w);
            const float sign = ((w - l) & 1) != 0 ? -1.0f : 1.0f;
            const float re = s[2 * l] * rotorRe - s[2 * l + 1] * rotorIm;
            const float im = s[2 * l] * rotorIm + s[2 * l + 1] * rotorRe;
            const float lowPart = sign * (1.0f - frac);
            const float highPart = -sign * frac;
            out[2 * w] += lowPart * re;
            out[2 * w + 1] += lowPart * im;
            out[2 * w + 2] += highPart * re;
            out[2 * w + 3] += highPart * im;
        }

        for (int l = std::max(lastMovable + 1, firstMovableBin); l < bins; ++l)
        {
            out[2 * l] += s[2 * l];
            out[2 * l + 1] += s[2 * l + 1];
        }
    }

    { unsigned long long now = __rdtsc(); latticeSections[10] += now - tsc; tsc = now; }
    // 7. Output gain: restore the frame's energy (within limits), smoothed per hop.
    float g = gainTake;
    if (active)
    {
        const double energyOut = sumOfSquares(out, 2 * bins);
        const double u = std::sqrt(energyIn / (1.0e-12 + energyOut));
        g = gainTake * (float) std::clamp(u, (double) minGain, (double) maxGain);
    }
    gain = gainKeep * gain + g;
    firstFrame = false;

    // 8. Transient blend of the spectrum itself, toward the unmoved frame.
    if (blend > 0.0f)
    {
        const float keep = 1.0f - blend;
        const float take = blend / gain;
        for (int i = 0; i < 2 * bins; ++i)
            out[i] = out[i] * keep + take * s[i];
    }

    { unsigned long long now = __rdtsc(); latticeSections[11] += now - tsc; tsc = now; }
    // 9. Inverse transform of the real signal.
    out[1] = 0.0f;
    out[2 * (bins - 1) + 1] = 0.0f;
    fft.performRealOnlyInverseTransform(out);

    { unsigned long long now = __rdtsc(); latticeSections[12] += now - tsc; tsc = now; }
    // 10. Overlap-add into the output ring.
    {
        const float scale = overlapScale * gain;
        const float* w = window.data();
        float* o = output.data();
        const int firstPart = frameSize - n;
        for (int m = 0; m < firstPart; ++m)
            o[n + m] += out[m] * w[m] * scale;
        for (int m = firstPart; m < frameSize; ++m)
            o[m - firstPart] += out[m] * w[m] * scale;
    }
    { unsigned long long now = __rdtsc(); latticeSections[13] += now - tsc; }
}

} // namespace prism
