// The colour wavetable editor on a real surface: drawing with the mouse, stepping, adding and
// removing frames, following tables installed by others, importing on its worker thread, drops,
// and its pixels in both worlds (PNG snapshots in the test output folder).

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/ColorWaveEditor.h"
#include "editor/VexlaLook.h"
#include "engine/ColorWave.h"
#include "engine/Wavetable.h"
#include "support/WavBytes.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace vexlatest;

namespace
{
// Tests the colour wavetable editor on a full surface by calling its mouse, button, timer and
// import handlers directly. The tests then check the editor's fields, the processor's
// colorWaveStore and the raw parameters. The fixture opens a surface, finds the editor by
// component ID and builds synthetic mouse events in the editor's own coordinates. Helpers build
// constant-valued frame tables and write tone files into the test output folder. Import tests pump
// the message loop until the worker's status text appears. The pixel test renders the surface and
// samples colours against the active world's palette.
constexpr const char* openingText = "Draw a cycle or import audio. Changes apply when you release the pointer.";
constexpr double twoPi = 6.283185307179586;

using Cycle = std::array<float, 1024>;

Cycle constantCycle(float v)
{
    Cycle c;
    c.fill(v);
    return c;
}

Cycle sineCycle()
{
    Cycle c;
    for (int k = 0; k < 1024; ++k)
        c[static_cast<size_t>(k)] = std::sin(static_cast<float>(k) * (1.0f / 1024.0f) * 6.2831855f);
    return c;
}

zindoWave::ColorWaveTable tableOf(int frames, float step = 0.1f)
{
    zindoWave::ColorWaveTable t;
    for (int f = 0; f < frames; ++f)
        t.push_back(zindoWave::build(constantCycle(step * static_cast<float>(f + 1) - 0.5f)));
    return t;
}

// A mono 48 kHz float WAV with `frames` samples of a 100 Hz tone (a little DC-free and loud enough).
juce::File writeTone(const juce::String& name, int frames, int channels = 1, int bits = 32)
{
    // The file is deleted first because JUCE's FileOutputStream appends to an existing file, so a
    // rerun would otherwise grow the old tone.
    auto file = outputDirectory().getChildFile("colorwave").getChildFile(name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
            audio.setSample(c, n, static_cast<float>(0.5 * std::sin(twoPi * 100.0 * n / 48000.0)));
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    // The sample rate is fixed at 48000, while the channel count and bit depth come from the
    // arguments.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), 48000.0, static_cast<unsigned int>(channels), bits, {}, 0));
    EXPECT_NE(writer, nullptr);
    if (writer != nullptr)
    {
        // Once createWriterFor succeeds the writer owns the stream, so the unique_ptr must let go
        // of it. If the writer is null the stream stays owned here and is deleted on return. The
        // writer flushes and closes the file when it is destroyed at the end of this function.
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return file;
}

// Captures JUCE's log lines while it lives.
struct LogCapture : juce::Logger
{
    // The capture installs itself as JUCE's current logger. The destructor sets the logger to null
    // rather than restoring whatever was installed before.
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override
    {
        // The lock lets lines logged from the import thread be appended while the test thread
        // reads all().
        const juce::ScopedLock lock(guard);
        text << message << "\n";
    }
    juce::String all()
    {
        const juce::ScopedLock lock(guard);
        return text;
    }
    juce::CriticalSection guard;
    juce::String text;
};

class ColorWaveEditorTest : public SurfaceFixture
{
protected:
    void SetUp() override
    {
        SurfaceFixture::SetUp();
        // The editor is looked up by component ID. A failed ASSERT here ends the test before any
        // body can use a null editor.
        editor = findById<ColorWaveEditor>(*surface, "colorWaveEditor");
        ASSERT_NE(editor, nullptr);
    }

    juce::MouseEvent mouse(juce::Point<float> at, bool leftButton = true)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::ModifierKeys mods(leftButton ? juce::ModifierKeys::leftButtonModifier
                                                 : juce::ModifierKeys::rightButtonModifier);
        // The event and originator components are both the editor, so `at` is in editor
        // coordinates. Because the editor fills the surface from (0, 0), these are also surface
        // coordinates. The press position equals the current position, and the click count is 1.
        return juce::MouseEvent(source, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, 0.0f, 0.0f, 0.0f, editor, editor, now, at,
                                now, 1, false);
    }

    // One drag step jumps straight from the press point to the end point, so any samples filled in
    // between come from the editor's own interpolation. The mouseUp is what commits the stroke.
    void stroke(juce::Point<float> from, juce::Point<float> to)
    {
        editor->mouseDown(mouse(from));
        editor->mouseDrag(mouse(to));
        editor->mouseUp(mouse(to));
    }

    // The store's version counter is read to tell whether an action installed a new table.
    int version() { return processor->colorWaveStore.version.load(); }
    size_t frames() { return processor->colorWaveStore.table().size(); }

    juce::String label() { return editor->frameLabel(); }

    ColorWaveEditor* editor = nullptr;
};
} // namespace

//==================================================================================================
// Layout and drawing

TEST_F(ColorWaveEditorTest, FillsTheSurfaceAndLaysOutThePanel)
{
    // The editor covers the whole 1180 x 892 surface but stays hidden until opened.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 1180, 892));
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->getTitle(), "Color Wavetable Editor");
    EXPECT_EQ(editor->panelBounds, juce::Rectangle<int>(147, 163, 886, 565));
    EXPECT_EQ(editor->drawArea, juce::Rectangle<int>(174, 275, 832, 297));

