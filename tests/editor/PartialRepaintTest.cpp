// The poll repaints only what changed. What the window shows is built the way a window builds it:
// each tick, only the areas asked for are painted again over the picture already there. After
// every tick of a sequence with changing inputs (levels, grains, page and world switches, drags,
// a menu pick, a rhythm that plays), that picture must equal a full repaint of the same state,
// pixel for pixel, at several interface scales.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/Editor.h"
#include "editor/VexlaSurface.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Collects every area of the editor asked to be repainted (the areas of its children arrive here
// in the editor's own pixels, as they would at a window).
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    // The editor takes ownership of this recorder once it is installed, so the owner reference
    // stays valid for the recorder's whole life.
    explicit RepaintRecorder(juce::Component& c) : owner(c) {}

    // Painting is left empty because the recorder only gathers requested areas; the test paints
    // them itself in paintAskedAreas.
    void paint(juce::Graphics&) override {}
    // A full invalidation is recorded as the editor's whole local bounds, so paintAskedAreas then
    // repaints everything.
    bool invalidateAll() override
    {
        dirty.add(owner.getLocalBounds());
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        dirty.add(area);
        return false;
    }
    void releaseResources() override {}

    // Requests pile up here across calls until paintAskedAreas copies and clears them, so one
    // tick's requests are painted together.
    juce::RectangleList<int> dirty;

private:
    juce::Component& owner;
};

// One named change in the sequence; change runs again before each of its ticks, so a change that
// reads frame differs from tick to tick.
struct Step
{
    const char* name;
    std::function<void()> change;
    int ticks = 1;
};

class PartialRepaintTest : public vexlatest::ProcessorFixture, public ::testing::WithParamInterface<float>
{
protected:
    void closeViews() override { editor.reset(); }

public:
    std::unique_ptr<ZindoVexlaEditor> editor;
    RepaintRecorder* recorder = nullptr;
    juce::RectangleList<int> lastDirty;
    juce::Image shown;   // what the window shows: painted only where asked
    // The surface's clock reads this value instead of wall time, so anything timed advances
    // exactly 33 ms per tick and every run sees the same times.
    double now = 5000.0;

    // Order matters: scale and visibility come first, then the clock and the recorder are
    // installed; the starting picture is a full paint and leftover requests are dropped, so the
    // first tick only sees what the poll asks for.
    void open(float scale)
    {
        // The value is set before the editor exists, so the editor is built with it.
        processor->setParameterValue("colour", 0.94f);
        editor = std::make_unique<ZindoVexlaEditor>(*processor);
        editor->setUiScale(scale, false);
        editor->setVisible(true);
        editor->getSurface().clock = [this] { return now; };
        auto owned = std::make_unique<RepaintRecorder>(*editor);
        recorder = owned.get();
        // Ownership passes to the editor; the raw recorder pointer stays usable only while editor
        // is alive, and closeViews resetting editor ends it.
        editor->setCachedComponentImage(owned.release());
        shown = fullPaint();
        recorder->dirty.clear();
    }

    juce::Image fullPaint()
    {
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
        return image;
    }

    // Paints the asked-for areas over the picture the window holds, each cleared first, as a
    // window's repaint of a region does; then forgets them.
    void paintAskedAreas()
    {
        auto dirty = recorder->dirty;
        // Child areas can reach past the editor's edges, so they are clipped to the editor before
        // painting.
        dirty.clipTo(editor->getLocalBounds());
        lastDirty = dirty;
        recorder->dirty.clear();
        // With nothing asked for, the picture stays exactly as the last tick left it.
        if (dirty.isEmpty())
            return;
        for (const auto& area : dirty)
            shown.clear(area);
        juce::Graphics g(shown);
        // The whole editor paints, but the clip confines its output to the asked-for areas, as a
        // window's partial repaint would.
        g.reduceClipRegion(dirty);
        editor->paintEntireComponent(g, true);
    }

