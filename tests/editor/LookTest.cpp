// The editor's look-and-feel: the four palettes and the world switch, the drawing of dials,
// sliders, toggles, combo boxes and text buttons in the palette's colours, and the fonts.

#include "EditorHarness.h"
#include "editor/VexlaLook.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace
{
using vexlatest::blendToward;
using vexlatest::near;
using vexlatest::pixel;
using vexlatest::strongestBlend;

// Angles are in radians, measured clockwise from twelve o'clock as JUCE's rotary sliders use them.
// The sweep spans 1.6π, so value 0.5 lands at 2π, straight up.
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float dialStart = 1.2f * pi; // the surface's rotary range
constexpr float dialEnd = 2.8f * pi;

// The four palettes as the product defines them: paper, ink, grey, rule, acid, orange, panel.
using Hex7 = std::array<juce::uint32, 7>;
// Each array is ordered paper, ink, grey, rule, acid, orange, panel, matching membersOf and the
// role names in paletteIs. Index 0 is paper, 1 ink, 4 acid and 5 orange in the lookups below.
const Hex7 brightHex { 0xffeeeee7, 0xff20231f, 0xff747970, 0xffcaccbf, 0xffdfff42, 0xffff542d, 0xff20241f };
const Hex7 darkHex { 0xff11121a, 0xffeeeaf4, 0xffa0a1b4, 0xff393746, 0xfffa70c6, 0xff62deee, 0xff24202f };
const Hex7 spaceHex { 0xff241318, 0xffffecd5, 0xffcca997, 0xff53313a, 0xffffa18d, 0xffffc779, 0xff301c21 };
const Hex7 chopHex { 0xff0c1630, 0xffedf1ff, 0xffa2b1d5, 0xff304577, 0xffffe77d, 0xff9eb6ff, 0xff111e42 };

// Fixed colours the tests expect outside the palettes. The light body is used by combos and text
// buttons in non-dark worlds, and the unlit tick by ordinary dials outside space.
const juce::Colour lightBody { 0xffe2e4d9 };
const juce::Colour unlitTick { 0xff51584b };

Hex7 membersOf(const VexlaLook& look)
{
    // Packs the members in Hex7 order so a whole palette compares as one array.
    return { look.paper.getARGB(), look.ink.getARGB(),    look.grey.getARGB(), look.rule.getARGB(),
             look.acid.getARGB(),  look.orange.getARGB(), look.panel.getARGB() };
}

::testing::AssertionResult paletteIs(const VexlaLook& look, const Hex7& expected)
{
    // Reports only the first mismatching role, with both values in hex, so a failure names the
    // wrong member instead of just saying the arrays differ.
    const auto actual = membersOf(look);
    static const char* const roles[] = { "paper", "ink", "grey", "rule", "acid", "orange", "panel" };
    for (size_t i = 0; i < 7; ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << roles[i] << " is " << juce::String::toHexString((juce::int64) actual[i]) << ", expected "
                   << juce::String::toHexString((juce::int64) expected[i]);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult colourNear(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // Wraps near() as an AssertionResult so a failure prints both colours. The tolerance is the
    // largest allowed per-channel gap.
    if (near(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " vs expected "
                                         << expected.toDisplayString(true);
}

class LookEnv : public ::testing::Test
{
protected:
    // Every look test depends on the shared GUI set-up, and the ASSERT marks the test failed when
    // it is missing.
    void SetUp() override { ASSERT_TRUE(vexlatest::guiReady()); }
};

//==============================================================================
// World switch

struct WorldCase
{
    // morph, space and chop are the three setWorld inputs; palette, dark and changesFromStart are
    // the expected results.
    const char* name;
    float morph;
    bool space;
    bool chop;
    const Hex7* palette;
    bool dark;
    bool changesFromStart; // the look starts bright with no page flags
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const WorldCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases pin the threshold and the non-finite morphs: 0.49 stays bright while 0.5 turns dark,
// NaN and minus infinity stay bright, and plus infinity turns dark. Either page flag makes the
// look dark whatever the morph, and chop's palette wins when both flags are set.
const WorldCase worldCases[] = {
    { "Zero", 0.0f, false, false, &brightHex, false, false },
    { "JustBelowHalf", 0.49f, false, false, &brightHex, false, false },
    { "Half", 0.5f, false, false, &darkHex, true, true },
    { "Full", 1.0f, false, false, &darkHex, true, true },
    { "NotANumber", std::numeric_limits<float>::quiet_NaN(), false, false, &brightHex, false, false },
    { "MinusInfinity", -std::numeric_limits<float>::infinity(), false, false, &brightHex, false, false },
    { "PlusInfinity", std::numeric_limits<float>::infinity(), false, false, &darkHex, true, true },
    { "SpaceBrightMorph", 0.2f, true, false, &spaceHex, true, true },
    { "SpaceDarkMorph", 0.9f, true, false, &spaceHex, true, true },
    { "Chop", 0.0f, false, true, &chopHex, true, true },
    { "SpaceAndChop", 0.2f, true, true, &chopHex, true, true },
    { "SpaceAndChopDarkMorph", 1.0f, true, true, &chopHex, true, true },
};

class WorldSwitch : public LookEnv, public ::testing::WithParamInterface<WorldCase>
{
};

TEST_P(WorldSwitch, GivesThePaletteFlagsAndColourIds)
{
    const auto& c = GetParam();
    VexlaLook look;

    // A fresh look starts bright with no flags, so cases that stay in that state expect false.
    EXPECT_EQ(look.setWorld(c.morph, c.space, c.chop), c.changesFromStart);
    EXPECT_TRUE(paletteIs(look, *c.palette));
    EXPECT_EQ(look.isDark(), c.dark);
    EXPECT_EQ(look.isSpace(), c.space);
    EXPECT_EQ(look.isChop(), c.chop);

    // The expected colours come from the same palette entry as the members, so the colour IDs and
    // the members are checked against one source.
    const juce::Colour ink { (*c.palette)[1] }, paper { (*c.palette)[0] }, acid { (*c.palette)[4] };
    EXPECT_EQ(look.findColour(juce::ComboBox::textColourId), ink);
    EXPECT_EQ(look.findColour(juce::ComboBox::backgroundColourId), paper);
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), paper);
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), ink);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), acid);
    // Highlighted popup text is expected in paper in dark worlds and in ink otherwise.
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), c.dark ? paper : ink);

    // Set once by the constructor from the bright palette, never by the world switch.
    EXPECT_EQ(look.findColour(juce::Slider::textBoxTextColourId), juce::Colour(brightHex[0]));
    EXPECT_EQ(look.findColour(juce::TooltipWindow::backgroundColourId), juce::Colour(brightHex[1]));
    EXPECT_EQ(look.findColour(juce::TooltipWindow::textColourId), juce::Colour(brightHex[0]));

    // Asking again for the same world changes nothing.
    EXPECT_FALSE(look.setWorld(c.morph, c.space, c.chop));
}

