#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #include <xmmintrin.h>
 #define GRAIN_SSE2 1
#else
 #define GRAIN_SSE2 0
#endif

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

    for (auto& ring : history)
        ring.assign(static_cast<size_t>(std::floor(3.2 * sr)) + 16, 0.0f);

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
}

void GrainCloud::reset() noexcept
{
    stopAll();
    for (auto& ring : history)
        std::fill(ring.begin(), ring.end(), 0.0f);

    writePos = filled = columnCount = column = 0;
    countdown = scanPhase = 0.0;
    envelopeLevel = columnMin = columnMax = power = 0.0f;
    noteIndex = 0;
    rngState = static_cast<unsigned>(settings.seed) + 1u;
    gain = 1.0f;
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

    double semitones = settings.pitch + (random() - 0.5f) * settings.spray * 0.8f;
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
    p += (random() - 0.5f) * settings.spray * 0.55f;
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
        const int n = static_cast<int>(history[0].size());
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
        left = history[0].data();
        right = history[1].data();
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

    auto& v = voices[static_cast<size_t>(slot)];
    v.left = left;
    v.right = right;
    v.window = windows[static_cast<size_t>(g.window)].data();
    v.frames = frames;
    v.step = std::fmod(increment, static_cast<double>(frames));
    v.windowStep = static_cast<float>(windowSize) / static_cast<float>(length);
    v.ahead = static_cast<int>(std::clamp(v.step * 48.0, -4096.0, 4096.0));
    v.levelLeft = drive * gainLeft;
    v.levelRight = drive * gainRight;

    playing[static_cast<size_t>(playingCount++)] = slot;
    allStopped = false;
}

void GrainCloud::stop(Grain& grain) noexcept
{
    if (grain.asset != nullptr)
        grain.asset->pins.fetch_sub(1);
    grain.asset = nullptr;
    grain.active = false;
}

void GrainCloud::stopAll() noexcept
{
    if (allStopped)
        return;
    for (auto& g : grains)
        if (g.active || g.asset != nullptr)
            stop(g);
    playingCount = 0;
    allStopped = true;
}

float GrainCloud::read(const Grain& grain, int channel) const noexcept
{
    const float* data = nullptr;
    int n = 0;
    if (grain.asset != nullptr)
    {
        const auto& v = channel == 0 ? grain.asset->left : grain.asset->right;
        data = v.data();
        n = static_cast<int>(v.size());
    }
    else
    {
        const auto& v = history[static_cast<size_t>(channel)];
        data = v.data();
        n = static_cast<int>(v.size());
    }
    if (n < 4)
        return 0.0f;

    const auto [i, f] = wrapRingPosition(grain.position, n);
    const float p0 = data[(i - 1 + n) % n];
    const float p1 = data[i];
    const float p2 = data[(i + 1) % n];
    const float p3 = data[(i + 2) % n];
    return p1 + 0.5f * f * (p2 - p0 + f * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + f * (3.0f * (p1 - p2) + p3 - p0)));
}