    // Pixels that differ between the window's picture and a full repaint (0 when identical).
    int differingPixels(const juce::Image& full, juce::Rectangle<int>& where) const
    {
        const juce::Image::BitmapData a(shown, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(full, juce::Image::BitmapData::readOnly);
        int count = 0;
        // The scan covers the whole image; where grows into the bounding box of every differing
        // pixel, e.g. differences at (3,4) and (10,2) give x 3, y 2, width 8, height 3.
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                if (a.getPixelColour(x, y) != b.getPixelColour(x, y))
                {
                    where = count == 0 ? juce::Rectangle<int>(x, y, 1, 1)
                                       : where.getUnion(juce::Rectangle<int>(x, y, 1, 1));
                    ++count;
                }
        return count;
    }

    // The poll is driven by calling timerCallback directly after moving the clock, so no real
    // timer or message loop is needed.
    void tick(float milliseconds = 33.0f)
    {
        now += milliseconds;
        editor->getSurface().timerCallback();
    }

    void levels(float in, float out, float activity)
    {
        processor->inputLevel.store(in);
        processor->outputLevel.store(out);
        processor->inputActivity.store(activity);
    }

    void grains(int frame, int active)
    {
        // Writes the view arrays the surface reads: 64 grain voices and 512 waveform bins, all
        // derived from frame so each tick moves them.
        auto& cloud = processor->engine.grains;
        for (size_t v = 0; v < 64; ++v)
        {
            // Only the first active voices get a level, e.g. active 3 lights voices 0 to 2 at 0.5.
            const bool on = (int) v < active;
            cloud.viewLevel[v].store(on ? 0.5f : 0.0f);
            // Positions wrap into [0,1); voice 1 at frame 0 gets 0.013 × 7 = 0.091.
            cloud.viewPosition[v].store(std::fmod(0.013f * (float) (v * 7 + (size_t) frame), 1.0f));
            cloud.viewAge[v].store(std::fmod(0.021f * (float) (v + (size_t) frame), 1.0f));
        }
        for (size_t i = 0; i < 512; ++i)
        {
            // The waveform envelope stays within [0, 0.6], mirrored into min and max.
            const float e = 0.6f * std::abs(std::sin(0.05f * (float) (i + (size_t) frame)));
            cloud.viewMin[i].store(-e);
            cloud.viewMax[i].store(e);
        }
        cloud.viewActive.store(active);
        cloud.viewScan.store(std::fmod(0.3f + 0.01f * (float) frame, 1.0f));
    }

    // A synthetic left-button event whose event and originator components are both the surface, so
    // positions are in surface pixels.
    juce::MouseEvent mouse(juce::Point<float> position, bool dragged)
    {
        auto& surface = editor->getSurface();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto time = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                0.0f, 0.0f, 0.0f, &surface, &surface, time, position, time, 1, dragged);
    }

    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        auto& surface = editor->getSurface();
        surface.mouseDown(mouse(from, false));
        surface.mouseDrag(mouse(to, true));
    }

    // A slider of the surface by its name (the main sliders) or component ID (the grain dials).
    juce::Slider& slider(const juce::String& key)
    {
        auto* found = vexlatest::findChild<juce::Slider>(editor->getSurface(), [&](juce::Slider& s) {
            return s.getName() == key || s.getComponentID() == key;
        });
        EXPECT_NE(found, nullptr) << key;
        // On a miss the test has already recorded a failure; returning the spare slider lets the
        // step run on instead of dereferencing null.
        return found != nullptr ? *found : fallback;
    }

    juce::Slider fallback;
};

