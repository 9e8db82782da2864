// The page transition: a snapshot wiped away through a soft-edged circle around the COLOR dial,
// timed by the owner's clock, and an overlay that never gets in the user's way.

#include "EditorHarness.h"
#include "editor/VexlaTransition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int designWidth = 1180;
constexpr int designHeight = 892;
constexpr float cx = 666.0f, cy = 334.0f;
constexpr double startMs = 10000.0;

juce::Image opaqueSnapshot(int w, int h, juce::Colour colour = juce::Colours::red)
{
    juce::Image image(juce::Image::ARGB, w, h, false);
    image.clear(image.getBounds(), colour);
    return image;
}

// Progress p eased with the cubic in-out curve, as a listener of the animation sees it.
float eased(float p)
{
    return p < 0.5f ? 4.0f * p * p * p : 1.0f - std::pow(2.0f - 2.0f * p, 3.0f) / 2.0f;
}

// Radius that covers a w x h component from the centre, plus 24 px.
float coveringRadius(int w, int h)
{
    return std::hypot(std::max(cx, (float) w - cx), std::max(cy, (float) h - cy)) + 24.0f;
}

class TransitionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vexlatest::guiReady());
        transition.setBounds(0, 0, designWidth, designHeight);
    }

    // The overlay as drawn over a transparent surface: alpha is the snapshot's opacity.
    juce::Image frame()
    {
        return vexlatest::draw(transition.getWidth(), transition.getHeight(),
                               [&](juce::Graphics& g) { transition.paint(g); });
    }

    // Opacity (0..1) of the overlay at about `radius` from the centre, in one of four directions;
    // returns -1 when that point lies outside the component.
    static float opacityAt(const juce::Image& image, float radius, int direction)
    {
        const int dx[] = { 1, -1, 0, 0 }, dy[] = { 0, 0, 1, -1 };
        // Pick the pixel whose centre lies nearest to the wanted radius along the direction.
        const int px = (int) std::floor(cx + (float) dx[direction] * radius);
        const int py = (int) std::floor(cy + (float) dy[direction] * radius);
        if (! image.getBounds().contains(px, py))
            return -1.0f;
        return (float) image.getPixelAt(px, py).getAlpha() / 255.0f;
    }

    VexlaTransition transition;
};

//==============================================================================

struct WipeCase
{
    const char* name;
    bool reveal;
    float progress;
    float offset;         // distance from the circle's radius R (or from the centre when fromCentre)
    bool fromCentre;
    float opacity;        // the snapshot's opacity there
};

void PrintTo(const WipeCase& c, std::ostream* os)
{
    *os << c.name;
}

const WipeCase wipeCases[] = {
    // A reveal at its start already shows a soft hole of radius 12.
    { "RevealStartInnermost", true, 0.0f, 1.5f, true, 0.125f },
    { "RevealStartBand2", true, 0.0f, 4.5f, true, 0.375f },
    { "RevealStartBand3", true, 0.0f, 7.5f, true, 0.625f },
    { "RevealStartBand4", true, 0.0f, 10.5f, true, 0.875f },
    { "RevealStartOutside", true, 0.0f, 14.0f, true, 1.0f },
    { "RevealStartFar", true, 0.0f, 300.0f, true, 1.0f },
    // Half way: the circle is at half the covering radius; the live surface shows inside it.
    { "RevealHalfInside", true, 0.5f, -40.0f, false, 0.0f },
    { "RevealHalfNearCentre", true, 0.5f, 5.0f, true, 0.0f },
    { "RevealHalfBand1", true, 0.5f, 1.5f, false, 0.125f },
    { "RevealHalfBand2", true, 0.5f, 4.5f, false, 0.375f },
    { "RevealHalfBand3", true, 0.5f, 7.5f, false, 0.625f },
    { "RevealHalfBand4", true, 0.5f, 10.5f, false, 0.875f },
    { "RevealHalfOutside", true, 0.5f, 20.0f, false, 1.0f },
    { "RevealQuarterInside", true, 0.25f, -10.0f, false, 0.0f },
    { "RevealQuarterBand3", true, 0.25f, 7.5f, false, 0.625f },
    { "RevealQuarterOutside", true, 0.25f, 30.0f, false, 1.0f },
    // A collapse at its start covers everything at full opacity.
    { "CollapseStartCentre", false, 0.0f, 0.5f, true, 1.0f },
    { "CollapseStartFar", false, 0.0f, 600.0f, true, 1.0f },
    // Half way: the snapshot stays inside the shrinking circle, fading outward.
    { "CollapseHalfInside", false, 0.5f, -30.0f, false, 1.0f },
    { "CollapseHalfBand4", false, 0.5f, -10.5f, false, 0.875f },
    { "CollapseHalfBand3", false, 0.5f, -7.5f, false, 0.625f },
    { "CollapseHalfBand2", false, 0.5f, -4.5f, false, 0.375f },
    { "CollapseHalfBand1", false, 0.5f, -1.5f, false, 0.125f },
    { "CollapseHalfOutside", false, 0.5f, 15.0f, false, 0.0f },
    // Nearly done: only a faint disc of about 3.6 px remains.
    { "CollapseEndFaint", false, 0.9f, 2.0f, true, 0.125f },
    { "CollapseEndGone", false, 0.9f, 8.0f, true, 0.0f },
    { "CollapseQuarterBand1", false, 0.75f, -1.5f, false, 0.125f },
    { "CollapseQuarterInside", false, 0.75f, -20.0f, false, 1.0f },
};

