// The surface's own drawing: frame and palette points per page and world, the meters, the rhythm
// ring, the wavetable preview, the sample strip, the grain field, the painted texts, and that
// values other threads publish never put a NaN or an infinity into the drawing.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/ChopGrid.h"
#include "editor/SurfacePaint.h"
#include "editor/VexlaSurface.h"
#include "engine/Chop.h"
#include "engine/ColorWave.h"
#include "engine/Wavetable.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{
using Page = VexlaSurface::Page;
using vexlatest::pixel;
using R = juce::Rectangle<int>;

// Non-finite values the tests publish where other threads normally write, to check that the
// drawing never takes them in.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Page names for traces and PNG file names; "?" is returned only for a value outside the four
// pages.
const char* pageName(Page page)
{
    switch (page)
    {
        case Page::color: return "color";
        case Page::grains: return "grains";
        case Page::space: return "space";
        case Page::chop: return "chop";
    }
    return "?";
}

class PaintTest : public vexlatest::ProcessorFixture
{
public:
    // The surface is built on *processor, so it is destroyed through the fixture's closeViews
    // hook.
    void closeViews() override { surface.reset(); }

    // Builds a fresh surface on the chosen page and world. Morph picks the world, colour is reset
    // to 0, and the page is chosen by the three UI flags: GRAINS by uiPage 1, SPACE or CHOP by
    // their own flag with uiPage 0. A fresh surface carries no held meter peaks or kept shapes
    // over from an earlier open, and twelve polls then let its smoothed state settle.
    VexlaSurface& open(Page page, float morph = 0.0f)
    {
        setRaw("morph", morph);
        setRaw("colour", 0.0f);
        processor->uiPage.store(page == Page::grains ? 1 : 0);
        processor->uiSpace.store(page == Page::space);
        processor->uiChop.store(page == Page::chop);
        surface = std::make_unique<VexlaSurface>(*processor);
        // Each call of the clock returns a time 1/30 s later than the last, so every poll sees
        // exactly one 30 Hz frame however fast the test runs.
        surface->clock = [now = juce::Time::getMillisecondCounterHiRes()]() mutable { return now += 1000.0 / 30.0; };
        surface->setBounds(0, 0, 1180, 892);
        poll(12);
        return *surface;
    }

    void poll(int times = 1)
    {
        // Calls the timer callback directly; no real timer runs in these tests.
        for (int i = 0; i < times; ++i)
            surface->timerCallback();
    }

    // The surface's own drawing at scale 1, without its children.
    juce::Image paintOnly()
    {
        return vexlatest::draw(1180, 892, [this](juce::Graphics& g) { surface->paint(g); });
    }

    std::vector<VexlaSurface::PaintedText> texts()
    {
        std::vector<VexlaSurface::PaintedText> out;
        // The recorder captures out by reference, so it is cleared again before out goes out of
        // scope; a later paint would otherwise write into a vector that no longer exists.
        surface->textRecorder = [&out](const VexlaSurface::PaintedText& t) { out.push_back(t); };
        paintOnly();
        surface->textRecorder = nullptr;
        return out;
    }

    const VexlaSurface::PaintedText* text(const juce::String& wanted)
    {
        // The returned pointer points into recorded, which the next text call replaces, so use it
        // before looking up another text.
        recorded = texts();
        for (auto& t : recorded)
            if (t.text == wanted)
                return &t;
        return nullptr;
    }

    void publishSample(prism::SampleStore& store, float seconds, int column, float value)
    {
        auto asset = std::make_unique<prism::SampleAsset>();
        // Frames at 48 kHz, at least 32: 1 s gives 48000 and 0.05 s gives 2400.
        const int frames = std::max(32, (int) (seconds * 48000.0f));
        asset->left.assign((size_t) frames, 0.0f);
        asset->right.assign((size_t) frames, 0.0f);
        asset->name = "fixture";
        // A negative column leaves the whole overview at 0, which serves as a silent reference
        // image.
        if (column >= 0)
        {
            asset->overviewMin[(size_t) column] = -value;
            asset->overviewMax[(size_t) column] = value;
        }
        store.publish(std::move(asset), store.generation.load());
    }

    void grain(int v, float level, float position, float age)
    {
        auto& cloud = processor->engine.grains;
        // Writes the view atomics of grain voice v, which the surface reads when it polls.
        cloud.viewLevel[(size_t) v].store(level);
        cloud.viewPosition[(size_t) v].store(position);
        cloud.viewAge[(size_t) v].store(age);
    }

    juce::Colour palette(const char* role) const
    {
        const auto& look = surface->getLook();
        const juce::String r(role);
        // An unknown role name falls through to panel.
        return r == "paper" ? look.paper : r == "ink" ? look.ink : r == "grey" ? look.grey : r == "rule" ? look.rule
             : r == "acid" ? look.acid : r == "orange" ? look.orange : look.panel;
    }

    std::unique_ptr<VexlaSurface> surface;
    std::vector<VexlaSurface::PaintedText> recorded;
};

// Equal within the tolerance of 2 that vexlatest::near applies, allowing for rounding in the
// renderer.
bool exact(juce::Colour a, juce::Colour b) { return vexlatest::near(a, b, 2); }

// ---------------------------------------------------------------------------------------------

TEST(CutTint, EachKindHasItsFixedColour)
{
    // One fixed ARGB per cut kind, indexed by the Cut value 0 to 7.
    const juce::uint32 expected[8] { 0xffecf0ff, 0xffaec1ff, 0xff86ccff, 0xffa0aaca,
                                     0xffffe77d, 0xfffdb387, 0xff89e7e8, 0xffe4a1f2 };
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(cutTint((prism::Cut) k).getARGB(), expected[k]) << k;
}

// ---------------------------------------------------------------------------------------------
// The flower's geometry, without pixels

float reach(const FlowerInputs& in)
{
    // The largest distance of any point of any petal from the flower's centre at (666, 334).
    float most = 0.0f;
    FlowerPetal points;
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        flowerPetal(in, k, points);
        for (auto p : points)
            most = std::max(most, p.getDistanceFrom({ 666.0f, 334.0f }));
    }
    return most;
}

