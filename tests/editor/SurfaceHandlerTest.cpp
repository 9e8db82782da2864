// What the surface's command buttons and choosers do to the processor: the gesture REC and PLAY
// buttons of the pages and of the performance strip, grabbing the COLOR dial or the performance
// slider, the listening controls, the program chooser, CLEAR and LIBRARY. None of them moves a
// parameter other than the ones named here.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/VexlaSurface.h"
#include "engine/Gestures.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Page = VexlaSurface::Page;

class HandlerTest : public vexlatest::SurfaceFixture
{
public:
    void clearCommands()
    {
        for (auto& word : processor->gestures.commands)
            word.store(0);
    }

    // Drives a slider through a real mouse press, as a user grabbing it does.
    void grab(juce::Slider& slider)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> centre = slider.getLocalBounds().getCentre().toFloat();
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        const auto event = [&](bool dragged) {
            return juce::MouseEvent(source, centre, left, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, 0.0f, 0.0f, 0.0f, &slider, &slider,
                                    now, centre, now, 1, dragged);
        };
        slider.mouseDown(event(false));
        slider.mouseUp(event(false));
    }
};

// ---------------------------------------------------------------------------------------------
// Gesture REC and PLAY: the page's buttons work on the COLOR lane (0), or on the grain lane (1) on
// the GRAINS page; the performance strip always on lane 2. Every press switches gesture playback
// on and asks for exactly one command.

struct GestureRow
{
    const char* name;
    Page page;
    const char* button;
    bool recording, playing; // the lane's published state before the press
    int lane;
    unsigned command;
};

const GestureRow gestureRows[] {
    { "ColourRecStarts", Page::color, "id:gestureRecord", false, false, 0, prism::Record },
    { "ColourRecEnds", Page::color, "id:gestureRecord", true, false, 0, prism::EndRecord },
    { "ColourRecWhilePlayingStarts", Page::color, "id:gestureRecord", false, true, 0, prism::Record },
    { "GrainsRecUsesTheGrainLane", Page::grains, "id:gestureRecord", false, false, 1, prism::Record },
    { "GrainsRecEndsTheGrainLane", Page::grains, "id:gestureRecord", true, false, 1, prism::EndRecord },
    { "SpaceRecUsesTheColourLane", Page::space, "id:gestureRecord", false, false, 0, prism::Record },
    { "ChopRecUsesTheColourLane", Page::chop, "id:gestureRecord", false, false, 0, prism::Record },
    { "ColourPlayPlays", Page::color, "id:gesturePlay", false, false, 0, prism::Play },
    { "ColourPlayPauses", Page::color, "id:gesturePlay", false, true, 0, prism::Pause },
    { "ColourPlayWhileRecordingPlays", Page::color, "id:gesturePlay", true, false, 0, prism::Play },
    { "GrainsPlayPausesTheGrainLane", Page::grains, "id:gesturePlay", false, true, 1, prism::Pause },
    { "MacroRecStarts", Page::grains, "id:performanceRec", false, false, 2, prism::Record },
    { "MacroRecEnds", Page::color, "id:performanceRec", true, false, 2, prism::EndRecord },
    { "MacroPlayPlays", Page::space, "id:performancePlay", false, false, 2, prism::Play },
    { "MacroPlayPauses", Page::chop, "id:performancePlay", false, true, 2, prism::Pause },
};

class GestureButtonTest : public HandlerTest, public ::testing::WithParamInterface<GestureRow>
{
};

TEST_P(GestureButtonTest, PressAsksTheLaneForOneCommandAndSwitchesPlaybackOn)
{
    const auto& row = GetParam();
    showPage(row.page);
    setRaw("gesturePlay", 0.0f);
    processor->gestures.statuses[(size_t) row.lane].recording.store(row.recording);
    processor->gestures.statuses[(size_t) row.lane].playing.store(row.playing);
    clearCommands();

    vexlatest::HostActivity host(*processor);
    vexlatest::click(find<juce::Button>(row.button));

    for (int lane = 0; lane < prism::Gestures::laneCount; ++lane)
        EXPECT_EQ(processor->gestures.commands[(size_t) lane].load(), lane == row.lane ? row.command : 0u)
            << "lane " << lane;
    EXPECT_EQ(raw("gesturePlay"), 1.0f);
    EXPECT_EQ(host.gestureBegins, 1);
    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_EQ(host.changedIds, juce::StringArray("gesturePlay"));
}

