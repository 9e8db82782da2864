#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/VectorIsa.h"

#define GRAIN_SSE2 VEXLA_HAS_SSE2
#if GRAIN_SSE2
 #include <xmmintrin.h>
#endif

// The AVX2 voice loop: compiled by function attribute only (the build stays baseline x86-64) and
// run only when the processor reports AVX2.
#define GRAIN_AVX2 VEXLA_HAS_AVX2_LOOPS

namespace prism
{

GrainCloud::GrainCloud()
{
    for (auto& v : viewMin) v.store(0.0f, std::memory_order_relaxed);
    for (auto& v : viewMax) v.store(0.0f, std::memory_order_relaxed);
    for (auto& v : viewPosition) v.store(0.0f, std::memory_order_relaxed);
    for (auto& v : viewAge) v.store(0.0f, std::memory_order_relaxed);
    for (auto& v : viewLevel) v.store(0.0f, std::memory_order_relaxed);
}

GrainCloud::~GrainCloud()
{
    stopAll();
}

void GrainCloud::prepare(double newSampleRate)
{
    sampleRate = std::max(newSampleRate, 8000.0);
    scanStep = settings.scan * 0.2 / sampleRate;
    const double sr = sampleRate;

    reset();

    liveLength = static_cast<int>(std::floor(3.2 * sr)) + 16;
    live.assign(2 * static_cast<size_t>(liveLength + 3), 0.0f);

    constexpr double twoPi = 6.283185307179586;
    constexpr double pi = 3.141592653589793;
    for (int i = 0; i <= windowSize; ++i)
    {
        const float x = static_cast<float>(i) / static_cast<float>(windowSize);
        windows[0][static_cast<size_t>(i)] = 0.5f - 0.5f * std::cos(static_cast<float>(twoPi) * x);
        windows[1][static_cast<size_t>(i)] = std::sin(static_cast<float>(pi) * x);
        windows[2][static_cast<size_t>(i)] = std::max(1.0f - std::abs(2.0f * x - 1.0f), 0.0f);
    }

    columnLength = std::max(static_cast<int>(3.0 * sr / viewColumns), 1);
    gainCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.012 * sr)));
    freezeSpan = 0.0;
    setSettings(settings);
    mixRamp.setLength(0.04, sr);
    mixRamp.setCurrentAndTarget(settings.enabled ? settings.mix : 0.0f);
    wideUsable = pathAvailable(GrainPath::avx2);
    path = bestPath();
}

bool GrainCloud::pathAvailable(GrainPath p) noexcept
{
    switch (p)
    {
        case GrainPath::plain: return true;
        case GrainPath::sse2: return GRAIN_SSE2 != 0;
        case GrainPath::avx2:
            return cpuRunsAvx2Loops();
    }
    return false;
}

GrainPath GrainCloud::bestPath() noexcept
{
    if (pathAvailable(GrainPath::avx2))
        return GrainPath::avx2;
    return pathAvailable(GrainPath::sse2) ? GrainPath::sse2 : GrainPath::plain;
}

void GrainCloud::reset() noexcept
{
    stopAll();
    std::fill(live.begin(), live.end(), 0.0f);

    writePos = filled = columnCount = column = 0;
    countdown = scanPhase = 0.0;
    envelopeLevel = columnMin = columnMax = power = 0.0f;
    noteIndex = 0;
    rngState = static_cast<unsigned>(settings.seed) + 1u;
    gain = 1.0f;
    gainGlide = {};
    liveFrozen = spawning = false;

    for (auto& v : viewLevel) v.store(0.0f);
    for (auto& v : viewMin) v.store(0.0f);
    for (auto& v : viewMax) v.store(0.0f);
    viewColumn.store(0);
    viewActive.store(0);
}

void GrainCloud::setSettings(const GrainSettings& s) noexcept
{
    if (s.seed != settings.seed)
        rngState = static_cast<unsigned>(s.seed) + 1u;

    if (s.pitch != settings.pitch || s.size != settings.size || freezeSpan == 0.0)
        freezeSpan = (s.size / 1000.0 * std::max(std::pow(2.0, s.pitch / 12.0), 1.0) + 0.02) * sampleRate;

    if (s.density != settings.density)
        countdown *= std::max(static_cast<double>(settings.density), 2.0) / std::max(static_cast<double>(s.density), 2.0);

    if (! s.enabled || s.source != settings.source || s.trigger != settings.trigger)
        spawning = false;

    settings = s;
    scanStep = settings.scan * 0.2 / sampleRate;
    mixRamp.setTarget(settings.enabled ? std::clamp(settings.mix, 0.0f, 1.0f) : 0.0f);
}

void GrainCloud::setNotes(const std::array<int, 128>& newNotes, int count, int newRoot, bool follow) noexcept
{
    notes = newNotes;
    noteCount = std::clamp(count, 0, 128);
    root = newRoot;
    followNotes = follow;
}

float GrainCloud::random() noexcept
{
    rngState = hash(rngState + 0x9e3779b9u);
    return static_cast<float>(rngState >> 8) / 16777216.0f;
}