    struct Row
    {
        juce::Component* c;
        juce::String text;
        juce::Rectangle<int> bounds;
    };
    // Bounds are written as panel origin (147, 163) plus an offset, so the row keeps the layout's
    // own numbers.
    const Row rows[] = {
        { &editor->doneButton, "DONE", { 147 + 772, 163 + 24, 87, 33 } },
        { &editor->importButton, "IMPORT AUDIO", { 147 + 27, 163 + 454, 144, 31 } },
        { &editor->splitBox, "Auto cycles", { 147 + 181, 163 + 454, 144, 31 } },
        { &editor->previousButton, "<", { 147 + 573, 163 + 454, 37, 31 } },
        { &editor->nextButton, ">", { 147 + 616, 163 + 454, 37, 31 } },
        { &editor->addButton, "ADD FRAME", { 147 + 661, 163 + 454, 104, 31 } },
        { &editor->removeButton, "REMOVE", { 147 + 773, 163 + 454, 86, 31 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(row.c->getBounds(), row.bounds);
        EXPECT_TRUE(row.c->isVisible());
        // findByText must return this exact control, so no other child shows the same text.
        EXPECT_EQ(findByText(*editor, row.text), row.c);
    }
    EXPECT_EQ(editor->doneButton.getComponentID(), "closeColorWave");
    EXPECT_EQ(editor->addButton.getComponentID(), "addColorWaveFrame");
    EXPECT_EQ(editor->removeButton.getTooltip(), "Remove the selected custom frame");
    EXPECT_EQ(editor->splitBox.getTooltip(), "Choose how the file is split into wavetable frames");
    EXPECT_EQ(editor->splitBox.getNumItems(), 4);
    EXPECT_EQ(editor->splitBox.getItemText(3), "Single cycle");
    EXPECT_EQ(editor->splitBox.getItemId(3), 4);
    // Item 1 is selected by default. Item 4 is "Single cycle", which the drop test uses later.
    EXPECT_EQ(editor->splitBox.getSelectedId(), 1);

    // The surface's EDIT button opens it.
    auto* edit = findById<juce::Button>(*surface, "editColorWave");
    ASSERT_NE(edit, nullptr);
    click(*edit);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->isTimerRunning());
}

TEST_F(ColorWaveEditorTest, DraftCycleBecomesTheFirstFrame)
{
    // colorWave 3 is the Pulse shape, and the draft cycle is expected to equal its preview at
    // position 0.
    setRaw("colorWave", 3.0f);   // Pulse
    setRaw("colorWavePosition", 0.0f);
    editor->open();

    EXPECT_EQ(label(), "DRAFT CYCLE");
    EXPECT_EQ(editor->status, openingText);
    const auto pulse = prism::previewColorWave(3, 0.0f, {});
    EXPECT_EQ(editor->editCycle, pulse);

    // The drawn path passes through the preview.
    const auto image = render(*surface);
    const auto areaColour = pixel(image, 190, 290);
    for (int k : { 64, 300, 700 })
    {
        const int x = 174 + k * 831 / 1024;
        // A sample maps to x = 174 + k * 831 / 1024 and y = 423 - 0.46 * 297 * value. For example,
        // k = 300 gives x = 174 + 243 = 417. The 3 x 3 window allows for antialiasing.
        const int y = juce::roundToInt(423.0f - 0.46f * 297.0f * pulse[static_cast<size_t>(k)]);
        EXPECT_GT(strongestBlend(image, { x - 1, y - 1, 3, 3 }, areaColour, editor->accentColour), 0.6f) << "k " << k;
    }

    const int before = version();
    // x 255.5 gives (255.5 - 174) / 832 * 1024 = 100.3, so index 100. y 354.69 gives (423 -
    // 354.69) / (297 * 0.46) = 0.5. The end point works out the same way to index 110 and value
    // -0.5.
    stroke({ 255.5f, 354.69f }, { 263.5f, 491.31f });   // index 100, value 0.5 -> index 110, value -0.5

    EXPECT_EQ(version(), before + 1);
    const auto t = processor->colorWaveStore.table();
    ASSERT_EQ(t.size(), 1u);
    const auto& cycle = t[0]->cycle;
    EXPECT_NEAR(cycle[100], 0.5f, 1.0e-4f);
    EXPECT_NEAR(cycle[105], 0.0f, 1.0e-4f);
    EXPECT_NEAR(cycle[110], -0.5f, 1.0e-4f);
    // The samples between the two points are filled linearly: 0.5, 0.4, and so on down to -0.5
    // across the eleven indices.
    for (int i = 100; i <= 110; ++i)
        EXPECT_NEAR(cycle[static_cast<size_t>(i)], 0.5f - 0.1f * static_cast<float>(i - 100), 1.0e-4f) << i;
    for (int i = 0; i < 1024; ++i)
        if (i < 100 || i > 110)
            ASSERT_EQ(cycle[static_cast<size_t>(i)], pulse[static_cast<size_t>(i)]) << i;

    EXPECT_EQ(editor->status, "Frame updated.");
    // Committing the stroke switches colorWave to 5 and leaves the position at 0, with the draft
    // becoming a one-frame table.
    EXPECT_EQ(raw("colorWave"), 5.0f);
    EXPECT_EQ(raw("colorWavePosition"), 0.0f);
    EXPECT_EQ(label(), "FRAME 01 / 01");
}

TEST_F(ColorWaveEditorTest, MouseRules)
{
    // With the default colorWave the draft is the sine preview, which is kept to detect any stray
    // drawing.
    editor->open();   // Classic: the sine picture
    const auto sine = editor->editCycle;

    struct Row
    {
        const char* what;
        juce::Point<float> press;
        bool left;
        bool draws;
    };
    // The area is half-open. x 174 and y 275 are inside, while x 1006 (174 + 832) and y 572 (275 +
    // 297) are outside. A press at the top corner maps to (423 - 275) / 136.62 = 1.08, which is
    // clamped to 1.0.
    const Row presses[] = {
        { "right button", { 400.0f, 350.0f }, false, false },
        { "left of the area", { 173.0f, 350.0f }, true, false },
        { "below the area", { 500.0f, 572.0f }, true, false },
        { "top-left corner", { 174.0f, 275.0f }, true, true },
        { "right edge", { 1006.0f, 350.0f }, true, false },
    };
    for (const auto& row : presses)
    {
        SCOPED_TRACE(row.what);
        // loadFrame puts the sine back before each row, so a non-drawing press can be compared
        // against it.
        editor->loadFrame();
        editor->mouseDown(mouse(row.press, row.left));
        EXPECT_EQ(editor->drawing, row.draws);
        if (row.draws)
        {
            EXPECT_EQ(editor->lastIndex, 0);
            EXPECT_EQ(editor->lastValue, 1.0f);
        }
        else
        {
            EXPECT_EQ(editor->editCycle, sine);
        }
        // Clearing the flag directly, instead of sending mouseUp, ends the gesture without
        // committing a frame.
        editor->drawing = false;
    }

    struct Drag
    {
        const char* what;
        juce::Point<float> to;
        int index;
        float value;
    };
    // The index is clamped to 0..1023 and the value to -1..1. "Far up" at y 100 would give 2.36,
    // so it becomes 1.0. x 500 gives 326 / 832 * 1024 = 401.2, so index 401. The middle row at y
    // 423 gives 0.
    const Drag drags[] = {
        { "far left", { 100.0f, 350.0f }, 0, (423.0f - 350.0f) / (297.0f * 0.46f) },
        { "far up", { 500.0f, 100.0f }, static_cast<int>((500.0f - 174.0f) / 832.0f * 1024.0f), 1.0f },
        { "far down", { 500.0f, 800.0f }, static_cast<int>((500.0f - 174.0f) / 832.0f * 1024.0f), -1.0f },
        { "middle row", { 600.0f, 423.0f }, static_cast<int>((600.0f - 174.0f) / 832.0f * 1024.0f), 0.0f },
        { "far right", { 1100.0f, 300.0f }, 1023, (423.0f - 300.0f) / (297.0f * 0.46f) },
    };
    for (const auto& row : drags)
    {
        SCOPED_TRACE(row.what);
        // Each drag starts from a fresh press inside the area so that drawing is on.
        editor->mouseDown(mouse({ 590.0f, 423.0f }));
        editor->mouseDrag(mouse(row.to));
        EXPECT_EQ(editor->lastIndex, row.index);
        EXPECT_NEAR(editor->lastValue, row.value, 1.0e-6f);
        EXPECT_NEAR(editor->editCycle[static_cast<size_t>(row.index)], row.value, 1.0e-6f);
        editor->drawing = false;
    }

    // A drag without a press inside the area draws nothing.
    editor->loadFrame();
    editor->mouseDrag(mouse({ 500.0f, 300.0f }));
    EXPECT_EQ(editor->editCycle, sine);
}

//==================================================================================================
// Frames

TEST_F(ColorWaveEditorTest, OpensOnTheFrameThePositionSelects)
{
    // The opening frame is round(position * (frames - 1)). With five frames, 0.3 gives 1.2, so
    // frame 1. Halves go to the even index, so 2.5 gives 2 and 3.5 gives 4.
    processor->colorWaveStore.replace(tableOf(5));
    const std::pair<float, int> rows[] = { { 0.0f, 0 }, { 0.625f, 2 }, { 0.875f, 4 }, { 1.0f, 4 }, { 0.3f, 1 } };
    for (const auto& [position, index] : rows)
    {
        setRaw("colorWavePosition", position);
        editor->open();
        EXPECT_EQ(editor->frameIndex, index) << position;   // 2.5 rounds to 2, 3.5 to 4
        EXPECT_EQ(editor->editCycle, processor->colorWaveStore.table()[static_cast<size_t>(index)]->cycle);
    }
}

TEST_F(ColorWaveEditorTest, AddRemoveAndStep)
{
    processor->colorWaveStore.replace(tableOf(5));
    // Position 0.5 with five frames opens frame 2 (0.5 * 4).
    setRaw("colorWavePosition", 0.5f);
    editor->open();
    ASSERT_EQ(editor->frameIndex, 2);
    const auto third = editor->editCycle;

    // ADD FRAME inserts a copy of the current frame right after it and selects the copy. The
    // position becomes 3 / 5 = 0.6.
    click(editor->addButton);
    const auto t = processor->colorWaveStore.table();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[3]->cycle, third);
    EXPECT_EQ(t[2]->cycle, third);
    EXPECT_EQ(editor->frameIndex, 3);
    EXPECT_EQ(label(), "FRAME 04 / 06");
    EXPECT_FLOAT_EQ(raw("colorWavePosition"), 0.6f);
    EXPECT_EQ(raw("colorWave"), 5.0f);
    EXPECT_EQ(editor->status, "Frame added. Draw to reshape it.");

