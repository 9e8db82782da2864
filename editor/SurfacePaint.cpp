// The main surface's drawing: the frame every page shares, the COLOR / SPACE / CHOP page with its
// flower, rhythm ring, meters and wavetable preview, and the GRAINS page's field. Painting only
// reads what the poll keeps; values published by other threads are checked for finiteness here,
// because one NaN or infinity in a path coordinate draws stray strokes (or worse) on the message
// thread.

#include "editor/SurfacePaint.h"

#include "editor/ChopGrid.h"
#include "editor/VexlaSurface.h"
#include "engine/Chop.h"
#include "processor/Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// Centre of the flower, the rhythm ring and the dial ring: the ring's ellipse at 495, 163 with
// size 342 has its centre at 666, 334.
constexpr float centreX = 666.0f, centreY = 334.0f;

// Any NaN or infinity becomes the fallback, so the value can go straight into geometry or colour
// maths.
float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// Meter level in dB with the -60 floor (so silence never takes a logarithm of 0).
float meterDb(float value) noexcept
{
    // The negated comparison also catches NaN, since NaN > 0 is false. So zero, negative and NaN
    // values all land on the floor before any logarithm is taken.
    if (! (value > 0.0f) || ! std::isfinite(value))
        return -60.0f;
    // For example, 1.0 gives 0 dB, 0.1 gives -20 dB, and 0.0005 gives about -66 dB, which is
    // clamped to -60.
    return std::max(20.0f * std::log10(value), -60.0f);
}

// The rhythm ring has 16 dots, so only 0..15 can name one of them.
bool validStep(int step) noexcept { return step >= 0 && step < 16; }

// Out-of-range indices snap to the nearest end: 9 becomes cut 7 and -2 becomes cut 0.
prism::Cut asCut(int cut) noexcept { return (prism::Cut) juce::jlimit(0, 7, cut); }
} // namespace

namespace
{
// The terms of the petal formula that depend on u alone, tabulated once for the 181 points. The
// terms in u and t together are rebuilt from them by angle addition, which keeps every point
// within 1e-5 units of the direct formula.
struct PetalTables
{
    static constexpr int maxLobes = 9; // n lies in 3..8, so N + 1 is at most 9

    // u runs from 0 to 2π over the points. Each table holds one multiple-angle cosine or sine of
    // it, indexed by point.
    std::array<float, flowerPointCount> u {}, cosU {}, sinU {}, cos2U {}, sin2U {}, cos3U {}, sin3U {}, cos4U {},
        sin4U {};
    // Indexed [lobe count][point], with rows 0..maxLobes inclusive. That makes row lobes + 1 exist
    // for every lobe count up to maxLobes - 1.
    std::array<std::array<float, flowerPointCount>, maxLobes + 1> cosNU {}, sinNU {};
    // sin(1.7 i) for the stepped noise, i = floor(8u + t) in 0..63.
    std::array<float, 64> steps {};

    PetalTables()
    {
        for (int j = 0; j < flowerPointCount; ++j)
        {
            // Point j sits at angle j / 180 · 2π. For example, j = 90 gives π, and j = 180 gives
            // 2π, repeating the first point's angle.
            const float v = (float) j / 180.0f * twoPi;
            const auto i = (size_t) j;
            u[i] = v;
            cosU[i] = std::cos(v);
            sinU[i] = std::sin(v);
            cos2U[i] = std::cos(2.0f * v);
            sin2U[i] = std::sin(2.0f * v);
            cos3U[i] = std::cos(3.0f * v);
            sin3U[i] = std::sin(3.0f * v);
            cos4U[i] = std::cos(4.0f * v);
            sin4U[i] = std::sin(4.0f * v);
            for (int N = 0; N <= maxLobes; ++N)
            {
                cosNU[(size_t) N][i] = std::cos((float) N * v);
                sinNU[(size_t) N][i] = std::sin((float) N * v);
            }
        }
        // Step values sin(1.7 i) for every integer index the stepped noise can take inside the
        // table.
        for (size_t i = 0; i < steps.size(); ++i)
            steps[i] = std::sin((float) i * 1.7f);
    }
};

const PetalTables& petalTables()
{
    // Built on the first call only. The language makes this initialisation happen once, even if
    // two threads call at the same time.
    static const PetalTables tables;
    return tables;
}
} // namespace