void GrainCloud::spawn(float drive) noexcept
{
    if (drive < 1e-4f || ! settings.enabled)
        return;

    const bool fromSample = settings.source == 1;
    const SampleAsset* asset = fromSample ? sampleSource : nullptr;
    if (fromSample ? (asset == nullptr || asset->frames() < 32) : filled < 32)
        return;

    int slot = 0;
    while (slot < maxGrains && grains[static_cast<size_t>(slot)].active)
        ++slot;
    if (slot == maxGrains)
        return;   // a full cloud loses the attempt; no grain is stolen

    // The four draws always happen in this order, also when the live geometry below then finds
    // no room: the sequence of later grains depends on it.
    const double direction = random() < settings.reverse ? -1.0 : 1.0;

    double semitones = settings.pitch + (random() - 0.5) * settings.spray * 0.8;
    if (fromSample && followNotes && noteCount > 0)
    {
        semitones += notes[static_cast<size_t>(noteIndex % noteCount)] - root;
        noteIndex = (noteIndex + 1) % noteCount;
    }
    const double sourceRate = fromSample ? asset->sampleRate : sampleRate;
    const double increment = direction * std::pow(2.0, semitones / 12.0) * (sourceRate / sampleRate);

    int length = std::max(32, static_cast<int>(std::clamp(settings.size, 10.0f, 400.0f) * sampleRate / 1000.0));

    const float pan = (random() - 0.5f) * settings.spread;
    const float gainLeft = std::sqrt(0.5f - pan);
    const float gainRight = std::sqrt(0.5f + pan);

    double p = positionOverridden ? std::min(static_cast<double>(positionOverride), 0.999999)
                                  : std::min(static_cast<double>(settings.position), 0.999999) + scanPhase;
    p += (random() - 0.5) * settings.spray * 0.55;
    p -= std::floor(p);

    double position = 0.0;
    int frames = 0;
    const float* left = nullptr;
    const float* right = nullptr;
    if (fromSample)
    {
        frames = asset->frames();
        left = asset->left.data();
        right = asset->right.data();
        position = p * frames;
    }
    else
    {
        // Every read, Catmull-Rom taps included, stays behind the write head and ahead of the
        // overwrite for the grain's whole life: the span leaves room for the grain's own length
        // and four samples of taps at either end.
        const int n = liveLength;
        const double span = std::min({ static_cast<double>(n - length - 8), 3.0 * sampleRate, static_cast<double>(filled - 4) });
        if (span < 0.01 * sampleRate)
            return;
        const double speed = std::abs(increment);
        const double fits = std::trunc((span - 8.0) / speed);
        if (fits < static_cast<double>(length))
            length = static_cast<int>(fits);
        if (length < 32)
            return;
        const double travel = length * speed + 8.0;
        const double back = std::max(span - travel, 0.0) * (1.0 - p);
        const double start = (writePos - 4) - back - (direction < 0.0 ? 0.0 : travel);
        position = std::fmod(4.0 * n + start, static_cast<double>(n));
        frames = n;
        left = live.data();   // interleaved: right stays null
    }
    if (position >= frames)
        position -= frames;

    auto& g = grains[static_cast<size_t>(slot)];
    if (asset != nullptr)
        asset->pins.fetch_add(1);
    g.asset = asset;
    g.position = position;
    g.increment = increment;
    g.age = 0;
    g.length = length;
    g.window = std::clamp(settings.window, 0, 2);
    g.gainLeft = gainLeft;
    g.gainRight = gainRight;
    g.level = drive;
    g.live = ! fromSample;
    g.active = true;

    const auto lane = static_cast<size_t>(playingCount++);
    lanes.position[lane] = position;
    lanes.step[lane] = std::fmod(increment, static_cast<double>(frames));
    lanes.frames[lane] = frames;
    lanes.age[lane] = 0;
    lanes.length[lane] = length;
    lanes.size[lane] = frames;
    lanes.ahead[lane] = static_cast<int>(std::clamp(lanes.step[lane] * 48.0, -4096.0, 4096.0));
    lanes.windowStep[lane] = static_cast<float>(windowSize) / static_cast<float>(length);
    lanes.levelLeft[lane] = drive * gainLeft;
    lanes.levelRight[lane] = drive * gainRight;
    lanes.left[lane] = left;
    lanes.right[lane] = right;
    lanes.window[lane] = g.window * (windowSize + 1);
    lanes.slot[lane] = slot;
    if (right != nullptr)
        ++sampleLanes;
    padLanes();
    allStopped = false;
}

void GrainCloud::release(Grain& grain) noexcept
{
    if (grain.asset != nullptr)
        grain.asset->pins.fetch_sub(1);
    grain.asset = nullptr;
    grain.active = false;
}

void GrainCloud::stop(Grain& grain) noexcept
{
    const auto slot = &grain - grains.data();
    if (grain.active && slot >= 0 && slot < maxGrains)
        for (int lane = 0; lane < playingCount; ++lane)
            if (lanes.slot[static_cast<size_t>(lane)] == slot)
            {
                removeLane(lane);
                break;
            }
    release(grain);
}

void GrainCloud::stopAll() noexcept
{
    if (allStopped)
        return;
    for (auto& g : grains)
        if (g.active || g.asset != nullptr)
            release(g);
    playingCount = 0;
    sampleLanes = 0;
    allStopped = true;
}

namespace
{
// What a silent lane reads: zeros, as an interleaved source read at position 0.
alignas(32) constexpr float silence[8] {};
} // namespace