// Names each instance after its case, so a failure reads for example
// Look/WorldSwitch.GivesThePaletteFlagsAndColourIds/Half.
INSTANTIATE_TEST_SUITE_P(Look, WorldSwitch, ::testing::ValuesIn(worldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookEnv, StartsBrightWithTheConstructorsColourIds)
{
    // A look that has never had setWorld called must already hold the bright palette and every
    // colour ID, including the slider text-box colours that the world switch never sets.
    VexlaLook look;
    EXPECT_TRUE(paletteIs(look, brightHex));
    EXPECT_FALSE(look.isDark());
    EXPECT_FALSE(look.isSpace());
    EXPECT_FALSE(look.isChop());

    const juce::Colour paper { brightHex[0] }, ink { brightHex[1] }, acid { brightHex[4] };
    EXPECT_EQ(look.findColour(juce::Slider::textBoxTextColourId), paper);
    EXPECT_EQ(look.findColour(juce::Slider::textBoxBackgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(look.findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(look.findColour(juce::ComboBox::textColourId), ink);
    EXPECT_EQ(look.findColour(juce::ComboBox::backgroundColourId), paper);
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), paper);
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), ink);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), acid);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), ink);
    EXPECT_EQ(look.findColour(juce::TooltipWindow::backgroundColourId), ink);
    EXPECT_EQ(look.findColour(juce::TooltipWindow::textColourId), paper);

    // The palette record and the fixed palettes agree with the members.
    EXPECT_EQ(look.current().acid, look.acid);
    // Each World value maps to one fixed palette through the static palette(), which is unpacked
    // in Hex7 order for a single comparison.
    const std::pair<VexlaLook::World, const Hex7*> fixed[] = { { VexlaLook::World::bright, &brightHex },
                                                                { VexlaLook::World::dark, &darkHex },
                                                                { VexlaLook::World::space, &spaceHex },
                                                                { VexlaLook::World::chop, &chopHex } };
    for (auto& [world, hex] : fixed)
    {
        const auto p = VexlaLook::palette(world);
        const Hex7 got { p.paper.getARGB(), p.ink.getARGB(),    p.grey.getARGB(), p.rule.getARGB(),
                         p.acid.getARGB(),  p.orange.getARGB(), p.panel.getARGB() };
        EXPECT_EQ(got, *hex);
    }
}

TEST_F(LookEnv, ACallThatChangesNothingRecoloursNothing)
{
    VexlaLook look;
    // 0.7 with no flags moves the look from bright to dark, so this first call must report a
    // change.
    ASSERT_TRUE(look.setWorld(0.7f, false, false));

    // A component of the caller's own colouring must survive a call that reports no change.
    look.setColour(juce::ComboBox::textColourId, juce::Colours::red);
    look.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::red);
    // Assigning paper directly acts as a marker: a call that reports no change must leave it
    // green, which shows the palette members were not reloaded.
    look.paper = juce::Colours::green;

    EXPECT_FALSE(look.setWorld(0.95f, false, false)); // still dark, same pages
    EXPECT_EQ(look.findColour(juce::ComboBox::textColourId), juce::Colours::red);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::red);
    EXPECT_EQ(look.paper, juce::Colours::green);

    // A real change reloads everything.
    EXPECT_TRUE(look.setWorld(0.7f, true, false));
    EXPECT_TRUE(paletteIs(look, spaceHex));
    EXPECT_EQ(look.findColour(juce::ComboBox::textColourId), juce::Colour(spaceHex[1]));
}

TEST_F(LookEnv, WalksThroughEveryWorldAndBack)
{
    struct Step
    {
        float morph;
        bool space, chop, changed;
        const Hex7* palette;
    };
    // Step five drops space while chop stays on, so the palette is unchanged but the call still
    // reports a change. Step six lowers morph under chop and reports nothing, and step seven
    // clears chop to return to bright.
    const Step steps[] = {
        { 0.0f, false, false, false, &brightHex }, { 0.6f, false, false, true, &darkHex },
        { 0.6f, true, false, true, &spaceHex },    { 0.6f, true, true, true, &chopHex },
        { 0.6f, false, true, true, &chopHex },     { 0.1f, false, true, false, &chopHex }, // chop keeps it dark
        { 0.1f, false, false, true, &brightHex },  { 0.1f, false, false, false, &brightHex },
    };
    VexlaLook look;
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(index++);
        EXPECT_EQ(look.setWorld(s.morph, s.space, s.chop), s.changed);
        EXPECT_TRUE(paletteIs(look, *s.palette));
    }
}

//==============================================================================
// Rotary dials

// The world a drawing test runs in.
struct WorldSetting
{
    // Only morph and space are stored, because the drawing fixtures always pass chop as false.
    const char* name;
    float morph;
    bool space;
};

void PrintTo(const WorldSetting& w, std::ostream* os)
{
    *os << w.name;
}

// Space uses a morph below 0.5, which the world cases show is still dark through the space flag
// alone.
const WorldSetting drawWorlds[] = { { "Bright", 0.0f, false }, { "Dark", 1.0f, false }, { "Space", 0.3f, true } };