// Fills out with petal k's points. The lobe count n blends from 5cv + 3 at s = 0 toward 6 at s =
// 1. For example, cv = 0.8 and s = 0.5 give n = 7 + (6 - 7) · 0.5 = 6.5, so N = 6 and F = 0.5, and
// L is an even mix of cos(6u + φ) and cos(7u + φ).
void flowerPetal(const FlowerInputs& in, int k, FlowerPetal& out) noexcept
{
    static constexpr float kicks[8] { 7.0f, 20.0f, 9.0f, -11.0f, 25.0f, 11.0f, 20.0f, 27.0f };
    const auto& tab = petalTables();
    // The cut is clamped again because it indexes kicks, and an index outside 0..7 would read past
    // the array.
    const int cut = juce::jlimit(0, 7, in.cut);
    const float cv = in.cv, s = in.s;

    const float n = (5.0f * cv + 3.0f) + (6.0f - (5.0f * cv + 3.0f)) * s;
    const float N = std::floor(n), F = n - N;
    const float R0 = 32.0f * cv + 68.0f, R1 = 18.0f * cv + 10.0f, A = 26.0f * cv + 11.0f;
    const float Y1 = 34.0f * cv + 12.0f, Y2 = 14.0f * cv + 4.0f;
    // T scales the twist and grows with echo. Q squashes the petal vertically, from 1 at s = 0
    // down to 0.89 at s = 1.
    const float T = 0.09f * in.echo + 0.08f, Q = 1.0f - 0.11f * s;
    // Both K and W scale with h. When h is 0 they vanish, and flowerInputs sets h to 0 on every
    // page but CHOP.
    const float K = in.h * kicks[cut];
    const float W = in.h * (cut == 4 ? 0.21f : 0.06f);

    // Petal phase: k / 55 of a turn, so k = 0 and k = 55 both sit at the same angle.
    const float t = (float) k / 55.0f * twoPi;
    const float cosT = std::cos(t), sinT = std::sin(t);
    // The twist is zero at t = π and whenever s is 0. It grows linearly toward either end of the
    // petal sequence.
    const float twist = (t - pi) * s * T;
    const float base = R0 + R1 * cosT;
    // The activity term saturates at 6.5 units once a reaches about 0.36, because 1.8 · 0.36 ≈
    // 0.65.
    const float pump = 10.0f * std::min(0.65f, 1.8f * in.a) + A;
    const float noise = 16.0f * in.f * in.m;
    const float sway = 0.65f * Y1 * sinT;
    const float lobePhase = 0.45f * t + 0.35f * in.p;
    const float cosL = std::cos(lobePhase), sinL = std::sin(lobePhase);

    // Inputs outside their ranges (never from the poll) fall back to the direct formula.
    const bool tabulated = N >= 0.0f && N + 1.0f <= (float) PetalTables::maxLobes;
    // When the tables are not used, lobes is 0 and is never read.
    const auto lobes = (size_t) (tabulated ? N : 0.0f);

    for (int j = 0; j < flowerPointCount; ++j)
    {
        const auto i = (size_t) j;
        const float u = tab.u[i];
        // Angle addition, sin(a + b) = sin a cos b + cos a sin b, with b = t. This gives each
        // combined term from the u-only tables plus one cos/sin of t per petal.
        const float sin2ut = tab.sin2U[i] * cosT + tab.cos2U[i] * sinT;   // sin(2u + t)
        const float sinut = tab.sinU[i] * cosT + tab.cosU[i] * sinT;      // sin(t + u)
        const float cos4ut = tab.cos4U[i] * cosT - tab.sin4U[i] * sinT;   // cos(4u + t)
        const float sin3ut = tab.sin3U[i] * cosT + tab.cos3U[i] * sinT;   // sin(3u + t)
        float L;
        if (tabulated)
        {
            // c0 is cos(N u + lobePhase), built as cos a cos b − sin a sin b. c1 is the same for N
            // + 1. F then crossfades them so fractional lobe counts change smoothly.
            const float c0 = tab.cosNU[lobes][i] * cosL - tab.sinNU[lobes][i] * sinL;
            const float c1 = tab.cosNU[lobes + 1][i] * cosL - tab.sinNU[lobes + 1][i] * sinL;
            L = (1.0f - F) * c0 + F * c1;
        }
        else
        {
            L = (1.0f - F) * std::cos(N * u + lobePhase) + F * std::cos((N + 1.0f) * u + lobePhase);
        }
        // With u at most 2π and t at most 2π, floor(8u + t) stays below 64. The table therefore
        // covers every step these inputs produce, and the sine call is only the out-of-range
        // fallback.
        const float step = std::floor(8.0f * u + t);
        const float stepped = step >= 0.0f && step < (float) tab.steps.size() ? tab.steps[(size_t) step]
                                                                               : std::sin(step * 1.7f);

        // b is the polar angle of the point and r its radius. The offset terms bend the angle,
        // while noise, pump, the lobes and the CHOP kick push the radius.
        const float b = u + 0.24f * cv * sin2ut + twist + W * sinut;
        const float r = stepped * noise + pump * L + base + (26.0f * in.wash * L + 8.0f * in.echo) * s
                        + (0.65f * cos4ut + 0.35f) * K;
        // The factor 0.96 flattens the circle vertically. The 3u-term and sway then shift the
        // point up or down, and the whole vertical offset is scaled by Q.
        out[i] = { centreX + r * std::cos(b), centreY + (0.96f * r * std::sin(b) + 0.65f * Y2 * sin3ut + sway) * Q };
    }
}

// Returns the petal's bounding box widened by flowerStrokeReach, so the stroked outline and not
// just the centre line fits. The box is seeded from the first point, so no empty-rectangle start
// is needed.
juce::Rectangle<int> petalReach(const FlowerPetal& points) noexcept
{
    float left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (const auto& point : points)
    {
        left = std::min(left, point.x);
        right = std::max(right, point.x);
        top = std::min(top, point.y);
        bottom = std::max(bottom, point.y);
    }
    // A point that is not finite gives no usable bounds: count the whole surface as reached.
    if (! (std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom)))
        return { -100000, -100000, 200000, 200000 };
    return juce::Rectangle<float>::leftTopRightBottom(left, top, right, bottom)
        .expanded(flowerStrokeReach)
        .getSmallestIntegerContainer();
}

// Computes the same union as FlowerShape::update's whole, but rebuilds every petal each time and
// caches nothing.
juce::Rectangle<int> flowerReach(const FlowerInputs& in) noexcept
{
    FlowerPetal points;
    juce::Rectangle<int> reach;
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        flowerPetal(in, k, points);
        reach = k == 0 ? petalReach(points) : reach.getUnion(petalReach(points));
    }
    return reach;
}

