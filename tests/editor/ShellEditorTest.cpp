// The editor shell as a host and a user meet it: the size it opens at for a stored interface
// scale, the scale it records after every resize, the letterbox when a host forces another
// aspect, the size box, and pictures of the whole editor on every page in both worlds.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/Editor.h"
#include "editor/VexlaTransition.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using vexlatest::pumpMessages;

// The user area of the primary display, or an empty rectangle without a display.
juce::Rectangle<int> userArea()
{
    // Without a primary display there is no user area, and the empty rectangle returned below
    // tells callers to skip every screen-size check.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}

// True when the screen (if any) has room for the editor at this scale with the fitting margins.
bool screenFits(float scale)
{
    const auto area = userArea();
    if (area.isEmpty())
        return true;
    // The editor's natural size is 1180 x 892 and the screen must leave 64 pixels across and 120
    // down spare; at 1.3 that asks for at least 1598 x 1280 of user area.
    return (float) (area.getWidth() - 64) >= 1180.0f * scale && (float) (area.getHeight() - 120) >= 892.0f * scale;
}

VexlaTransition* transitionOf(juce::Component& surface)
{
    // Only direct children of the surface are searched, and the first transition found is
    // returned.
    for (auto* child : surface.getChildren())
        if (auto* t = dynamic_cast<VexlaTransition*>(child))
            return t;
    return nullptr;
}

juce::ComboBox* sizeBoxOf(juce::Component& surface)
{
    // The size box is told from other combo boxes by its six items, the last being "Fit screen",
    // rather than by an ID.
    for (auto* child : surface.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*>(child))
            if (box->getNumItems() == 6 && box->getItemText(5) == "Fit screen")
                return box;
    return nullptr;
}

class ShellTest : public vexlatest::ProcessorFixture
{
protected:
    // The editor is dropped here so that it goes before the processor it refers to, during the
    // fixture's teardown.
    void closeViews() override { editor.reset(); }

    ZindoVexlaEditor& open()
    {
        // The new editor is built before the old one is destroyed, so a test may call open() again
        // to read the stored state afresh.
        editor = std::make_unique<ZindoVexlaEditor>(*processor);
        return *editor;
    }

    std::unique_ptr<ZindoVexlaEditor> editor;
};

// ---------------------------------------------------------------------------------------------
// Opening size

struct OpeningRow
{
    const char* name;
    float stored;
    int width, height;
    // The recorded scale is the smaller of width / 1180 and height / 892; for 826 x 624 that is
    // 624 / 892 ≈ 0.6996, not the stored 0.7.
    float shown; // the scale the editor records
};

// Scales below 0.7 or above 1.3 clamp to the ends, and NaN or either infinity falls back to 0.85,
// which opens at round(1003.0) x round(758.2) = 1003 x 758.
const OpeningRow openingRows[] {
    { "Smallest", 0.7f, 826, 624, 624.0f / 892.0f },
    { "Default", 0.85f, 1003, 758, 758.0f / 892.0f },
    { "Largest", 1.3f, 1534, 1160, 1534.0f / 1180.0f },
    { "Hundred", 1.0f, 1180, 892, 1.0f },
    { "BelowRange", 0.2f, 826, 624, 624.0f / 892.0f },
    { "AboveRange", 4.0f, 1534, 1160, 1534.0f / 1180.0f },
    { "NotANumber", std::numeric_limits<float>::quiet_NaN(), 1003, 758, 758.0f / 892.0f },
    { "Infinite", std::numeric_limits<float>::infinity(), 1003, 758, 758.0f / 892.0f },
    { "NegativeInfinite", -std::numeric_limits<float>::infinity(), 1003, 758, 758.0f / 892.0f },
};

class ShellOpeningTest : public ShellTest, public ::testing::WithParamInterface<OpeningRow>
{
};

TEST_P(ShellOpeningTest, OpensAtTheStoredScaleAndRecordsTheScaleShown)
{
    const auto& row = GetParam();
    // The scale checked is the one the row's width stands for, so the clamped rows are tested at
    // the size they really open at.
    if (! screenFits((float) row.width / 1180.0f))
        GTEST_SKIP() << "the screen is too small for this size";

    processor->uiScale.store(row.stored);
    auto& e = open();
    EXPECT_EQ(e.getWidth(), row.width);
    EXPECT_EQ(e.getHeight(), row.height);
    // The editor overwrites the stored scale with the one it shows, so a non-finite value never
    // survives an opening.
    EXPECT_NEAR(processor->uiScale.load(), row.shown, 1e-5f);

    // The surface fills the editor at that scale.
    const auto shown = e.getSurface().getBoundsInParent();
    // The surface is drawn through a scaling transform, so its bounds in the editor can round a
    // pixel or two away from the editor's size.
    EXPECT_NEAR(shown.getWidth(), row.width, 2);
    EXPECT_NEAR(shown.getHeight(), row.height, 2);
}

// Each instance takes the row's name, so a failure names the case, such as
// StoredScales/ShellOpeningTest.NotANumber.
INSTANTIATE_TEST_SUITE_P(StoredScales, ShellOpeningTest, ::testing::ValuesIn(openingRows),
                         [](const ::testing::TestParamInfo<OpeningRow>& info) { return std::string(info.param.name); });

TEST_F(ShellTest, TheEditorIsResizableWithinLimitsAtTheSurfaceAspect)
{
    auto& e = open();
    EXPECT_TRUE(e.isResizable());
    auto* constrainer = e.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 826);
    EXPECT_EQ(constrainer->getMinimumHeight(), 624);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1534);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1160);
    // The fixed ratio is 1180 / 892 ≈ 1.3229, matching the surface's natural size.
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 1180.0 / 892.0, 1e-12);

    // A host dragging the corner keeps the aspect.
    e.setBoundsConstrained({ 0, 0, 1400, 700 });
    // A 1400 x 700 request is 2:1, so the constrainer must change one side; the result is compared
    // against the surface's aspect within 0.01.
    EXPECT_NEAR((double) e.getWidth() / e.getHeight(), 1180.0 / 892.0, 0.01);
}

