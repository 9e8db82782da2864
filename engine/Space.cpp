#include "engine/Space.h"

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
}

void Soundscape::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const double sr = sampleRate;
    tapeCoef = static_cast<float>(1.0 - std::exp(-3750.0 / sr));
    brightCoef = static_cast<float>(1.0 - std::exp(-12500.0 / sr));
    line.assign(static_cast<size_t>(std::floor(1.5 * sr)) + 4, Frame {});
    reverb.setSampleRate(sr);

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

    requestedTime = std::clamp(s.time, 35.0f, 1250.0f) * static_cast<float>(sampleRate * 0.001);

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
        juce::Reverb::Parameters p;
        p.roomSize = rooms[room].roomSize;
        p.damping = rooms[room].damping;
        p.wetLevel = 0.46f;
        p.dryLevel = 0.0f;
        p.width = s.room <= 0 ? 0.55f : 1.0f;
        p.freezeMode = 0.0f;
        reverb.setParameters(p);
    }
}

Soundscape::Frame Soundscape::read(float delay) const noexcept
{
    const std::uint64_t n = line.size();
    if (n == 0)
        return { 0.0f, 0.0f };

    const float df = std::floor(delay);
    const std::uint64_t d = df > 0.0f ? static_cast<std::uint64_t>(df) : 0;
    const std::uint64_t j = (writePosition + n - d % n) % n;
    const Frame a = d <= fill ? line[static_cast<size_t>(j)] : Frame {};
    const Frame b = d < fill ? line[static_cast<size_t>((j + n - 1) % n)] : Frame {};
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
            return windowedRead(0.52f * time, std::min(0.72f * time, static_cast<float>(0.24 * sampleRate)), reversePhase);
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

    // The delay patterns and the reverb are not in this build yet: the section records nothing
    // and returns silence while on.
    (void) in;
    return { 0.0f, 0.0f };
}

} // namespace prism