class DialDrawing : public LookEnv, public ::testing::WithParamInterface<WorldSetting>
{
protected:
    void SetUp() override
    {
        LookEnv::SetUp();
        // Puts the look into the parameter's world before any drawing, after the base GUI check.
        look.setWorld(GetParam().morph, GetParam().space, false);
    }

    // A rotary slider drawn by the look on a transparent background, as the surface sets it up.
    juce::Image renderDial(juce::Slider& slider, int size, double value)
    {
        // The look is attached only for this render and detached before returning, so no later
        // render or teardown sees a stale look pointer.
        slider.setLookAndFeel(&look);
        slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        // stopAtEnd is true with the surface's rotary range, so value 0 maps to dialStart and
        // value 1 to dialEnd.
        slider.setRotaryParameters(dialStart, dialEnd, true);
        slider.setRange(0.0, 1.0);
        slider.setValue(value, juce::dontSendNotification);
        slider.setBounds(0, 0, size, size);
        // Rendered at scale 1 so image pixels equal component coordinates.
        auto image = vexlatest::render(slider);
        slider.setLookAndFeel(nullptr);
        return image;
    }

    // The tick's colour: the most opaque pixel along its outer part, un-premultiplied.
    static juce::Colour tickColour(const juce::Image& image, float cx, float cy, float inner, float outer, int i)
    {
        // Tick i of 0..40 sits at the same fraction of the sweep as the value i/40, so tick 20 is
        // at 2π, twelve o'clock.
        const float angle = dialStart + (dialEnd - dialStart) * (float) i / 40.0f;
        juce::Colour best = juce::Colours::transparentBlack;
        // Samples the radial segment every quarter pixel, half a pixel in from each end, and keeps
        // the most opaque hit, which favours the tick's solid core over its anti-aliased edges.
        for (float r = inner + 0.5f; r <= outer - 0.5f; r += 0.25f)
        {
            // sin for x and minus cos for y turn a clockwise-from-top angle into screen
            // coordinates with y pointing down.
            const int px = (int) std::floor(cx + r * std::sin(angle));
            const int py = (int) std::floor(cy - r * std::cos(angle));
            const auto c = pixel(image, px, py);
            if (c.getAlpha() > best.getAlpha())
                best = c;
        }
        return best;
    }

    juce::Colour unlitColour(bool colorDial) const
    {
        // The COLOR dial and every space world expect the rule colour brightened by 0.12 for unlit
        // ticks; other dials expect the fixed unlitTick.
        return (colorDial || look.isSpace()) ? look.rule.brighter(0.12f) : unlitTick;
    }

    VexlaLook look;
};

TEST_P(DialDrawing, OrdinaryDialTicksBodyArcPointerAndHub)
{
    // A 161 px box puts the centre at 80.5, and the radius is 0.36 × 161 ≈ 57.96.
    const int size = 161;
    const float cx = 80.5f, cy = 80.5f;
    const float radius = (float) size * 0.36f;
    // The fill colour is set explicitly on the slider, so the same lit colour is expected in every
    // world.
    const auto lit = juce::Colour(brightHex[4]);

    for (double value : { 0.0, 0.3, 0.5, 0.51, 1.0 })
    {
        SCOPED_TRACE(value);
        juce::Slider dial;
        dial.setColour(juce::Slider::rotarySliderFillColourId, lit);
        const auto image = renderDial(dial, size, value);

        int litCount = 0;
        for (int i = 0; i <= 40; ++i)
        {
            // Ticks start 8 px outside the radius. Every fifth tick (0, 5, …, 40) is 7 px long and
            // the rest are 3 px.
            const float outer = radius + 8.0f + (i % 5 == 0 ? 7.0f : 3.0f);
            const auto c = tickColour(image, cx, cy, radius + 8.0f, outer, i);
            ASSERT_GT(c.getAlpha(), 100) << "tick " << i << " not drawn";
            // A tick is lit when i ≤ 40 × value. For 0.51, 40 × 0.51 = 20.4 lights ticks 0..20, so
            // the count is floor(20.4) + 1 = 21; value 0 still lights tick 0.
            const bool isLit = (double) i <= 40.0 * value;
            litCount += isLit ? 1 : 0;
            // Alpha is forced to 255 before comparing so partial coverage at the sampled pixel
            // does not count against the colour.
            EXPECT_TRUE(colourNear(c.withAlpha((juce::uint8) 255), isLit ? lit : unlitColour(false), 4))
                << "tick " << i;
        }
        EXPECT_EQ(litCount, (int) std::floor(40.0 * value) + 1);

        // Body disc below the hub, hub at the centre.
        const auto body = juce::Colour(look.isSpace() ? 0xff46282a : 0xff2b3128);
        EXPECT_TRUE(colourNear(pixel(image, 80, (int) (cy + radius * 0.5f)), body));
        EXPECT_TRUE(colourNear(pixel(image, 80, 80), lit));

        // The outline ring at the bottom, where no arc runs.
        const auto outline = juce::Colour(look.isSpace() ? 0xff845345 : 0xff5b6454);
        const auto rim = pixel(image, 80, (int) (cy + radius));
        EXPECT_GT(rim.getAlpha(), 230);
        EXPECT_TRUE(colourNear(rim.withAlpha((juce::uint8) 255), outline, 4));
        EXPECT_EQ(pixel(image, 80, (int) (cy + radius) + 1).getAlpha(), 0);

        // The arc runs at radius R from the start to the value angle: nine o'clock is passed at
        // about 0.19, three o'clock at about 0.81.
        const auto left = pixel(image, (int) (cx - radius), (int) cy);
        const auto right = pixel(image, (int) (cx + radius), (int) cy);
        EXPECT_EQ(near(left, lit, 4), value > 0.2) << left.toDisplayString(true);
        EXPECT_EQ(near(right, lit, 4), value > 0.82) << right.toDisplayString(true);
    }

    // Pointer at twelve o'clock for the middle value: from R - 14 to R - 5.
    juce::Slider dial;
    dial.setColour(juce::Slider::rotarySliderFillColourId, lit);
    const auto image = renderDial(dial, size, 0.5);
    // R − 9.5 from the centre falls inside the pointer, while R − 20 lies inward of its inner end,
    // where only the body shows.
    EXPECT_TRUE(colourNear(pixel(image, 80, (int) (cy - radius + 9.5f)), lit));
    const auto body = juce::Colour(look.isSpace() ? 0xff46282a : 0xff2b3128);
    EXPECT_TRUE(colourNear(pixel(image, 80, (int) (cy - radius + 20.0f)), body));

    // Written for visual review only; the returned file is not checked.
    vexlatest::writePng(image, juce::String("dial-") + GetParam().name);
}