// A stand-in reads zeros at level 0 through the first entry of the Hann table (0, with a step of 0).
void GrainCloud::padLanes() noexcept
{
    for (int lane = playingCount; lane < maxGrains && (lane & 7) != 0; ++lane)
    {
        const auto l = static_cast<size_t>(lane);
        lanes.position[l] = 0.0;
        lanes.step[l] = 0.0;
        lanes.frames[l] = 8.0;
        lanes.age[l] = 0;
        lanes.length[l] = 1 << 30;
        lanes.size[l] = 8;
        lanes.ahead[l] = 0;
        lanes.windowStep[l] = 0.0f;
        lanes.levelLeft[l] = lanes.levelRight[l] = 0.0f;
        lanes.left[l] = silence;
        lanes.right[l] = nullptr;
        lanes.window[l] = 0;
        lanes.slot[l] = -1;
    }
}

void GrainCloud::removeLane(int lane) noexcept
{
    const auto to = static_cast<size_t>(lane);
    const auto from = static_cast<size_t>(--playingCount);
    if (lanes.right[to] != nullptr)
        --sampleLanes;
    if (to != from)
    {
        lanes.position[to] = lanes.position[from];
        lanes.step[to] = lanes.step[from];
        lanes.frames[to] = lanes.frames[from];
        lanes.age[to] = lanes.age[from];
        lanes.length[to] = lanes.length[from];
        lanes.size[to] = lanes.size[from];
        lanes.ahead[to] = lanes.ahead[from];
        lanes.windowStep[to] = lanes.windowStep[from];
        lanes.levelLeft[to] = lanes.levelLeft[from];
        lanes.levelRight[to] = lanes.levelRight[from];
        lanes.left[to] = lanes.left[from];
        lanes.right[to] = lanes.right[from];
        lanes.window[to] = lanes.window[from];
        lanes.slot[to] = lanes.slot[from];
    }
    padLanes();
}

float GrainCloud::read(const Grain& grain, int channel) const noexcept
{
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    float f = 0.0f;
    if (grain.asset != nullptr)
    {
        const auto& v = channel == 0 ? grain.asset->left : grain.asset->right;
        const float* data = v.data();
        const int n = static_cast<int>(v.size());
        if (n < 4)
            return 0.0f;
        const auto [i, fraction] = wrapRingPosition(grain.position, n);
        f = fraction;
        p0 = data[(i - 1 + n) % n];
        p1 = data[i];
        p2 = data[(i + 1) % n];
        p3 = data[(i + 2) % n];
    }
    else
    {
        if (liveLength < 4)
            return 0.0f;
        const auto [i, fraction] = wrapRingPosition(grain.position, liveLength);
        f = fraction;
        const float* taps = live.data() + 2 * i + (channel == 0 ? 0 : 1);
        p0 = taps[0];
        p1 = taps[2];
        p2 = taps[4];
        p3 = taps[6];
    }
    return p1 + 0.5f * f * (p2 - p0 + f * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + f * (3.0f * (p1 - p2) + p3 - p0)));
}

void GrainCloud::record(std::array<float, 2> in, float envelope) noexcept
{
    const int n = liveLength;
    if (settings.source == 0)
    {
        float* frame = live.data() + 2 * (writePos + 1);
        frame[0] = in[0];
        frame[1] = in[1];
        // The copies that keep every read's taps contiguous: the last frame also stands before
        // the first, the first two also after the last.
        if (writePos < 2)
        {
            frame[2 * n] = in[0];
            frame[2 * n + 1] = in[1];
        }
        else if (writePos == n - 1)
        {
            live[0] = in[0];
            live[1] = in[1];
        }
        writePos = writePos + 1 < n ? writePos + 1 : 0;
        filled = std::min(filled + 1, n - 8);

        const float mono = (in[0] + in[1]) * 0.5f;
        columnMin = std::min(columnMin, mono);
        columnMax = std::max(columnMax, mono);
        if (++columnCount >= columnLength)
        {
            viewMin[static_cast<size_t>(column)].exchange(columnMin);
            viewMax[static_cast<size_t>(column)].exchange(columnMax);
            column = (column + 1) % viewColumns;
            viewColumn.exchange(column);
            columnCount = 0;
            columnMin = columnMax = 0.0f;
        }
    }

    envelopeLevel = std::clamp(6.0f * envelope, 0.0f, 1.0f);
    scanPhase += scanStep;
    // Keep the fractional part. The step is tiny, so the phase leaves 0..1 by less than one
    // turn; those cases are the same subtraction as x - floor(x), without the library call.
    if (scanPhase >= 1.0 && scanPhase < 2.0)
        scanPhase -= 1.0;
    else if (scanPhase < 0.0 && scanPhase >= -1.0)
        scanPhase += 1.0;
    else if (! (scanPhase >= 0.0 && scanPhase < 1.0))
        scanPhase -= std::floor(scanPhase);
}

