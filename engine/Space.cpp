#include "engine/Space.h"

#include "engine/DspUtil.h"

#include <algorithm>
#include <cmath>

namespace prism
{

namespace
{
    struct Room
    {
        float roomSize, damping;
    };

    constexpr Room rooms[6] { { 0.30f, 0.68f }, { 0.72f, 0.39f }, { 0.56f, 0.13f },
                              { 0.96f, 0.52f }, { 0.88f, 0.73f }, { 0.93f, 0.32f } };

    // The reverb's settings for a raw room value: the nearest room's size and damping, its own
    // dry path always off, the narrower stereo image for "Room" and below.
    juce::Reverb::Parameters roomParameters(int rawRoom) noexcept
    {
        const int room = std::clamp(rawRoom, 0, 5);
        juce::Reverb::Parameters p;
        p.roomSize = rooms[room].roomSize;
        p.damping = rooms[room].damping;
        p.wetLevel = 0.46f;
        p.dryLevel = 0.0f;
        p.width = rawRoom <= 0 ? 0.55f : 1.0f;
        p.freezeMode = 0.0f;
        return p;
    }

    // x - floor(x), kept inside [0, 1) whatever the step's sign; the library floor only when the
    // step left [0, 1).
    inline double wrap(double x) noexcept
    {
        if (x >= 0.0 && x < 1.0)
            return x;
        const double f = x - std::floor(x);
        return f < 1.0 ? f : 0.0;
    }

    // The reverb's lines are sized from the integer rate; below about 196 Hz its shortest
    // all-pass would get no samples at all and divide by zero on the first frame.
    constexpr double reverbRateFloor = 8000.0;
    constexpr double reverbRateCeiling = 768000.0;
}

Soundscape::Soundscape()
{
    reverb.setParameters(roomParameters(SpaceSettings {}.room));
}

void Soundscape::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const double sr = sampleRate;
    tapeCoef = static_cast<float>(1.0 - std::exp(-3750.0 / sr));
    brightCoef = static_cast<float>(1.0 - std::exp(-12500.0 / sr));
    reverseSpanLimit = static_cast<float>(0.24 * sr);
    orbitDepth = static_cast<float>(sr * 0.006);
    aftervexlaDelay = static_cast<float>(0.086 * sr);
    shimmerOffset = static_cast<float>(0.016 * sr);
    shimmerSpan = static_cast<float>(0.047 * sr);
    shimmerStep = 1.0 / static_cast<double>(shimmerSpan);
    reverseStepTime = -1.0;   // worked out again on first use
    line.assign(static_cast<size_t>(std::floor(1.5 * sr)) + 4, Frame {});
    reverb.setSampleRate(std::clamp(sr, reverbRateFloor, reverbRateCeiling));

    for (Ramp* r : { &on, &wash, &echo, &feedback })
        r->setLength(0.060, sr);
    for (auto& r : patternWeights)
        r.setLength(0.042, sr);
    aftervexlaWeight.setLength(0.050, sr);
    shimmerWeight.setLength(0.050, sr);
    timeFade.setLength(0.045, sr);

    clearState();
}

void Soundscape::clearState() noexcept
{
    orbitPhase = reversePhase = shimmerPhase = 0.0;
    feedbackState = { 0.0f, 0.0f };
    writePosition = 0;
    fill = 0;
    active = false;
    previousTime = currentTime = requestedTime;
    timeFade.setCurrentAndTarget(1.0f);
    reverb.reset();
}