    // Stepping.
    click(editor->previousButton);
    EXPECT_EQ(editor->frameIndex, 2);
    // Stepping back to frame 2 of six sets the position to 2 / 5 = 0.4.
    EXPECT_FLOAT_EQ(raw("colorWavePosition"), 0.4f);
    click(editor->nextButton);
    click(editor->nextButton);
    EXPECT_EQ(editor->frameIndex, 4);
    EXPECT_EQ(editor->editCycle, t[4]->cycle);

    // Removing the only frame leaves the Classic sine and the draft label.
    processor->colorWaveStore.replace(tableOf(1));
    editor->open();
    // Removing the last frame empties the store and returns colorWave to 0, the Classic shape.
    click(editor->removeButton);
    EXPECT_TRUE(processor->colorWaveStore.table().empty());
    EXPECT_EQ(raw("colorWave"), 0.0f);
    EXPECT_EQ(editor->editCycle, prism::previewColorWave(0, 0.0f, {}));
    EXPECT_EQ(label(), "DRAFT CYCLE");
    EXPECT_FALSE(editor->removeButton.isEnabled());

    // A full table: ADD FRAME is disabled and adding does nothing.
    processor->colorWaveStore.replace(tableOf(64, 0.01f));
    editor->open();
    EXPECT_FALSE(editor->addButton.isEnabled());
    const int before = version();
    // saveFrame(true) is the add path, called directly to get past the disabled button. At 64
    // frames it must not bump the version.
    editor->saveFrame(true);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(frames(), 64u);
}