INSTANTIATE_TEST_SUITE_P(EveryPageAndLaneState, GestureButtonTest, ::testing::ValuesIn(gestureRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, AClickOnTheRealButtonReachesTheLane)
{
    showPage(Page::grains);
    clearCommands();
    vexlatest::click(find<juce::Button>("id:gestureRecord"));
    EXPECT_EQ(processor->gestures.commands[1].load(), (unsigned) prism::Record);
    EXPECT_EQ(processor->gestures.commands[0].load(), 0u);
}

// Grabbing the COLOR dial or the performance slider stops that lane's replay; a request the audio
// side has not taken yet stays.
TEST_F(HandlerTest, GrabbingADialTakesOverItsLaneAndKeepsPendingRequests)
{
    struct Grab
    {
        const char* key;
        int lane;
    };
    for (const auto& g : { Grab { "id:vexla", 0 }, Grab { "id:performance", 2 } })
    {
        clearCommands();
        processor->gestures.commands[(size_t) g.lane].store(prism::Play);
        vexlatest::HostActivity host(*processor);
        grab(find<juce::Slider>(g.key));
        for (int lane = 0; lane < prism::Gestures::laneCount; ++lane)
            EXPECT_EQ(processor->gestures.commands[(size_t) lane].load(),
                      lane == g.lane ? (unsigned) (prism::Play | prism::TakeOver) : 0u)
                << g.key << " lane " << lane;
    }
}

// ---------------------------------------------------------------------------------------------
// Listening: A / MATCH toggles the matched dry reference against the full mix; the listen-mode
// combo picks the full mix or an isolated component. Neither is a parameter.

TEST_F(HandlerTest, MatchSwitchesBetweenReferenceAndFullMix)
{
    struct Row
    {
        int before, after;
    };
    auto& match = find<juce::Button>("id:referenceCompare");
    for (const auto& r : { Row { 0, 1 }, Row { 1, 0 }, Row { 2, 1 }, Row { 3, 1 }, Row { 4, 1 } })
    {
        processor->monitorMode.store(r.before);
        vexlatest::HostActivity host(*processor);
        vexlatest::click(match);
        EXPECT_EQ(processor->monitorMode.load(), r.after) << "from mode " << r.before;
        EXPECT_EQ(host.valueChanges, 0);
    }

    // Pressed twice from an isolated component it ends at the full mix, not back at the component.
    processor->monitorMode.store(4);
    vexlatest::click(match);
    vexlatest::click(match);
    EXPECT_EQ(processor->monitorMode.load(), 0);
}

TEST_F(HandlerTest, ListenModeComboPicksFullMixOrAnIsolatedComponent)
{
    auto& box = find<juce::ComboBox>("id:layerMonitor");
    struct Row
    {
        int id, mode;
    };
    for (const auto& r : { Row { 2, 2 }, Row { 3, 3 }, Row { 4, 4 }, Row { 1, 0 } })
    {
        processor->monitorMode.store(1);
        vexlatest::HostActivity host(*processor);
        box.setSelectedId(r.id, juce::sendNotificationSync);
        EXPECT_EQ(processor->monitorMode.load(), r.mode) << "item " << r.id;
        EXPECT_EQ(host.valueChanges, 0);
    }

    // No selection changes nothing.
    processor->monitorMode.store(3);
    box.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(processor->monitorMode.load(), 3);
}

// ---------------------------------------------------------------------------------------------
// Programs

// A program load also returns listening to the full mix and starts a new state generation,
// which shows that the program was loaded even when it is the one already in force.
TEST_F(HandlerTest, ProgramChooserLoadsTheChosenProgram)
{
    auto& box = find<juce::ComboBox>("id:palette");
    const int count = processor->getNumPrograms();
    ASSERT_EQ(box.getNumItems(), count);

    for (const int id : { count, 1 })
    {
        processor->monitorMode.store(3);
        const int generation = processor->stateGeneration.load();
        // Chosen afresh, as from the list, even when it is the item shown.
        box.setSelectedId(0, juce::dontSendNotification);
        box.setSelectedId(id, juce::sendNotificationSync);
        EXPECT_EQ(processor->getCurrentProgram(), id - 1);
        EXPECT_EQ(processor->stateGeneration.load(), generation + 1) << "item " << id;
        EXPECT_EQ(processor->monitorMode.load(), 0);
        surface->timerCallback();
        EXPECT_EQ(box.getSelectedId(), id);
    }

    // No selection loads nothing.
    const int generation = processor->stateGeneration.load();
    box.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(processor->stateGeneration.load(), generation);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
}

// The box lists the factory programs in order; a program that opens the chop page shows it at
// the next poll.
TEST_F(HandlerTest, ProgramChooserListsTheProgramsAndShowsTheirPage)
{
    auto& box = find<juce::ComboBox>("id:palette");
    ASSERT_EQ(box.getNumItems(), 38);
    EXPECT_EQ(box.getItemText(0), "01  Prismatic Bass");
    EXPECT_EQ(box.getItemText(34), "35  Drums / Leave Air");
    EXPECT_EQ(box.getItemText(37), "38  Drop / Evolve");

    box.setSelectedId(35, juce::sendNotificationSync);
    EXPECT_EQ(processor->getCurrentProgram(), 34);
    EXPECT_TRUE(processor->uiChop.load());
    surface->timerCallback();
    EXPECT_EQ(surface->shownPage(), Page::chop);

    box.setSelectedId(24, juce::sendNotificationSync);   // "24  Split Lantern": grains
    surface->timerCallback();
    EXPECT_EQ(surface->shownPage(), Page::grains);
}

// A program chosen by the host shows in the box without running the box's handler (which would
// load the program a second time).
TEST_F(HandlerTest, ProgramFromTheHostShowsWithoutReloading)
{
    auto& box = find<juce::ComboBox>("id:palette");
    surface->timerCallback();
    const int generation = processor->stateGeneration.load();

    processor->setCurrentProgram(25);
    surface->timerCallback();
    EXPECT_EQ(box.getSelectedId(), 26);
    EXPECT_EQ(box.getText(), "26  Saturn Choir");
    EXPECT_EQ(processor->stateGeneration.load(), generation + 1) << "the program was loaded once";
    EXPECT_EQ(surface->shownPage(), Page::space);
}

// ---------------------------------------------------------------------------------------------
// CLEAR empties the sample of the page: the ambience bed on the SPACE page, the colour-layer and
// grain sample elsewhere; the label shows it at the next poll.

// Whether a store holds anything the label would show: a sample, or the outcome of a load.
bool holdsSomething(prism::SampleStore& store)
{
    const auto info = store.info();
    return info.hasSample || info.status.isNotEmpty();
}

TEST_F(HandlerTest, ClearEmptiesOnlyThePagesSampleAndTheLabelFollowsAtOnce)
{
    const auto file = vexlatest::writeSampleFile("clear-sample.wav");
    ASSERT_TRUE(file.existsAsFile());
    const juce::String empty = "Drop a sample here. WAV / AIFF / FLAC / MP3";

    struct Row
    {
        Page page;
        bool clearsAmbience;
    };
    for (const auto& r : { Row { Page::color, false }, Row { Page::grains, false }, Row { Page::space, true } })
    {
        processor->sampleStore.loadAsync(file);
        processor->spaceSampleStore.loadAsync(file);
        ASSERT_TRUE(vexlatest::pumpUntil([&] {
            return ! processor->sampleStore.info().loading && ! processor->spaceSampleStore.info().loading;
        }));
        ASSERT_TRUE(holdsSomething(processor->sampleStore));
        ASSERT_TRUE(holdsSomething(processor->spaceSampleStore));
        // A page change refreshes the label at once and restarts the every-tenth-run count, so
        // the next refresh is not due for nine more polls.
        showPage(Page::chop);
        showPage(r.page);
        const auto info = r.clearsAmbience ? processor->spaceSampleStore.info() : processor->sampleStore.info();
        auto& label = find<juce::Label>("label:" + (info.hasSample ? info.name + "  /  " + juce::String(info.seconds, 2)
                                                                          + " s"
                                                                    : info.status));
        ASSERT_NE(label.getText(), empty);
        surface->timerCallback();

        vexlatest::HostActivity host(*processor);
        vexlatest::click(find<juce::Button>("text:CLEAR"), 0);
        EXPECT_EQ(holdsSomething(processor->sampleStore), r.clearsAmbience) << "page " << (int) r.page;
        EXPECT_EQ(holdsSomething(processor->spaceSampleStore), ! r.clearsAmbience) << "page " << (int) r.page;
        EXPECT_EQ(host.valueChanges, 0);

        surface->timerCallback();
        EXPECT_EQ(label.getText(), empty) << "page " << (int) r.page;
    }
}

// Opening the preset library closes the colour wavetable editor, which would lie over it.
TEST_F(HandlerTest, LibraryClosesTheWavetableEditor)
{
    auto* waveEditor = vexlatest::findById(*surface, "colorWaveEditor");
    ASSERT_NE(waveEditor, nullptr);
    waveEditor->setVisible(true);
    vexlatest::click(find<juce::Button>("id:presetLibrary"));
    EXPECT_FALSE(waveEditor->isVisible());
}

} // namespace
