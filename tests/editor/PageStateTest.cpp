// The page tabs and RUIN as a state machine: from every page, every press leads to the page
// flags, the page on show and the host gestures a user and a host expect. The page flags live in
// the processor (they are saved with the state); a press applies the change at once.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/VexlaSurface.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Page = VexlaSurface::Page;

using vexlatest::pageName;

// Where the surface starts: the processor's page members as a saved state leaves them.
struct Start
{
    const char* name;
    int uiPage;
    bool space, chop;
};

constexpr Start onColour { "Color", 0, false, false };
constexpr Start onGrains { "Grains", 1, false, false };
constexpr Start onSpace { "Space", 0, true, false };
constexpr Start onSpaceOverGrains { "SpaceOverGrains", 1, true, false };
constexpr Start onChop { "Chop", 0, false, true };
constexpr Start onChopOverGrains { "ChopOverGrains", 1, false, true };

struct PressRow
{
    Start start;
    const char* press; // component ID of the tab or toggle pressed
    // Set before the press: "spaceMode" and "chopEnabled" already on.
    bool spaceOn, chopOn;
    // Expected after the press.
    int uiPage;
    bool uiSpace, uiChop;
    Page page;
    int gestures;
    const char* parameter; // the one parameter the press changes (empty: none)
    float value;
};

const PressRow pressRows[] {
    // COLOR and GRAINS clear both flags and name their page; no parameter moves.
    { onColour, "colorTab", false, false, 0, false, false, Page::color, 0, "", 0 },
    { onColour, "grainTab", false, false, 1, false, false, Page::grains, 0, "", 0 },
    { onGrains, "colorTab", false, false, 0, false, false, Page::color, 0, "", 0 },
    { onGrains, "grainTab", false, false, 1, false, false, Page::grains, 0, "", 0 },
    { onSpace, "colorTab", false, false, 0, false, false, Page::color, 0, "", 0 },
    { onSpace, "grainTab", false, false, 1, false, false, Page::grains, 0, "", 0 },
    { onChop, "colorTab", false, false, 0, false, false, Page::color, 0, "", 0 },
    { onChopOverGrains, "grainTab", false, false, 1, false, false, Page::grains, 0, "", 0 },
    // SPACE enters the page (switching the space effect on when it is off) or leaves it for the
    // page uiPage names; it always leaves CHOP.
    { onColour, "spaceTab", false, false, 0, true, false, Page::space, 1, "spaceMode", 1 },
    { onColour, "spaceTab", true, false, 0, true, false, Page::space, 0, "", 0 },
    { onGrains, "spaceTab", false, false, 1, true, false, Page::space, 1, "spaceMode", 1 },
    { onChop, "spaceTab", false, false, 0, true, false, Page::space, 1, "spaceMode", 1 },
    { onSpace, "spaceTab", false, false, 0, false, false, Page::color, 0, "", 0 },
    { onSpaceOverGrains, "spaceTab", true, false, 1, false, false, Page::grains, 0, "", 0 },
    // CHOP enters the page, switching the slicer on every time, or leaves it.
    { onColour, "chopTab", false, false, 0, false, true, Page::chop, 1, "chopEnabled", 1 },
    { onColour, "chopTab", false, true, 0, false, true, Page::chop, 1, "", 0 },
    { onGrains, "chopTab", false, false, 1, false, true, Page::chop, 1, "chopEnabled", 1 },
    { onSpace, "chopTab", true, false, 0, false, true, Page::chop, 1, "chopEnabled", 1 },
    { onChop, "chopTab", false, true, 0, false, false, Page::color, 0, "", 0 },
    { onChopOverGrains, "chopTab", false, true, 1, false, false, Page::grains, 0, "", 0 },
    // RUIN switches the world to full Ruin and returns to COLOR or GRAINS.
    { onColour, "world", false, false, 0, false, false, Page::color, 1, "morph", 1 },
    { onGrains, "world", false, false, 1, false, false, Page::grains, 1, "morph", 1 },
    { onSpace, "world", true, false, 0, false, false, Page::color, 1, "morph", 1 },
    { onChopOverGrains, "world", false, true, 1, false, false, Page::grains, 1, "morph", 1 },
};

class PageStateTest : public ::testing::TestWithParam<PressRow>
{
protected:
    void SetUp() override { ASSERT_TRUE(vexlatest::guiReady()); }
    void TearDown() override { vexlatest::pumpMessages(1); }
};