TEST_F(ColorWaveEditorTest, ButtonStatesFollowTheFrame)
{
    struct Row
    {
        int frames;
        int index;
        bool previous, next, remove, add;
    };
    // Previous is enabled except on frame 0. Next is enabled except on the last frame. Remove
    // needs at least one frame, and Add stops at 64 frames.
    const Row rows[] = {
        { 3, 0, false, true, true, true },
        { 3, 1, true, true, true, true },
        { 3, 2, true, false, true, true },
        { 0, 0, false, false, false, true },
        { 64, 63, true, false, true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.index + 1) + " of " + juce::String(row.frames));
        // chooseFrame is called without open(), so the button states follow from the selection
        // alone.
        processor->colorWaveStore.replace(tableOf(row.frames, 0.01f));
        editor->chooseFrame(row.index);
        EXPECT_EQ(editor->previousButton.isEnabled(), row.previous);
        EXPECT_EQ(editor->nextButton.isEnabled(), row.next);
        EXPECT_EQ(editor->removeButton.isEnabled(), row.remove);
        EXPECT_EQ(editor->addButton.isEnabled(), row.add);
    }
}

//==================================================================================================
// Tables installed by others

TEST_F(ColorWaveEditorTest, StrokeOverAnOutsideChangeIsDropped)
{
    editor->open();
    // The stroke begins before the outside replace, so the editor's edit is based on the older
    // table.
    editor->mouseDown(mouse({ 300.0f, 300.0f }));
    editor->mouseDrag(mouse({ 400.0f, 500.0f }));
    const auto theirs = tableOf(2);
    processor->colorWaveStore.replace(theirs);
    // The version is read after the outside change, so the check below sees only what mouseUp
    // does.
    const int after = version();
    editor->mouseUp(mouse({ 400.0f, 500.0f }));

    EXPECT_EQ(version(), after);
    const auto t = processor->colorWaveStore.table();
    ASSERT_EQ(t.size(), 2u);
    // The store must still hold the frames it was given, and the editor must have reloaded the new
    // table's first frame.
    EXPECT_EQ(t[0], theirs[0]);
    EXPECT_EQ(editor->editCycle, theirs[0]->cycle);
}

