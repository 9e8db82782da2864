#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <algorithm>
#include <cmath>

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
    allStopped = false;   // any grain started below must be swept again by stopAll

    // Grain spawning is not in this build yet: the cloud starts no grains, so its wet signal is
    // silent and it outputs in x (1 - mix).
    (void) drive;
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

    const float peak = std::max(std::abs(in[0]), std::abs(in[1]));
    power += (peak * peak - power) * 0.001f;

    if (! settings.freeze)
        liveFrozen = false;
    else if (! liveFrozen && filled > freezeSpan && power > 1e-7f)
        liveFrozen = true;

    const bool blocked = (sampleSourceChosen && settings.freeze) || (! sampleSourceChosen && liveFrozen);
    if (! blocked)
        record(in, envelope);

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
        for (auto& g : grains)
        {
            if (! g.active)
                continue;

            const float x = static_cast<float>(g.age) * static_cast<float>(windowSize) / static_cast<float>(g.length);
            const int i = std::clamp(static_cast<int>(x), 0, windowSize - 1);
            const float f = x - static_cast<float>(i);
            const auto& w = windows[static_cast<size_t>(g.window)];
            const float amplitude = ((1.0f - f) * w[static_cast<size_t>(i)] + f * w[static_cast<size_t>(i + 1)]) * g.level;
            sumL += read(g, 0) * amplitude * g.gainLeft;
            sumR += read(g, 1) * amplitude * g.gainRight;
            g.position += g.increment;
            ++count;
            if (++g.age >= g.length)
                stop(g);
        }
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