TEST_P(DialDrawing, ColorDialTicksFaceAndValue)
{
    // The ID "vexla" selects the COLOR dial drawing. Its radius is 0.475 × 261 ≈ 124, and its
    // ticks start right at R rather than 8 px outside it.
    const int size = 261;
    const float cx = 130.5f, cy = 130.5f;
    const float radius = (float) size * 0.475f;
    const auto lit = juce::Colour(brightHex[5]);
    const juce::Colour paper = look.paper, ink = look.ink;

    for (double value : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE(value);
        juce::Slider dial;
        dial.setComponentID("vexla");
        dial.setColour(juce::Slider::rotarySliderFillColourId, lit);
        const auto image = renderDial(dial, size, value);

        int litCount = 0;
        for (int i = 0; i <= 40; ++i)
        {
            const float outer = radius + (i % 5 == 0 ? 7.0f : 3.0f);
            const auto c = tickColour(image, cx, cy, radius, outer, i);
            ASSERT_GT(c.getAlpha(), 100) << "tick " << i << " not drawn";
            const bool isLit = (double) i <= 40.0 * value;
            litCount += isLit ? 1 : 0;
            EXPECT_TRUE(colourNear(c.withAlpha((juce::uint8) 255), isLit ? lit : unlitColour(true), 4))
                << "tick " << i;
        }
        // Following i ≤ 40v, value 0 lights 1 tick, 0.5 lights 21 and 1.0 lights all 41.
        EXPECT_EQ(litCount, value == 0.0 ? 1 : value == 1.0 ? 41 : 21);

        // The paper face with its ink outline, the number and the caption in ink.
        EXPECT_TRUE(colourNear(pixel(image, (int) cx - 50, (int) cy), paper));
        EXPECT_TRUE(colourNear(pixel(image, (int) cx, (int) cy + 50), paper));
        // Each box must reach at least the given fraction of the way from paper to ink. The small
        // square 54 px below the centre targets the outline, the wide box above the centre the
        // number, and the strip below it the caption.
        EXPECT_GT(strongestBlend(image, { (int) cx - 2, (int) cy + 54, 4, 4 }, paper, ink), 0.6f);
        EXPECT_GT(strongestBlend(image, { (int) cx - 40, (int) cy - 30, 80, 50 }, paper, ink), 0.9f);
        EXPECT_GT(strongestBlend(image, { (int) cx - 40, (int) cy + 28, 80, 14 }, paper, ink), 0.7f);
    }
}

TEST_P(DialDrawing, ColorDialShowsTheGestureValueWhenPresent)
{
    const int size = 261;
    juce::Slider plain, gesture, reference;
    for (auto* s : { &plain, &gesture, &reference })
        s->setComponentID("vexla");

    // One slider at 0.2, one at 0.2 carrying gestureValue 0.8, and one at 0.8. The second must
    // match the third exactly and differ from the first by more than 8 levels somewhere.
    const auto atSliderValue = renderDial(plain, size, 0.2);
    gesture.getProperties().set("gestureValue", 0.8);
    const auto withGesture = renderDial(gesture, size, 0.2);
    const auto atGestureValue = renderDial(reference, size, 0.8);

    const auto all = juce::Rectangle<int>(0, 0, size, size);
    EXPECT_TRUE(vexlatest::sameArea(withGesture, atGestureValue, all));
    EXPECT_FALSE(vexlatest::sameArea(withGesture, atSliderValue, all, 8));

    // Once the replay ends and the property goes, the slider's own value shows again.
    gesture.getProperties().remove("gestureValue");
    EXPECT_TRUE(vexlatest::sameArea(renderDial(gesture, size, 0.2), atSliderValue, all));

    // The property only matters on the COLOR dial.
    juce::Slider ordinary, ordinaryWithProperty;
    ordinaryWithProperty.getProperties().set("gestureValue", 0.9);
    // Without the "vexla" ID, the property must leave the drawing identical.
    EXPECT_TRUE(vexlatest::sameArea(renderDial(ordinary, 161, 0.3), renderDial(ordinaryWithProperty, 161, 0.3),
                                    { 0, 0, 161, 161 }));
}

TEST_P(DialDrawing, ColorDialRoundsItsNumberHalfToEven)
{
    // 100 v rounded to a whole number: 12.5 shows 12 and 37.5 shows 38.
    struct Case
    {
        double value, sameAs, differsFrom;
    };
    // Each case pairs a value with one that must draw the same number and one that must not; 0.994
    // gives 99.4 → 99 and 0.996 gives 99.6 → 100, pinning the 99–100 boundary too.
    const Case cases[] = { { 0.125, 0.12, 0.13 }, { 0.375, 0.38, 0.37 }, { 0.994, 0.99, 1.0 }, { 0.996, 1.0, 0.99 } };
    const int size = 261;
    // The comparison is limited to the number's box because ticks differ between nearby values:
    // 0.125 lights tick 5 (40 × 0.125 = 5) but 0.12 does not (4.8).
    const auto numberArea = juce::Rectangle<int>(130 - 52, 130 - 38, 105, 66);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        juce::Slider a, b, d;
        for (auto* s : { &a, &b, &d })
            s->setComponentID("vexla");
        const auto shown = renderDial(a, size, c.value);
        EXPECT_TRUE(vexlatest::sameArea(shown, renderDial(b, size, c.sameAs), numberArea));
        EXPECT_FALSE(vexlatest::sameArea(shown, renderDial(d, size, c.differsFrom), numberArea));
    }
}