TEST_F(ColorWaveEditorTest, FollowsARestoreWhileOpenAndStopsWhenClosed)
{
    editor->open();
    ASSERT_TRUE(editor->isTimerRunning());
    processor->colorWaveStore.replace(tableOf(3));
    const auto first = processor->colorWaveStore.table()[0]->cycle;
    // The editor's timer notices the replace while it is open. pumpUntil runs the message loop for
    // up to 1000 ms.
    EXPECT_TRUE(pumpUntil([&] { return editor->editCycle == first; }, 1000));
    EXPECT_EQ(label(), "FRAME 01 / 03");

    click(editor->doneButton);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_FALSE(editor->isTimerRunning());

    // Hidden by the surface (another page): the timer stops itself at its next tick.
    editor->open();
    // Hiding the editor without DONE leaves the timer running until its next callback sees the
    // editor is hidden.
    editor->setVisible(false);
    EXPECT_TRUE(pumpUntil([&] { return ! editor->isTimerRunning(); }, 1000));
}

// Restores of known tables race the editor's edits: an edit is installed only over the table it
// was made from, so the final table is the last restored one or an edit of it, never an edit of
// an older one.
TEST_F(ColorWaveEditorTest, EditsNeverOverwriteAConcurrentRestore)
{
    // Table k: two frames whose every sample is k / 1000.
    const auto textOf = [](int k)
    {
        // A scratch store serializes a two-frame table whose every sample is k / 1000, giving 50
        // distinct restore texts.
        prism::ColorWaveStore scratch;
        const float v = static_cast<float>(k) / 1000.0f;
        scratch.replace({ zindoWave::build(constantCycle(v)), zindoWave::build(constantCycle(v)) });
        return scratch.save();
    };
    std::vector<juce::String> texts;
    for (int k = 1; k <= 50; ++k)
        texts.push_back(textOf(k));

    editor->open();
    std::atomic<bool> stop { false };
    std::atomic<int> lastRestored { 0 };
    // The restorer keeps cycling through the 50 texts until told to stop. It records k only after
    // restore returns, so after the join lastRestored names the last table installed.
    std::thread restorer([&]
                         {
                             for (int i = 0; ! stop.load(); ++i)
                             {
                                 const int k = i % 50 + 1;
                                 processor->colorWaveStore.restore(texts[static_cast<size_t>(k - 1)]);
                                 lastRestored.store(k);
                                 std::this_thread::yield();
                             }
                         });
    // Even steps add a copy of the current frame and odd steps remove one. Every 10 steps the
    // editor reloads. Because adds copy and removes delete, surviving frames keep the tag of the
    // table they came from.
    for (int i = 0; i < 200; ++i)
    {
        if (i % 2 == 0)
            editor->saveFrame(true);
        else
            editor->removeButton.onClick();
        if (i % 10 == 0)
            editor->loadFrame();
    }
    stop.store(true);
    restorer.join();

    const int k = lastRestored.load();
    const float tag = static_cast<float>(k) / 1000.0f;
    // If the table ends up empty, this loop checks nothing.
    for (const auto& frame : processor->colorWaveStore.table())
        EXPECT_EQ(frame->cycle[0], tag) << "a frame of another table than the last restored one (" << k << ")";

    // And the editor, idle again, edits the newest table.
    editor->loadFrame();
    const int before = version();
    // After resyncing with loadFrame, a single add must install exactly one new version, showing
    // the editor is not stuck refusing edits.
    editor->saveFrame(true);
    EXPECT_EQ(version(), before + 1);
}