void GrainCloud::record(std::array<float, 2> in, float envelope) noexcept
{
    const int n = static_cast<int>(history[0].size());
    if (settings.source == 0)
    {
        history[0][static_cast<size_t>(writePos)] = in[0];
        history[1][static_cast<size_t>(writePos)] = in[1];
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

    gain += (1.7f / std::sqrt(static_cast<float>(std::max(count, 1))) - gain) * gainCoef;

    std::array<float, 2> out;
    out[0] = in[0] * (1.0f - m) + 1.4f * std::tanh(sumL * gain / 1.4f) * m;
    out[1] = in[1] * (1.0f - m) + 1.4f * std::tanh(sumR * gain / 1.4f) * m;

    const double base = positionOverridden ? static_cast<double>(positionOverride)
                                           : std::fmod(std::min(static_cast<double>(settings.position), 0.999999) + scanPhase, 1.0);
    viewScan.store(static_cast<float>(base), std::memory_order_relaxed);
    return out;
}

namespace
{
#if GRAIN_SSE2
// Catmull-Rom through four neighbouring samples as weights on them, the same cubic as read():
// p1 + f/2 (p2 - p0) + f^2/2 (2 p0 - 5 p1 + 4 p2 - p3) + f^3/2 (3 p1 - 3 p2 + p3 - p0).
inline __m128 catmullRomWeights(float f) noexcept
{
    const __m128 f1 = _mm_set1_ps(f);
    const __m128 f2 = _mm_mul_ps(f1, f1);
    const __m128 f3 = _mm_mul_ps(f2, f1);
    const __m128 c1 = _mm_setr_ps(-0.5f, 0.0f, 0.5f, 0.0f);
    const __m128 c2 = _mm_setr_ps(1.0f, -2.5f, 2.0f, -0.5f);
    const __m128 c3 = _mm_setr_ps(-0.5f, 1.5f, -1.5f, 0.5f);
    const __m128 c0 = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
    return _mm_add_ps(c0, _mm_add_ps(_mm_mul_ps(c1, f1), _mm_add_ps(_mm_mul_ps(c2, f2), _mm_mul_ps(c3, f3))));
}

inline float horizontalSum(__m128 v) noexcept
{
    const __m128 high = _mm_movehl_ps(v, v);
    const __m128 pair = _mm_add_ps(v, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}
#endif

// The four taps around index i on a ring of n samples, wrapping at the ends.
inline void wrappedTaps(const float* data, int i, int n, float* taps) noexcept
{
    taps[0] = data[i > 0 ? i - 1 : n - 1];
    taps[1] = data[i];
    taps[2] = data[i + 1 < n ? i + 1 : i + 1 - n];
    taps[3] = data[i + 2 < n ? i + 2 : i + 2 - n];
}
} // namespace

// Step 12 of the frame for every playing grain: the windowed, panned Catmull-Rom reads of both
// channels, then the advance. The position stays wrapped into the source as it moves, and the
// four taps are one contiguous load except within two samples of the source's ends.
void GrainCloud::renderGrains(float& sumL, float& sumR, int& count) noexcept
{
#if GRAIN_SSE2
    __m128 accL = _mm_setzero_ps();
    __m128 accR = _mm_setzero_ps();
#else
    float accL = 0.0f, accR = 0.0f;
#endif

    int k = 0;
    while (k < playingCount)
    {
        const int slot = playing[static_cast<size_t>(k)];
        auto& g = grains[static_cast<size_t>(slot)];
        if (! g.active)
        {
            // Stopped from outside the loop.
            playing[static_cast<size_t>(k)] = playing[static_cast<size_t>(--playingCount)];
            continue;
        }
        const auto& v = voices[static_cast<size_t>(slot)];

        const float x = static_cast<float>(g.age) * v.windowStep;
        const int wi = std::min(static_cast<int>(x), windowSize - 1);
        const float wf = x - static_cast<float>(wi);
        const float shape = (1.0f - wf) * v.window[wi] + wf * v.window[wi + 1];

        const int n = v.frames;
        double pos = g.position;
        const int i = static_cast<int>(pos);
        const float f = static_cast<float>(pos - i);

#if GRAIN_SSE2
        // Up to 128 read streams are more than the hardware prefetcher follows: ask for the
        // samples this grain reads a few cache lines from now.
        const int ahead = i + v.ahead;
        if (static_cast<unsigned>(ahead) < static_cast<unsigned>(n))
        {
            _mm_prefetch(reinterpret_cast<const char*>(v.left + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(v.right + ahead), _MM_HINT_T0);
        }

        __m128 tapsL, tapsR;
        if (i >= 1 && i + 2 < n)
        {
            tapsL = _mm_loadu_ps(v.left + i - 1);
            tapsR = _mm_loadu_ps(v.right + i - 1);
        }
        else
        {
            alignas(16) float l[4], r[4];
            wrappedTaps(v.left, i, n, l);
            wrappedTaps(v.right, i, n, r);
            tapsL = _mm_load_ps(l);
            tapsR = _mm_load_ps(r);
        }
        const __m128 w = catmullRomWeights(f);
        accL = _mm_add_ps(accL, _mm_mul_ps(_mm_mul_ps(w, _mm_set1_ps(shape * v.levelLeft)), tapsL));
        accR = _mm_add_ps(accR, _mm_mul_ps(_mm_mul_ps(w, _mm_set1_ps(shape * v.levelRight)), tapsR));
#else
        float l[4], r[4];
        if (i >= 1 && i + 2 < n)
        {
            std::copy(v.left + i - 1, v.left + i + 3, l);
            std::copy(v.right + i - 1, v.right + i + 3, r);
        }
        else
        {
            wrappedTaps(v.left, i, n, l);
            wrappedTaps(v.right, i, n, r);
        }
        const float f2 = f * f, f3 = f2 * f;
        const float w[4] { -0.5f * f + f2 - 0.5f * f3, 1.0f - 2.5f * f2 + 1.5f * f3,
                           0.5f * f + 2.0f * f2 - 1.5f * f3, -0.5f * f2 + 0.5f * f3 };
        const float gl = shape * v.levelLeft, gr = shape * v.levelRight;
        accL += gl * (w[0] * l[0] + w[1] * l[1] + w[2] * l[2] + w[3] * l[3]);
        accR += gr * (w[0] * r[0] + w[1] * r[1] + w[2] * r[2] + w[3] * r[3]);
#endif

        pos += v.step;
        if (pos >= n)
            pos -= n;
        else if (pos < 0.0)
        {
            pos += n;
            if (pos >= n)   // a step of -1e-17 rounds back onto the end
                pos = 0.0;
        }
        g.position = pos;
        ++count;

        if (++g.age >= g.length)
        {
            stop(g);
            playing[static_cast<size_t>(k)] = playing[static_cast<size_t>(--playingCount)];
            continue;
        }
        ++k;
    }

#if GRAIN_SSE2
    sumL = horizontalSum(accL);
    sumR = horizontalSum(accR);
#else
    sumL = accL;
    sumR = accR;
#endif
}

void GrainCloud::publishView() noexcept
{
    const int n = static_cast<int>(history[0].size());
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
