// Dragging on the surface itself (the GRAINS page's grain field, the sample strip of the COLOR and
// SPACE pages), lists whose pick always acts, and MUTATE / UNDO.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/PickBox.h"
#include "editor/VexlaSurface.h"
#include "engine/Chop.h"
#include "engine/Gestures.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using Page = VexlaSurface::Page;

class DragTest : public vexlatest::SurfaceFixture
{
public:
    juce::MouseEvent event(juce::Point<float> position, bool dragged)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                0.0f, 0.0f, 0.0f, surface.get(), surface.get(), now, position, now, 1, dragged);
    }

    std::array<unsigned, prism::Gestures::laneCount> commands()
    {
        std::array<unsigned, prism::Gestures::laneCount> words {};
        for (size_t lane = 0; lane < words.size(); ++lane)
            words[lane] = processor->gestures.commands[lane].load();
        return words;
    }
};

// ---------------------------------------------------------------------------------------------
// Grain field and sample strip: hit tests use the rounded position, values the exact one.

constexpr float unchanged = -1.0f;
constexpr float sentinel = 0.25f;   // set before each row, so that "unchanged" is visible

struct DragRow
{
    const char* name;
    Page page;
    float x, y;
    const char* parameter;
    float value;   // `unchanged`: keeps the sentinel
};

const DragRow dragRows[] {
    { "FieldLeftEdge", Page::grains, 32.0f, 300.0f, "grainPosition", 0.0f },
    { "FieldExactX", Page::grains, 33.6f, 300.0f, "grainPosition", 0.001f },
    { "FieldMiddle", Page::grains, 592.0f, 300.0f, "grainPosition", 0.5f },
    { "FieldRightEdge", Page::grains, 1151.4f, 300.0f, "grainPosition", 0.999f },
    { "FieldPastRightEdge", Page::grains, 1151.6f, 300.0f, "grainPosition", unchanged },
    { "FieldAboveTop", Page::grains, 600.0f, 219.4f, "grainPosition", unchanged },
    { "FieldBottomEdge", Page::grains, 600.0f, 465.4f, "grainPosition", 0.507f },
    { "FieldBelowBottom", Page::grains, 600.0f, 465.6f, "grainPosition", unchanged },
    { "FieldLeftOfEdge", Page::grains, 31.4f, 300.0f, "grainPosition", unchanged },
    { "StripOnColour", Page::color, 32.6f, 425.0f, "layerPosition", 0.002f },
    { "StripRightEdgeOnColour", Page::color, 413.4f, 425.0f, "layerPosition", 0.998f },
    { "StripPastRightEdgeOnColour", Page::color, 413.6f, 425.0f, "layerPosition", unchanged },
    { "StripAboveOnColour", Page::color, 200.0f, 406.4f, "layerPosition", unchanged },
    { "StripBottomOnColour", Page::color, 200.0f, 443.4f, "layerPosition", 0.44f },
    { "StripOnSpace", Page::space, 32.6f, 425.0f, "spaceStart", 0.002f },
    { "StripRightEdgeOnSpace", Page::space, 413.4f, 425.0f, "spaceStart", 0.998f },
    { "GrainFieldOnColourIsNotAnArea", Page::color, 800.0f, 300.0f, "layerPosition", unchanged },
    { "StripOnGrainsIsTheFieldOnly", Page::grains, 200.0f, 480.0f, "grainPosition", unchanged },
};

class DragAreaTest : public DragTest, public ::testing::WithParamInterface<DragRow>
{
};