//==================================================================================================
// Import

TEST_F(ColorWaveEditorTest, ImportsOnItsThreadAndInstallsTheNewestResult)
{
    const auto tenThousand = writeTone("ten-thousand.wav", 10000);
    const auto sixThousand = writeTone("six-thousand.wav", 6000);
    const auto tiny = writeTone("ten.wav", 10);

    editor->open();
    // Item 2 splits the file into 2048-sample source cycles. 10000 samples make floor(10000 /
    // 2048) = 4 frames, and 6000 make 2.
    editor->splitBox.setSelectedId(2);   // 2048 samples
    editor->importFile(tenThousand);
    // The status is set right away on the calling thread, while the analysis itself runs on the
    // worker.
    EXPECT_EQ(editor->status, "Analyzing ten-thousand.wav...");
    ASSERT_TRUE(pumpUntil([&] { return editor->status == "4 frames / 2048 samples per source cycle"; }));
    EXPECT_EQ(frames(), 4u);
    EXPECT_EQ(raw("colorWave"), 5.0f);
    EXPECT_EQ(raw("colorWavePosition"), 0.0f);
    EXPECT_EQ(label(), "FRAME 01 / 04");

    // A file that is too short: the message, nothing else.
    int before = version();
    const auto table = processor->colorWaveStore.table();
    // A 10-sample file yields the unreadable message and leaves both the version and the table
    // unchanged.
    editor->importFile(tiny);
    ASSERT_TRUE(pumpUntil([&] { return editor->status == zindoWave::importUnreadableText; }));
    EXPECT_EQ(version(), before);
    EXPECT_EQ(processor->colorWaveStore.table(), table);

    // Two imports back to back: only the second is installed.
    before = version();
    // The second import supersedes the first. pumpMessages gives a late first result time to
    // arrive, so the +1 check would catch it if it were installed.
    editor->importFile(tenThousand);
    editor->importFile(sixThousand);
    ASSERT_TRUE(pumpUntil([&] { return editor->status == "2 frames / 2048 samples per source cycle"; }));
    pumpMessages(100);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(frames(), 2u);

    // The table changes while an import runs: the result is dropped, and the status says so.
    editor->importFile(tenThousand);
    const auto theirs = tableOf(3);
    processor->colorWaveStore.replace(theirs);
    // The version is taken after the outside replace, so the only change that could follow is from
    // the import, which must be dropped.
    before = version();
    ASSERT_TRUE(pumpUntil([&] { return editor->status == ColorWaveEditor::discardedText; }));
    EXPECT_EQ(version(), before);
    EXPECT_EQ(processor->colorWaveStore.table(), theirs);
    EXPECT_EQ(editor->editCycle, theirs[0]->cycle);
}

TEST_F(ColorWaveEditorTest, HostileHeaderFailsQuickly)
{
    // A header claiming 1921 channels of 24 bits.
    auto file = outputDirectory().getChildFile("colorwave").getChildFile("wide.wav");
    file.getParentDirectory().createDirectory();
    // The data is 16 frames of 1921 channels at 3 bytes each, which is 92208 bytes. The import
    // must report failure within 2000 ms.
    const int bytes = 1921 * 3 * 16;
    const auto wav = vexlatest::wavBytes(1921, 48000, 24, bytes, vexlatest::rampBytes(bytes));
    file.replaceWithData(wav.getData(), wav.getSize());
    editor->open();
    const int before = version();
    editor->importFile(file);
    EXPECT_TRUE(pumpUntil([&] { return editor->status == zindoWave::importUnreadableText; }, 2000));
    EXPECT_EQ(version(), before);
}