std::array<float, 2> GrainCloud::tick(std::array<float, 2> in, float envelope, bool notesHeld) noexcept
{
    float m = mixRamp.getNextValue();
    if (! prepared())
        return in;

    const bool sampleSourceChosen = settings.source == 1;
    if (! settings.enabled && m == 0.0f && sampleSourceChosen)
    {
        stopAll();
        return in;
    }

    // What the cloud records and measures is limited to 120 dB above full scale: a finite input
    // near the float limit would otherwise overflow the power follower (peak^2) or the
    // Catmull-Rom sums of a live grain, and the NaN would stay. Real signals never get there.
    const std::array<float, 2> heard { std::clamp(in[0], -maxMagnitude, maxMagnitude),
                                       std::clamp(in[1], -maxMagnitude, maxMagnitude) };
    const float peak = std::max(std::abs(heard[0]), std::abs(heard[1]));
    power += (peak * peak - power) * 0.001f;

    if (! settings.freeze)
        liveFrozen = false;
    else if (! liveFrozen && filled > freezeSpan && power > 1e-7f)
        liveFrozen = true;

    const bool blocked = (sampleSourceChosen && settings.freeze) || (! sampleSourceChosen && liveFrozen);
    if (! blocked)
        record(heard, envelope);

    if (! settings.enabled && m == 0.0f)
    {
        stopAll();
        return in;
    }

    float drive = settings.trigger == 2 ? 1.0f : (settings.trigger == 1 ? (notesHeld ? 1.0f : 0.0f) : envelopeLevel);
    const bool silentLive = ! sampleSourceChosen && peak < 1e-7f && filled < 32;
    if (silentLive)
        drive = 0.0f;

    if (drive >= 1e-4f && ! spawning)
        countdown = 0.0;
    spawning = silentLive ? false : drive >= 1e-4f;

    if (countdown <= 0.0)
    {
        spawn(drive);
        countdown += sampleRate / std::max(static_cast<double>(settings.density), 2.0)
                   * (1.0 + (random() - 0.5) * settings.spray * 0.45);
    }
    countdown -= 1.0;

    float sumL = 0.0f, sumR = 0.0f;
    int count = 0;
    if (! allStopped)
    {
        renderGrains(sumL, sumR, count);
        // No grain played: every slot is idle and pins nothing, so the sweep rests until the
        // next spawn.
        if (count == 0)
            allStopped = true;
    }

    // The output gain follows the active count over 12 ms and lands exactly on 1.7 / sqrt(count).
    if (count != gainCount)
    {
        gainCount = count;
        gainTarget = 1.7f / std::sqrt(static_cast<float>(std::max(count, 1)));
    }
    gain = glideStep(gain, gainTarget, gainGlide, 1.0 - static_cast<double>(gainCoef));

    std::array<float, 2> out;
    out[0] = in[0] * (1.0f - m) + 1.4f * std::tanh(sumL * gain / 1.4f) * m;
    out[1] = in[1] * (1.0f - m) + 1.4f * std::tanh(sumR * gain / 1.4f) * m;

    // The scan point for the view: fmod(x, 1) with the library call left for values outside
    // 0..2 (x - 1 is exact for x in 1..2).
    double base = positionOverride;
    if (! positionOverridden)
    {
        base = std::min(static_cast<double>(settings.position), 0.999999) + scanPhase;
        if (base >= 1.0 && base < 2.0)
            base -= 1.0;
        else if (! (base >= 0.0 && base < 1.0))
            base = std::fmod(base, 1.0);
    }
    viewScan.store(static_cast<float>(base), std::memory_order_relaxed);
    return out;
}