bool samePetals(const FlowerInputs& a, const FlowerInputs& b, float tolerance = 1e-3f)
{
    // Compares point by point, petal by petal; the first pair further apart than the tolerance
    // decides.
    FlowerPetal pa, pb;
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        flowerPetal(a, k, pa);
        flowerPetal(b, k, pb);
        for (size_t j = 0; j < pa.size(); ++j)
            if (pa[j].getDistanceFrom(pb[j]) > tolerance)
                return false;
    }
    return true;
}

// Lobes of petal 0 as the maxima of its radius along the curve (the angle and the vertical terms
// are kept small by COLOR 0 or a flat petal, so the radius follows the lobe term).
int lobes(const FlowerInputs& in)
{
    FlowerPetal points;
    flowerPetal(in, 0, points);
    // Counts a lobe where the radius rises into point j and does not fall after it, so a flat top
    // of two equal points counts once.
    int count = 0;
    for (int j = 0; j < 180; ++j)
    {
        // Indices wrap modulo 180, so point -1 is 179 and point 180 is 0, which closes the curve.
        const auto d = [&](int i) { return points[(size_t) ((i + 180) % 180)].getDistanceFrom({ 666.0f, 334.0f }); };
        if (d(j) > d(j - 1) && d(j) >= d(j + 1))
            ++count;
    }
    return count;
}

TEST(Flower, LobesAndSizeFollowColourAndTheSpacePage)
{
    FlowerInputs in;
    FlowerPetal points;
    flowerPetal(in, 0, points);
    EXPECT_NEAR(points[0].x, 666.0f + 68.0f + 10.0f + 11.0f, 1e-3f); // R0 + R1 + A at u = t = 0
    EXPECT_NEAR(points[0].y, 334.0f, 1e-3f);
    // With cv and s at 0 the lobe count is n = 5 × 0 + 3 = 3.
    EXPECT_EQ(lobes(in), 3);
    EXPECT_LT(reach(in), 105.0f);

    in.cv = 1.0f;
    flowerPetal(in, 0, points);
    // At cv 1: R0 = 100, R1 = 28, A = 37.
    EXPECT_NEAR(points[0].x, 666.0f + 100.0f + 28.0f + 37.0f, 1e-3f);
    EXPECT_GT(reach(in), 150.0f);

    FlowerInputs spaceLike;
    // With s at 1 the count is n = 6 whatever cv is, so cv 0.5 and cv 0 draw six lobes alike.
    spaceLike.s = 1.0f;
    EXPECT_EQ(lobes(spaceLike), 6);
    spaceLike.cv = 0.5f;
    FlowerInputs other = spaceLike;
    other.cv = 0.0f;
    EXPECT_EQ(lobes(spaceLike), lobes(other));
}

TEST(Flower, NoiseAndCutTermsVanishWhereTheyShould)
{
    FlowerInputs smooth;
    smooth.cv = 0.7f;
    smooth.m = 1.0f;
    FlowerInputs torn = smooth;
    torn.f = 1.0f;
    // The stepped noise term is 16 × f × m × sin(...), so FRACTURE (f) shows only while m is above
    // 0.
    EXPECT_FALSE(samePetals(smooth, torn));
    torn.m = 0.0f; // bright world: no stepped noise whatever FRACTURE says
    smooth.m = 0.0f;
    EXPECT_TRUE(samePetals(smooth, torn));

    FlowerInputs quiet = smooth;
    quiet.cut = 4;
    EXPECT_TRUE(samePetals(smooth, quiet)); // hit level 0: the cut does nothing
    FlowerInputs ghost = quiet, raw = quiet;
    ghost.h = raw.h = 1.0f;
    raw.cut = 0;
    // At hit level 1, cut 4 uses kick 25 and twist 0.21 while cut 0 uses kick 7 and twist 0.06, so
    // the two differ, and the cut-4 ghost reaches further than the quiet flower.
    EXPECT_FALSE(samePetals(ghost, raw));
    EXPECT_GT(reach(ghost), reach(quiet));
}

