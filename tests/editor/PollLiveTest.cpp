// The surface's poll: how it follows page and world changes (palette, page transition), its
// timer rate, the live captions and states it keeps current, and that it never acts on its own:
// a poll changes no parameter, makes no program change and triggers no control's handler.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/PresetLibrary.h"
#include "editor/VexlaSurface.h"
#include "editor/VexlaTransition.h"
#include "engine/Chop.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace
{
using Page = VexlaSurface::Page;
using vexlatest::findChildBy;

// Painted onto a control before a poll: if it is still there afterwards, the poll did not re-apply
// the palette to that control.
const juce::Colour sentinel { 0xffff00ff };

// Adds a surface on top of the processor fixture. closeViews is the fixture's hook for destroying
// views, and here it drops the surface.
class PollTest : public vexlatest::ProcessorFixture
{
public:
    void closeViews() override { surface.reset(); }

    // Names a page in the processor as a saved state or a program does.
    void name(Page page)
    {
        // uiPage holds 1 only for the grains page. Space and chop are separate flags, so the
        // colour page is uiPage 0 with both flags false. For example, name(Page::chop) stores 0,
        // false, true.
        processor->uiPage.store(page == Page::grains ? 1 : 0);
        processor->uiSpace.store(page == Page::space);
        processor->uiChop.store(page == Page::chop);
    }

    // The surface with a poll clock that moves one 30 Hz tick per poll, however long the machine
    // takes between polls: animations progress by polls, not by the wall clock.
    VexlaSurface& open()
    {
        // Each call replaces any surface an earlier open made, destroying it first.
        surface = std::make_unique<VexlaSurface>(*processor);
        // The lambda captures the start time once and adds 1000 / 30 ≈ 33.33 ms on every call, so
        // the tenth poll reads start + 333.3 ms however much real time passed. `mutable` lets the
        // captured value grow between calls.
        surface->clock = [now = juce::Time::getMillisecondCounterHiRes()]() mutable { return now += 1000.0 / 30.0; };
        return *surface;
    }

    // The surface's transition overlay, taken from its children.
    VexlaTransition& transition() { return *vexlatest::findChild<VexlaTransition>(*surface); }

    // The size box has no id to look it up by, so it is found by its six item texts.
    juce::ComboBox& sizeBox() { return *vexlatest::findComboByItems(*surface, "70%|85%|100%|115%|130%|Fit screen"); }

    template <typename T>
    T& find(const juce::String& key)
    {
        // Keys look like "id:palette", "name:TUNE", "label:IMPRINT" or "type:keyboard". A control
        // that is missing or of another type throws, and gtest reports that as a failed test
        // rather than crashing on a null reference.
        auto* c = dynamic_cast<T*>(findChildBy(*surface, key));
        if (c == nullptr)
            throw std::runtime_error(("no control " + key).toStdString());
        return *c;
    }

    // Empty until open() runs, and reset again by closeViews and by tests that reopen.
    std::unique_ptr<VexlaSurface> surface;
};

// ---------------------------------------------------------------------------------------------
// World flips at morph 0.5

struct FlipRow
{
    const char* name;
    Page page;
    float from, to;
    // True when the poll is expected to re-apply the palette, seen as the sentinel being
    // overwritten and the look's paper changing.
    bool paletteSwitches;
    // True when the transition overlay should be visible after the poll.
    bool animates;
    // Checked only when animates is set: whether the running transition reveals.
    bool reveal;
};

// The rows place the flip at 0.5, with 0.5 itself on the Ruin side (0.49 to 0.5 flips). A move
// that stays on one side does nothing, and on the space and chop pages no move switches or
// animates. Moving into Ruin reveals; moving out does not.
const FlipRow flipRows[] {
    { "ColourIntoRuin", Page::color, 0.4f, 0.6f, true, true, true },
    { "ColourOutOfRuin", Page::color, 0.6f, 0.4f, true, true, false },
    { "ColourExactlyAtHalf", Page::color, 0.49f, 0.5f, true, true, true },
    { "ColourSameSide", Page::color, 0.2f, 0.45f, false, false, false },
    { "RuinSameSide", Page::color, 0.7f, 1.0f, false, false, false },
    { "GrainsIntoRuin", Page::grains, 0.4f, 0.6f, true, true, true },
    { "GrainsOutOfRuin", Page::grains, 1.0f, 0.0f, true, true, false },
    { "SpaceIntoRuin", Page::space, 0.4f, 0.6f, false, false, false },
    { "SpaceOutOfRuin", Page::space, 0.9f, 0.1f, false, false, false },
    { "ChopIntoRuin", Page::chop, 0.4f, 0.6f, false, false, false },
    { "ChopOutOfRuin", Page::chop, 0.9f, 0.1f, false, false, false },
};

// Binds the poll fixture to one FlipRow per instance.
class PollFlipTest : public PollTest, public ::testing::WithParamInterface<FlipRow>
{
};

TEST_P(PollFlipTest, MorphAcrossHalfSwitchesPaletteAndAnimatesOnlyOutsideSpaceAndChop)
{
    const auto& row = GetParam();
    // The page and morph are set before open, so the first poll finds them as saved state rather
    // than as a change.
    name(row.page);
    setRaw("morph", row.from);
    open();
    ASSERT_FALSE(transition().isVisible()) << "the first poll only establishes the state";

    // A colour the palette would overwrite shows whether it was re-applied.
    sizeBox().setColour(juce::ComboBox::textColourId, sentinel);
    // Kept to show whether the look itself changed, alongside the sentinel test on the control.
    const auto paperBefore = surface->getLook().paper;

    setRaw("morph", row.to);
    // One poll after the morph moved: the change must be handled entirely within this call.
    surface->timerCallback();

    // The sentinel disappears exactly when the palette switched.
    EXPECT_EQ(sizeBox().findColour(juce::ComboBox::textColourId) != sentinel, row.paletteSwitches);
    EXPECT_EQ(surface->getLook().paper != paperBefore, row.paletteSwitches);
    // After a switch the size box's text takes the new look's ink.
    if (row.paletteSwitches)
        EXPECT_EQ(sizeBox().findColour(juce::ComboBox::textColourId), surface->getLook().ink);
    EXPECT_EQ(transition().isVisible(), row.animates);
    if (row.animates)
    {
        EXPECT_EQ(transition().isRevealing(), row.reveal);
        // A running transition holds a snapshot of the surface to animate over.
        EXPECT_TRUE(transition().holdsSnapshot());
    }
    // A world flip never changes the page shown.
    EXPECT_EQ(surface->shownPage(), row.page);

    // Nothing more happens on the next ticks.
    const bool running = transition().isVisible();
    // Stopping first means any later visibility must be a new start. Morph no longer changes, so
    // three more polls must start nothing.
    transition().stop();
    for (int i = 0; i < 3; ++i)
        surface->timerCallback();
    EXPECT_FALSE(transition().isVisible()) << (running ? "restarted" : "started");
}

// Each instance is named after its row, so a failure reads as, for example,
// Table/PollFlipTest.…/GrainsOutOfRuin.
INSTANTIATE_TEST_SUITE_P(Table, PollFlipTest, ::testing::ValuesIn(flipRows),
                         [](const ::testing::TestParamInfo<FlipRow>& info) { return std::string(info.param.name); });

TEST_F(PollTest, TheDarkWorldRecoloursTheKeyboardAndTheBrightWorldRestoresIt)
{
    open();
    auto& keys = find<juce::MidiKeyboardComponent>("type:keyboard");
    // In the bright world the white keys use this fixed colour rather than one taken from the
    // look.
    EXPECT_EQ(keys.findColour(juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour(0xffe0e3d6));

    setRaw("morph", 1.0f);
    surface->timerCallback();
    const auto& look = surface->getLook();
    // In the dark world the keys and a few other controls are mapped: white keys get rule, black
    // keys get paper, the palette box text gets paper, and the spaceWash fill gets orange.
    EXPECT_EQ(keys.findColour(juce::MidiKeyboardComponent::whiteNoteColourId), look.rule);
    EXPECT_EQ(keys.findColour(juce::MidiKeyboardComponent::blackNoteColourId), look.paper);
    EXPECT_EQ(find<juce::ComboBox>("id:palette").findColour(juce::ComboBox::textColourId), look.paper);
    EXPECT_EQ(find<juce::Slider>("id:spaceWash").findColour(juce::Slider::rotarySliderFillColourId), look.orange);

    setRaw("morph", 0.0f);
    surface->timerCallback();
    // Back in the bright world the fixed white-key colour returns and the black keys take the
    // look's ink.
    EXPECT_EQ(keys.findColour(juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour(0xffe0e3d6));
    EXPECT_EQ(keys.findColour(juce::MidiKeyboardComponent::blackNoteColourId), surface->getLook().ink);
}

TEST_F(PollTest, AnOpenPresetLibrarySwitchesThePaletteWithoutAnimation)
{
    open();
    auto* library = vexlatest::findChild<PresetLibrary>(*surface);
    ASSERT_NE(library, nullptr);
    // Shown directly rather than through its button, so only the panel's visibility decides the
    // outcome.
    library->setVisible(true);

    setRaw("morph", 0.8f);
    surface->timerCallback();
    // The palette still switches while the library is open; only the animation is held back.
    EXPECT_TRUE(surface->getLook().isDark());
    EXPECT_FALSE(transition().isVisible());

    // Setting uiSpace alone is enough to move to the space page on the next poll, again with no
    // transition.
    processor->uiSpace.store(true);
    surface->timerCallback();
    EXPECT_EQ(surface->shownPage(), Page::space);
    EXPECT_FALSE(transition().isVisible());
}

// ---------------------------------------------------------------------------------------------
// Page changes

struct PageChangeRow
{
    const char* name;
    // The page named before open and the page named afterwards.
    Page from, to;
    // Set before open, so it only decides which world both pages are shown in.
    float morph;
    bool animates;
    bool reveal;
};

// Colour and grains swap with no animation even in Ruin. Every row that enters or leaves space or
// chop animates. Revealing rows: entering space, entering chop from Ruin, and chop to space.
const PageChangeRow pageChangeRows[] {
    { "ColourToGrains", Page::color, Page::grains, 0.0f, false, false },
    { "GrainsToColourInRuin", Page::grains, Page::color, 1.0f, false, false },
    { "EnterSpace", Page::color, Page::space, 0.0f, true, true },
    { "LeaveSpace", Page::space, Page::color, 0.0f, true, false },
    { "LeaveSpaceIntoRuin", Page::space, Page::grains, 1.0f, true, false },
    { "EnterChopBright", Page::color, Page::chop, 0.0f, true, false },
    { "EnterChopFromRuin", Page::grains, Page::chop, 1.0f, true, true },
    { "LeaveChop", Page::chop, Page::color, 0.0f, true, false },
    { "ChopToSpace", Page::chop, Page::space, 0.0f, true, true },
    { "SpaceToChop", Page::space, Page::chop, 0.0f, true, false },
};

class PollPageTest : public PollTest, public ::testing::WithParamInterface<PageChangeRow>
{
};

TEST_P(PollPageTest, EnteringOrLeavingSpaceOrChopAnimates)
{
    const auto& row = GetParam();
    setRaw("morph", row.morph);
    // Naming the start page before open makes it the state the first poll establishes. Only the
    // second naming is a change.
    name(row.from);
    open();
    name(row.to);
    surface->timerCallback();
    EXPECT_EQ(surface->shownPage(), row.to);
    EXPECT_EQ(transition().isVisible(), row.animates);
    if (row.animates)
        EXPECT_EQ(transition().isRevealing(), row.reveal);
}

INSTANTIATE_TEST_SUITE_P(Table, PollPageTest, ::testing::ValuesIn(pageChangeRows),
                         [](const ::testing::TestParamInfo<PageChangeRow>& info) { return std::string(info.param.name); });

TEST_F(PollTest, AProgramThatChangesPageAndWorldAtOnceStillAnimates)
{
    open();
    ASSERT_EQ(surface->shownPage(), Page::color);

    // What a program change does: the grains page and the Ruin side in one step.
    processor->setCurrentProgram(5);
    processor->uiPage.store(1);
    setRaw("morph", 1.0f);
    surface->timerCallback();

    EXPECT_EQ(surface->shownPage(), Page::grains);
    EXPECT_TRUE(surface->getLook().isDark());
    // The page switch triggers a relayout in the same poll as the world flip, and the transition
    // must survive it.
    EXPECT_TRUE(transition().isVisible()) << "the relayout must not drop the animation just begun";
    EXPECT_TRUE(transition().isRevealing());
    // The palette box's ids are the program number plus one, so program 5 shows id 6.
    EXPECT_EQ(find<juce::ComboBox>("id:palette").getSelectedId(), processor->getCurrentProgram() + 1);

    // The next tick carries it on.
    surface->timerCallback();
    // With the clock advancing 33 ms per poll, one more tick is not enough to finish the
    // animation.
    EXPECT_TRUE(transition().isVisible());
}

TEST_F(PollTest, BothPageFlagsSetShowTheChopPageAndAnimateOnlyOnce)
{
    open();
    processor->uiSpace.store(true);
    processor->uiChop.store(true);
    surface->timerCallback();
    // With both flags set, chop takes precedence and the look is chop, not space.
    EXPECT_EQ(surface->shownPage(), Page::chop);
    EXPECT_TRUE(transition().isVisible());
    EXPECT_TRUE(surface->getLook().isChop());
    EXPECT_FALSE(surface->getLook().isSpace());

    transition().stop();
    // After the transition is stopped and the sentinel painted, any later restart or palette
    // re-application would show.
    sizeBox().setColour(juce::ComboBox::textColourId, sentinel);
    for (int i = 0; i < 5; ++i)
        surface->timerCallback();
    EXPECT_FALSE(transition().isVisible()) << "no change is seen on later ticks";
    EXPECT_EQ(sizeBox().findColour(juce::ComboBox::textColourId), sentinel) << "nor a palette switch";
    // The SPACE tab is not lit while chop is shown, even though uiSpace is still stored true.
    EXPECT_FALSE(find<juce::Button>("id:spaceTab").getToggleState());

    // SPACE then enters the space page in one press.
    find<juce::Button>("id:spaceTab").onClick();
    EXPECT_EQ(surface->shownPage(), Page::space);
    EXPECT_TRUE(processor->uiSpace.load());
    EXPECT_FALSE(processor->uiChop.load());
}

TEST_F(PollTest, TheFirstPollStartsNoTransitionWhateverWasSaved)
{
    name(Page::space);
    // A saved space page in deep Ruin: the first poll shows the space look at once, with no
    // transition.
    setRaw("morph", 0.9f);
    open();
    EXPECT_EQ(surface->shownPage(), Page::space);
    EXPECT_TRUE(surface->getLook().isSpace());
    EXPECT_FALSE(transition().isVisible());
    EXPECT_FALSE(find<juce::Button>("id:world").getToggleState()) << "RUIN is not lit on the SPACE page";
}

TEST_F(PollTest, AUiPageChangedElsewhereIsShownAtTheNextTick)
{
    open();
    processor->uiPage.store(1);
    // No poll is called by hand here: the message loop runs until the surface's own timer has
    // polled and shown the page.
    vexlatest::pumpUntil([&] { return surface->shownPage() == Page::grains; }, 10000);
    EXPECT_EQ(surface->shownPage(), Page::grains);
    // Colour and grains swap without animation, even when the change is picked up by the timer.
    EXPECT_FALSE(transition().isVisible());
    processor->uiPage.store(0);
    vexlatest::pumpUntil([&] { return surface->shownPage() == Page::color; }, 10000);
    EXPECT_EQ(surface->shownPage(), Page::color);
}

// ---------------------------------------------------------------------------------------------
// Timer rate

TEST_F(PollTest, TimerRunsAt30HzAnd60HzWhileAnimatingOrOnTheChopPage)
{
    // Integer division gives 33 ms for the slow rate and 16 ms for the fast one.
    constexpr int slow = 1000 / 30, fast = 1000 / 60;
    open();
    EXPECT_EQ(surface->pollIntervalMs(), slow);

    // A world flip on the COLOR page: fast while the transition runs, slow after it ends.
    setRaw("morph", 1.0f);
    surface->timerCallback();
    EXPECT_EQ(surface->pollIntervalMs(), fast);
    // The real timer has to run the transition to its end.
    EXPECT_TRUE(vexlatest::pumpUntil([&] { return ! transition().isVisible(); }, 10000));
    // The rate may fall back only on a tick after the transition ends, so this waits for it too.
    vexlatest::pumpUntil([&] { return surface->pollIntervalMs() == slow; }, 10000);
    EXPECT_EQ(surface->pollIntervalMs(), slow);

    // The CHOP page keeps the fast rate after its transition ends.
    name(Page::chop);
    // Entering chop starts a transition. Stopping it and polling again shows whether the fast rate
    // is kept for the page itself.
    surface->timerCallback();
    transition().stop();
    surface->timerCallback();
    EXPECT_EQ(surface->pollIntervalMs(), fast);
    vexlatest::pumpMessages(100);
    EXPECT_EQ(surface->pollIntervalMs(), fast);

    // Leaving chop animates, so the rate stays fast until that transition is stopped and a poll
    // runs.
    name(Page::grains);
    surface->timerCallback();
    EXPECT_EQ(surface->pollIntervalMs(), fast) << "leaving animates";
    transition().stop();
    surface->timerCallback();
    EXPECT_EQ(surface->pollIntervalMs(), slow);
}

// ---------------------------------------------------------------------------------------------
// A poll acts on nothing

struct Watch
{
    // HostActivity records the value changes and gesture begins the host would see, counting from
    // the moment the Watch is constructed.
    explicit Watch(ZindoVexlaProcessor& p) : processor(p), host(p) {}

    struct Members
    {
        int generation, program, uiPage, monitor, audition, locks;
        bool uiSpace, uiChop, undo;
        std::uint64_t pattern;
        float scale;
        // Floats are compared exactly, because no poll is supposed to write uiScale at all.
        bool operator==(const Members& o) const
        {
            return generation == o.generation && program == o.program && uiPage == o.uiPage && monitor == o.monitor
                   && audition == o.audition && locks == o.locks && uiSpace == o.uiSpace && uiChop == o.uiChop
                   && undo == o.undo && pattern == o.pattern && scale == o.scale;
        }
    };

    Members members() const
    {
        // The aggregate is initialised by position, so these reads must stay in the same order as
        // the fields are declared.
        return { processor.stateGeneration.load(), processor.getCurrentProgram(), processor.uiPage.load(),
                 processor.monitorMode.load(), processor.auditionStep.load(), processor.cutLocks.load(),
                 processor.uiSpace.load(), processor.uiChop.load(), processor.undoAvailable.load(),
                 processor.chopPattern.load(), processor.uiScale.load() };
    }

    ZindoVexlaProcessor& processor;
    vexlatest::HostActivity host;
};

TEST_F(PollTest, APollWithNothingChangedTouchesNoParameterAndNoProgram)
{
    for (const auto page : { Page::color, Page::grains, Page::space, Page::chop })
    {
        name(page);
        open();
        // Lets whatever opening the surface posts run before anything is watched.
        vexlatest::pumpMessages(50);

        // Made only after opening has settled, so the setup's own work is not counted.
        Watch watch(*processor);
        const auto before = watch.members();
        for (int i = 0; i < 40; ++i)
            surface->timerCallback();
        vexlatest::pumpMessages(200); // and the timer's own ticks

        // On failure, prints the ids of the parameters that changed.
        EXPECT_EQ(watch.host.valueChanges, 0) << watch.host.changedIds.joinIntoString(", ");
        EXPECT_EQ(watch.host.gestureBegins, 0);
        EXPECT_TRUE(watch.members() == before);
        EXPECT_EQ(surface->shownPage(), page);
        // Destroyed before the next page is named, so no surface polls in between.
        surface.reset();
    }
}

TEST_F(PollTest, APollFollowingEveryKindOfChangeTriggersNoHandler)
{
    open();
    int handled = 0;
    // Only direct children are rewired. Each handler is replaced by a counter, so any call the
    // poll makes to a handler is counted.
    for (auto* child : surface->getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->onClick = [&handled] { ++handled; };
        if (auto* box = dynamic_cast<juce::ComboBox*>(child))
            box->onChange = [&handled] { ++handled; };
    }

    // Changes cover monitor modes, a program, both worlds, every page, a chop pattern and its
    // clearing, gesture lanes 0 and 2, undo, and a return to the bright colour page.
    const std::vector<std::function<void()>> changes {
        [&] { processor->monitorMode.store(1); },
        [&] { processor->monitorMode.store(3); },
        [&] { processor->setCurrentProgram(7); },
        [&] { setRaw("morph", 0.9f); },
        [&] { name(Page::grains); },
        [&] { name(Page::space); },
        [&] { name(Page::chop); },
        [&] { processor->chopPattern.store(prism::packChop(prism::chopTemplate(2))); },
        [&] { processor->chopPattern.store(0); },
        [&] { processor->gestures.statuses[0].recording.store(true); },
        [&] { processor->gestures.statuses[0].playing.store(true); },
        [&] { processor->gestures.statuses[2].recording.store(true); },
        [&] { processor->gestures.statuses[2].playing.store(true); },
        [&] { processor->undoAvailable.store(true); },
        [&] { setRaw("morph", 0.1f); },
        [&] { name(Page::color); },
    };

    for (size_t i = 0; i < changes.size(); ++i)
    {
        changes[i]();
        // A program change moves attached toggles, whose attachments notify their buttons; only
        // what the poll itself triggers counts here.
        handled = 0;
        // Made after the change, so only what the poll itself does reaches the host counters.
        vexlatest::HostActivity host(*processor);
        surface->timerCallback();
        EXPECT_EQ(handled, 0) << "change " << i;
        EXPECT_EQ(host.valueChanges, 0) << "change " << i;
    }
    // The last program set was 7, so after every change the palette box must still show id 8.
    EXPECT_EQ(find<juce::ComboBox>("id:palette").getSelectedId(), processor->getCurrentProgram() + 1);
}

// ---------------------------------------------------------------------------------------------
// Live captions and states

struct LiveRow
{
    const char* name;
    // Changes the processor or the fixture after the surface is open.
    std::function<void(PollTest&)> set;
    // Asserts on the surface after two polls; it may poll again itself.
    std::function<void(PollTest&)> check;
};

// The parameter is an index into liveRows(), because that table is built by a function call rather
// than held in a static array.
class PollLiveTest : public PollTest, public ::testing::WithParamInterface<size_t>
{
};

// A step of a table row: `t` is the fixture, `p` its processor.
#define LIVE(...) [](PollTest& t) { auto& p = *t.processor; (void) p; __VA_ARGS__; }

template <typename T>
T& at(PollTest& t, const char* key)
{
    // A short free-function spelling of t.find, so the LIVE lambdas can read at<B>(t, key).
    return t.find<T>(key);
}

// The table is rebuilt on every call, both by each test and by each name lookup. In the monitor
// rows, mode 1 lights A / DRY with layer id 1, mode 4 shows B / EFFECT with id 4, and mode 0 shows
// id 1. In the ambience rows, out-of-range statuses map to TAIL (7) and OFF (-4), and space off or
// bypass forces OFF.
std::vector<LiveRow> liveRows()
{
    using B = juce::Button;
    using C = juce::ComboBox;
    using L = juce::Label;
    using S = juce::Slider;
    // Gesture lane 0 drives the colour page's buttons, lane 1 the grains page's buttons, and lane
    // 2 the performance buttons. A playing lane sets the dial's gestureValue property until replay
    // stops. Imprint layer mode dims TUNE to 0.35. Template 3 selects id 4. Any other pattern
    // shows id 0, "Custom rhythm". colorWave 2 enables scanning; 0 and 5 do not.
    return {
        { "ReferenceOn", LIVE(p.monitorMode.store(1)), LIVE({
              EXPECT_EQ(at<B>(t, "id:referenceCompare").getButtonText(), "A / DRY");
              EXPECT_TRUE(at<B>(t, "id:referenceCompare").getToggleState());
              EXPECT_EQ(at<C>(t, "id:layerMonitor").getSelectedId(), 1);
          }) },
        { "TailsOnly", LIVE(p.monitorMode.store(4)), LIVE({
              EXPECT_EQ(at<B>(t, "id:referenceCompare").getButtonText(), "B / EFFECT");
              EXPECT_FALSE(at<B>(t, "id:referenceCompare").getToggleState());
              EXPECT_EQ(at<C>(t, "id:layerMonitor").getSelectedId(), 4);
          }) },
        { "FullMix", LIVE(p.monitorMode.store(0)), LIVE({
              EXPECT_EQ(at<B>(t, "id:referenceCompare").getButtonText(), "B / EFFECT");
              EXPECT_EQ(at<C>(t, "id:layerMonitor").getSelectedId(), 1);
          }) },
        { "AmbienceFollowing", LIVE({ p.setParameterValue("spaceMode", 1.0f); p.ambienceStatus.store(2); }),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE FOLLOWING")) },
        { "AmbienceWaiting", LIVE({ p.setParameterValue("spaceMode", 1.0f); p.ambienceStatus.store(1); }),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE WAITING")) },
        { "AmbienceStatusAboveRange", LIVE({ p.setParameterValue("spaceMode", 1.0f); p.ambienceStatus.store(7); }),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE TAIL")) },
        { "AmbienceStatusBelowRange", LIVE({ p.setParameterValue("spaceMode", 1.0f); p.ambienceStatus.store(-4); }),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE OFF")) },
        { "AmbienceWithSpaceOff", LIVE(p.ambienceStatus.store(3)),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE OFF")) },
        { "AmbienceWhileBypassed",
          LIVE({ p.setParameterValue("spaceMode", 1.0f); p.setParameterValue("bypass", 1.0f); p.ambienceStatus.store(3); }),
          LIVE(EXPECT_EQ(at<L>(t, "id:ambienceStatus").getText(), "AMBIENCE OFF")) },
        { "ColourLaneRecording", LIVE(p.gestures.statuses[0].recording.store(true)), LIVE({
              EXPECT_EQ(at<B>(t, "id:gestureRecord").getButtonText(), "END");
              EXPECT_TRUE(at<B>(t, "id:gestureRecord").getToggleState());
              EXPECT_EQ(at<B>(t, "id:gesturePlay").getButtonText(), "PLAY");
          }) },
        { "ColourLanePlaying",
          LIVE({ p.gestures.statuses[0].playing.store(true); p.gestures.statuses[0].value.store(0.3f); }), LIVE({
              EXPECT_EQ(at<B>(t, "id:gesturePlay").getButtonText(), "PAUSE");
              EXPECT_TRUE(at<B>(t, "id:gesturePlay").getToggleState());
              EXPECT_EQ(at<B>(t, "id:gestureRecord").getButtonText(), "REC");
              auto& dial = at<S>(t, "id:vexla");
              ASSERT_TRUE(dial.getProperties().contains("gestureValue"));
              EXPECT_NEAR((double) dial.getProperties()["gestureValue"], 0.3, 1e-6);
              // When replay stops the dial shows its own value again.
              t.processor->gestures.statuses[0].playing.store(false);
              t.surface->timerCallback();
              EXPECT_FALSE(dial.getProperties().contains("gestureValue"));
          }) },
        { "GrainsPageFollowsTheGrainLane",
          LIVE({ t.name(Page::grains); p.gestures.statuses[0].recording.store(true); p.gestures.statuses[1].playing.store(true); }),
          LIVE({
              EXPECT_EQ(at<B>(t, "id:gestureRecord").getButtonText(), "REC");
              EXPECT_EQ(at<B>(t, "id:gesturePlay").getButtonText(), "PAUSE");
          }) },
        { "GrainLaneRecording", LIVE({ t.name(Page::grains); p.gestures.statuses[1].recording.store(true); }),
          LIVE(EXPECT_EQ(at<B>(t, "id:gestureRecord").getButtonText(), "END")) },
        { "MacroLane",
          LIVE({ p.gestures.statuses[2].recording.store(true); p.gestures.statuses[2].playing.store(true); }), LIVE({
              EXPECT_EQ(at<B>(t, "id:performanceRec").getButtonText(), "END");
              EXPECT_EQ(at<B>(t, "id:performancePlay").getButtonText(), "PAUSE");
              EXPECT_EQ(at<B>(t, "id:gestureRecord").getButtonText(), "REC");
          }) },
        { "UndoAvailable", LIVE(p.undoAvailable.store(true)),
          LIVE(EXPECT_TRUE(at<B>(t, "id:mutationUndo").isEnabled())) },
        { "UndoUnavailable", LIVE(p.undoAvailable.store(false)),
          LIVE(EXPECT_FALSE(at<B>(t, "id:mutationUndo").isEnabled())) },
        { "MaterialImprint", LIVE(t.setRaw("layerMode", 1.0f)), LIVE({
              EXPECT_EQ(at<L>(t, "label:IMPRINT").getAlpha(), 1.0f);
              EXPECT_NEAR(at<S>(t, "name:TUNE").getAlpha(), 0.35f, 0.01f);
              EXPECT_NEAR(at<L>(t, "label:TUNE").getAlpha(), 0.35f, 0.01f);
              EXPECT_TRUE(at<S>(t, "name:LAYER").getTooltip().startsWith("Transfer the sample's spectral character"));
          }) },
        { "LayerMode", LIVE(t.setRaw("layerMode", 0.0f)), LIVE({
              EXPECT_NE(findChildBy(*t.surface, "label:LAYER"), nullptr);
              EXPECT_FLOAT_EQ(at<S>(t, "name:TUNE").getAlpha(), 1.0f);
              EXPECT_TRUE(at<S>(t, "name:LAYER").getTooltip().startsWith("Add an input-driven harmonic grain layer"));
          }) },
        { "PatternMatchesATemplate",
          LIVE({ t.name(Page::chop); p.chopPattern.store(prism::packChop(prism::chopTemplate(3))); }), LIVE({
              EXPECT_EQ(at<C>(t, "id:chopTemplates").getSelectedId(), 4);
              EXPECT_EQ(at<C>(t, "id:chopTemplates").getText(), "Ghost Grid");
          }) },
        { "PatternMatchesNoTemplate", LIVE({ t.name(Page::chop); p.chopPattern.store(0x123ull); }), LIVE({
              EXPECT_EQ(at<C>(t, "id:chopTemplates").getSelectedId(), 0);
              EXPECT_EQ(at<C>(t, "id:chopTemplates").getText(), "Custom rhythm");
          }) },
        { "FactoryWavetableCanBeScanned", LIVE(t.setRaw("colorWave", 2.0f)),
          LIVE(EXPECT_TRUE(at<S>(t, "id:colorWaveScan").isEnabled())) },
        { "ClassicSineCannotBeScanned", LIVE(t.setRaw("colorWave", 0.0f)),
          LIVE(EXPECT_FALSE(at<S>(t, "id:colorWaveScan").isEnabled())) },
        { "EmptyCustomTableCannotBeScanned", LIVE(t.setRaw("colorWave", 5.0f)),
          LIVE(EXPECT_FALSE(at<S>(t, "id:colorWaveScan").isEnabled())) },
        { "ProgramFromTheHost", LIVE(p.setCurrentProgram(9)),
          LIVE(EXPECT_EQ(at<C>(t, "id:palette").getSelectedId(), p.getCurrentProgram() + 1)) },
        { "NoSample", LIVE({}),
          LIVE(EXPECT_NE(findChildBy(*t.surface, "label:Drop a sample here. WAV / AIFF / FLAC / MP3"), nullptr)) },
    };
}

#undef LIVE

TEST_P(PollLiveTest, PollShowsTheLiveState)
{
    // A copy, since liveRows() returns a temporary vector.
    const auto row = liveRows()[GetParam()];
    open();
    // The change comes after open, so the first poll of open has already established the starting
    // state.
    row.set(*this);
    // Two ticks: a page change takes effect in the first; the lane of the page's buttons
    // follows it in the next.
    surface->timerCallback();
    surface->timerCallback();
    row.check(*this);
}

// One instance per table row. The name generator rebuilds the table only to read each row's name.
INSTANTIATE_TEST_SUITE_P(Table, PollLiveTest, ::testing::Range<size_t>(0, liveRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(liveRows()[info.param].name);
                         });

} // namespace