TEST_P(DialDrawing, ColorDialShowsEveryNumberInFull)
{
    // The widest number, 100, must read as a number and not shrink to an ellipsis; a replayed
    // value that is not a number shows 0.
    const int size = 261;
    const auto numberArea = juce::Rectangle<int>(85, 103, 92, 48); // inside the face's outline
    juce::Slider full;
    full.setComponentID("vexla");
    const auto shown = renderDial(full, size, 1.0);

    const auto body = look.paper;
    // The expected image redraws only the number: paper behind, then "100" in ink at 53 px bold,
    // centred in a 104 × 65 box around the centre. Both images are then reduced to ink bounds so
    // only the glyphs' extent and position are compared.
    const auto expected = vexlatest::draw(size, size, [&](juce::Graphics& g) {
        g.setColour(body);
        g.fillRect(numberArea);
        g.setColour(look.ink);
        g.setFont(font(53.0f, true));
        g.drawText("100", juce::Rectangle<float>(130.5f - 52.0f, 130.5f - 38.0f, 104.0f, 65.0f),
                   juce::Justification::centred, false);
    });
    // Tolerance 40 counts faint anti-aliased pixels as background so they do not move the bounds.
    const auto shownInk = vexlatest::inkBounds(shown, numberArea, body, 40);
    const auto expectedInk = vexlatest::inkBounds(expected, numberArea, body, 40);
    // An empty expected box would make the equality check meaningless, so it is asserted non-empty
    // first.
    ASSERT_FALSE(expectedInk.isEmpty());
    EXPECT_EQ(shownInk, expectedInk) << shownInk.toString() << " vs " << expectedInk.toString();
    vexlatest::writePng(shown, juce::String("dial-color-100-") + GetParam().name);

    // NaN and infinity as replayed values must both draw exactly like a dial at 0, whatever the
    // slider's own 0.7.
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        juce::Slider replayed, zero;
        replayed.setComponentID("vexla");
        zero.setComponentID("vexla");
        replayed.getProperties().set("gestureValue", bad);
        EXPECT_TRUE(vexlatest::sameArea(renderDial(replayed, size, 0.7), renderDial(zero, size, 0.0),
                                        { 0, 0, size, size }));
    }
}