// Rebuilds all petals and their reaches only when the inputs differ byte for byte from the last
// build. It returns itself, so callers can read petals straight from the result.
const FlowerShape& FlowerShape::update(const FlowerInputs& in) noexcept
{
    // memcmp and the plain copy into builtFrom are only meaningful for a trivially copyable type.
    // This check turns any change away from that into a compile error.
    static_assert(std::is_trivially_copyable_v<FlowerInputs>);
    if (built && std::memcmp(&builtFrom, &in, sizeof(FlowerInputs)) == 0)
        return *this;
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        auto& points = petals[(size_t) k];
        flowerPetal(in, k, points);
        reaches[(size_t) k] = petalReach(points);
        // whole is replaced by the first reach rather than joined to it, so stale bounds from an
        // earlier build never survive.
        whole = k == 0 ? reaches[0] : whole.getUnion(reaches[(size_t) k]);
    }
    builtFrom = in;
    built = true;
    return *this;
}

// Maps the level onto 24 segments spanning -60..0 dB, with a partial segment counted as lit. For
// example, 0.05 is about -26 dB, which gives 13.6 and so 14 segments. Silence gives 0, and any
// value at or above 1.0 gives 24.
int meterSegmentsLit(float value) noexcept
{
    const float v = finiteOr(value, 0.0f);
    const float lit = std::min((meterDb(v) + 60.0f) / 60.0f, 1.0f) * 24.0f;
    int count = 0;
    while (count < 24 && lit > (float) count)
        ++count;
    return count;
}

void VexlaSurface::drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                               juce::Colour colour, float size, bool bold, juce::Justification justification) const
{
    // The recorder sees every caption, including ones the clip test below skips.
    if (textRecorder)
        textRecorder({ text, area, colour, size, bold, justification });
    // Text wholly outside the area being repainted is not laid out at all (the glyphs of a line
    // stay within a font height of its box).
    if (! g.clipRegionIntersects(area.expanded(size).getSmallestIntegerContainer()))
        return;
    g.setColour(colour);
    g.setFont(font(size, bold));
    // The final true lets text that is too wide end in an ellipsis instead of spilling out.
    g.drawText(text, area, justification, true);
}

// The checks run in priority order. Hold beats a sounding MIDI chord, which beats the page, which
// beats the look.
juce::String VexlaSurface::statusText() const
{
    const auto page = shownPage();
    const int held = processor.heldNotes.load();
    if (holdToggle.getToggleState())
        return "TEXTURE HELD";
    if (held > 0 && midiChord.getToggleState())
        return "CHORD / " + juce::String(held) + " NOTES";
    if (page == Page::space)
        return "SPACE FIELD";
    if (page == Page::chop)
        return chopFx.getToggleState() ? "CUTVEXLA ACTIVE" : "CUTVEXLA READY";
    return look.isDark() ? "RUIN IS ALIVE" : "READY TO VEXLA";
}