TEST_F(ColorWaveEditorTest, ClosingDuringTheLongestImportWaitsForIt)
{
    // The tone has 4194304 samples in stereo at 24 bits and is the largest file written here.
    const auto longest = writeTone("longest.wav", 4194304, 2, 24);
    LogCapture log;
    editor->open();
    const int before = version();
    editor->importFile(longest);
    // Destroying the surface destroys the editor, so the pointer is cleared. The log check shows
    // the worker was allowed to finish, not killed by JUCE's forced-stop path.
    surface.reset();   // waits for the running import, however long it takes
    editor = nullptr;
    pumpMessages(100);
    // The result of the interrupted import is never installed.
    EXPECT_EQ(processor->colorWaveStore.version.load(), before);
    EXPECT_FALSE(log.all().contains("killing thread by force")) << log.all();
}

TEST_F(ColorWaveEditorTest, DropsTestTheFirstFileOnly)
{
    // Only the first path's extension decides, case-insensitively, among wav, flac, aif and aiff.
    // A bare "wav" has no extension, and an empty list is refused.
    const std::pair<juce::StringArray, bool> rows[] = {
        { { "a.wav" }, true },
        { { "B.FLAC" }, true },
        { { "/x/c.aif" }, true },
        { { "d.aiff", "e.txt" }, true },
        { { "a.txt" }, false },
        { { "a.txt", "b.wav" }, false },
        { {}, false },
        { { "wav" }, false },
    };
    for (const auto& [files, wanted] : rows)
        EXPECT_EQ(editor->isInterestedInFileDrag(files), wanted) << files.joinIntoString(", ");

    editor->open();
    for (const auto& [files, wanted] : rows)
    {
        if (wanted)
            continue;
        // A refused drop must not start an import, which the unchanged generation shows, and must
        // not change the status.
        const int generation = editor->importGeneration;
        editor->filesDropped(files, 400, 400);
        EXPECT_EQ(editor->importGeneration, generation);
        EXPECT_EQ(editor->status, openingText);
    }

    // An accepted drop imports.
    const auto tone = writeTone("dropped.wav", 10000);
    // "Single cycle" treats the whole file as one cycle, so the 10000 samples become one frame.
    editor->splitBox.setSelectedId(4);
    editor->filesDropped({ tone.getFullPathName() }, 400, 400);
    ASSERT_TRUE(pumpUntil([&] { return editor->status == "1 frames / 10000 samples per source cycle"; }));
    EXPECT_EQ(frames(), 1u);
}

//==================================================================================================
// Pixels