TEST(Flower, OnePhasePeriodDrawsTheSameShapeAndExtremeInputsStayFinite)
{
    FlowerInputs a;
    a.cv = 0.94f;
    a.a = 0.5f;
    a.p = 3.0f;
    FlowerInputs b = a;
    // p enters the phase as 0.35 × p, so adding 2 pi / 0.35 (about 17.95) turns the phase by
    // exactly one turn; 2e-3 allows for float rounding.
    b.p = 3.0f + juce::MathConstants<float>::twoPi / 0.35f;
    EXPECT_TRUE(samePetals(a, b, 2e-3f));

    FlowerInputs wild;
    wild.cv = wild.s = wild.m = wild.h = wild.f = wild.wash = wild.echo = wild.a = 1.0f;
    // Cut 99 is out of range; every point must still be finite.
    wild.cut = 99;
    FlowerPetal points;
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        flowerPetal(wild, k, points);
        for (auto p : points)
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

// The petal formula written out directly, every term computed as given; the drawing may tabulate
// terms in u alone or t alone, but its points must stay within 1e-3 units of these.
juce::Point<float> directPetalPoint(const FlowerInputs& in, int k, int j)
{
    const float pi = juce::MathConstants<float>::pi, twoPi = juce::MathConstants<float>::twoPi;
    const float kicks[8] { 7.0f, 20.0f, 9.0f, -11.0f, 25.0f, 11.0f, 20.0f, 27.0f };
    const float cv = in.cv, s = in.s;
    // The lobe count blends from 5 cv + 3 (3 to 8) toward 6 as s goes to 1; for example, cv 0.94
    // and s 0 give n = 7.7.
    const float n = (5.0f * cv + 3.0f) + (6.0f - (5.0f * cv + 3.0f)) * s;
    // N and F split n into whole and fraction: n = 7.7 gives N = 7 and F = 0.7, so L below mixes
    // 30% of a 7-lobe cosine with 70% of an 8-lobe one, and a fractional count morphs smoothly.
    const float N = std::floor(n), F = n - N;
    const float R0 = 32.0f * cv + 68.0f, R1 = 18.0f * cv + 10.0f, A = 26.0f * cv + 11.0f;
    const float Y1 = 34.0f * cv + 12.0f, Y2 = 14.0f * cv + 4.0f;
    const float T = 0.09f * in.echo + 0.08f, Q = 1.0f - 0.11f * s;
    // Clamped to 0 to 7 so any cut value indexes kicks; cut 4 alone gets the wider twist 0.21.
    const int cut = juce::jlimit(0, 7, in.cut);
    const float K = in.h * kicks[cut], W = in.h * (cut == 4 ? 0.21f : 0.06f);
    // t is the petal's angle (k over 55 turns) and u the angle along the petal (j over 180 turns).
    const double t = (double) k / 55.0 * twoPi, u = (double) j / 180.0 * twoPi;
    // b bends the polar angle with cv, the space term and the cut twist W.
    const double b = u + 0.24 * cv * std::sin(2 * u + t) + (t - pi) * s * T + W * std::sin(t + u);
    const double phaseTerm = 0.45 * t + 0.35 * in.p;
    const double L = (1 - F) * std::cos(N * u + phaseTerm) + F * std::cos((N + 1) * u + phaseTerm);
    const double r = std::sin(std::floor(8 * (float) u + (float) t) * 1.7) * 16.0 * in.f * in.m
                     + (10.0 * std::min(0.65f, 1.8f * in.a) + A) * L + R0 + R1 * std::cos(t)
                     + (26.0 * in.wash * L + 8.0 * in.echo) * s + (0.65 * std::cos(4 * u + t) + 0.35) * K;
    // The vertical axis is squashed by 0.96 and by Q, which narrows it by up to 11% as s rises.
    return { (float) (666.0 + r * std::cos(b)),
             (float) (334.0 + (0.96 * r * std::sin(b) + 0.65 * Y2 * std::sin(3 * u + t) + 0.65 * Y1 * std::sin(t)) * Q) };
}

TEST(Flower, TabulatedPointsMatchTheFormulaWithinAThousandth)
{
    // Rows: defaults, an animated colour, SPACE at full with wash and echo, a torn dark world with
    // a cut, cut 4 at full hit, and every input at 1 just before the end of a phase period.
    std::vector<FlowerInputs> rows(6);
    rows[1].cv = 0.94f, rows[1].a = 0.5f, rows[1].p = 3.0f, rows[1].q = 0.4f;
    rows[2].cv = 1.0f, rows[2].s = 1.0f, rows[2].wash = 0.7f, rows[2].echo = 0.9f, rows[2].p = 17.5f;
    rows[3].cv = 0.5f, rows[3].m = 1.0f, rows[3].f = 1.0f, rows[3].h = 0.8f, rows[3].cut = 6, rows[3].a = 1.0f;
    rows[4].cv = 0.3f, rows[4].s = 0.4f, rows[4].h = 1.0f, rows[4].cut = 4, rows[4].p = 10.0f;
    rows[5].cv = rows[5].s = rows[5].m = rows[5].h = rows[5].f = rows[5].wash = rows[5].echo = rows[5].a = 1.0f;
    rows[5].p = juce::MathConstants<float>::twoPi / 0.35f - 1e-3f;
    FlowerPetal points;
    for (size_t row = 0; row < rows.size(); ++row)
    {
        float worst = 0.0f;
        for (int k = 0; k < flowerPetalCount; ++k)
        {
            flowerPetal(rows[row], k, points);
            for (int j = 0; j < flowerPointCount; ++j)
                worst = std::max(worst, points[(size_t) j].getDistanceFrom(directPetalPoint(rows[row], k, j)));
        }
        EXPECT_LT(worst, 1e-3f) << "row " << row;
    }
}

// The petals the poll and the paint share are those flowerPetal gives for the inputs of the
// latest call, bit for bit, with the reaches petalReach and flowerReach give; a change of any one
// input, however small, builds them again, and the same inputs again keep them.
TEST(Flower, KeptPetalsAreThoseOfTheLatestInputs)
{
    FlowerInputs base;
    base.cv = 0.94f, base.a = 0.5f, base.p = 3.0f, base.q = 0.4f;
    std::vector<FlowerInputs> rows(10, base);
    rows[1].p = std::nextafter(base.p, 100.0f); // the animation's smallest step
    rows[2].cv = 0.3f;
    rows[3].s = 1.0f, rows[3].wash = 0.7f, rows[3].echo = 0.9f;
    rows[4].m = 1.0f, rows[4].f = 1.0f;
    rows[5].h = 0.8f, rows[5].cut = 6;
    rows[6].cut = 4, rows[6].h = 1.0f;
    rows[7].a = 0.0f;
    rows[8] = rows[7]; // the same again
    rows[9] = base;    // back to the first

    FlowerShape shape;
    FlowerPetal expected;
    for (size_t row = 0; row < rows.size(); ++row)
    {
        // The kept shape must equal fresh petals for every row, including row 8, which is
        // unchanged, and row 9, which returns to the base inputs after six rebuilds.
        const auto& kept = shape.update(rows[row]);
        EXPECT_EQ(kept.reach(), flowerReach(rows[row])) << "row " << row;
        for (int k = 0; k < flowerPetalCount; ++k)
        {
            flowerPetal(rows[row], k, expected);
            // memcmp over sizeof(FlowerPetal) checks the kept points bit for bit, not within a
            // tolerance.
            ASSERT_EQ(std::memcmp(kept.petal(k).data(), expected.data(), sizeof(FlowerPetal)), 0)
                << "row " << row << ", petal " << k;
            EXPECT_EQ(kept.reach(k), petalReach(expected)) << "row " << row << ", petal " << k;
        }
    }
}

TEST_F(PaintTest, ThePhaseStaysWithinOnePeriod)
{
    open(Page::color);
    // 2400 polls at 30 Hz are 80 s, more than four periods of 2 pi / 0.35 / 0.27 s.
    float most = 0.0f;
    for (int i = 0; i < 2400; ++i)
    {
        poll();
        most = std::max(most, surface->animationPhase());
    }
    EXPECT_GE(surface->animationPhase(), 0.0f);
    // The phase must wrap before one period of 2 pi / 0.35 (about 17.95); a maximum above 17 shows
    // that it comes close to that period before wrapping instead of resetting early.
    EXPECT_LT(most, juce::MathConstants<float>::twoPi / 0.35f + 1e-3f);
    EXPECT_GT(most, 17.0f);
}

// ---------------------------------------------------------------------------------------------
// Frame and palette points

struct FrameRow
{
    Page page;
    float morph;
    juce::uint32 paper;
};

// Paper by page and world: COLOR and GRAINS change with morph, while SPACE and CHOP keep one paper
// in both worlds.
const FrameRow frameRows[] {
    { Page::color, 0.0f, 0xffeeeee7 }, { Page::color, 1.0f, 0xff11121a },  { Page::grains, 0.0f, 0xffeeeee7 },
    { Page::grains, 1.0f, 0xff11121a }, { Page::space, 0.0f, 0xff241318 }, { Page::space, 1.0f, 0xff241318 },
    { Page::chop, 0.0f, 0xff0c1630 },  { Page::chop, 1.0f, 0xff0c1630 },
};

TEST_F(PaintTest, FrameAndPalettePointsOnEveryPageAndWorld)
{
    for (const auto& row : frameRows)
    {
        SCOPED_TRACE(juce::String(pageName(row.page)) + " morph " + juce::String(row.morph));
        open(row.page, row.morph);
        const auto image = paintOnly();
        // Written out for inspection by eye; nothing reads the file back.
        vexlatest::writePng(image, juce::String("paint_") + pageName(row.page) + (row.morph > 0.5f ? "_dark" : "_bright"));
        EXPECT_TRUE(exact(pixel(image, 5, 5), juce::Colour(row.paper)));
        EXPECT_TRUE(exact(pixel(image, 45, 30), palette("orange")));
        // Horizontal rules that every page draws at these heights.
        for (int y : { 77, 147, 864 })
            EXPECT_TRUE(exact(pixel(image, 100, y), palette("rule"))) << y;
        const bool grains = row.page == Page::grains;
        // GRAINS has no rule at 517 or 614.
        if (! grains)
        {
            EXPECT_TRUE(exact(pixel(image, 100, 517), palette("rule")));
            EXPECT_TRUE(exact(pixel(image, 100, 614), palette("rule")));
        }
        // At (3, 750) GRAINS shows paper where every other page shows panel.
        EXPECT_TRUE(exact(pixel(image, 3, 750), grains ? palette("paper") : palette("panel")));
        if (grains)
        {
            EXPECT_TRUE(exact(pixel(image, 3, 600), palette("panel")));
            // Rule at 30% alpha laid over panel.
            EXPECT_TRUE(exact(pixel(image, 160, 600), palette("panel").overlaidWith(palette("rule").withAlpha(0.3f))));
        }
        if (row.page == Page::color)
            EXPECT_TRUE(exact(pixel(image, 3, 600), palette("paper")));
        if (row.page == Page::color || row.page == Page::space)
            EXPECT_TRUE(exact(pixel(image, 211, 700), juce::Colour(0xff404739)));
    }
}

// Every text the surface draws shows in its own colour: its rectangle holds pixels at least half
// way from the rectangle's background toward that colour. A text drawn under another layer, in
// the background's colour or into a rectangle too small for one glyph would fail. Texts wider
// than their rectangle (drawn with an ellipsis) are listed, not failed.
TEST_F(PaintTest, EveryTextShowsInItsColourOnEveryPageAndWorld)
{
    for (const auto& row : frameRows)
    {
        const juce::String where = juce::String(pageName(row.page)) + (row.morph > 0.5f ? " dark" : " bright");
        SCOPED_TRACE(where);
        open(row.page, row.morph);
        const auto drawn = texts();
        const auto image = paintOnly();
        ASSERT_FALSE(drawn.empty());
        for (const auto& t : drawn)
        {
            // Blank texts draw nothing visible and are skipped.
            if (t.text.trim().isEmpty())
                continue;
            SCOPED_TRACE(t.text);
            // Clipped to the image because a text area may run past its edge; an area wholly
            // outside the image fails.
            const auto area = t.area.getSmallestIntegerContainer().getIntersection(image.getBounds());
            ASSERT_FALSE(area.isEmpty());

            // The background is the colour most of the rectangle has.
            std::map<juce::uint32, int> counts;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    ++counts[pixel(image, x, y).getARGB()];
            // The most frequent ARGB in the rectangle is taken as the background; a tie goes to
            // the first colour in key order.
            const auto background = std::max_element(counts.begin(), counts.end(),
                                                     [](auto& a, auto& b) { return a.second < b.second; });
            // Somewhere in the rectangle a pixel must lie at least halfway from that background
            // toward the text's colour.
            EXPECT_GE(vexlatest::strongestBlend(image, area, juce::Colour(background->first), t.colour), 0.5f);

            const float width = font(t.size, t.bold).getStringWidthFloat(t.text);
            // 0.5 px of slack for rounding; an overflowing text is printed, not failed.
            if (width > t.area.getWidth() + 0.5f)
                std::printf("ellipsised (%s): \"%s\" needs %.1f, has %.1f\n", where.toRawUTF8(), t.text.toRawUTF8(),
                            width, t.area.getWidth());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Meters

struct MeterRow
{
    float level;
    std::vector<std::pair<int, const char*>> segments;
};

TEST_F(PaintTest, MeterSegmentsFollowTheLevel)
{
    // Twenty-four segments, 0 to 23: at 1.0 all are ink, at 0.12 segment 16 is lit and 17 is not,
    // at 0.03 segment 11 is lit and 12 is not, 0.001 lights none, and 1.5, above full scale, turns
    // every segment orange.
    const MeterRow rows[] {
        { 1.0f, { { 0, "ink" }, { 23, "ink" } } },  { 0.12f, { { 16, "ink" }, { 17, "rule" } } },
        { 0.03f, { { 11, "ink" }, { 12, "rule" } } }, { 0.001f, { { 0, "rule" } } },
        { 0.0f, { { 0, "rule" }, { 23, "rule" } } }, { 1.5f, { { 0, "orange" }, { 23, "orange" } } },
    };
    for (Page page : { Page::color, Page::space })
    {
        // The IN and OUT meter rows sit at different heights on SPACE than on COLOR.
        const int inY = page == Page::space ? 377 : 475, outY = page == Page::space ? 414 : 498;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(juce::String(pageName(page)) + " level " + juce::String(row.level));
            // A fresh surface: the meters hold their peaks and fall slowly.
            processor->inputLevel.store(row.level);
            processor->outputLevel.store(row.level);
            open(page);
            const auto image = paintOnly();
            for (auto [i, role] : row.segments)
            {
                // The centre of segment i is 952 + 8.3 i + 2.75; for example, segment 23 is at
                // 1145.65, truncated to 1145.
                const int x = (int) (952.0f + 8.3f * (float) i + 2.75f);
                EXPECT_TRUE(exact(pixel(image, x, inY), palette(role))) << "IN " << i << " " << role;
                EXPECT_TRUE(exact(pixel(image, x, outY), palette(role))) << "OUT " << i << " " << role;
            }
        }
    }
}

TEST_F(PaintTest, SpaceShowsWhetherAudioFlowsAndTheOutputLevel)
{
    open(Page::space);
    // 0.002 counts as audio flowing, while 0.0005 below counts as waiting.
    processor->inputLevel.store(0.002f);
    // 0.5 is 20 log10 0.5 ≈ -6.02 dB, shown as -6.0 dBFS in ink.
    processor->outputLevel.store(0.5f);
    poll();
    auto image = paintOnly();
    EXPECT_TRUE(exact(pixel(image, 919, 458), palette("orange")));
    EXPECT_NE(text("AUDIO FLOWING"), nullptr);
    auto* level = text("-6.0 dBFS");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->colour, palette("ink"));

    processor->inputLevel.store(0.0005f);
    // 2.0 is about +6.0 dB, shown without a plus sign and in orange because it is above full
    // scale.
    processor->outputLevel.store(2.0f);
    open(Page::space);
    image = paintOnly();
    EXPECT_TRUE(exact(pixel(image, 919, 458), palette("grey")));
    EXPECT_NE(text("WAITING FOR AUDIO"), nullptr);
    level = text("6.0 dBFS");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->colour, palette("orange"));

    // Silence reads -60.0 dBFS, not minus infinity.
    processor->outputLevel.store(0.0f);
    open(Page::space);
    EXPECT_NE(text("-60.0 dBFS"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rhythm ring and slice line

TEST_F(PaintTest, TheRhythmRingShowsThePlayingStepInItsCutTint)
{
    // Steps 2 and 4 hold cut 6 and step 15 holds cut 7; chopLevel 0 keeps the hit animation out of
    // the probed pixels.
    prism::ChopPattern pattern {};
    pattern[4] = prism::Cut(6);
    pattern[2] = prism::Cut(6);
    pattern[15] = prism::Cut(7);
    processor->chopPattern.store(prism::packChop(pattern));
    processor->chopLevel.store(0.0f);
    open(Page::chop);

    processor->chopStep.store(4);
    poll();
    auto image = paintOnly();
    // Step 4's segment at (850, 334) lights in cut 6's tint, the seventh entry of the CutTint
    // table.
    EXPECT_TRUE(exact(pixel(image, 850, 334), juce::Colour(0xff89e7e8)));
    EXPECT_TRUE(exact(pixel(image, 666, 154), palette("rule").brighter(0.3f)));

    // -1 and 16 lie outside the sixteen steps: no segment lights, and RHYTHMIC MATTER is still
    // drawn.
    processor->chopStep.store(-1);
    poll();
    image = paintOnly();
    EXPECT_FALSE(exact(pixel(image, 850, 334), juce::Colour(0xff89e7e8)));
    EXPECT_TRUE(exact(pixel(image, 846, 334), palette("rule").brighter(0.3f)));
    EXPECT_NE(text("RHYTHMIC MATTER"), nullptr);

    processor->chopStep.store(16);
    poll();
    image = paintOnly();
    EXPECT_FALSE(exact(pixel(image, 850, 334), juce::Colour(0xff89e7e8)));
    EXPECT_NE(text("RHYTHMIC MATTER"), nullptr);

    processor->chopStep.store(2);
    poll();
    // Step 2 is shown one-based as 03, bold, in the step's cut tint, in a fixed box.
    auto* slice = text("SLICE  03  /  B / GLASS");
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->colour, cutTint(prism::Cut(6)));
    EXPECT_TRUE(slice->bold);
    EXPECT_EQ(slice->area, juce::Rectangle<float>(990, 575, 162, 18));

    processor->chopStep.store(15);
    poll();
    // Step 15 is shown as 16, with cut 7's name.
    EXPECT_NE(text("SLICE  16  /  C / TEAR"), nullptr);

    processor->chopStep.store(2);
    processor->chopLevel.store(0.8f);
    // Thirty polls let the hit build up; the image is only written out for inspection.
    poll(30);
    vexlatest::writePng(paintOnly(), "paint_chop_glass_hit");
}

// ---------------------------------------------------------------------------------------------
// Wavetable preview

TEST_F(PaintTest, TheWavetablePreviewDrawsTheCycleAndItsFrameCount)
{
    open(Page::color);
    setRaw("colorWave", 0.0f);
    poll();
    const auto classic = paintOnly();
    // The preview box's background, against which the cycle's orange is measured at its two
    // probes.
    const auto box = pixel(classic, 1000, 420);
    EXPECT_GE(vexlatest::strongestBlend(classic, R(976, 400, 3, 3), box, palette("orange")), 0.8f);
    EXPECT_GE(vexlatest::strongestBlend(classic, R(1089, 424, 3, 3), box, palette("orange")), 0.8f);
    // The classic wave shows no frame count.
    for (auto& t : texts())
        EXPECT_FALSE(t.text.endsWith("FRAME") || t.text.endsWith("FRAMES")) << t.text;
    auto* scan = text("SCAN");
    ASSERT_NE(scan, nullptr);
    // SCAN stays grey here and with a one-frame table, and turns ink with 2, 3 or 12 frames.
    EXPECT_EQ(scan->colour, palette("grey"));

    setRaw("colorWave", 3.0f);
    poll();
    const auto pulse = paintOnly();
    // Three frames draw a different cycle in the preview.
    EXPECT_FALSE(vexlatest::sameArea(classic, pulse, R(915, 398, 237, 31)));
    EXPECT_NE(text("3 FRAMES"), nullptr);
    scan = text("SCAN");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->colour, palette("ink"));

    open(Page::space);
    // SPACE draws neither the preview title nor SCAN.
    EXPECT_EQ(text("COLOR WAVETABLE"), nullptr);
    EXPECT_EQ(text("SCAN"), nullptr);
}

// A Custom table of `frames` frames, each a copy of one frame whose preview row is a sine (or zero)
// with `value` at sample 80 (point 10 of the 129 drawn), so a non-finite sample can be put in the
// row. Its neighbours lie off the centre line, so a stray segment would show.
prism::ColorWaveTable customTable(int frames, float value = 0.0f, bool sine = false)
{
    auto wave = std::make_shared<zindoWave::Wave>();
    // When sine is set, the level holds one cycle per 1024 samples, and sample 80 is then
    // overwritten with value.
    for (size_t i = 0; i < wave->levels[0].size(); ++i)
        wave->levels[0][i] = sine ? std::sin((float) i / 1024.0f * juce::MathConstants<float>::twoPi) : 0.0f;
    wave->levels[0][80] = value;
    return prism::ColorWaveTable((size_t) frames, wave);
}

TEST_F(PaintTest, ACustomTableShowsItsFrameCountAndNaNSamplesDrawAsZero)
{
    open(Page::color);
    // With colorWave 5 the preview shows the table held in colorWaveStore, so replacing that table
    // changes what is drawn.
    setRaw("colorWave", 5.0f);
    struct Row
    {
        int frames;
        const char* text;
        const char* scan;
    } rows[] { { 1, "1 FRAME", "grey" }, { 12, "12 FRAMES", "ink" }, { 2, "2 FRAMES", "ink" } };
    for (const auto& row : rows)
    {
        processor->colorWaveStore.replace(customTable(row.frames, 0.0f, true));
        poll();
        // The count is singular for one frame.
        EXPECT_NE(text(row.text), nullptr) << row.text;
        const auto* scan = text("SCAN");
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->colour, palette(row.scan)) << row.text;
    }

    // A table whose drawn row holds NaN or infinity (a frame not built through the sanitising
    // builder) paints exactly what the same row with 0 there paints (compared over the preview's
    // column, which the flower, moving from poll to poll, never reaches).
    const R column(900, 340, 280, 115);
    processor->colorWaveStore.replace(customTable(1, 0.0f, true));
    poll();
    const auto zero = paintOnly();
    // NaN, +inf and -inf must each draw the same image as 0.
    for (float bad : { nan, inf, -inf })
    {
        processor->colorWaveStore.replace(customTable(1, bad, true));
        poll();
        EXPECT_TRUE(vexlatest::sameArea(zero, paintOnly(), column)) << bad;
    }
    processor->colorWaveStore.replace(customTable(1, 0.5f, true));
    poll();
    EXPECT_FALSE(vexlatest::sameArea(zero, paintOnly(), R(915, 398, 237, 31))); // the row is really drawn
}

TEST_F(PaintTest, SpaceDrawsNoWavetablePreview)
{
    open(Page::space);
    setRaw("colorWave", 3.0f);
    poll();
    const auto image = paintOnly();
    const auto paper = palette("paper");
    // The crest and trough of a preview cycle, clear of SPACE's meter rows, show only paper.
    EXPECT_TRUE(exact(pixel(image, 977, 401), paper));
    EXPECT_TRUE(exact(pixel(image, 1090, 425), paper));
    for (auto& t : texts())
        EXPECT_FALSE(t.text.endsWith("FRAME") || t.text.endsWith("FRAMES") || t.text == "SCAN") << t.text;
}

// ---------------------------------------------------------------------------------------------
// Sample strip

TEST_F(PaintTest, TheSampleStripDrawsTheOverviewAndTheStartMarker)
{
    open(Page::color);
    const auto empty = paintOnly();
    EXPECT_FALSE(exact(pixel(empty, 127, 420), palette("orange"))); // no sample: no marker

    // A 1 s sample with only column 256 at full scale.
    publishSample(processor->sampleStore, 1.0f, 256, 1.0f);
    // The strip starts at x 32 and is 382 px wide, so start 0.25 puts the marker at 32 + 0.25 ×
    // 382 = 127.5, pixel 127.
    setRaw("layerPosition", 0.25f);
    poll(12);
    auto image = paintOnly();
    vexlatest::writePng(image, "paint_color_sample");
    const auto strip = pixel(image, 150, 412);
    // The single full column shows as ink at x 223 against the strip's background at x 150.
    EXPECT_GE(vexlatest::blendToward(pixel(image, 223, 412), strip, palette("ink")), 0.3f);
    EXPECT_TRUE(exact(pixel(image, 127, 420), palette("orange")));

    // A NaN or an infinity in a column draws as 0.
    publishSample(processor->sampleStore, 1.0f, -1, 0.0f);
    poll(12);
    const auto silent = paintOnly();
    for (float bad : { nan, inf })
    {
        publishSample(processor->sampleStore, 1.0f, 100, bad);
        poll(12);
        // Compared over the strip's box, 382 by 37 from (32, 407).
        EXPECT_TRUE(vexlatest::sameArea(silent, paintOnly(), R(32, 407, 382, 37)));
    }

    open(Page::space);
    publishSample(processor->spaceSampleStore, 1.0f, 256, 1.0f);
    // SPACE's marker lands at 32 + 0.75 × 382 = 318.5, pixel 318, in its own fixed colour.
    setRaw("spaceStart", 0.75f);
    poll(12);
    image = paintOnly();
    EXPECT_TRUE(exact(pixel(image, 318, 420), juce::Colour(0xffffc779)));
}

// ---------------------------------------------------------------------------------------------
// Grain field

TEST_F(PaintTest, TheGrainFieldDrawsGrainsScanHeadAndBeatGrid)
{
    open(Page::grains);
    // Live source with 110 ms grains.
    setRaw("granSource", 0.0f);
    setRaw("grainSize", 110.0f);
    const auto field = [this](juce::Image& image) { return pixel(image, 680, 300); };

    poll();
    auto bare = paintOnly();
    // The field runs from x 32 over 1120 px, so the default scan at x 816 is position 0.7.
    EXPECT_TRUE(exact(pixel(bare, 816, 400), palette("orange"))); // default scan position
    // Beat grid: a strong line near x 311 and a weaker one near x 101.
    EXPECT_GE(vexlatest::strongestBlend(bare, R(311, 300, 2, 1), field(bare), palette("rule")), 0.6f);
    const float weak = vexlatest::strongestBlend(bare, R(101, 300, 2, 1), field(bare), palette("rule"));
    EXPECT_GT(weak, 0.15f);
    EXPECT_LT(weak, 0.4f);

    // Voice 0 at position 0.55 is centred on 32 + 0.55 × 1120 = 648.
    grain(0, 0.5f, 0.55f, 0.5f);
    processor->engine.grains.viewActive.store(1);
    poll();
    auto image = paintOnly();
    vexlatest::writePng(image, "paint_grains_fixture");
    EXPECT_GE(vexlatest::strongestBlend(image, R(647, 300, 2, 1), field(image), palette("orange")), 0.6f);
    EXPECT_TRUE(exact(pixel(image, 648, 343), palette("acid")));
    // The grain body beside its centre is a partial blend, 20% to 35% of the way toward orange.
    const float body = vexlatest::blendToward(pixel(image, 635, 300), field(image), palette("orange"));
    EXPECT_GE(body, 0.2f);
    EXPECT_LE(body, 0.35f);
    // One active voice is reported as "1 PARTICLES".
    EXPECT_NE(text("1 PARTICLES"), nullptr);

    // Non-finite grains are not drawn.
    grain(1, 0.5f, nan, 0.5f);
    grain(2, 0.5f, 0.3f, nan);
    grain(3, inf, 0.3f, 0.5f);
    poll();
    // Voices with a non-finite level, position or age add nothing, so the field equals the
    // one-grain image.
    EXPECT_TRUE(vexlatest::sameArea(image, paintOnly(), R(32, 220, 1120, 246)));

    // Level 0: nothing.
    grain(0, 0.0f, 0.55f, 0.5f);
    processor->engine.grains.viewActive.store(0);
    poll();
    // Level 0 and no active voices give back the bare field.
    EXPECT_TRUE(vexlatest::sameArea(bare, paintOnly(), R(32, 220, 1120, 246)));

    // The scan head: the view's scan when enabled, NaN falls back to the position parameter.
    setRaw("granEnabled", 1.0f);
    processor->engine.grains.viewScan.store(0.3f);
    poll();
    // Scan 0.3 lands at 32 + 0.3 × 1120 = 368.
    EXPECT_TRUE(exact(pixel(paintOnly(), 368, 400), palette("orange")));
    processor->engine.grains.viewScan.store(nan);
    poll();
    // A NaN scan falls back to the position parameter's head at x 816.
    EXPECT_TRUE(exact(pixel(paintOnly(), 816, 400), palette("orange")));

    // Lane 1 playing moves the head and draws its progress.
    auto& lane = processor->gestures.statuses[1];
    lane.playing.store(true);
    lane.value.store(0.1f);
    lane.progress.store(0.5f);
    poll();
    image = paintOnly();
    // Lane 1's value 0.1 moves the head to 32 + 0.1 × 1120 = 144, and its progress of 0.5 lights
    // (800, 502).
    EXPECT_TRUE(exact(pixel(image, 144, 400), palette("orange")));
    EXPECT_TRUE(exact(pixel(image, 800, 502), palette("orange")));
    lane.progress.store(nan);
    poll();
    // A NaN progress draws no bar.
    EXPECT_FALSE(exact(pixel(paintOnly(), 800, 502), palette("orange")));
    lane.playing.store(false);

    // Non-finite live rings draw as 0.
    for (int i = 0; i < 512; ++i)
    {
        processor->engine.grains.viewMin[(size_t) i].store(i == 7 ? nan : 0.0f);
        processor->engine.grains.viewMax[(size_t) i].store(i == 9 ? inf : 0.0f);
    }
    poll();
    // This paint only has to complete; no pixel is checked.
    paintOnly();
}

struct WidthRow
{
    const char* name;
    float size;
    bool sample;
    float expected;
};

TEST_F(PaintTest, GrainWidthFollowsSizeOverTheSourceLength)
{
    // The live row's 149.333 equals 1120 × 400 / 3000; the short-sample row expects 150 and the 10
    // ms live row 5.
    const WidthRow rows[] { { "live 400", 400.0f, false, 149.333f }, { "short sample", 110.0f, true, 150.0f },
                            { "live 10", 10.0f, false, 5.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        open(Page::grains);
        // A 0.05 s sample with all columns at 0.
        if (row.sample)
            publishSample(processor->sampleStore, 0.05f, -1, 0.0f);
        setRaw("granSource", row.sample ? 1.0f : 0.0f);
        setRaw("grainSize", row.size);
        grain(0, 0.5f, 0.55f, 0.5f);
        poll(12);
        const auto image = paintOnly();
        // The background is taken at x 1140, to the right of the grain.
        const auto background = pixel(image, 1140, 300);
        const float half = row.expected / 2.0f;
        for (int side : { -1, 1 })
        {
            // Probes 1.5 px inside and outside each edge of a grain centred at 648; for example,
            // half 2.5 gives 649 inside and 652 outside on the right.
            const int inside = juce::roundToInt(648.0f + (float) side * (half - 1.5f));
            const int outside = juce::roundToInt(648.0f + (float) side * (half + 1.5f));
            if (half > 3.0f)
                EXPECT_GT(vexlatest::blendToward(pixel(image, inside, 260), background, palette("orange")), 0.1f) << inside;
            EXPECT_FALSE(vexlatest::blendToward(pixel(image, outside, 260), background, palette("orange")) > 0.1f) << outside;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progress bar of lane 0

TEST_F(PaintTest, TheLaneProgressBarIsClampedAndSkipsNaN)
{
    open(Page::color);
    auto& lane = processor->gestures.statuses[0];
    lane.playing.store(true);
    lane.progress.store(0.5f);
    poll();
    // Progress 0.5 lights x 640 on lane 0's bar at y 514.
    EXPECT_TRUE(exact(pixel(paintOnly(), 640, 514), palette("orange")));
    lane.progress.store(1.7f);
    poll();
    // 1.7 must not light x 716.
    EXPECT_FALSE(exact(pixel(paintOnly(), 716, 514), palette("orange")));
    lane.progress.store(nan);
    poll();
    // A NaN progress draws no bar at all.
    EXPECT_FALSE(exact(pixel(paintOnly(), 640, 514), palette("orange")));
    lane.playing.store(false);
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(PaintTest, HeadlinesCaptionsAndStatusByPageAndWorld)
{
    struct Row
    {
        Page page;
        float morph;
        const char* first;
        const char* second;
        float secondSize;
        const char* caption;
        const char* status;
    };
    // The second headline is 49 high for COLOR OUT. and SOUNDSCAPE and 62 otherwise; CHOP has no
    // caption.
    const Row rows[] {
        { Page::color, 0.0f, "RAW IN.", "COLOR OUT.", 49.0f, "HARMONIC MATTER", "READY TO VEXLA" },
        { Page::color, 1.0f, "BREAK THE", "VEXLA.", 62.0f, "FRACTURED MATTER", "RUIN IS ALIVE" },
        { Page::space, 0.0f, "SUPER", "SOUNDSCAPE", 49.0f, "AMBER VEXLA", "SPACE FIELD" },
        { Page::chop, 0.0f, "CUT.", "VEXLA.", 62.0f, nullptr, "CUTVEXLA READY" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.first);
        open(row.page, row.morph);
        ASSERT_NE(text(row.first), nullptr);
        EXPECT_EQ(text(row.first)->size, 62.0f);
        auto* second = text(row.second);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->size, row.secondSize);
        // CHOP's second headline is acid; every other page's is orange.
        EXPECT_EQ(second->colour, row.page == Page::chop ? palette("acid") : palette("orange"));
        for (const char* c : { "AMBER VEXLA", "FRACTURED MATTER", "HARMONIC MATTER" })
            EXPECT_EQ(text(c) != nullptr, row.caption != nullptr && juce::String(c) == row.caption) << c;
        auto* status = text(row.status);
        ASSERT_NE(status, nullptr);
        // The status line keeps one box and right-centred alignment on every page.
        EXPECT_EQ(status->area, juce::Rectangle<float>(928, 103, 224, 23));
        EXPECT_EQ(status->justification, juce::Justification(juce::Justification::centredRight));
        // GESTURE appears on every page but SPACE.
        EXPECT_EQ(text("GESTURE") != nullptr, row.page != Page::space);
    }

    open(Page::space);
    for (const char* c : { "REVERB TYPE", "REVERB LEVEL", "DELAY TYPE", "ECHO LEVEL", "DELAY TIME", "FEEDBACK" })
        EXPECT_NE(text(c), nullptr) << c;

    open(Page::chop);
    for (int k : { 5, 6, 7 })
    {
        // Cut names 5 to 7 are drawn in their cut tints.
        auto* c = text(prism::cutNames[k]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->colour, cutTint(prism::Cut(k)));
    }
}

TEST_F(PaintTest, TheStatusLineTakesTheFirstThatApplies)
{
    open(Page::color);
    setRaw("midi", 1.0f);
    processor->heldNotes.store(3);
    poll();
    // MIDI with three held notes shows the chord line.
    EXPECT_NE(text("CHORD / 3 NOTES"), nullptr);
    setRaw("freeze", 1.0f);
    poll();
    // Freeze takes precedence over the chord line.
    EXPECT_NE(text("TEXTURE HELD"), nullptr);
    setRaw("freeze", 0.0f);
    setRaw("midi", 0.0f);
    poll();
    EXPECT_NE(text("READY TO VEXLA"), nullptr);
    // Cleared after use.
    processor->heldNotes.store(0);

    open(Page::chop);
    setRaw("chopEnabled", 1.0f);
    poll();
    // On CHOP, an enabled chop shows the active line.
    EXPECT_NE(text("CUTVEXLA ACTIVE"), nullptr);
}

// Painting keeps storage (paths, fonts) from one repaint to the next but no state: a repaint after
// the texts and the page have changed (page, status line, and the slice line in the same box)
// draws exactly what a first paint of that state draws.
TEST_F(PaintTest, ARepaintAfterTheTextsChangeMatchesAFirstPaint)
{
    const auto sequence = [this](bool paintBetween) {
        // A fresh processor and a surface on a clock that starts at the same time, so that
        // both runs animate the flower identically.
        surface.reset();
        processor = std::make_unique<ZindoVexlaProcessor>();
        surface = std::make_unique<VexlaSurface>(*processor);
        surface->clock = [now = 1000.0]() mutable { return now += 1000.0 / 30.0; };
        surface->setBounds(0, 0, 1180, 892);
        poll(12);
        setRaw("freeze", 1.0f);
        poll();
        if (paintBetween)
            paintOnly(); // the COLOR page with "TEXTURE HELD"
        setRaw("freeze", 0.0f);
        processor->uiChop.store(true);
        processor->chopStep.store(2);
        poll();
        if (paintBetween)
            paintOnly(); // the CHOP page: other captions, "SLICE  03  /  ..."
        processor->chopStep.store(9);
        poll();
        return paintOnly();
    };
    // One run paints after each change and the other only at the end; the final images must match
    // pixel for pixel.
    const auto kept = sequence(true);
    const auto first = sequence(false);
    EXPECT_TRUE(vexlatest::sameArea(kept, first, { 0, 0, 1180, 892 }));
}

TEST_F(PaintTest, GrainsTextsBySource)
{
    open(Page::grains);
    setRaw("granSource", 1.0f);
    poll(12);
    // Sample source: its drop prompt, its caption and a voice count of 64.
    EXPECT_NE(text("DROP YOUR SAMPLE. GROW A NEW WORLD."), nullptr);
    EXPECT_NE(text("Scatter your sample into a playable, evolving texture."), nullptr);
    EXPECT_NE(text("64 VOICES"), nullptr);
    setRaw("granSource", 0.0f);
    processor->engine.grains.viewActive.store(0);
    poll();
    // With the live source and no active voice, the feed-audio hint and 0 particles show.
    EXPECT_NE(text("LIVE BUFFER  /  FEED AUDIO TO SCATTER"), nullptr);
    EXPECT_NE(text("0 PARTICLES"), nullptr);
    EXPECT_NE(text("Capture a moment. Scan through it. Let the grains drift."), nullptr);
    processor->engine.grains.viewActive.store(64);
    poll();
    // 64 active voices replace the hint with the particle count.
    EXPECT_EQ(text("LIVE BUFFER  /  FEED AUDIO TO SCATTER"), nullptr);
    EXPECT_NE(text("64 PARTICLES"), nullptr);
}

} // namespace