class Wipe : public TransitionTest, public ::testing::WithParamInterface<WipeCase>
{
};

TEST_P(Wipe, SnapshotOpacityAroundTheCentre)
{
    const auto& c = GetParam();
    transition.begin(opaqueSnapshot(designWidth, designHeight), c.reveal, startMs);
    transition.advance(startMs + 720.0 * (double) c.progress);
    ASSERT_TRUE(transition.isVisible());
    ASSERT_FLOAT_EQ(transition.getProgress(), c.progress);

    const float e = eased(c.progress);
    const float radius = coveringRadius(designWidth, designHeight) * (c.reveal ? e : 1.0f - e);
    const float at = c.fromCentre ? c.offset : radius + c.offset;

    const auto image = frame();
    int checked = 0;
    for (int direction = 0; direction < 4; ++direction)
    {
        const float opacity = opacityAt(image, at, direction);
        if (opacity < 0.0f)
            continue;
        ++checked;
        EXPECT_NEAR(opacity, c.opacity, 3.5f / 255.0f) << "direction " << direction << " at radius " << at;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Transition, Wipe, ::testing::ValuesIn(wipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

//==============================================================================

TEST_F(TransitionTest, EasedHalfWayIsHalfTheCoveringRadius)
{
    EXPECT_NEAR(VexlaTransition::maximumRadius(designWidth, designHeight), 892.9f, 0.1f);
    EXPECT_FLOAT_EQ(VexlaTransition::ease(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(VexlaTransition::ease(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(VexlaTransition::ease(1.0f), 1.0f);
    EXPECT_NEAR(VexlaTransition::ease(0.25f), 0.0625f, 1e-6f);
    EXPECT_NEAR(VexlaTransition::ease(0.75f), 0.9375f, 1e-6f);
}

TEST_F(TransitionTest, TimingAndEnd)
{
    auto snapshot = opaqueSnapshot(designWidth, designHeight);
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FLOAT_EQ(transition.getProgress(), 1.0f);

    transition.begin(snapshot, true, startMs);
    EXPECT_TRUE(transition.isVisible());
    EXPECT_TRUE(transition.holdsSnapshot());
    EXPECT_FLOAT_EQ(transition.getProgress(), 0.0f);

    transition.advance(startMs - 500.0); // the clock stepped back
    EXPECT_FLOAT_EQ(transition.getProgress(), 0.0f);
    EXPECT_TRUE(transition.isVisible());

    transition.advance(startMs + 360.0);
    EXPECT_FLOAT_EQ(transition.getProgress(), 0.5f);

    transition.advance(startMs + 719.0);
    EXPECT_TRUE(transition.isVisible());
    EXPECT_LT(transition.getProgress(), 1.0f);

    transition.advance(startMs + 720.0);
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FALSE(transition.holdsSnapshot());
    EXPECT_FLOAT_EQ(transition.getProgress(), 1.0f);
    EXPECT_EQ(snapshot.getReferenceCount(), 1) << "the overlay still holds the picture";

    // Nothing is drawn once it has ended.
    const auto image = frame();
    EXPECT_TRUE(vexlatest::inkBounds(image, image.getBounds(), juce::Colours::transparentBlack, 0).isEmpty());
}

TEST_F(TransitionTest, LateTickEndsAtOnce)
{
    transition.begin(opaqueSnapshot(designWidth, designHeight), false, startMs);
    transition.advance(startMs + 5000.0);
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FALSE(transition.holdsSnapshot());
}

TEST_F(TransitionTest, TimeThatIsNotANumberEndsAtOnce)
{
    // A broken clock must not leave the overlay stuck over the surface.
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        transition.begin(opaqueSnapshot(designWidth, designHeight), true, startMs);
        transition.advance(bad);
        EXPECT_FALSE(transition.isVisible());
        EXPECT_FALSE(transition.holdsSnapshot());
        EXPECT_FLOAT_EQ(transition.getProgress(), 1.0f);
    }
}

TEST_F(TransitionTest, HiddenOverlayIgnoresAdvance)
{
    transition.advance(startMs + 1.0e9);
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FLOAT_EQ(transition.getProgress(), 1.0f);

    // Stopped by its owner (a page change hid it): later ticks change nothing either.
    auto snapshot = opaqueSnapshot(designWidth, designHeight);
    transition.begin(snapshot, true, startMs);
    transition.advance(startMs + 100.0);
    transition.stop();
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FALSE(transition.holdsSnapshot());
    EXPECT_EQ(snapshot.getReferenceCount(), 1);

    const float before = transition.getProgress();
    transition.advance(startMs + 200.0);
    EXPECT_FALSE(transition.isVisible());
    EXPECT_FLOAT_EQ(transition.getProgress(), before);

    // Hidden by its owner without stop(): advance still does nothing.
    transition.begin(snapshot, true, startMs);
    transition.advance(startMs + 100.0);
    const float progress = transition.getProgress();
    transition.setVisible(false);
    transition.advance(startMs + 800.0);
    EXPECT_FLOAT_EQ(transition.getProgress(), progress);
    EXPECT_TRUE(transition.holdsSnapshot());
}

TEST_F(TransitionTest, RestartTakesTheNewSnapshot)
{
    auto first = opaqueSnapshot(designWidth, designHeight, juce::Colours::red);
    auto second = opaqueSnapshot(designWidth, designHeight, juce::Colours::blue);
    transition.begin(first, true, startMs);
    transition.advance(startMs + 500.0);
    transition.begin(second, false, startMs + 600.0);
    EXPECT_FLOAT_EQ(transition.getProgress(), 0.0f);
    EXPECT_FALSE(transition.isRevealing());
    EXPECT_EQ(first.getReferenceCount(), 1);

    const auto image = frame();
    EXPECT_TRUE(vexlatest::near(image.getPixelAt(10, 10), juce::Colours::blue));
    EXPECT_TRUE(vexlatest::near(image.getPixelAt((int) cx, (int) cy), juce::Colours::blue));
}

TEST_F(TransitionTest, NeverTakesTheMouseAndComesToTheFront)
{
    juce::Component surface;
    surface.setBounds(0, 0, designWidth, designHeight);
    surface.setVisible(true);
    juce::TextButton underneath("LOAD");
    underneath.setComponentID("load");
    int clicks = 0;
    underneath.onClick = [&] { ++clicks; };
    surface.addChildComponent(transition);
    transition.setBounds(surface.getLocalBounds());
    surface.addAndMakeVisible(underneath); // added later, so above the overlay until it begins
    underneath.setBounds(600, 300, 120, 60);

    transition.begin(opaqueSnapshot(designWidth, designHeight), true, startMs);
    transition.advance(startMs + 100.0);
    ASSERT_TRUE(transition.isVisible());
    EXPECT_EQ(surface.getIndexOfChildComponent(&transition), surface.getNumChildComponents() - 1);
    EXPECT_FALSE(transition.hasKeyboardFocus(true));
    EXPECT_FALSE(transition.getWantsKeyboardFocus());

    bool self = true, children = true;
    transition.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);

    // A mouse position over the button finds the button, not the overlay above it.
    EXPECT_EQ(surface.getComponentAt(650, 320), &underneath);
    EXPECT_EQ(surface.getComponentAt(20, 20), &surface);

    auto* found = vexlatest::findById<juce::TextButton>(surface, "load");
    ASSERT_EQ(found, &underneath);
    vexlatest::click(*found);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(vexlatest::findByText(surface, "LOAD"), &underneath);

    surface.removeChildComponent(&transition);
}

TEST_F(TransitionTest, LargerComponentKeepsTheCentreAndCoversTheFarCorner)
{
    const int w = 1600, h = 1200;
    transition.setBounds(0, 0, w, h);

    // Collapse at the start: the far corner is covered at full opacity.
    transition.begin(opaqueSnapshot(w, h), false, startMs);
    auto image = frame();
    // (JUCE's rasteriser leaves the last column a level or two short of full.)
    EXPECT_GE(image.getPixelAt(w - 1, h - 1).getAlpha(), 252);
    EXPECT_GE(image.getPixelAt(w - 2, h - 1).getAlpha(), 254);
    EXPECT_GE(image.getPixelAt(0, h - 1).getAlpha(), 254);

    // Half way the circle is at half of this component's covering radius, around the same centre.
    const float radius = coveringRadius(w, h) * 0.5f;
    EXPECT_NEAR(VexlaTransition::maximumRadius(w, h), coveringRadius(w, h), 0.01f);
    transition.advance(startMs + 360.0);
    image = frame();
    EXPECT_NEAR(opacityAt(image, radius - 20.0f, 0), 1.0f, 0.01f);
    EXPECT_NEAR(opacityAt(image, radius - 20.0f, 2), 1.0f, 0.01f);
    EXPECT_NEAR(opacityAt(image, radius - 1.5f, 0), 0.125f, 0.014f);
    EXPECT_NEAR(opacityAt(image, radius + 10.0f, 0), 0.0f, 0.01f);
    EXPECT_NEAR(opacityAt(image, radius + 10.0f, 2), 0.0f, 0.01f);

    // A reveal at the start: the hole is still at (666, 334).
    transition.begin(opaqueSnapshot(w, h), true, startMs);
    image = frame();
    EXPECT_NEAR(opacityAt(image, 1.5f, 0), 0.125f, 0.014f);
    EXPECT_NEAR(opacityAt(image, 20.0f, 0), 1.0f, 0.01f);
    EXPECT_EQ(image.getPixelAt(w / 2, h / 2).getAlpha(), 255);
}

TEST_F(TransitionTest, WritesFramesForReview)
{
    // A striped snapshot over a plain "live" page, at a few moments of each direction.
    juce::Image snapshot(juce::Image::ARGB, designWidth, designHeight, true);
    {
        juce::Graphics g(snapshot);
        g.fillAll(juce::Colour(0xffeeeee7));
        g.setColour(juce::Colour(0xffff542d));
        for (int x = 0; x < designWidth; x += 40)
            g.fillRect(x, 0, 20, designHeight);
    }
    for (bool reveal : { true, false })
        for (float p : { 0.0f, 0.35f, 0.6f })
        {
            transition.begin(snapshot, reveal, startMs);
            transition.advance(startMs + 720.0 * (double) p);
            const auto image = vexlatest::draw(designWidth / 2, designHeight / 2, [&](juce::Graphics& g) {
                g.addTransform(juce::AffineTransform::scale(0.5f));
                g.fillAll(juce::Colour(0xff11121a));
                transition.paint(g);
            });
            const auto name = juce::String("transition-") + (reveal ? "reveal-" : "collapse-")
                              + juce::String(juce::roundToInt(p * 100.0f));
            EXPECT_TRUE(vexlatest::writePng(image, name).existsAsFile());
        }
    transition.stop();
}

} // namespace