TEST_F(ColorWaveEditorTest, PaintsInBothWorlds)
{
    for (const auto world : { VexlaLook::World::bright, VexlaLook::World::dark })
    {
        const bool dark = world == VexlaLook::World::dark;
        SCOPED_TRACE(dark ? "dark" : "bright");
        const auto p = VexlaLook::palette(world);
        // A surface made in this world: its poll hands the world's colours to the editor.
        surface.reset();
        // morph at 1 builds a dark surface and at 0 a bright one.
        setRaw("morph", dark ? 1.0f : 0.0f);
        surface = std::make_unique<VexlaSurface>(*processor);
        // Each tick advances the fake clock by one 30 fps frame. Forty ticks, about 1.33 s, let
        // the poll hand the world's colours to the editor.
        surface->clock = [now = juce::Time::getMillisecondCounterHiRes()]() mutable { return now += 1000.0 / 30.0; };
        for (int i = 0; i < 40; ++i)
            surface->timerCallback();
        editor = findById<ColorWaveEditor>(*surface, "colorWaveEditor");
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->fillColour, p.paper);
        ASSERT_EQ(editor->textColour, p.ink);
        ASSERT_EQ(editor->lineColour, p.rule);
        ASSERT_EQ(editor->accentColour, p.orange);
        processor->colorWaveStore.replace({});
        setRaw("colorWave", 0.0f);

        // The same surface is rendered with the editor hidden, giving the reference for the
        // darkened backdrop.
        editor->setVisible(false);
        const auto under = render(*surface);
        editor->open();   // the draft sine
        const auto image = render(*surface);
        writePng(image, juce::String("colorwave-draft-") + (dark ? "dark" : "bright"));

        // Outside the panel the surface shows through, darkened.
        for (const auto& at : { juce::Point<int>(40, 40), juce::Point<int>(100, 800), juce::Point<int>(1100, 500) })
        {
            // Outside the panel each channel is about 0.53 of the uncovered surface, within 2
            // levels.
            const auto a = pixel(under, at.x, at.y), b = pixel(image, at.x, at.y);
            EXPECT_NEAR(b.getRed(), a.getRed() * 0.53, 2.0) << at.toString();
            EXPECT_NEAR(b.getGreen(), a.getGreen() * 0.53, 2.0) << at.toString();
            EXPECT_NEAR(b.getBlue(), a.getBlue() * 0.53, 2.0) << at.toString();
        }

        EXPECT_TRUE(near(pixel(image, 160, 450), p.paper)) << pixel(image, 160, 450).toString();
        EXPECT_TRUE(near(pixel(image, 147, 450), p.rule, 4)) << pixel(image, 147, 450).toString();

        // The area: the line colour at 0.28 over the panel.
        EXPECT_NEAR(blendToward(pixel(image, 190, 290), p.paper, p.rule), 0.28f, 0.03f);

        // Grid columns (strong and weak alternately) away from the sine, and the middle row.
        const int columns[] = { 174, 277, 381, 485, 589, 693, 797, 901, 1005 };
        for (int i = 0; i < 9; ++i)
        {
            const int y = columns[i] < 589 ? 540 : 300;
            // Expected blend is 0.28 + 0.72 * alpha, with alpha 0.92 for strong columns and 0.47
            // for weak ones. Rows 540 and 300 keep clear of the sine, which is high in the left
            // half and low in the right half.
            const float expected = 0.28f + 0.72f * (i % 2 == 0 ? 0.92f : 0.47f);
            EXPECT_NEAR(blendToward(pixel(image, columns[i], y), p.paper, p.rule), expected, 0.04f) << "column " << columns[i];
            // The neighbour 2 px away shows only the area fill. The last column checks its left
            // side because 1007 is outside the area.
            const int beside = columns[i] + (i < 8 ? 2 : -2);
            EXPECT_NEAR(blendToward(pixel(image, beside, y), p.paper, p.rule), 0.28f, 0.03f) << "beside " << columns[i];
        }
        EXPECT_GT(blendToward(pixel(image, 250, 423), p.paper, p.rule), 0.95f);

        // The sine passes (330, 297).
        EXPECT_GT(strongestBlend(image, { 329, 296, 3, 3 }, pixel(image, 190, 290), p.orange), 0.6f);

        // The texts, inside their boxes.
        const juce::Rectangle<int> boxes[] = {
            { 174, 183, 700, 20 },   // ZINDO VEXLA  /  COLOR SOURCE (left of DONE)
            { 173, 205, 690, 53 },   // WAVETABLE STUDIO (left of DONE and the label)
            { 867, 238, 139, 23 },   // DRAFT CYCLE
            { 174, 661, 832, 36 },   // status
            { 174, 574, 40, 21 },    // 0
            { 982, 574, 24, 21 },    // 360
        };
        for (const auto& box : boxes)
        {
            // Ink inside the box, clear of its top and bottom edges (the text is centred in it).
            const auto ink = inkBounds(image, box, p.paper);
            EXPECT_FALSE(ink.isEmpty()) << box.toString();
            EXPECT_GT(ink.getY(), box.getY()) << box.toString() << " holds " << ink.toString();
            EXPECT_LT(ink.getBottom(), box.getBottom()) << box.toString() << " holds " << ink.toString();
        }

        // Six frames.
        processor->colorWaveStore.replace(tableOf(5));
        setRaw("colorWavePosition", 0.5f);
        // Frame 2 of five is opened, and the stroke commits on mouseUp. Adding a copy of it then
        // gives frame 4 of 6 for the snapshot.
        editor->open();
        editor->mouseDown(mouse({ 300.0f, 300.0f }));
        editor->mouseDrag(mouse({ 500.0f, 520.0f }));
        editor->mouseDrag(mouse({ 800.0f, 330.0f }));
        editor->mouseUp(mouse({ 800.0f, 330.0f }));
        editor->saveFrame(true);
        ASSERT_EQ(label(), "FRAME 04 / 06");
        writePng(render(*surface), juce::String("colorwave-frames-") + (dark ? "dark" : "bright"));
    }
}