// Every row as a press and as a drag: both set the same value, each in one host gesture; only a
// press in the field asks lane 1 to yield, keeping a request not yet taken.
TEST_P(DragAreaTest, PressAndDragSetTheAreasParameter)
{
    const auto& row = GetParam();
    showPage(row.page);
    for (const bool dragged : { false, true })
    {
        SCOPED_TRACE(dragged ? "drag" : "press");
        for (const auto* id : { "grainPosition", "layerPosition", "spaceStart" })
            setRaw(id, sentinel);
        for (auto& word : processor->gestures.commands)
            word.store(0);
        processor->gestures.commands[1].store(prism::Play);
        const auto before = allRaw();

        vexlatest::HostActivity host(*processor);
        if (dragged)
            surface->mouseDrag(event({ row.x, row.y }, true));
        else
            surface->mouseDown(event({ row.x, row.y }, false));
        const auto after = allRaw();

        const bool moves = row.value != unchanged;
        EXPECT_NEAR(raw(row.parameter), moves ? row.value : sentinel, 1e-6);
        EXPECT_EQ(movedIds(before, after), moves ? juce::StringArray(row.parameter) : juce::StringArray());
        EXPECT_EQ(host.gestureBegins, moves ? 1 : 0);
        EXPECT_EQ(host.gestureEnds, moves ? 1 : 0);

        const bool takesOver = ! dragged && row.page == Page::grains && moves;
        const std::array<unsigned, 3> expected { 0u, takesOver ? (unsigned) (prism::Play | prism::TakeOver)
                                                               : (unsigned) prism::Play, 0u };
        EXPECT_EQ(commands(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, DragAreaTest, ::testing::ValuesIn(dragRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A drag keeps the last value inside the area when it leaves it.
TEST_F(DragTest, ADragLeavingTheFieldKeepsItsLastValue)
{
    showPage(Page::grains);
    surface->mouseDown(event({ 592.0f, 300.0f }, false));
    surface->mouseDrag(event({ 1100.0f, 300.0f }, true));
    const float last = raw("grainPosition");
    EXPECT_NEAR(last, 0.954f, 1e-6);
    for (const float x : { 1151.6f, 1200.0f, 2000.0f })
        surface->mouseDrag(event({ x, 300.0f }, true));
    EXPECT_EQ(raw("grainPosition"), last);
}

// On the CHOP page no press or drag on the surface itself changes anything.
TEST_F(DragTest, NothingOnTheChopPage)
{
    showPage(Page::chop);
    for (auto& word : processor->gestures.commands)
        word.store(0);
    const auto before = allRaw();
    vexlatest::HostActivity host(*processor);
    for (const auto p : { juce::Point<float> { 32.0f, 300.0f }, juce::Point<float> { 592.0f, 300.0f },
                          juce::Point<float> { 1151.0f, 465.0f }, juce::Point<float> { 32.6f, 425.0f },
                          juce::Point<float> { 200.0f, 425.0f }, juce::Point<float> { 413.0f, 443.0f } })
    {
        surface->mouseDown(event(p, false));
        surface->mouseDrag(event(p + juce::Point<float> { 3.0f, 1.0f }, true));
    }
    EXPECT_EQ(movedIds(before, allRaw()), juce::StringArray());
    EXPECT_EQ(commands(), (std::array<unsigned, 3> { 0u, 0u, 0u }));
    EXPECT_EQ(host.gestureBegins, 0);
}

// ---------------------------------------------------------------------------------------------
// A pick from a list always acts, also when it is the item already shown.

TEST_F(DragTest, PickingFullMixLeavesTheReferenceWhileTheListShowsFullMix)
{
    auto& box = find<PickBox>("id:layerMonitor");
    processor->monitorMode.store(1);
    surface->timerCallback();
    ASSERT_EQ(box.getText(), "FULL MIX");
    box.pick(1);
    EXPECT_EQ(processor->monitorMode.load(), 0);
}

TEST_F(DragTest, RePickingTheShownProgramLoadsItAgain)
{
    auto& box = find<PickBox>("id:palette");
    processor->setCurrentProgram(4);
    surface->timerCallback();
    ASSERT_EQ(box.getSelectedId(), 5);
    const float decay = raw("decay");
    setRaw("decay", decay > 0.5f ? 0.1f : 0.9f);
    processor->monitorMode.store(3);
    const int generation = processor->stateGeneration.load();

    box.pick(5);
    EXPECT_EQ(processor->stateGeneration.load(), generation + 1);
    EXPECT_EQ(processor->monitorMode.load(), 0);
    EXPECT_EQ(processor->getCurrentProgram(), 4);
    EXPECT_EQ(raw("decay"), decay);
}

// Re-picking the rhythm that the pattern already matches loads it again: the unlocked beats lose
// their step details, the locked beat keeps them.
TEST_F(DragTest, RePickingTheShownRhythmResetsTheUnlockedSteps)
{
    showPage(Page::chop);
    auto& box = find<PickBox>("id:chopTemplates");
    processor->chopPattern.store(prism::packChop(prism::chopTemplate(1)));
    for (auto& word : processor->cutDetails)
        word.store(0x1234);
    processor->cutLocks.store(0b0010);   // beat 1 (steps 4..7) locked
    surface->timerCallback();
    ASSERT_EQ(box.getText(), "Offbeat");

    box.pick(2);
    for (int step = 0; step < 16; ++step)
        EXPECT_EQ(processor->cutDetails[(size_t) step].load(), step / 4 == 1 ? 0x1234 : 0) << "step " << step;
    EXPECT_EQ(processor->chopPattern.load(), prism::packChop(prism::chopTemplate(1)));
}

// A pick of another item runs the handler exactly once (no second, asynchronous change); no
// selection or an id the box does not hold does nothing.
TEST_F(DragTest, APickRunsTheHandlerOnce)
{
    auto& box = find<PickBox>("id:layerMonitor");
    int runs = 0;
    auto handler = box.onChange;
    box.onChange = [&] {
        ++runs;
        handler();
    };
    processor->monitorMode.store(0);
    box.pick(3);
    vexlatest::pumpMessages(20);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(processor->monitorMode.load(), 3);
    EXPECT_EQ(box.getSelectedId(), 3);

    for (const int id : { 0, 9, -1 })
        box.pick(id);
    vexlatest::pumpMessages(10);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(processor->monitorMode.load(), 3);
}

// ---------------------------------------------------------------------------------------------
// MUTATE and UNDO

TEST_F(DragTest, MutateChangesTheScopesParametersAndUndoRestoresThem)
{
    setRaw("granEnabled", 0.0f);
    surface->applyMutationChoice(2);   // "Texture"
    ASSERT_EQ(processor->mutationScope.load(), 1);
    surface->timerCallback();
    auto& undo = find<juce::Button>("id:mutationUndo");
    EXPECT_FALSE(undo.isEnabled());

    const auto before = allRaw();
    vexlatest::click(find<juce::Button>("id:mutate"));
    const auto mutated = allRaw();

    // Only the texture parameters may move, each within its range.
    const juce::StringArray texture { "spectral", "decay", "material", "life", "drive" };
    for (const auto& id : movedIds(before, mutated))
        EXPECT_TRUE(texture.contains(id)) << id;
    EXPECT_GE(movedIds(before, mutated).size(), 3);
    struct Range
    {
        const char* id;
        float low, high;
    };
    for (const auto& r : { Range { "spectral", 0.08f, 0.88f }, Range { "decay", 0.15f, 0.85f },
                           Range { "material", 0.0f, 3.0f }, Range { "life", 0.3f, 0.9f },
                           Range { "drive", 0.2f, 0.85f } })
    {
        EXPECT_GE(raw(r.id), r.low - 1e-6f) << r.id;
        EXPECT_LE(raw(r.id), r.high + 1e-6f) << r.id;
    }
    EXPECT_EQ(raw("material"), std::floor(raw("material")));

    surface->timerCallback();
    EXPECT_TRUE(undo.isEnabled());

    vexlatest::click(undo);
    EXPECT_EQ(allRaw(), before);
    surface->timerCallback();
    EXPECT_FALSE(undo.isEnabled());

    // A second UNDO (also from the processor, past the disabled button) changes nothing.
    processor->undoMutate();
    vexlatest::click(undo);
    EXPECT_EQ(allRaw(), before);
}

} // namespace