namespace
{
// The four taps around index i on a source of n samples, wrapping at the ends.
inline void wrappedTaps(const float* data, int i, int n, float* taps) noexcept
{
    taps[0] = data[i > 0 ? i - 1 : n - 1];
    taps[1] = data[i];
    taps[2] = data[i + 1 < n ? i + 1 : i + 1 - n];
    taps[3] = data[i + 2 < n ? i + 2 : i + 2 - n];
}

// The voices one by one: each grain's windowed, panned Catmull-Rom reads of both channels added
// to the sums in lane order, then its advance. Returns the lanes that reached their length.
std::uint64_t voicesPlain(GrainCloud::Lanes& lanes, const float* table, int laneCount, float& sumL, float& sumR) noexcept
{
    std::uint64_t ended = 0;
    float accL = 0.0f, accR = 0.0f;
    for (int j = 0; j < laneCount; ++j)
    {
        const auto u = static_cast<size_t>(j);
        const float x = static_cast<float>(lanes.age[u]) * lanes.windowStep[u];
        const int wi = std::min(static_cast<int>(x), GrainCloud::windowSize - 1);
        const float wf = x - static_cast<float>(wi);
        const float* window = table + lanes.window[u];
        const float shape = (1.0f - wf) * window[wi] + wf * window[wi + 1];

        double pos = lanes.position[u];
        const int i = static_cast<int>(pos);
        const float f = static_cast<float>(pos - i);
        float tl[4], tr[4];
        if (lanes.right[u] == nullptr)
        {
            const float* t = lanes.left[u] + 2 * i;
            for (size_t k = 0; k < 4; ++k)
            {
                tl[k] = t[2 * k];
                tr[k] = t[2 * k + 1];
            }
        }
        else
        {
            wrappedTaps(lanes.left[u], i, lanes.size[u], tl);
            wrappedTaps(lanes.right[u], i, lanes.size[u], tr);
        }
        const auto cr = [f](const float* p)
        { return p[1] + 0.5f * f * (p[2] - p[0] + f * (2.0f * p[0] - 5.0f * p[1] + 4.0f * p[2] - p[3] + f * (3.0f * (p[1] - p[2]) + p[3] - p[0]))); };
        accL += cr(tl) * shape * lanes.levelLeft[u];
        accR += cr(tr) * shape * lanes.levelRight[u];

        pos += lanes.step[u];
        if (pos >= lanes.frames[u])
            pos -= lanes.frames[u];
        if (pos < 0.0)
            pos += lanes.frames[u];
        if (pos >= lanes.frames[u])
            pos = 0.0;
        lanes.position[u] = pos;
        if (++lanes.age[u] >= lanes.length[u])
            ended |= std::uint64_t(1) << j;
    }
    sumL = accL;
    sumR = accR;
    return ended;
}

#if GRAIN_SSE2
 #if defined(__GNUC__) || defined(__clang__)
  #define GRAIN_INLINE inline __attribute__((always_inline))
 #else
  #define GRAIN_INLINE inline
 #endif

inline float horizontalSum(__m128 v) noexcept
{
    const __m128 high = _mm_movehl_ps(v, v);
    const __m128 pair = _mm_add_ps(v, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// The four taps of a read, one contiguous load except within two samples of the source's ends.
GRAIN_INLINE __m128 taps(const float* data, int i, int n) noexcept
{
    if (i >= 1 && i + 2 < n)
        return _mm_loadu_ps(data + i - 1);
    alignas(16) float t[4];
    wrappedTaps(data, i, n, t);
    return _mm_load_ps(t);
}

// Both channels' taps of one lane at read index i. Up to 128 read streams are more than the
// hardware prefetcher follows, and the engine's other stages push the ring out of the nearest
// cache between frames: ask for the samples the grain reads a few cache lines from now.
GRAIN_INLINE void laneTaps(const GrainCloud::Lanes& lanes, size_t lane, int i, __m128& rowL, __m128& rowR) noexcept
{
    const int n = lanes.size[lane];
    const float* left = lanes.left[lane];
    const float* right = lanes.right[lane];
    const int ahead = i + lanes.ahead[lane];
    if (right == nullptr)
    {
        // The live ring, interleaved: L0 R0 L1 R1, L2 R2 L3 R3.
        if (static_cast<unsigned>(ahead) < static_cast<unsigned>(n))
            _mm_prefetch(reinterpret_cast<const char*>(left + 2 * ahead), _MM_HINT_T0);
        const __m128 a = _mm_loadu_ps(left + 2 * i);
        const __m128 b = _mm_loadu_ps(left + 2 * i + 4);
        rowL = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        rowR = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        return;
    }
    if (static_cast<unsigned>(ahead) < static_cast<unsigned>(n))
    {
        _mm_prefetch(reinterpret_cast<const char*>(left + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(right + ahead), _MM_HINT_T0);
    }
    if (i >= 1 && i + 2 < n)
    {
        rowL = _mm_loadu_ps(left + i - 1);
        rowR = _mm_loadu_ps(right + i - 1);
    }
    else
    {
        rowL = taps(left, i, n);
        rowR = taps(right, i, n);
    }
}

// Catmull-Rom of four lanes at once, the same expression as read().
inline __m128 catmullRom(__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128 f) noexcept
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 three = _mm_set1_ps(3.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 five = _mm_set1_ps(5.0f);
    __m128 c = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(p1, p2)), p3), p0);          // 3 (p1 - p2) + p3 - p0
    c = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, p0), _mm_mul_ps(five, p1)),
                                         _mm_mul_ps(four, p2)), p3), _mm_mul_ps(f, c)); // 2 p0 - 5 p1 + 4 p2 - p3 + f c
    c = _mm_add_ps(_mm_sub_ps(p2, p0), _mm_mul_ps(f, c));
    return _mm_add_ps(p1, _mm_mul_ps(_mm_mul_ps(half, f), c));
}

// Four voices, lanes j..j+3: their windowed, panned reads added to the four running sums, then
// their advance; lanes that reached their length are marked in `ended`.
GRAIN_INLINE void fourVoices(GrainCloud::Lanes& lanes, const float* table, int j, __m128& accL, __m128& accR,
                             std::uint64_t& ended) noexcept
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128d zero = _mm_setzero_pd();
    const __m128i oneI = _mm_set1_epi32(1);
    const auto u = static_cast<size_t>(j);

    // Window: x = age x 2048 / length, linear between two table entries.
    __m128i age = _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes.age[u]));
    const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(age), _mm_load_ps(&lanes.windowStep[u]));
    const __m128i wiV = _mm_cvttps_epi32(x);
    const __m128 wf = _mm_sub_ps(x, _mm_cvtepi32_ps(wiV));
    alignas(16) int wi[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(wi), wiV);
    alignas(16) float w0[4], w1[4];
    for (size_t l = 0; l < 4; ++l)
    {
        const float* w = table + lanes.window[u + l] + std::min(wi[l], GrainCloud::windowSize - 1);
        w0[l] = w[0];
        w1[l] = w[1];
    }
    const __m128 shape = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, wf), _mm_load_ps(w0)), _mm_mul_ps(wf, _mm_load_ps(w1)));

    // Read index and fraction.
    __m128d pa = _mm_load_pd(&lanes.position[u]);
    __m128d pb = _mm_load_pd(&lanes.position[u + 2]);
    const __m128i ia = _mm_cvttpd_epi32(pa);
    const __m128i ib = _mm_cvttpd_epi32(pb);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pa, _mm_cvtepi32_pd(ia))),
                                   _mm_cvtpd_ps(_mm_sub_pd(pb, _mm_cvtepi32_pd(ib))));
    alignas(16) int index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi64(ia, ib));

    __m128 l0, l1, l2, l3, r0, r1, r2, r3;
    laneTaps(lanes, u, index[0], l0, r0);
    laneTaps(lanes, u + 1, index[1], l1, r1);
    laneTaps(lanes, u + 2, index[2], l2, r2);
    laneTaps(lanes, u + 3, index[3], l3, r3);
    _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    accL = _mm_add_ps(accL, _mm_mul_ps(catmullRom(l0, l1, l2, l3, f), _mm_mul_ps(shape, _mm_load_ps(&lanes.levelLeft[u]))));
    accR = _mm_add_ps(accR, _mm_mul_ps(catmullRom(r0, r1, r2, r3, f), _mm_mul_ps(shape, _mm_load_ps(&lanes.levelRight[u]))));

    // Advance, keeping the position inside the source (a negative step that rounds back
    // onto the end lands on 0).
    const __m128d na = _mm_load_pd(&lanes.frames[u]);
    const __m128d nb = _mm_load_pd(&lanes.frames[u + 2]);
    pa = _mm_add_pd(pa, _mm_load_pd(&lanes.step[u]));
    pb = _mm_add_pd(pb, _mm_load_pd(&lanes.step[u + 2]));
    pa = _mm_sub_pd(pa, _mm_and_pd(_mm_cmpge_pd(pa, na), na));
    pb = _mm_sub_pd(pb, _mm_and_pd(_mm_cmpge_pd(pb, nb), nb));
    pa = _mm_add_pd(pa, _mm_and_pd(_mm_cmplt_pd(pa, zero), na));
    pb = _mm_add_pd(pb, _mm_and_pd(_mm_cmplt_pd(pb, zero), nb));
    pa = _mm_andnot_pd(_mm_cmpge_pd(pa, na), pa);
    pb = _mm_andnot_pd(_mm_cmpge_pd(pb, nb), pb);
    _mm_store_pd(&lanes.position[u], pa);
    _mm_store_pd(&lanes.position[u + 2], pb);

    age = _mm_add_epi32(age, oneI);
    _mm_store_si128(reinterpret_cast<__m128i*>(&lanes.age[u]), age);
    const __m128i playing = _mm_cmplt_epi32(age, _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes.length[u])));
    const int done = ~_mm_movemask_ps(_mm_castsi128_ps(playing)) & 0xf;
    ended |= static_cast<std::uint64_t>(done) << j;
}