TEST_P(PageStateTest, PressLeadsToTheExpectedPage)
{
    const auto& row = GetParam();
    ZindoVexlaProcessor processor;
    processor.setParameterValue("spaceMode", row.spaceOn ? 1.0f : 0.0f);
    processor.setParameterValue("chopEnabled", row.chopOn ? 1.0f : 0.0f);
    processor.uiPage.store(row.start.uiPage);
    processor.uiSpace.store(row.start.space);
    processor.uiChop.store(row.start.chop);

    VexlaSurface surface(processor);
    auto* button = vexlatest::findById<juce::Button>(surface, row.press);
    ASSERT_NE(button, nullptr);

    std::array<float, ZindoVexlaProcessor::numParameters> before {};
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = processor.parameters.getRawParameterValue(ZindoVexlaProcessor::ids[i])->load();

    // What a click runs, synchronously: a toggle flips first, then the handler. Everything
    // below must hold at once, without waiting for the next timer tick.
    vexlatest::HostActivity host(processor);
    if (button->getClickingTogglesState())
        button->setToggleState(! button->getToggleState(), juce::dontSendNotification);
    ASSERT_TRUE(button->onClick != nullptr);
    button->onClick();

    EXPECT_EQ(processor.uiPage.load(), row.uiPage);
    EXPECT_EQ(processor.uiSpace.load(), row.uiSpace);
    EXPECT_EQ(processor.uiChop.load(), row.uiChop);
    EXPECT_EQ(surface.shownPage(), row.page) << "shows " << pageName(surface.shownPage());
    EXPECT_EQ(host.gestureBegins, row.gestures);
    EXPECT_EQ(host.gestureEnds, row.gestures);

    // Exactly the expected parameter moved.
    for (size_t i = 0; i < before.size(); ++i)
    {
        const juce::String id = ZindoVexlaProcessor::ids[i];
        const float now = processor.parameters.getRawParameterValue(id)->load();
        if (id == row.parameter)
            EXPECT_EQ(now, row.value) << id;
        else
            EXPECT_EQ(now, before[i]) << id;
    }

    // The tabs show the page; RUIN is lit in the Ruin world outside the SPACE page.
    const auto lit = [&](const char* id) { return vexlatest::findById<juce::Button>(surface, id)->getToggleState(); };
    EXPECT_EQ(lit("colorTab"), row.page == Page::color);
    EXPECT_EQ(lit("grainTab"), row.page == Page::grains);
    EXPECT_EQ(lit("spaceTab"), row.page == Page::space);
    EXPECT_EQ(lit("chopTab"), row.page == Page::chop);
    const bool ruin = processor.parameters.getRawParameterValue("morph")->load() >= 0.5f;
    EXPECT_EQ(lit("world"), ruin && row.page != Page::space);
    EXPECT_EQ(surface.getLook().isDark(), ruin || row.page == Page::space || row.page == Page::chop);
}

INSTANTIATE_TEST_SUITE_P(EveryPageAndPress, PageStateTest, ::testing::ValuesIn(pressRows),
                         [](const ::testing::TestParamInfo<PressRow>& info) {
                             const auto& row = info.param;
                             return std::string(row.start.name) + "_" + row.press + (row.spaceOn ? "_spaceOn" : "")
                                    + (row.chopOn ? "_chopOn" : "") + "_" + std::to_string(info.index);
                         });

TEST(PageStateRuin, SwitchingRuinOffReturnsToTheBrightWorld)
{
    ASSERT_TRUE(vexlatest::guiReady());
    ZindoVexlaProcessor processor;
    processor.setParameterValue("morph", 0.8f);
    VexlaSurface surface(processor);
    auto* ruin = vexlatest::findById<juce::Button>(surface, "world");
    ASSERT_NE(ruin, nullptr);
    EXPECT_TRUE(ruin->getToggleState());
    EXPECT_TRUE(surface.getLook().isDark());

    vexlatest::HostActivity host(processor);
    vexlatest::click(*ruin);
    EXPECT_EQ(processor.parameters.getRawParameterValue("morph")->load(), 0.0f);
    EXPECT_FALSE(ruin->getToggleState());
    EXPECT_FALSE(surface.getLook().isDark());
    EXPECT_EQ(host.gestureBegins, 1);
}

} // namespace