TEST_P(PartialRepaintTest, WindowPictureEqualsAFullRepaintAfterEveryTick)
{
    const float scale = GetParam();
    open(scale);
    auto& surface = editor->getSurface();
    // frame counts every tick across all steps and feeds the changes that vary over time.
    int frame = 0;

    // World and page switches run 25 ticks so any change that spans several polls is checked after
    // each of them; SPACE and CHOP are set through the processor's flags, so the poll itself must
    // notice them.
    const std::vector<Step> steps {
        { "first ticks", [] {}, 3 },
        { "audio levels rise", [&] { levels(0.4f, 0.3f, 0.5f); }, 4 },
        { "levels move", [&] { levels(0.05f + 0.02f * (float) (frame % 7), 0.7f, 0.2f); }, 5 },
        { "output over full scale", [&] { levels(0.8f, 1.6f, 0.9f); }, 2 },
        { "silence", [&] { levels(0.0f, 0.0f, 0.0f); }, 12 },
        { "drag on the sample strip", [&] { drag({ 100.0f, 420.0f }, { 300.0f, 425.0f }); }, 2 },
        { "fracture and prism move", [&] {
             slider("FRACTURE").setValue(0.7);
             slider("PRISM").setValue(0.3);
         }, 2 },
        { "dark world", [&] { processor->setParameterValue("morph", 1.0f); }, 25 },
        { "menu pick: macro map", [&] { surface.applyMacroMapChoice(15); }, 2 },
        { "MIDI chord status", [&] {
             processor->heldNotes.store(3);
             if (auto* chord = vexlatest::findByText<juce::Button>(surface, "MIDI CHORD"))
                 chord->setToggleState(true, juce::dontSendNotification);
         }, 2 },
        { "GRAINS page", [&] { surface.selectPage(1); }, 2 },
        { "grains play", [&] { grains(frame, 40); }, 6 },
        { "grains fade", [&] { grains(frame, 3); }, 3 },
        { "no grains", [&] { grains(frame, 0); }, 2 },
        { "drag on the grain field", [&] { drag({ 200.0f, 300.0f }, { 700.0f, 310.0f }); }, 2 },
        { "grain size", [&] { slider("grainSize").setValue(400.0); }, 2 },
        { "COLOR page", [&] { surface.selectPage(0); }, 2 },
        { "bright world", [&] { processor->setParameterValue("morph", 0.0f); }, 25 },
        { "SPACE page", [&] { processor->uiSpace.store(true); }, 25 },
        { "space levels", [&] { levels(0.3f, 0.5f + 0.1f * (float) (frame % 3), 0.4f); }, 4 },
        { "space overload", [&] { levels(0.3f, 1.2f, 0.4f); }, 2 },
        { "CHOP page", [&] {
             processor->uiSpace.store(false);
             processor->uiChop.store(true);
         }, 25 },
        { "rhythm plays", [&] {
             processor->chopStep.store(frame % 16);
             processor->chopLevel.store(frame % 2 == 0 ? 0.9f : 0.1f);
         }, 8 },
        { "rhythm stops", [&] { processor->chopStep.store(-1); }, 3 },
        { "back to COLOR", [&] { surface.selectPage(0); }, 25 },
        { "a long pause", [&] { levels(0.2f, 0.2f, 0.3f); }, 1 },
    };

    for (const auto& step : steps)
        for (int t = 0; t < step.ticks; ++t, ++frame)
        {
            // Per tick: apply the change, let the poll ask for repaints, paint only those areas,
            // then compare against a fresh full paint.
            step.change();
            tick();
            paintAskedAreas();
            const auto full = fullPaint();
            juce::Rectangle<int> where;
            const int differing = differingPixels(full, where);
            if (differing != 0)
            {
                // The file names carry the scale in hundredths, e.g. 0.85 gives
                // partial_repaint_85_window and partial_repaint_85_full.
                const auto stem = "partial_repaint_" + juce::String(juce::roundToInt(scale * 100.0f)) + "_";
                vexlatest::writePng(shown, stem + "window");
                vexlatest::writePng(full, stem + "full");
                // FAIL returns from the test, so only the first differing tick is reported, with
                // the areas repainted on that tick.
                FAIL() << step.name << ", tick " << t << ", scale " << scale << ": " << differing
                       << " pixels differ within " << where.toString() << " (window "
                       << shown.getPixelAt(where.getX(), where.getY()).toString() << ", full "
                       << full.getPixelAt(where.getX(), where.getY()).toString() << "); repainted: " << [&] {
                              juce::String text;
                              for (const auto& r : lastDirty)
                                  text << r.toString() << " / ";
                              return text;
                          }();
            }
        }

    // Idle on a page that does not move: the poll asks for nothing.
    surface.selectPage(1);
    grains(0, 0);
    for (int t = 0; t < 3; ++t)
    {
        tick();
        paintAskedAreas();
    }
    tick();
    EXPECT_TRUE(recorder->dirty.isEmpty()) << recorder->dirty.getBounds().toString();
}

// Each scale gets its own test name, e.g. Scale85, Scale100 and Scale130.
INSTANTIATE_TEST_SUITE_P(Scales, PartialRepaintTest, ::testing::Values(0.85f, 1.0f, 1.3f),
                         [](const auto& info) { return "Scale" + std::to_string(juce::roundToInt(info.param * 100.0f)); });
} // namespace