// The voices four lanes at a time; lane k of the sums adds the grains k, k + 4, k + 8, ... in
// that order, and the four lanes are added at the end.
std::uint64_t voicesSse2(GrainCloud::Lanes& lanes, const float* table, int laneCount, float& sumL, float& sumR) noexcept
{
    std::uint64_t ended = 0;
    __m128 accL = _mm_setzero_ps();
    __m128 accR = _mm_setzero_ps();
    for (int j = 0; j < laneCount; j += 4)
        fourVoices(lanes, table, j, accL, accR, ended);
    sumL = horizontalSum(accL);
    sumR = horizontalSum(accR);
    return ended;
}
#endif

#if GRAIN_AVX2
 #define GRAIN_AVX2_FUNCTION VEXLA_AVX2_FUNCTION

// Catmull-Rom of eight lanes, the SSE2 form's operations in the same order (no fused multiply-add).
GRAIN_AVX2_FUNCTION inline __m256 catmullRom8(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 f) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 five = _mm256_set1_ps(5.0f);
    __m256 c = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(three, _mm256_sub_ps(p1, p2)), p3), p0);
    c = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, p0), _mm256_mul_ps(five, p1)),
                                                  _mm256_mul_ps(four, p2)), p3), _mm256_mul_ps(f, c));
    c = _mm256_add_ps(_mm256_sub_ps(p2, p0), _mm256_mul_ps(f, c));
    return _mm256_add_ps(p1, _mm256_mul_ps(_mm256_mul_ps(half, f), c));
}

// Two four-lane halves as one register: lanes 0..3 from `low`, 4..7 from `high`.
GRAIN_AVX2_FUNCTION inline __m256 joined(__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// Rows of four taps (lanes k and k + 4 in the halves of row k) turned into the taps p0..p3 of
// eight lanes.
GRAIN_AVX2_FUNCTION inline void transpose8(__m256& a, __m256& b, __m256& c, __m256& d) noexcept
{
    const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(a, b));
    const __m256d t1 = _mm256_castps_pd(_mm256_unpacklo_ps(c, d));
    const __m256d t2 = _mm256_castps_pd(_mm256_unpackhi_ps(a, b));
    const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(c, d));
    a = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t1));
    b = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t1));
    c = _mm256_castpd_ps(_mm256_unpacklo_pd(t2, t3));
    d = _mm256_castpd_ps(_mm256_unpackhi_pd(t2, t3));
}

// A live lane's taps of both channels at read index i, L0 R0 L1 R1 | L2 R2 L3 R3: one load from
// the interleaved ring (and the prefetch of what it reads a few cache lines on).
GRAIN_AVX2_FUNCTION GRAIN_INLINE __m256 liveRow(const GrainCloud::Lanes& lanes, size_t lane, int i) noexcept
{
    const float* ring = lanes.left[lane];
    const int ahead = i + lanes.ahead[lane];
    if (static_cast<unsigned>(ahead) < static_cast<unsigned>(lanes.size[lane]))
        _mm_prefetch(reinterpret_cast<const char*>(ring + 2 * ahead), _MM_HINT_T0);
    return _mm256_loadu_ps(ring + 2 * i);
}

// Any lane's row: the live ring's, or two loads (or the wrapped taps near the ends) from a
// sample's channels, interleaved.
GRAIN_AVX2_FUNCTION GRAIN_INLINE __m256 laneRow(const GrainCloud::Lanes& lanes, size_t lane, int i) noexcept
{
    if (lanes.right[lane] == nullptr)
        return liveRow(lanes, lane, i);
    __m128 rowL, rowR;
    laneTaps(lanes, lane, i, rowL, rowR);
    return joined(_mm_unpacklo_ps(rowL, rowR), _mm_unpackhi_ps(rowL, rowR));
}