void Soundscape::set(const SpaceSettings& s) noexcept
{
    on.setTarget(s.mode ? 1.0f : 0.0f);
    wash.setTarget(s.wash);
    echo.setTarget(s.echo);
    feedback.setTarget(s.feedback);

    // Formed in double, so that whole-millisecond times land on whole samples at rates such as
    // 44.1 kHz (500 ms is 22050 samples, not 22049.999).
    requestedTime = static_cast<float>(static_cast<double>(std::clamp(s.time, 35.0f, 1250.0f)) * (sampleRate * 0.001));

    const int selected = s.pattern <= 0 ? 0 : (s.pattern > 4 ? 5 : s.pattern);
    for (int p = 0; p < 6; ++p)
    {
        auto& w = patternWeights[static_cast<size_t>(p)];
        const float target = p == selected ? 1.0f : 0.0f;
        if (active)
            w.setTarget(target);
        else
            w.setCurrentAndTarget(target);
    }
    if (! active)
        previousTime = currentTime = requestedTime;

    aftervexlaWeight.setTarget(s.room == 4 ? 1.0f : 0.0f);
    shimmerWeight.setTarget(s.room == 5 ? 1.0f : 0.0f);

    const int room = std::clamp(s.room, 0, 5);
    if (room != roomInForce)
    {
        roomInForce = room;
        reverb.setParameters(roomParameters(s.room));
    }
}

Soundscape::Frame Soundscape::read(float delay) const noexcept
{
    const size_t n = line.size();
    if (n == 0)
        return { 0.0f, 0.0f };

    // Every delay the section asks for is below the line's size; the wraps need no division.
    // Delays are never negative, so truncation is the floor (a NaN reads slot 0).
    size_t d = delay > 0.0f ? static_cast<size_t>(static_cast<std::int64_t>(delay)) : 0;
    const float df = static_cast<float>(d);
    if (d > n)
        d = n;
    const auto w = static_cast<size_t>(writePosition);
    const size_t j = w >= d ? w - d : w + n - d;
    const size_t k = j > 0 ? j - 1 : n - 1;
    const Frame a = d <= fill ? line[j] : Frame {};
    const Frame b = d < fill ? line[k] : Frame {};
    const float t = delay - df;
    return { a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]) };
}

float Soundscape::readL(float delay) const noexcept { return read(delay)[0]; }
float Soundscape::readR(float delay) const noexcept { return read(delay)[1]; }

Soundscape::Frame Soundscape::windowedRead(float offset, float span, double phase) const noexcept
{
    const Frame head1 = read(offset + span * static_cast<float>(phase));
    const Frame head2 = read(offset + span * static_cast<float>(phase < 0.5 ? phase + 0.5 : phase - 0.5));
    const float t = 1.0f - std::abs(2.0f * static_cast<float>(phase) - 1.0f);
    const float h = t * t * (3.0f - 2.0f * t);
    return { h * head1[0] + (1.0f - h) * head2[0], h * head1[1] + (1.0f - h) * head2[1] };
}

Soundscape::Frame Soundscape::readPattern(int pattern, float time, float orbit) const noexcept
{
    switch (pattern)
    {
        case 2:
        {
            const Frame m = read(time);
            const float r = readR(0.5f * time);
            const float l = readL(0.75f * time);
            return { 0.55f * m[0] + 0.28f * r + 0.17f * l, 0.55f * m[1] + 0.28f * l + 0.17f * r };
        }
        case 3:
        {
            const Frame a = read(time);
            const Frame b = read(0.32f * time);
            return { 0.32f * a[0] + 0.68f * b[0], 0.32f * a[1] + 0.68f * b[1] };
        }
        case 4:
            return { readL(time + orbit), readR(time - orbit) };
        case 5:
            return windowedRead(0.52f * time, std::min(0.72f * time, reverseSpanLimit), reversePhase);
        default:
            return read(time);
    }
}