// ---------------------------------------------------------------------------------------------
// Resizing

TEST_F(ShellTest, EveryResizeRecordsTheScaleShowsItAndCallsTheSizeHook)
{
    auto& e = open();
    juce::Point<int> reported;
    int calls = 0;
    e.onSizeChanged = [&](int w, int h) {
        reported = { w, h };
        ++calls;
    };
    auto* sizes = sizeBoxOf(e.getSurface());
    ASSERT_NE(sizes, nullptr);

    const struct
    {
        int width, height;
        float scale;
        const char* label;
    } rows[] { { 1180, 892, 1.0f, "100%" }, { 1097, 829, 829.0f / 892.0f, "93%" }, { 1534, 1160, 1534.0f / 1180.0f, "130%" },
               { 1600, 900, 900.0f / 892.0f, "101%" }, { 900, 1200, 900.0f / 1180.0f, "76%" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const int before = calls;
        e.setSize(row.width, row.height);
        EXPECT_NEAR(processor->uiScale.load(), row.scale, 1e-5f);
        // Each resize fires the hook exactly once, with the editor's new size.
        EXPECT_EQ(calls, before + 1);
        EXPECT_EQ(reported, juce::Point<int>(row.width, row.height));
        EXPECT_EQ(sizes->getText(), juce::String(row.label));
    }

    // A zero-sized editor touches nothing.
    const float kept = processor->uiScale.load();
    const auto surfaceBounds = e.getSurface().getBoundsInParent();
    const int before = calls;
    // A zero width or a zero height is ignored completely: the scale, the hook count and the
    // surface bounds all stay as they were.
    e.setSize(0, 0);
    e.setSize(500, 0);
    EXPECT_EQ(processor->uiScale.load(), kept);
    EXPECT_EQ(calls, before);
    EXPECT_EQ(e.getSurface().getBoundsInParent(), surfaceBounds);
}

TEST_F(ShellTest, AnotherAspectLetterboxesTheCentredSurfaceOnPaper)
{
    auto& e = open();
    e.setSize(1600, 900);
    auto& surface = e.getSurface();

    const float s = 900.0f / 892.0f;
    EXPECT_NEAR(processor->uiScale.load(), s, 1e-6f);
    // At s = 900 / 892 ≈ 1.009 the surface is 1180 × s ≈ 1190.6 pixels wide, leaving (1600 −
    // 1190.6) / 2 ≈ 205 pixels on each side, which is 205 / s ≈ 203 in the surface's own units.
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(203, 0, 1180, 892)) << "top-left in the surface's own units";
    EXPECT_EQ(surface.getTransform(), juce::AffineTransform::scale(s));
    const auto onScreen = surface.getBoundsInParent();
    EXPECT_NEAR(onScreen.getX(), 205, 1);
    EXPECT_NEAR(1600 - onScreen.getRight(), 205, 1);
    EXPECT_NEAR(onScreen.getWidth(), 1190.6, 2.0);
    EXPECT_EQ(onScreen.getY(), 0);

    // The margins show the palette's paper, in the bright and in the dark world.
    auto image = vexlatest::render(e);
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, 100, 450), surface.getLook().paper));
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, 1500, 450), surface.getLook().paper));
    vexlatest::writePng(image, "shell_letterbox_bright");

    // Setting morph to 1 and polling once switches the surface to the dark world.
    setRaw("morph", 1.0f);
    surface.timerCallback();
    const auto darkPaper = surface.getLook().paper;
    EXPECT_EQ(darkPaper, juce::Colour(0xff11121a));
    // The transition is stopped so that the render shows the finished dark state, not a blend.
    if (auto* t = transitionOf(surface))
        t->stop();
    image = vexlatest::render(e);
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, 100, 450), darkPaper));
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, 1500, 450), darkPaper));
    vexlatest::writePng(image, "shell_letterbox_dark");

    // Taller than the aspect: bands above and below.
    e.setSize(1180, 1100);
    // With 1180 x 1100 the scale stays 1.0, limited by the width, so the band above the surface is
    // (1100 − 892) / 2 = 104.
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(0, 104, 1180, 892));
}