// Paints the pages in a fixed back-to-front order. The GRAINS page shares only the logo, title and
// first rule, and then hands over to paintGrains.
void VexlaSurface::paint(juce::Graphics& g)
{
    using R = juce::Rectangle<float>;
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    const auto centred = juce::Justification::centred;
    const auto page = shownPage();
    const bool space = page == Page::space, chop = page == Page::chop;
    const bool dark = look.isDark();

    // 1-4. The common top.
    g.fillAll(look.paper);
    g.setColour(look.orange);
    // The logo petal is built once and kept. It is an ellipse centred on x = 0 that reaches from y
    // = -17.15 down to about 2.45.
    if (logoPetal.isEmpty())
        logoPetal.addEllipse(-6.65f, -17.15f, 13.3f, 19.6f);
    for (int k = 0; k < 4; ++k)
        g.fillPath(logoPetal, juce::AffineTransform::rotation((float) k * juce::MathConstants<float>::halfPi)
                                  .translated(45.0f, 41.0f));
    drawCaption(g, "vexla / free", R(77, 18, 228, 44), look.ink, 27.0f, true, left);
    // Every rule is a 1-pixel line from x 28 to 1152.
    const auto rule = [&](float y) {
        g.setColour(look.rule);
        g.fillRect(28.0f, y, 1124.0f, 1.0f);
    };
    rule(77.0f);

    if (page == Page::grains)
    {
        paintGrains(g);
        return;
    }

    // 5. Second-row captions.
    drawCaption(g, "ROOT", R(32, 84, 200, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "HARMONY", R(122, 84, 200, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "MATERIAL", R(362, 84, 200, 16), look.grey, 9.0f, true, left);
    if (! space)
        drawCaption(g, "GESTURE", R(753, 84, 180, 16), look.grey, 9.0f, true, left);

    // 6. Status line.
    drawCaption(g, statusText(), R(928, 103, 224, 23), look.ink, 10.0f, true, right);

    // 7-8. Rule and headline.
    rule(147.0f);
    {
        // The headline is chosen in the order CHOP, then SPACE, then the dark look, then the
        // default.
        const char* first = chop ? "CUT." : space ? "SUPER" : dark ? "BREAK THE" : "RAW IN.";
        const char* second = chop ? "VEXLA." : space ? "SOUNDSCAPE" : dark ? "VEXLA." : "COLOR OUT.";
        drawCaption(g, first, R(28, 168, 433, 72), look.ink, 62.0f, true, left);
        // The second line stays at 62 on dark pages other than SPACE, CHOP included. Otherwise it
        // drops to 49.
        drawCaption(g, second, R(28, 242, 440, 72), chop ? look.acid : look.orange,
                    (dark && ! space) ? 62.0f : 49.0f, true, left);
    }

    // 9. Left panel.
    if (chop)
    {
        drawCaption(g, "PATTERN  /  HOST CLOCK", R(32, 320, 235, 19), look.grey, 9.0f, true, left);
        drawCaption(g, "EDGE / MS", R(32, 389, 121, 27), look.ink, 10.0f, true, left);
        drawCaption(g, "SWING", R(32, 423, 121, 27), look.ink, 10.0f, true, left);
        drawCaption(g, "GHOST LEVEL", R(32, 457, 121, 27), look.ink, 10.0f, true, left);
        drawCaption(g, "CAPTURED AUDIO  /  FROM THE PREVIOUS HIT", R(32, 494, 365, 18), look.grey, 9.0f, false, left);
    }
    else if (space)
    {
        drawCaption(g, "AMBIENCE  /  DRAG WAVE TO SET START", R(32, 320, 382, 19), look.grey, 9.0f, false, left);
        paintWaveform(g, R(32, 407, 382, 37), false);
        drawCaption(g, "BED LEVEL", R(32, 451, 175, 18), look.ink, 10.0f, true, left);
        drawCaption(g, "INPUT DUCK", R(235, 451, 175, 18), look.ink, 10.0f, true, left);
    }
    else
    {
        drawCaption(g, "SAMPLE COLOR / DRAG TO EXPLORE", R(33, 320, 235, 19), look.ink, 9.0f, true, left);
        drawCaption(g, "ROOT", R(253, 356, 50, 18), look.grey, 9.0f, false, left);
        paintWaveform(g, R(32, 407, 382, 37), false);
    }

    // 10. The dial ring.
    g.setColour(look.rule.withAlpha(0.5f));
    // A radius-171 circle about the flower centre, with short ticks just outside it at left,
    // right, top and bottom.
    g.drawEllipse(495.0f, 163.0f, 342.0f, 342.0f, 0.7f);
    g.drawLine(474.0f, 334.0f, 488.0f, 334.0f, 0.7f);
    g.drawLine(844.0f, 334.0f, 858.0f, 334.0f, 0.7f);
    g.drawLine(666.0f, 146.0f, 666.0f, 157.0f, 0.7f);
    g.drawLine(666.0f, 511.0f, 666.0f, 521.0f, 0.7f);

    // 11. The rhythm ring; a step outside 0..15 counts as none playing.
    const bool stepPlays = validStep(shownStep);
    if (chop)
    {
        const auto dim = look.rule.brighter(0.3f);
        for (int i = 0; i < 16; ++i)
        {
            // Step 0 sits at the top (angle -π/2). The steps advance clockwise because screen y
            // grows downward.
            const float a = (float) i * twoPi / 16.0f - juce::MathConstants<float>::halfPi;
            const bool playing = stepPlays && i == shownStep;
            const float radius = playing ? 184.0f : 180.0f;
            // The playing dot is 7 wide and pushed out to radius 184. Every fourth step is 4 wide
            // and the rest are 2.
            const float d = playing ? 7.0f : (i % 4 == 0 ? 4.0f : 2.0f);
            g.setColour(playing ? cutTint(asCut(shownCut)) : dim);
            g.fillEllipse(centreX + radius * std::cos(a) - d / 2, centreY + radius * std::sin(a) - d / 2, d, d);
        }
    }

    // 12. The flower.
    paintFlower(g);

    // 13. Flower captions.
    if (! chop)
    {
        drawCaption(g, space ? "AMBER VEXLA" : dark ? "FRACTURED MATTER" : "HARMONIC MATTER", R(516, 165, 300, 17),
                    look.grey, 8.0f, true, centred);
        drawCaption(g, "LESS ORIGINAL", R(502, 491, 110, 15), look.grey, 8.0f, false, left);
        drawCaption(g, "MORE COLOR", R(726, 491, 108, 15), look.grey, 8.0f, false, right);
    }

    // 14. Lane 0 progress.
    {
        // Progress fills at most 94 pixels from x 620, and is clamped to 0..1 so an overshoot
        // cannot draw past that.
        const auto lane = processor.gestures.status(0);
        if ((lane.playing || lane.recording) && std::isfinite(lane.progress))
        {
            g.setColour(look.orange);
            g.fillRect(620.0f, 513.0f, 94.0f * juce::jlimit(0.0f, 1.0f, lane.progress), 2.0f);
        }
    }

    // 15. The colour wavetable preview.
    if (! space)
    {
        drawCaption(g, "COLOR WAVETABLE", R(915, 344, 171, 17), look.ink, 9.0f, true, left);
        if (previewFrames > 0)
            drawCaption(g, juce::String(previewFrames) + (previewFrames == 1 ? " FRAME" : " FRAMES"),
                        R(1075, 344, 77, 17), look.grey, 9.0f, false, right);
        g.setColour(look.rule.withAlpha(0.36f));
        g.fillRoundedRectangle(915.0f, 398.0f, 237.0f, 31.0f, 3.0f);
        g.setColour(look.rule);
        g.fillRect(918.0f, 413.0f, 231.0f, 1.0f);
        // Entries that are not finite are treated as 0, so one bad sample only flattens its own
        // point.
        const auto w = [this](int i) { return finiteOr(wavePreview[(size_t) i], 0.0f); };
        envelopePath.clear();
        envelopePath.startNewSubPath(920.0f, 413.5f - 12.0f * w(0));
        for (int N = 1; N <= 128; ++N)
            envelopePath.lineTo(920.0f + 227.0f * (float) N / 128.0f, 413.5f - 12.0f * w((8 * N) % 1024));
        g.setColour(look.orange);
        strokeInto(g, envelopePath, 1.3f);
        // SCAN is shown in ink only when there are at least two frames to scan between.
        drawCaption(g, "SCAN", R(915, 434, 37, 17), previewFrames < 2 ? look.grey : look.ink, 9.0f, true, left);
    }

    // 16. Level meters.
    const auto meter = [&](const char* caption, float value, float y) {
        drawCaption(g, caption, R(916, y - 1, 40, 15), look.grey, 9.0f, true, left);
        const float v = finiteOr(value, 0.0f);
        const int lit = meterSegmentsLit(v);
        for (int i = 0; i < 24; ++i)
        {
            g.setColour(i < lit ? (v > 1.0f ? look.orange : look.ink) : look.rule);
            g.fillRect(952.0f + 8.3f * (float) i, y, 5.5f, 12.0f);
        }
    };
    // On SPACE the meters move up to make room for the flow indicator and the dBFS readout below
    // them.
    meter("IN", inputMeter, space ? 371.0f : 469.0f);
    meter("OUT", outputMeter, space ? 408.0f : 492.0f);

    // 17. SPACE extras.
    if (space)
    {
        // 0.001 is -60 dB, the same floor the meters use. A NaN level compares false here and
        // shows as waiting.
        const bool flowing = inputMeter > 0.001f;
        g.setColour(flowing ? look.orange : look.grey);
        g.fillEllipse(916.0f, 455.0f, 6.0f, 6.0f);
        drawCaption(g, flowing ? "AUDIO FLOWING" : "WAITING FOR AUDIO", R(933, 452, 222, 18), look.grey, 9.0f, true, left);
        // meterDb turns a silent or non-finite output into -60.0, so the readout never shows a
        // NaN.
        drawCaption(g, juce::String(meterDb(outputMeter), 1) + " dBFS", R(918, 476, 233, 18),
                    outputMeter > 1.0f ? look.orange : look.ink, 11.0f, false, right);
    }

    // 18.
    rule(517.0f);
    rule(614.0f);

    // 19. Texture and cut captions.
    if (chop)
    {
        drawCaption(g, "04 / CUTVEXLA", R(32, 535, 715, 34), look.ink, 24.0f, true, left);
        drawCaption(g, "MIX 100% FOR FULL CUTS", R(32, 577, 228, 18), look.grey, 9.0f, false, left);
        // The three captions name cuts 5 to 7, each drawn in its own cut tint.
        drawCaption(g, prism::cutNames[5], R(268, 546, 152, 18), cutTint(prism::Cut(5)), 10.0f, false, left);
        drawCaption(g, prism::cutNames[6], R(431, 546, 152, 18), cutTint(prism::Cut(6)), 10.0f, false, left);
        drawCaption(g, prism::cutNames[7], R(594, 546, 152, 18), cutTint(prism::Cut(7)), 10.0f, false, left);
        drawCaption(g, "GLASS WAVE", R(768, 546, 190, 18), look.grey, 10.0f, false, left);
        const auto cut = asCut(shownCut);
        // For example, shownStep 4 reads "SLICE  05  /  " followed by the cut's name. Without a
        // valid step the caption falls back to the generic text.
        const juce::String slice = stepPlays ? "SLICE  " + juce::String(shownStep + 1).paddedLeft('0', 2) + "  /  "
                                                   + prism::cutNames[(int) cut]
                                             : juce::String("RHYTHMIC MATTER");
        drawCaption(g, slice, R(990, 575, 162, 18), cutTint(cut), 10.0f, true, right);
    }
    else if (space)
    {
        drawCaption(g, "AMBIENCE TONE", R(276, 537, 211, 20), look.ink, 10.0f, false, left);
        drawCaption(g, "SPACE SEND", R(520, 537, 211, 20), look.ink, 10.0f, false, left);
        drawCaption(g, "03 / SPACE FIELD", R(762, 539, 240, 26), look.ink, 17.0f, false, left);
        drawCaption(g, "AMBIENCE + EFFECT RETURN", R(762, 575, 244, 18), look.grey, 9.0f, false, left);
    }
    else
    {
        drawCaption(g, "INPUT-REACTIVE", R(32, 597, 212, 13), look.grey, 8.0f, false, left);
        drawCaption(g, "RUIN SATURATION", R(276, 597, 212, 13), look.grey, 8.0f, false, left);
        drawCaption(g, "GESTURE INTENSITY", R(520, 597, 212, 13), look.grey, 8.0f, false, left);
        drawCaption(g, "VEXLA  < >  RUIN", R(764, 597, 212, 13), look.grey, 8.0f, false, left);
    }

    // 20. The rotary band.
    g.setColour(look.panel);
    g.fillRect(0.0f, 628.0f, 1180.0f, 162.0f);
    if (! chop)
    {
        g.setColour(juce::Colour(0xff404739));
        // Five dividers on a 193-pixel pitch, the same pitch as the SPACE dial captions below.
        for (float x : { 211.0f, 404.0f, 597.0f, 790.0f, 983.0f })
            g.fillRect(x, 647.0f, 1.0f, 121.0f);
    }

    // 21. SPACE dial captions.
    if (space)
    {
        const char* captions[6] { "REVERB TYPE", "REVERB LEVEL", "DELAY TYPE", "ECHO LEVEL", "DELAY TIME", "FEEDBACK" };
        // Six caption boxes, 140 wide, start every 193 pixels from x 35.
        for (int i = 0; i < 6; ++i)
            drawCaption(g, captions[i], R(35.0f + 193.0f * (float) i, 641, 140, 20), look.ink, 11.0f, true, centred);
    }

    // 22. Bottom.
    drawCaption(g, "A tuned foundation.", R(32, 844, 350, 18), look.grey, 10.0f, false, left);
    drawCaption(g, "PLAY YOUR HARMONY", R(452, 793, 300, 14), look.grey, 8.0f, true, left);
    drawCaption(g, "MIDI CHORD enables keyboard control", R(871, 793, 281, 14), look.grey, 8.0f, false, right);
    rule(864.0f);
    drawCaption(g, "MACRO", R(673, 868, 49, 18), look.grey, 9.0f, true, left);
    drawCaption(g, "VEXLA 1.5", R(1071, 868, 81, 18), look.grey, 9.0f, true, right);
}

// Gathers the flower inputs from the smoothed and shown values. Morph fades out as space rises, so
// s = 1 gives m = 0. The CHOP hit level only counts on the CHOP page. The cut is clamped so the
// byte comparison in FlowerShape::update sees one form per cut.
FlowerInputs VexlaSurface::flowerInputs() const
{
    FlowerInputs in;
    in.cv = smoothColor;
    in.s = smoothSpace;
    in.m = smoothMorph * (1.0f - smoothSpace);
    in.h = shownPage() == Page::chop ? hitLevel : 0.0f;
    in.cut = juce::jlimit(0, 7, shownCut);
    in.q = (float) mainSliders[1].getValue();
    in.f = (float) mainSliders[12].getValue();
    in.wash = (float) spaceDials[0].getValue();
    in.echo = (float) spaceDials[1].getValue();
    in.a = activity;
    in.p = phase;
    return in;
}

void VexlaSurface::paintFlower(juce::Graphics& g)
{
    const auto page = shownPage();
    const bool space = page == Page::space, chop = page == Page::chop;
    const auto in = flowerInputs();

    // One gradient per frame; per petal only the colours that depend on the petal change, so the
    // gradient's stops are not rebuilt 56 times.
    const auto tint = cutTint(asCut(shownCut));
    juce::ColourGradient gradient;
    if (space)
    {
        gradient = juce::ColourGradient(look.orange.withAlpha(0.65f), 536.0f, 450.0f,
                                        juce::Colour(0xffe97069).withAlpha(0.82f), 791.0f, 204.0f, false);
        gradient.addColour(0.44, look.ink.withAlpha(0.8f));
        gradient.addColour(0.73, look.acid.withAlpha(0.72f));
    }
    else if (chop)
    {
        gradient = juce::ColourGradient(juce::Colour(0xff486cff).withAlpha(0.68f), 521.0f, 456.0f,
                                        juce::Colour(0xffa9baff).withAlpha(0.86f), 794.0f, 204.0f, false);
        gradient.addColour(0.38, look.ink.withAlpha(0.82f));
        // Stops are kept sorted by position, so the stop at 0.68 is index 2. That is the index the
        // per-petal CHOP colour replaces.
        gradient.addColour(0.68, tint); // per petal below
    }
    else
    {
        gradient = juce::ColourGradient(look.ink, 546.0f, 204.0f, look.ink, 766.0f, 469.0f, false);
        // In position order, the five stops are indices 0 to 4. The per-petal code replaces 0, 1,
        // 3 and 4, which leaves the 0.56 stop at index 2 as set here.
        gradient.addColour(0.35, look.ink); // stops 0, 0.35, 0.76 and 1 are set per petal below
        gradient.addColour(0.56, look.ink.withAlpha(0.9f));
        gradient.addColour(0.76, look.ink);
    }

    // Strokes are flattened at the display's physical pixel scale, so curves stay smooth on
    // high-density screens.
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    // When the inputs match the previous paint, the cached petals and reaches are reused
    // unchanged.
    const auto& shape = flowerShape.update(in);
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        // A petal wholly outside the area being repainted would leave no pixel.
        if (! g.clipRegionIntersects(shape.reach(k)))
            continue;
        const auto& points = shape.petal(k);
        flowerPath.clear();
        // Each petal is one closed polyline through its cached points.
        flowerPath.startNewSubPath(points[0]);
        for (int j = 1; j < flowerPointCount; ++j)
            flowerPath.lineTo(points[(size_t) j]);
        flowerPath.closeSubPath();

        if (chop)
        {
            // Petals with k % 9 below 3 (0 to 2, 9 to 11 and so on) use acid. Opacity rises with
            // the hit level, from 0.62 up to 0.95.
            gradient.setColour(2, (k % 9 < 3 ? look.acid : tint).withAlpha(0.62f + 0.33f * in.h));
        }
        else if (! space)
        {
            const float t = (float) k / 55.0f * twoPi;
            // k1 cycles once around the petals, sliding the first two stops between ink and a
            // muted tone.
            const float k1 = 0.5f + 0.5f * std::sin(t + 0.5f);
            const auto g1 = look.ink.interpolatedWith(juce::Colour(0xffa7b49c), k1);
            // Petals with k % 13 below 3 take orange; the rest take acid. Both are washed toward
            // paper more as q grows.
            const auto g2 = (k % 13 < 3 ? look.orange : look.acid).interpolatedWith(look.paper, 0.12f + 0.2f * in.q);
            gradient.setColour(0, g1);
            gradient.setColour(1, g1.brighter(0.35f));
            gradient.setColour(3, g2);
            gradient.setColour(4, g2);
        }
        g.setGradientFill(gradient);
        // The stroke outline goes into kept storage (what Graphics::strokePath does with a new path).
        juce::PathStrokeType(k % 6 == 0 ? 2.2f : 1.25f).createStrokedPath(strokePath, flowerPath, {}, accuracy);
        g.fillPath(strokePath);
    }
}

// Strokes a path through the kept outline storage, exactly as Graphics::strokePath would.
void VexlaSurface::strokeInto(juce::Graphics& g, const juce::Path& path, float thickness)
{
    // Overwrites strokePath. Anything kept there before the call is lost, so callers fill it again
    // after using this.
    juce::PathStrokeType(thickness).createStrokedPath(strokePath, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.fillPath(strokePath);
}

// Draws the whole GRAINS page below the shared top. The text and empty-state messages follow the
// granSource parameter, read straight from the parameter store.
void VexlaSurface::paintGrains(juce::Graphics& g)
{
    using R = juce::Rectangle<float>;
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    const bool sampleSource = processor.parameters.getRawParameterValue("granSource")->load() > 0.5f;

    // 1-2.
    drawCaption(g, "SOURCE", R(32, 84, 180, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "TRIGGER", R(219, 84, 180, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "SAMPLE ROOT", R(392, 84, 180, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "WINDOW", R(507, 84, 180, 16), look.grey, 9.0f, true, left);
    drawCaption(g, "64 VOICES", R(973, 105, 179, 24), look.grey, 10.0f, true, right);
    g.setColour(look.rule);
    // This page draws its rule directly because the rule helper lives inside paint.
    g.fillRect(28.0f, 147.0f, 1124.0f, 1.0f);
    drawCaption(g, "WORLD IN PIECES.", R(30, 162, 855, 52), look.ink, 43.0f, true, left);

    // 3-4. The field and its empty messages.
    paintWaveform(g, R(32, 220, 1120, 246), true);
    // Only one message shows at a time. Sample mode asks for a sample until one is loaded, and
    // live mode asks for audio while no grain is active.
    if (sampleSource && ! sampleInfo.hasSample)
        drawCaption(g, "DROP YOUR SAMPLE. GROW A NEW WORLD.", R(70, 316, 1030, 40), look.grey, 23.0f, true,
                    juce::Justification::centred);
    else if (! sampleSource && grainView.activeCount == 0)
        drawCaption(g, "LIVE BUFFER  /  FEED AUDIO TO SCATTER", R(70, 316, 1030, 40), look.grey, 19.0f, true,
                    juce::Justification::centred);

    // 5-7.
    drawCaption(g, juce::String(grainView.activeCount) + " PARTICLES", R(902, 477, 250, 18), look.orange, 11.0f, true,
                right);
    {
        const auto lane = processor.gestures.status(1);
        if ((lane.playing || lane.recording) && std::isfinite(lane.progress))
        {
            g.setColour(look.orange);
            g.fillRect(790.0f, 501.0f, 94.0f * juce::jlimit(0.0f, 1.0f, lane.progress), 2.0f);
        }
    }
    drawCaption(g, "DRAG THE FIELD TO SCAN  /  PITCH, TIME AND SPACE ARE YOURS.", R(32, 507, 1120, 19), look.grey,
                10.0f, true, left);

    // 8. The knob band.
    g.setColour(look.panel);
    g.fillRect(0.0f, 537.0f, 1180.0f, 172.0f);
    g.setColour(look.rule.withAlpha(0.3f));
    // Seven dividers on a 144-pixel pitch from x 160 split the band into the knob columns.
    for (int i = 0; i < 7; ++i)
        g.fillRect(160.0f + 144.0f * (float) i, 559.0f, 1.0f, 132.0f);

    // 9-10.
    drawCaption(g, "Shape time.", R(32, 728, 550, 35), look.ink, 27.0f, true, left);
    drawCaption(g,
                sampleSource ? "Scatter your sample into a playable, evolving texture."
                             : "Capture a moment. Scan through it. Let the grains drift.",
                R(32, 767, 1118, 19), look.grey, 12.0f, false, left);
    drawCaption(g, "MIDI plays your sample. DRONE sustains it.", R(32, 797, 385, 55), look.grey, 10.0f, false, left);
    drawCaption(g, "PLAY YOUR HARMONY", R(452, 793, 300, 14), look.grey, 8.0f, true, left);
    drawCaption(g, "PITCH FROM MIDI IN SAMPLE / MIDI MODE", R(848, 793, 304, 14), look.grey, 8.0f, false, right);
    g.setColour(look.rule);
    g.fillRect(28.0f, 864.0f, 1124.0f, 1.0f);
    drawCaption(g, "MACRO", R(673, 868, 49, 18), look.grey, 9.0f, true, left);
    drawCaption(g, "VEXLA 1.5", R(1071, 868, 81, 18), look.grey, 9.0f, true, right);
}

// Draws a 512-column min/max strip in area. The non-live strip always shows the sample overview.
// The live one shows either the sample or the grain buffer, following granSource, and adds the
// grains and the scan head.
void VexlaSurface::paintWaveform(juce::Graphics& g, juce::Rectangle<float> area, bool live)
{
    // Everything of the strip stays within its area (the background fills it, the rest is
    // clipped to it).
    if (! g.clipRegionIntersects(area.expanded(1.0f).getSmallestIntegerContainer()))
        return;
    auto& params = processor.parameters;
    const bool sampleSource = ! live || params.getRawParameterValue("granSource")->load() > 0.5f;
    const auto& minima = sampleSource ? sampleInfo.overviewMin : grainView.minimum;
    const auto& maxima = sampleSource ? sampleInfo.overviewMax : grainView.maximum;
    const auto at = [](const std::array<float, 512>& column, int i) { return finiteOr(column[(size_t) i], 0.0f); };

    // 2. Scale, with a floor so that near-silence is not magnified.
    float peak = 0.15f;
    for (int i = 0; i < 512; ++i)
        peak = std::max({ peak, std::abs(at(minima, i)), std::abs(at(maxima, i)) });

    // 3. Background and clip.
    g.setColour(look.rule.withAlpha(0.3f));
    // The background is filled before the clip is narrowed. The saved state then restores the
    // caller's clip when this method returns.
    g.fillRoundedRectangle(area, 4.0f);
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(area.toNearestInt());

    // 4. Beat grid.
    if (live)
        for (int j = 1; j <= 15; ++j)
        {
            g.setColour(look.rule.withAlpha(j % 4 == 0 ? 0.8f : 0.32f));
            // Fifteen lines split the strip into 16 beats, with every fourth line stronger.
            g.drawVerticalLine(juce::roundToInt(area.getX() + (float) j * area.getWidth() / 16.0f), area.getY(),
                               area.getBottom());
        }

    // 5. Centre line.
    const float yc = (float) juce::roundToInt(area.getY() + area.getHeight() / 2.0f);
    g.setColour(look.grey.withAlpha(0.35f));
    g.drawHorizontalLine((int) yc, area.getX(), area.getRight());

    // 6. The envelope; even silence leaves a 0.4-unit tick per column.
    envelopePath.clear();
    // At the scale peak, the strip reaches 45% of the height each side of centre.
    const float scale = 0.45f * area.getHeight() / peak;
    for (int i = 0; i < 512; ++i)
    {
        // Column 0 sits on the left edge and column 511 on the right edge.
        const float x = area.getX() + (float) i * area.getWidth() / 511.0f;
        const float top = yc - scale * at(maxima, i);
        envelopePath.startNewSubPath(x, top);
        // Each column runs from its maximum down to its minimum, with y growing downward. It is
        // kept at least 0.4 units long.
        envelopePath.lineTo(x, std::max(yc - scale * at(minima, i), top + 0.4f));
    }
    g.setColour(look.ink.withAlpha(live ? 0.75f : 0.65f));
    strokeInto(g, envelopePath, live ? 1.3f : 0.8f);

    if (live)
    {
        // 7. Grains (one with a non-finite position, age or level is skipped) and the scan head.
        const float seconds = (float) grainSliders[0].getValue() / 1000.0f;
        // The sample length is floored at 0.1 seconds so the width division never uses zero, a
        // negative value or a non-finite value.
        const float sourceSeconds = sampleSource ? std::max((float) finiteOr((float) sampleInfo.seconds, 0.0f), 0.1f)
                                                 : 3.0f;
        const float width = juce::jlimit(5.0f, 150.0f, seconds / sourceSeconds * area.getWidth());
        for (int v = 0; v < 64; ++v)
        {
            const float level = grainView.level[(size_t) v];
            const float position = grainView.position[(size_t) v];
            const float age = grainView.age[(size_t) v];
            // The negated comparison also drops NaN levels along with near-silent grains.
            if (! std::isfinite(level) || ! std::isfinite(position) || ! std::isfinite(age) || ! (level > 0.0001f))
                continue;
            const float x = area.getX() + position * area.getWidth();
            // The brightness e is 0 at ages 0 and 1 and peaks at age 0.5.
            const float e = std::sin(age * pi);
            g.setColour(look.orange.withAlpha(juce::jlimit(0.0f, 1.0f, 0.07f + 0.2f * e)));
            g.fillRoundedRectangle(x - width / 2, area.getY() + 12.0f, width, area.getHeight() - 24.0f, 3.0f);
            g.setColour(look.orange.withAlpha(juce::jlimit(0.0f, 1.0f, 0.3f + 0.6f * e)));
            g.drawVerticalLine(juce::roundToInt(x), area.getY() + 12.0f, area.getBottom() - 12.0f);
            g.setColour(look.acid);
            // The acid dot moves downward as the grain ages. At age 0 it sits 0.275 of the height
            // above centre.
            g.fillEllipse(x - 3.0f, yc + (age - 0.5f) * area.getHeight() * 0.55f - 3.0f, 6.0f, 6.0f);
        }

        // The scan head takes the recorded or playing gesture first. Next comes the engine's live
        // scan while granular is enabled, and last the grainPosition parameter.
        const auto lane = processor.gestures.status(1);
        float scan = params.getRawParameterValue("grainPosition")->load();
        if ((lane.playing || lane.recording) && std::isfinite(lane.value))
            scan = lane.value;
        else if (params.getRawParameterValue("granEnabled")->load() > 0.5f && std::isfinite(grainView.scan))
            scan = grainView.scan;
        if (std::isfinite(scan))
        {
            const float x = area.getX() + scan * area.getWidth();
            g.setColour(look.orange);
            g.drawLine(x, area.getY(), x, area.getBottom(), 2.0f);
            strokePath.clear();
            // strokePath is free to reuse here because the earlier strokeInto call has already
            // filled its outline.
            strokePath.addTriangle(x - 6.0f, area.getY(), x + 6.0f, area.getY(), x, area.getY() + 8.0f);
            g.fillPath(strokePath);
        }
    }
    else if (sampleInfo.hasSample)
    {
        // 8. The start marker.
        const float v = params.getRawParameterValue(shownPage() == Page::space ? "spaceStart" : "layerPosition")->load();
        if (std::isfinite(v))
        {
            const float x = area.getX() + v * area.getWidth();
            g.setColour(look.orange);
            g.drawLine(x, area.getY(), x, area.getBottom(), 2.0f);
        }
    }
}