GRAIN_AVX2_FUNCTION inline __m256d wrapped(__m256d p, __m256d n) noexcept
{
    p = _mm256_sub_pd(p, _mm256_and_pd(_mm256_cmp_pd(p, n, _CMP_GE_OQ), n));
    p = _mm256_add_pd(p, _mm256_and_pd(_mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_LT_OQ), n));
    return _mm256_andnot_pd(_mm256_cmp_pd(p, n, _CMP_GE_OQ), p);
}

// The voices eight lanes at a time, every lane computed as in the SSE2 loop. The sums keep the
// SSE2 loop's four running lanes and order: the low half of each product (grains j..j+3) is added
// first, then the high half (j+4..j+7), so the output is bit-identical to it. Without sample
// grains (`withSamples` false) every lane reads the live ring or is a stand-in: no per-lane test.
template <bool withSamples>
GRAIN_AVX2_FUNCTION std::uint64_t voicesAvx2(GrainCloud::Lanes& lanes, const float* table, int laneCount, float& sumL,
                                             float& sumR) noexcept
{
    std::uint64_t ended = 0;
    __m128 accL = _mm_setzero_ps();
    __m128 accR = _mm_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i oneI = _mm256_set1_epi32(1);
    const __m256i last = _mm256_set1_epi32(GrainCloud::windowSize - 1);

    for (int j = 0; j < laneCount; j += 8)
    {
        // A last group of four grains or fewer: the four-lane step (the same operations), so
        // its stand-ins cost nothing.
        if (j + 4 >= laneCount)
        {
            fourVoices(lanes, table, j, accL, accR, ended);
            break;
        }
        const auto u = static_cast<size_t>(j);

        __m256i age = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.age[u]));
        const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(age), _mm256_loadu_ps(&lanes.windowStep[u]));
        const __m256i wi = _mm256_cvttps_epi32(x);
        const __m256 wf = _mm256_sub_ps(x, _mm256_cvtepi32_ps(wi));
        const __m256i at = _mm256_add_epi32(_mm256_min_epi32(wi, last),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.window[u])));
        // Each lane's two neighbouring entries as one 64-bit load, split into the two rows.
        alignas(32) int entry[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(entry), at);
        __m256 pairs[2];
        for (size_t h = 0; h < 2; ++h)
        {
            const auto pairOf = [table, &entry](size_t k) noexcept
            { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + entry[k])); };
            const __m128 low = _mm_castsi128_ps(_mm_unpacklo_epi64(pairOf(2 * h), pairOf(2 * h + 1)));
            const __m128 high = _mm_castsi128_ps(_mm_unpacklo_epi64(pairOf(2 * h + 4), pairOf(2 * h + 5)));
            pairs[h] = joined(low, high);
        }
        const __m256 w0 = _mm256_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 w1 = _mm256_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 shape = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, wf), w0), _mm256_mul_ps(wf, w1));

        __m256d pa = _mm256_loadu_pd(&lanes.position[u]);
        __m256d pb = _mm256_loadu_pd(&lanes.position[u + 4]);
        const __m128i ia = _mm256_cvttpd_epi32(pa);
        const __m128i ib = _mm256_cvttpd_epi32(pb);
        const __m256 f = joined(_mm256_cvtpd_ps(_mm256_sub_pd(pa, _mm256_cvtepi32_pd(ia))),
                                _mm256_cvtpd_ps(_mm256_sub_pd(pb, _mm256_cvtepi32_pd(ib))));
        alignas(16) int index[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), ia);
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4), ib);

        __m256 row[8];
#pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k)
            row[k] = withSamples ? laneRow(lanes, u + k, index[k]) : liveRow(lanes, u + k, index[k]);
        // Lanes k and k + 4 side by side, first their taps 0 and 1, then 2 and 3; the transposes
        // turn those rows into the taps of the eight lanes (left 0, right 0, left 1, right 1; then
        // left 2, right 2, left 3, right 3).
        __m256 a0 = _mm256_permute2f128_ps(row[0], row[4], 0x20), b0 = _mm256_permute2f128_ps(row[0], row[4], 0x31);
        __m256 a1 = _mm256_permute2f128_ps(row[1], row[5], 0x20), b1 = _mm256_permute2f128_ps(row[1], row[5], 0x31);
        __m256 a2 = _mm256_permute2f128_ps(row[2], row[6], 0x20), b2 = _mm256_permute2f128_ps(row[2], row[6], 0x31);
        __m256 a3 = _mm256_permute2f128_ps(row[3], row[7], 0x20), b3 = _mm256_permute2f128_ps(row[3], row[7], 0x31);
        transpose8(a0, a1, a2, a3);
        transpose8(b0, b1, b2, b3);
        const __m256 yL = _mm256_mul_ps(catmullRom8(a0, a2, b0, b2, f), _mm256_mul_ps(shape, _mm256_loadu_ps(&lanes.levelLeft[u])));
        const __m256 yR = _mm256_mul_ps(catmullRom8(a1, a3, b1, b3, f), _mm256_mul_ps(shape, _mm256_loadu_ps(&lanes.levelRight[u])));
        accL = _mm_add_ps(accL, _mm256_castps256_ps128(yL));
        accR = _mm_add_ps(accR, _mm256_castps256_ps128(yR));
        accL = _mm_add_ps(accL, _mm256_extractf128_ps(yL, 1));
        accR = _mm_add_ps(accR, _mm256_extractf128_ps(yR, 1));

        pa = wrapped(_mm256_add_pd(pa, _mm256_loadu_pd(&lanes.step[u])), _mm256_loadu_pd(&lanes.frames[u]));
        pb = wrapped(_mm256_add_pd(pb, _mm256_loadu_pd(&lanes.step[u + 4])), _mm256_loadu_pd(&lanes.frames[u + 4]));
        _mm256_storeu_pd(&lanes.position[u], pa);
        _mm256_storeu_pd(&lanes.position[u + 4], pb);

        age = _mm256_add_epi32(age, oneI);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lanes.age[u]), age);
        const __m256i playing = _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.length[u])), age);
        const int done = ~_mm256_movemask_ps(_mm256_castsi256_ps(playing)) & 0xff;
        ended |= static_cast<std::uint64_t>(done) << j;
    }
    sumL = horizontalSum(accL);
    sumR = horizontalSum(accR);
    return ended;
}
#endif