INSTANTIATE_TEST_SUITE_P(Look, DialDrawing, ::testing::ValuesIn(drawWorlds),
                         [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
// Linear sliders, toggles, combo boxes, text buttons

class ControlDrawing : public DialDrawing
{
};

TEST_P(ControlDrawing, LinearSliderTrackFillAndThumb)
{
    const auto fill = juce::Colour(brightHex[5]);
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setColour(juce::Slider::trackColourId, fill);
    slider.setBounds(0, 0, 200, 24);

    // Calls drawLinearSlider directly with the track spanning x 10..190 and the thumb position in
    // pixels, so 100 is the middle and 10 the minimum. The slider is passed for its colours.
    auto drawAt = [&](float position, juce::Slider::SliderStyle style) {
        return vexlatest::draw(200, 24, [&](juce::Graphics& g) {
            look.drawLinearSlider(g, 10, 0, 180, 24, position, 10.0f, 190.0f, style, slider);
        });
    };

    // The test expects identical pixels for horizontal, vertical and bar styles at this size.
    for (auto style : { juce::Slider::LinearHorizontal, juce::Slider::LinearVertical, juce::Slider::LinearBar })
    {
        SCOPED_TRACE((int) style);
        const auto middle = drawAt(100.0f, style);
        EXPECT_TRUE(colourNear(pixel(middle, 50, 10), fill));      // filled part, rows 10 to 13
        EXPECT_TRUE(colourNear(pixel(middle, 50, 13), fill));
        EXPECT_TRUE(colourNear(pixel(middle, 150, 11), look.rule)); // track, rows 11 and 12
        EXPECT_TRUE(colourNear(pixel(middle, 150, 12), look.rule));
        // Rows 10 and 13 hold fill but no track, so the track (rows 11–12) is expected thinner
        // than the fill (rows 10–13).
        EXPECT_EQ(pixel(middle, 150, 10).getAlpha(), 0);
        EXPECT_EQ(pixel(middle, 150, 13).getAlpha(), 0);
        EXPECT_TRUE(colourNear(pixel(middle, 100, 5), look.ink));  // thumb, 96..104 x 4..20
        EXPECT_TRUE(colourNear(pixel(middle, 97, 18), look.ink));
        EXPECT_EQ(pixel(middle, 100, 2).getAlpha(), 0);
        EXPECT_EQ(pixel(middle, 5, 12).getAlpha(), 0);             // nothing left of the range
    }

    // At the minimum: track and thumb only.
    const auto minimum = drawAt(10.0f, juce::Slider::LinearHorizontal);
    // With the thumb at the minimum no fill is drawn: row 10 is empty at x 40 while the track row
    // 11 is present, and the thumb covers x 10.
    EXPECT_EQ(pixel(minimum, 40, 10).getAlpha(), 0);
    EXPECT_TRUE(colourNear(pixel(minimum, 40, 11), look.rule));
    EXPECT_TRUE(colourNear(pixel(minimum, 10, 8), look.ink));
}

TEST_P(ControlDrawing, TogglePillDotAndCaption)
{
    struct Case
    {
        const char* name;
        bool midi, on, hovered;
    };
    // The dot depends on the name "midi", which is set only for the MIDI cases; hover is tested
    // only while the toggle is off.
    const Case cases[] = { { "holdOff", false, false, false }, { "holdOn", false, true, false },
                           { "holdHover", false, false, true }, { "midiOff", true, false, false },
                           { "midiOn", true, true, false },     { "midiHover", true, false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::ToggleButton toggle(c.midi ? "MIDI CHORD" : "HOLD");
        if (c.midi)
            toggle.setName("midi");
        toggle.setToggleState(c.on, juce::dontSendNotification);
        toggle.setBounds(0, 0, 120, 24);

        const auto image = vexlatest::draw(120, 24, [&](juce::Graphics& g) { look.drawToggleButton(g, toggle, c.hovered, false); });

        // The body is ink when on, acid when hovered and paper otherwise. The caption flips to
        // paper on an ink body.
        const auto body = c.on ? look.ink : (c.hovered ? look.acid : look.paper);
        const auto caption = c.on ? look.paper : look.ink;
        EXPECT_TRUE(colourNear(pixel(image, 60, 3), body));
        EXPECT_TRUE(colourNear(pixel(image, 60, 20), body));
        EXPECT_TRUE(colourNear(pixel(image, 60, 0), look.ink));  // outline along the top
        EXPECT_TRUE(colourNear(pixel(image, 60, 23), look.ink)); // and the bottom
        EXPECT_EQ(pixel(image, 0, 0).getAlpha(), 0);              // outside the pill's rounded end

        // Caption centred in the area right of the inset (rows clear of the pill's rounded ends).
        const int inset = c.midi ? 18 : 0;
        // The search box starts 4 px past the inset and keeps to rows 6..17, which leaves the dot
        // and the outline out of the caption bounds.
        const auto text = vexlatest::inkBounds(image, { inset + 4, 6, 112 - inset, 12 }, body);
        ASSERT_FALSE(text.isEmpty());
        // For a MIDI toggle the centre is 18 + (119 − 18) × 0.5 = 68.5; for HOLD it is 119 × 0.5 =
        // 59.5.
        const float expectedCentre = (float) inset + (float) (120 - 1 - inset) * 0.5f;
        EXPECT_NEAR(text.toFloat().getCentreX(), expectedCentre, 1.5f);
        EXPECT_NEAR(text.toFloat().getCentreY(), 11.5f, 2.0f);
        EXPECT_GT(strongestBlend(image, text, body, caption), 0.85f);

        if (c.midi)
        {
            const auto dot = c.on ? look.acid : look.grey;
            // The dot is sampled near (14–15, 11–12), with body at x 10 and x 20, so it must lie
            // between x 11 and 19.
            EXPECT_TRUE(colourNear(pixel(image, 14, 11), dot));
            EXPECT_TRUE(colourNear(pixel(image, 15, 12), dot));
            EXPECT_TRUE(colourNear(pixel(image, 10, 12), body));
            EXPECT_TRUE(colourNear(pixel(image, 20, 12), body));
        }
        else
        {
            EXPECT_TRUE(colourNear(pixel(image, 14, 11), body)); // no dot
        }
    }
}

TEST_P(ControlDrawing, ComboBodyChevronTextAndFont)
{
    // Runs once for a plain box and once with the ID "palette", which is expected to draw an ink
    // body with an acid chevron.
    for (bool program : { false, true })
    {
        SCOPED_TRACE(program);
        juce::ComboBox box;
        if (program)
            box.setComponentID("palette");
        box.setLookAndFeel(&look);
        box.addItemList({ "Dorian", "Glass Minor" }, 1);
        box.setSelectedId(1, juce::dontSendNotification);
        box.setBounds(0, 0, 150, 24);
        const auto image = vexlatest::render(box);
        box.setLookAndFeel(nullptr);

        // A plain box's body is rule in dark worlds and lightBody otherwise.
        const auto body = program ? look.ink : (look.isDark() ? look.rule : lightBody);
        const auto chevron = program ? look.acid : look.ink;
        EXPECT_TRUE(colourNear(pixel(image, 145, 12), body));
        EXPECT_TRUE(colourNear(pixel(image, 125, 3), body));
        EXPECT_LT(pixel(image, 0, 0).getAlpha(), 200); // rounded corner
        // Chevron: apex near (135, 0.58 h), arms up to (130 / 140, 0.43 h).
        EXPECT_GT(strongestBlend(image, { 133, 12, 5, 4 }, body, chevron), 0.8f);
        EXPECT_GT(strongestBlend(image, { 129, 9, 3, 3 }, body, chevron), 0.6f);
        EXPECT_GT(strongestBlend(image, { 139, 9, 3, 3 }, body, chevron), 0.6f);

        // Item text in the look's combo text colour, in the look's combo font.
        EXPECT_GT(strongestBlend(image, { 2, 3, 100, 18 }, body, look.findColour(juce::ComboBox::textColourId)), 0.85f);
        const auto f = look.getComboBoxFont(box);
        // The combo font is expected at 13 px, bold, in the project's font family.
        EXPECT_FLOAT_EQ(f.getHeight(), 13.0f);
        EXPECT_TRUE(f.isBold());
        EXPECT_EQ(f.getTypefaceName(), fontFamily());
    }
}

TEST_P(ControlDrawing, TextButtonBodyCaptionSizeAndDisabledAlpha)
{
    struct Case
    {
        const char* name;
        bool on, hovered, enabled;
    };
    const Case cases[] = { { "normal", false, false, true },
                           { "on", true, false, true },
                           { "hovered", false, true, true },
                           { "disabled", false, false, false },
                           { "onHovered", true, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::TextButton button("LOAD");
        button.setClickingTogglesState(true);
        button.setToggleState(c.on, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        button.setBounds(0, 0, 80, 24);

        const auto image = vexlatest::draw(80, 24, [&](juce::Graphics& g) {
            // Red is passed as the background argument, but none of the expected bodies uses it,
            // so the look must choose its own body colour.
            look.drawButtonBackground(g, button, juce::Colours::red, c.hovered, false);
            look.drawButtonText(g, button, c.hovered, false);
        });

        // Body priority is on → ink, then hovered → acid, then rule in dark worlds or lightBody
        // otherwise.
        const auto body = c.on ? look.ink : c.hovered ? look.acid : look.isDark() ? look.rule : lightBody;
        // The caption is paper when the button is on, or when it is hovered in a dark world;
        // otherwise it is ink.
        const bool lightCaption = c.on || (c.hovered && look.isDark());
        const auto caption = lightCaption ? look.paper : look.ink;
        EXPECT_TRUE(colourNear(pixel(image, 4, 12), body));
        EXPECT_TRUE(colourNear(pixel(image, 40, 2), body));
        EXPECT_LT(pixel(image, 0, 0).getAlpha(), 128); // corner 4

        const auto text = vexlatest::inkBounds(image, { 2, 2, 76, 20 }, body, 10);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_NEAR(text.toFloat().getCentreX(), 40.0f, 1.5f);
        EXPECT_NEAR(text.toFloat().getCentreY(), 12.0f, 2.0f);
        const float strength = strongestBlend(image, text, body, caption);
        if (c.enabled)
            EXPECT_GT(strength, 0.85f);
        else
            EXPECT_NEAR(strength, 0.3f, 0.06f); // 30 % of the caption colour's alpha
    }
}

TEST_P(ControlDrawing, TextButtonCaptionShrinksBelowFiftyPixels)
{
    // Builds an unhovered LOAD button of the given width and returns the caption's ink bounds
    // together with the image.
    auto captionBox = [&](int width, bool enabled) {
        juce::TextButton button("LOAD");
        button.setBounds(0, 0, width, 24);
        button.setEnabled(enabled);
        const auto image = vexlatest::draw(width, 24, [&](juce::Graphics& g) {
            look.drawButtonBackground(g, button, {}, false, false);
            look.drawButtonText(g, button, false, false);
        });
        const auto body = look.isDark() ? look.rule : lightBody;
        return std::make_pair(vexlatest::inkBounds(image, { 2, 2, width - 4, 20 }, body, 10), image);
    };

    // 49 px sits just below the 50 px threshold and 50 px exactly at it, so the size step must
    // happen between these two widths.
    const auto [narrow, narrowImage] = captionBox(49, true);
    const auto [wide, wideImage] = captionBox(50, true);
    ASSERT_FALSE(narrow.isEmpty());
    ASSERT_FALSE(wide.isEmpty());
    // 9 px against 12 px text: three quarters of the size.
    EXPECT_NEAR((float) narrow.getWidth(), 0.75f * (float) wide.getWidth(), 2.0f);
    EXPECT_NEAR((float) narrow.getHeight(), 0.75f * (float) wide.getHeight(), 1.5f);
    // The strict check requires a real shrink even where the tolerances above would also pass
    // equal heights.
    EXPECT_LT(narrow.getHeight(), wide.getHeight());

    // Disabled: the background stays as it was.
    const auto [unused, disabledImage] = captionBox(50, false);
    juce::ignoreUnused(unused);
    // Only the top and bottom 5 rows are compared, away from the caption, whose alpha changes when
    // disabled.
    EXPECT_TRUE(vexlatest::sameArea(disabledImage, wideImage, { 0, 0, 50, 5 }));
    EXPECT_TRUE(vexlatest::sameArea(disabledImage, wideImage, { 0, 19, 50, 5 }));
}

INSTANTIATE_TEST_SUITE_P(Look, ControlDrawing, ::testing::ValuesIn(drawWorlds),
                         [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
// Fonts

TEST_F(LookEnv, FontUsesAnInstalledFamilyAndRealBold)
{
    // The family returned by fontFamily() must be installed on this system, and the named family
    // may be chosen only where it is installed.
    const auto installed = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE(installed.contains(fontFamily(), true)) << fontFamily();
    if (! installed.contains("Bahnschrift", true))
        EXPECT_NE(fontFamily(), "Bahnschrift");

    // 9, 12 and 53 px are the caption and dial-number sizes the drawing tests above use.
    for (float size : { 9.0f, 12.0f, 53.0f })
    {
        const auto bold = font(size, true);
        const auto plain = font(size, false);
        EXPECT_FLOAT_EQ(bold.getHeight(), size);
        EXPECT_TRUE(bold.isBold());
        EXPECT_FALSE(plain.isBold());

        // The typeface actually used for drawing.
        auto boldFace = bold.getTypefacePtr();
        auto plainFace = plain.getTypefacePtr();
        ASSERT_NE(boldFace, nullptr);
        ASSERT_NE(plainFace, nullptr);
        EXPECT_TRUE(installed.contains(boldFace->getName(), true)) << boldFace->getName();
        EXPECT_EQ(boldFace->getName(), fontFamily());
        EXPECT_TRUE(boldFace->getStyle().containsIgnoreCase("Bold")) << boldFace->getStyle();
        EXPECT_FALSE(plainFace->getStyle().containsIgnoreCase("Bold")) << plainFace->getStyle();
    }

    // Bold really renders wider (and heavier) than regular text of the same string.
    auto renderText = [](bool bold) {
        return vexlatest::draw(400, 40, [&](juce::Graphics& g) {
            g.setColour(juce::Colours::black);
            g.setFont(font(20.0f, bold));
            g.drawText("COLOR SPACE GRAINS", juce::Rectangle<int>(0, 0, 400, 40), juce::Justification::centredLeft, false);
        });
    };
    const auto boldText = renderText(true);
    const auto plainText = renderText(false);
    const auto boldBox = vexlatest::inkBounds(boldText, boldText.getBounds(), juce::Colours::transparentBlack, 40);
    const auto plainBox = vexlatest::inkBounds(plainText, plainText.getBounds(), juce::Colours::transparentBlack, 40);
    // Bold must render the same 20 px string more than 8 px wider.
    EXPECT_GT(boldBox.getWidth(), plainBox.getWidth() + 8) << boldBox.toString() << " / " << plainBox.toString();

    // Text sits inside its box: a 12 px caption centred in a 24 px box is centred within a pixel or two.
    const auto centred = vexlatest::draw(100, 24, [](juce::Graphics& g) {
        g.setColour(juce::Colours::black);
        g.setFont(font(12.0f, true));
        g.drawText("HOLD", juce::Rectangle<int>(0, 0, 100, 24), juce::Justification::centred, false);
    });
    const auto box = vexlatest::inkBounds(centred, centred.getBounds(), juce::Colours::transparentBlack, 40);
    EXPECT_NEAR(box.toFloat().getCentreY(), 12.0f, 2.0f);
}

//==============================================================================
// A sample of controls in each world, written for review.

class Gallery : public juce::Component
{
public:
    // Lays out a dial row, a slider, toggles, combos and text buttons in one 560 × 300 component
    // for the review images, with one text button disabled.
    explicit Gallery(VexlaLook& lookToUse) : look(lookToUse)
    {
        colour.setComponentID("vexla");
        for (auto* s : { &colour, &prism, &decay })
        {
            s->setSliderStyle(juce::Slider::RotaryVerticalDrag);
            s->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            s->setRotaryParameters(dialStart, dialEnd, true);
            s->setRange(0.0, 1.0);
            addAndMakeVisible(*s);
        }
        colour.setValue(0.62);
        prism.setValue(0.35);
        decay.setValue(0.8);
        // Fill colours are read from the look at construction, so the gallery must be built after
        // setWorld.
        colour.setColour(juce::Slider::rotarySliderFillColourId, look.orange);
        prism.setColour(juce::Slider::rotarySliderFillColourId, look.acid);
        decay.setColour(juce::Slider::rotarySliderFillColourId, look.paper);

        width.setSliderStyle(juce::Slider::LinearHorizontal);
        width.setTextBoxStyle(juce::Slider::TextBoxRight, false, 70, 23);
        width.setRange(0.0, 100.0, 1.0);
        width.setValue(64.0);
        width.setTextValueSuffix(" %");
        width.setColour(juce::Slider::trackColourId, look.orange);
        width.setColour(juce::Slider::textBoxTextColourId, look.ink);
        addAndMakeVisible(width);

        midi.setName("midi");
        midiOn.setName("midi");
        midiOn.setToggleState(true, juce::dontSendNotification);
        holdOn.setToggleState(true, juce::dontSendNotification);
        for (auto* t : { &hold, &holdOn, &midi, &midiOn })
            addAndMakeVisible(*t);

        programBox.setComponentID("palette");
        programBox.setColour(juce::ComboBox::textColourId, look.paper);
        programBox.addItemList({ "Glass Orchard", "Rust Choir" }, 1);
        programBox.setSelectedId(1, juce::dontSendNotification);
        scaleBox.addItemList({ "Dorian", "Lydian" }, 1);
        scaleBox.setSelectedId(2, juce::dontSendNotification);
        addAndMakeVisible(programBox);
        addAndMakeVisible(scaleBox);

        loadOn.setToggleState(true, juce::dontSendNotification);
        undo.setEnabled(false);
        for (auto* b : { &load, &loadOn, &small, &undo })
            addAndMakeVisible(*b);

        // Installed last, so every child (and each slider's text box) takes it up.
        setLookAndFeel(&look);
        // setSize comes last and triggers resized(), laying out the children already added.
        setSize(560, 300);
    }

    // Detaches the look before the members are destroyed, so no child refers to it afterwards.
    ~Gallery() override { setLookAndFeel(nullptr); }

    // Paints the page in paper, a panel behind the two ordinary dials with their captions, and a
    // rule line under the dial row.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(look.paper);
        g.setColour(look.panel);
        g.fillRoundedRectangle(280.0f, 10.0f, 270.0f, 150.0f, 6.0f);
        g.setColour(look.grey);
        g.setFont(font(11.0f, true));
        g.drawText("PRISM", 290, 140, 120, 14, juce::Justification::centred);
        g.drawText("DECAY", 420, 140, 120, 14, juce::Justification::centred);
        g.setColour(look.rule);
        g.drawHorizontalLine(170, 10.0f, 550.0f);
    }

    void resized() override
    {
        colour.setBounds(10, 0, 260, 170);
        prism.setBounds(290, 20, 120, 120);
        decay.setBounds(420, 20, 120, 120);
        width.setBounds(10, 180, 260, 24);
        hold.setBounds(290, 180, 80, 24);
        holdOn.setBounds(380, 180, 80, 24);
        midi.setBounds(290, 212, 120, 24);
        midiOn.setBounds(420, 212, 120, 24);
        programBox.setBounds(10, 216, 170, 26);
        scaleBox.setBounds(190, 216, 90, 24);
        load.setBounds(10, 256, 80, 24);
        loadOn.setBounds(100, 256, 80, 24);
        small.setBounds(190, 256, 40, 24);
        undo.setBounds(240, 256, 80, 24);
    }

private:
    // Held by reference, so the test's look must outlive the gallery.
    VexlaLook& look;
    juce::Slider colour, prism, decay, width;
    juce::ToggleButton hold { "HOLD" }, holdOn { "FREEZE" }, midi { "MIDI CHORD" }, midiOn { "MIDI CHORD" };
    juce::ComboBox programBox, scaleBox;
    juce::TextButton load { "LOAD" }, loadOn { "SYNC" }, small { "A/B" }, undo { "UNDO" };
};

TEST_F(LookEnv, WritesAGalleryOfEveryWorld)
{
    struct Shot
    {
        const char* name;
        float morph;
        bool space, chop;
    };
    // Chop appears here even though the drawing fixtures never set it.
    const Shot shots[] = { { "look-bright", 0.0f, false, false }, { "look-dark", 0.8f, false, false },
                           { "look-space", 0.1f, true, false },   { "look-chop", 0.1f, false, true } };
    for (const auto& s : shots)
    {
        VexlaLook look;
        look.setWorld(s.morph, s.space, s.chop);
        Gallery gallery(look);
        const auto image = vexlatest::render(gallery, 2.0f);
        ASSERT_TRUE(image.isValid());
        // A 2× render of 560 × 300 gives 1120 × 600, so (1100, 590) maps to (550, 295), below
        // every child (the lowest ends at y 280) and past every child's right edge.
        EXPECT_TRUE(colourNear(pixel(image, 1100, 590), look.paper)); // the page background
        const auto file = vexlatest::writePng(image, s.name);
        // The file must exist, so a failed PNG write fails the test.
        EXPECT_TRUE(file.existsAsFile()) << file.getFullPathName();
    }
}

} // namespace