Soundscape::Frame Soundscape::tick(Frame in) noexcept
{
    if (line.empty())
        return { 0.0f, 0.0f };

    const float g = on.getNextValue();
    if (g == 0.0f)
    {
        if (active)
            clearState();
        return { 0.0f, 0.0f };
    }

    active = true;

    // The section takes the signal after the texture and slicer stages: a frame that is not
    // finite is taken as silence, or it would stay in the feedback filter and the reverb.
    if (! (std::isfinite(in[0]) && std::isfinite(in[1])))
        in = { 0.0f, 0.0f };

    // Delay-time crossfade; a change that arrives while one runs waits for its end.
    float x = 1.0f;
    bool crossfading = false;
    if (timeFade.isSmoothing())
    {
        x = timeFade.getNextValue();
        crossfading = true;
    }
    else if (currentTime != requestedTime)
    {
        previousTime = currentTime;
        currentTime = requestedTime;
        timeFade.setCurrentAndTarget(0.0f);
        timeFade.setTarget(1.0f);
        x = timeFade.getNextValue();
        crossfading = true;
    }
    const float wt = x * x * (3.0f - 2.0f * x);

    std::array<float, 6> v;
    for (size_t p = 0; p < 6; ++p)
        v[p] = patternWeights[p].getNextValue();

    // The Orbit offset is read only by its own pattern.
    const float m = v[4] > 0.0f
                  ? std::sin(static_cast<float>(6.283185307179586 * orbitPhase)) * orbitDepth
                  : 0.0f;

    Frame sum { 0.0f, 0.0f };
    for (size_t p = 0; p < 6; ++p)
    {
        if (! (v[p] > 0.0f))
            continue;

        Frame r = readPattern(static_cast<int>(p), currentTime, m);
        if (crossfading)
        {
            const Frame r0 = readPattern(static_cast<int>(p), previousTime, m);
            r = { r0[0] + wt * (r[0] - r0[0]), r0[1] + wt * (r[1] - r0[1]) };
        }
        sum[0] += v[p] * r[0];
        sum[1] += v[p] * r[1];

        if (p == 4)
            orbitPhase = wrap(orbitPhase + 0.37 / sampleRate);
        else if (p == 5)
        {
            const double t = static_cast<double>(previousTime) + wt * static_cast<double>(currentTime - previousTime);
            if (! (t == reverseStepTime))
            {
                reverseStepTime = t;
                reverseStep = 2.0 / std::min(0.72 * t, 0.24 * sampleRate);
            }
            reversePhase = wrap(reversePhase + reverseStep);
        }
    }

    // Feedback through a one-pole low-pass: darker for "Tape", bright for the others.
    const float fb = feedback.getNextValue();
    const float k = v[0] * (tapeCoef - brightCoef) + brightCoef;
    feedbackState[0] += k * (sum[0] - feedbackState[0]);
    feedbackState[1] += k * (sum[1] - feedbackState[1]);

    // "Ping Pong" crosses the feedback between the sides and feeds the right side less input.
    const float pp = v[1];
    const Frame s = feedbackState;
    const size_t n = line.size();
    const auto w = static_cast<size_t>(writePosition);
    line[w] = { fastTanh(in[0] + fb * (s[0] + pp * (s[1] - s[0]))),
                fastTanh((1.0f - 0.74f * pp) * in[1] + fb * (s[1] + pp * (s[0] - s[1]))) };
    writePosition = w + 1 < n ? w + 1 : 0;
    if (fill < n)
        ++fill;

    const float e = echo.getNextValue();
    const float h = wash.getNextValue();
    const Frame E { e * sum[0], e * sum[1] };
    Frame X { in[0] + 0.55f * E[0], in[1] + 0.55f * E[1] };

    const float a = aftervexlaWeight.getNextValue();
    const float sh = shimmerWeight.getNextValue();
    if (a > 0.0f)
    {
        const Frame r = read(aftervexlaDelay);
        X[0] += 0.82f * a * (r[0] - X[0]);
        X[1] += 0.82f * a * (r[1] - X[1]);
    }
    if (sh > 0.0f)
    {
        // Two heads sweeping a window whose delay shrinks one frame per frame: an octave up.
        const Frame r = windowedRead(shimmerOffset, shimmerSpan, shimmerPhase);
        X[0] = X[0] * (1.0f - 0.3f * sh) + 0.42f * sh * r[0];
        X[1] = X[1] * (1.0f - 0.3f * sh) + 0.42f * sh * r[1];
        shimmerPhase = wrap(shimmerPhase - shimmerStep);
    }

    reverb.processStereo(&X[0], &X[1], 1);

    // A finite input near the float limit can overflow the reverb's combs; its all-passes then
    // give inf - inf. Clear the reverb as switching off does and let this one frame be silent.
    if (! (std::isfinite(X[0]) && std::isfinite(X[1])))
    {
        reverb.reset();
        return { 0.0f, 0.0f };
    }

    return { g * (h * X[0] + E[0]), g * (h * X[1] + E[1]) };
}

} // namespace prism