// ---------------------------------------------------------------------------------------------
// The size box

TEST_F(ShellTest, TheSizeBoxResizesTheEditorAndFitScreenTakesTheLargestThatFits)
{
    auto& e = open();
    auto* sizes = sizeBoxOf(e.getSurface());
    ASSERT_NE(sizes, nullptr);

    const struct
    {
        int id;
        float scale;
    } rows[] { { 5, 1.3f }, { 1, 0.7f }, { 3, 1.0f }, { 4, 1.15f }, { 2, 0.85f }, { 6, 1.3f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        float expected = row.scale;
        const auto area = userArea();
        // On a screen the expected scale is the requested one lowered to fit the user area less
        // the margins, then held within 0.7 to 1.3.
        if (! area.isEmpty())
            expected = juce::jlimit(0.7f, 1.3f,
                                    juce::jmin(expected, (float) (area.getWidth() - 64) / 1180.0f,
                                               (float) (area.getHeight() - 120) / 892.0f));
        sizes->setSelectedId(row.id, juce::sendNotificationSync);
        EXPECT_EQ(e.getWidth(), juce::roundToInt(1180.0f * expected));
        EXPECT_EQ(e.getHeight(), juce::roundToInt(892.0f * expected));
        // The box then shows the scale shown, without asking again.
        EXPECT_EQ(sizes->getText(), juce::String(juce::roundToInt(processor->uiScale.load() * 100.0f)) + "%");
    }
}

TEST_F(ShellTest, SetUiScaleClampsAndIgnoresNonsense)
{
    auto& e = open();
    const struct
    {
        float asked;
        int width;
    } rows[] { { 0.1f, 826 }, { 9.0f, 1534 }, { 1.0f, 1180 }, { std::numeric_limits<float>::quiet_NaN(), 1003 },
               { -1.0f, 826 } };
    for (const auto& row : rows)
    {
        e.setUiScale(row.asked, false);
        EXPECT_EQ(e.getWidth(), row.width) << row.asked;
        EXPECT_TRUE(std::isfinite(processor->uiScale.load()));
    }
}

TEST_F(ShellTest, ClosingTheEditorReturnsListeningToTheFullMix)
{
    open();
    processor->monitorMode.store(3);
    editor.reset();
    // Closing the editor puts the monitoring mode back to 0, the full mix.
    EXPECT_EQ(processor->monitorMode.load(), 0);
}

TEST_F(ShellTest, CreateEditorBuildsThisEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> created(processor->createEditor());
    ASSERT_NE(dynamic_cast<ZindoVexlaEditor*>(created.get()), nullptr);
    // The default 0.85 size is only checked when the screen can hold it, since a smaller screen
    // would shrink the editor.
    if (screenFits(0.85f))
    {
        EXPECT_EQ(created->getWidth(), 1003);
        EXPECT_EQ(created->getHeight(), 758);
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures of the whole editor for review.

struct PictureRow
{
    const char* page;
    int uiPage;
    bool space, chop;
};

// Pages use the same encoding as showPage: uiPage 1 selects GRAINS, and the two flags select SPACE
// and CHOP over COLOR.
const PictureRow pictureRows[] {
    { "color", 0, false, false },
    { "grains", 1, false, false },
    { "space", 0, true, false },
    { "chop", 0, false, true },
};

TEST_F(ShellTest, PicturesOfEveryPageInBothWorldsAtThreeScales)
{
    // Three scales, two worlds and four pages give 24 pictures, each from a freshly opened editor.
    for (float scale : { 0.7f, 0.85f, 1.3f })
        for (bool dark : { false, true })
            for (const auto& row : pictureRows)
            {
                const auto name = juce::String("editor_") + row.page + (dark ? "_dark_" : "_bright_")
                                  + juce::String(juce::roundToInt(scale * 100.0f));
                SCOPED_TRACE(name);
                processor->uiPage.store(row.uiPage);
                processor->uiSpace.store(row.space);
                processor->uiChop.store(row.chop);
                processor->uiScale.store(scale);
                setRaw("morph", dark ? 1.0f : 0.0f);

                // A new editor shows the stored page and world at once, without a transition.
                auto& e = open();
                auto* t = transitionOf(e.getSurface());
                ASSERT_NE(t, nullptr);
                // An editor opening straight into the dark world must not play the transition, so
                // it stays hidden.
                EXPECT_FALSE(t->isVisible());
                if (screenFits(scale))
                    EXPECT_EQ(e.getWidth(), juce::roundToInt(1180.0f * scale));

                // A full input lights the first meter segment (no meters on the GRAINS page).
                processor->inputLevel.store(1.0f);
                // The surface is polled four times by hand before the render, so the stored input
                // level reaches its meters.
                for (int i = 0; i < 4; ++i)
                    e.getSurface().timerCallback();

                const auto image = vexlatest::render(e);
                ASSERT_TRUE(image.isValid());
                EXPECT_TRUE(vexlatest::writePng(image, name).existsAsFile());
                const auto& look = e.getSurface().getLook();
                const auto at = [&](float x, float y) {
                    // Points are given in the surface's own units and mapped through its
                    // transform, so the same checks hold at every scale.
                    const auto p = e.getLocalPoint(&e.getSurface(), juce::Point<float>(x, y)).toInt();
                    return vexlatest::pixel(image, p.x, p.y);
                };
                EXPECT_TRUE(vexlatest::near(at(2, 2), look.paper, 2));
                EXPECT_TRUE(vexlatest::near(at(45, 30), look.orange, 2));
                // The ink check is skipped on GRAINS, and on SPACE it is made 98 units higher, at
                // y 377 instead of 475.
                if (! row.space && row.uiPage == 0)
                    EXPECT_TRUE(vexlatest::near(at(954.75f, 475), look.ink, 4));
                if (row.space)
                    EXPECT_TRUE(vexlatest::near(at(954.75f, 377), look.ink, 4));
                processor->inputLevel.store(0.0f);
                // The editor is destroyed each pass, so the next open reads the newly stored page,
                // world and scale.
                editor.reset();
            }
}

TEST_F(ShellTest, PictureOfAWorldTransitionAtItsMidpoint)
{
    auto& e = open();
    auto& surface = e.getSurface();
    auto* t = transitionOf(surface);
    ASSERT_NE(t, nullptr);

    // Pushing morph to 0.9 crosses into the dark world and, on the next poll, starts a revealing
    // transition.
    setRaw("morph", 0.9f);
    const double before = juce::Time::getMillisecondCounterHiRes();
    surface.timerCallback();
    ASSERT_TRUE(t->isVisible());
    EXPECT_TRUE(t->isRevealing());

    // advance takes an absolute time in milliseconds, so half the duration past the recorded start
    // puts progress near 0.5.
    t->advance(before + 0.5 * VexlaTransition::durationMs);
    EXPECT_NEAR(t->getProgress(), 0.5f, 0.02f);
    const auto image = vexlatest::render(e);
    EXPECT_TRUE(vexlatest::writePng(image, "editor_transition_midpoint").existsAsFile());

    // The bright snapshot still covers the corners; the dark world shows at the centre.
    const auto topLeft = vexlatest::pixel(image, 4, 4);
    // At the midpoint the corners still show the bright paper of the snapshot, within a tolerance
    // of 6.
    EXPECT_TRUE(vexlatest::near(topLeft, juce::Colour(0xffeeeee7), 6));
}

} // namespace