// The highest set bit of a non-zero mask.
inline int highestBit(std::uint64_t bits) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return 63 - __builtin_clzll(bits);
#else
    int j = 63;
    while (((bits >> j) & 1u) == 0)
        --j;
    return j;
#endif
}
} // namespace

// Step 12 of the frame for every playing grain: the windowed, panned Catmull-Rom reads of both
// channels, then the advance. Grains that reach their length stop after the pass, last lane
// first.
void GrainCloud::renderGrains(float& sumL, float& sumR, int& count) noexcept
{
    const int laneCount = playingCount;
    const float* table = windows[0].data();
    std::uint64_t ended = 0;
#if GRAIN_AVX2
    if (path == GrainPath::avx2 && wideUsable)
        ended = sampleLanes > 0 ? voicesAvx2<true>(lanes, table, laneCount, sumL, sumR)
                                : voicesAvx2<false>(lanes, table, laneCount, sumL, sumR);
    else
#endif
#if GRAIN_SSE2
    if (path != GrainPath::plain)
        ended = voicesSse2(lanes, table, laneCount, sumL, sumR);
    else
#endif
        ended = voicesPlain(lanes, table, laneCount, sumL, sumR);

    for (int j = laneCount; j < maxGrains && (j & 7) != 0; ++j)
        lanes.age[static_cast<size_t>(j)] = 0;   // stand-ins never age out
    count += laneCount;

    if (laneCount < maxGrains)
        ended &= (std::uint64_t(1) << laneCount) - 1u;
    while (ended != 0)
    {
        const int j = highestBit(ended);
        ended &= ~(std::uint64_t(1) << j);
        const auto u = static_cast<size_t>(j);
        auto& g = grains[static_cast<size_t>(lanes.slot[u])];
        g.position = lanes.position[u];
        g.age = lanes.age[u];
        release(g);
        removeLane(j);
    }
}

void GrainCloud::syncGrains() noexcept
{
    for (int j = 0; j < playingCount; ++j)
    {
        const auto u = static_cast<size_t>(j);
        auto& g = grains[static_cast<size_t>(lanes.slot[u])];
        g.position = lanes.position[u];
        g.age = lanes.age[u];
    }
}

void GrainCloud::publishView() noexcept
{
    syncGrains();
    const int n = liveLength;
    int active = 0;
    for (size_t k = 0; k < grains.size(); ++k)
    {
        const auto& g = grains[k];
        if (! g.active)
        {
            // Only this thread writes the view: an idle slot already published as +0 stays so.
            const float published = viewLevel[k].load(std::memory_order_relaxed);
            if (published != 0.0f || std::signbit(published))
                viewLevel[k].exchange(0.0f);
            continue;
        }

        ++active;
        double pos = 0.0;
        if (g.live || g.asset == nullptr)
        {
            const double behind = n > 0 ? std::fmod(4.0 * n + writePos - g.position, static_cast<double>(n)) : 0.0;
            pos = 1.0 - behind / std::max(filled, 1);
        }
        else
        {
            const double frames = static_cast<double>(g.asset->left.size());
            pos = frames > 0.0 ? std::fmod(16.0 * frames + g.position, frames) / frames : 0.0;
        }
        viewPosition[k].exchange(static_cast<float>(std::clamp(pos, 0.0, 1.0)));
        viewAge[k].exchange(static_cast<float>(g.age) / static_cast<float>(g.length));
        viewLevel[k].exchange(g.level);
    }
    viewActive.exchange(active);
}

GrainView GrainCloud::view() const
{
    GrainView v;
    const int start = viewColumn.load();
    for (int i = 0; i < viewColumns; ++i)
    {
        const size_t j = static_cast<size_t>((start + i) % viewColumns);
        v.minimum[static_cast<size_t>(i)] = viewMin[j].load();
        v.maximum[static_cast<size_t>(i)] = viewMax[j].load();
    }
    for (size_t k = 0; k < static_cast<size_t>(maxGrains); ++k)
    {
        v.position[k] = viewPosition[k].load();
        v.age[k] = viewAge[k].load();
        v.level[k] = viewLevel[k].load();
    }
    v.activeCount = viewActive.load();
    v.scan = viewScan.load();
    return v;
}

} // namespace prism
