/*
 * Edits the processor's user wavetable one 1024-point cycle at a time. The user draws editCycle
 * with the mouse, and mouseUp turns it into a frame with zindoWave::build and writes the table
 * back; frames can be added, removed and stepped through, and audio files are analysed into a
 * whole table on a pool thread. Every write is optimistic: loadFrame records the store's version,
 * and replaceIf installs the new table only if that version still holds; otherwise the editor
 * reloads what is there. A 15 Hz timer picks up tables installed elsewhere, and chooseFrame points
 * the colorWave parameters at the frame shown.
 */
#include "editor/ColorWaveEditor.h"

#include "editor/VexlaLook.h"
#include "engine/ColorWave.h"
#include "engine/Wavetable.h"
#include "processor/Processor.h"

#include <algorithm>

namespace
{
// The panel has a fixed size and is centred in the component; resized() places every control at
// offsets from its corner.
constexpr int panelWidth = 886;
constexpr int panelHeight = 565;
constexpr const char* openingText = "Draw a cycle or import audio. Changes apply when you release the pointer.";
// Used by the drag-and-drop extension check only; the file chooser has its own pattern list.
constexpr const char* audioExtensions = "wav;aif;aiff;flac;mp3;ogg";

// One line of text fitted into its box, left-aligned and vertically centred.
void title(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float size, bool bold,
           juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(font(size, bold));
    g.drawFittedText(text, box, juce::Justification::centredLeft, 1);
}

juce::String twoDigits(int n)
{
    return juce::String(n).paddedLeft('0', 2);
}
} // namespace

ColorWaveEditor::ColorWaveEditor(ZindoVexlaProcessor& p) : processor(p)
{
    setComponentID("colorWaveEditor");
    setTitle("Color Wavetable Editor");

    doneButton.setComponentID("closeColorWave");
    addButton.setComponentID("addColorWaveFrame");
    removeButton.setTooltip("Remove the selected custom frame");
    // Item ids 1..4 index the splits table in importFile: 0, 2048, 1024 and -1.
    splitBox.addItemList({ "Auto cycles", "2048 samples", "1024 samples", "Single cycle" }, 1);
    splitBox.setSelectedId(1, juce::dontSendNotification);
    splitBox.setTooltip("Choose how the file is split into wavetable frames");

    for (auto* c : std::initializer_list<juce::Component*> { &doneButton, &importButton, &addButton, &removeButton,
                                                             &previousButton, &nextButton, &splitBox })
        addAndMakeVisible(c);

    // Hiding also stops the poll; timerCallback stops it too if the editor is hidden some other
    // way.
    doneButton.onClick = [this]
    {
        stopTimer();
        setVisible(false);
    };
    importButton.onClick = [this] { chooseFile(); };
    addButton.onClick = [this] { saveFrame(true); };
    removeButton.onClick = [this] { removeFrame(); };
    previousButton.onClick = [this] { chooseFrame(frameIndex - 1); };
    nextButton.onClick = [this] { chooseFrame(frameIndex + 1); };
}

ColorWaveEditor::~ColorWaveEditor()
{
    // A running import is waited for however long it takes (it is bounded): a thread killed by
    // force might hold the allocator's or a decoder's locks for the rest of the host's life.
    importPool.removeAllJobs(true, -1);
}

//==================================================================================================

void ColorWaveEditor::open()
{
    const int n = static_cast<int>(processor.colorWaveStore.table().size());
    const float position = processor.parameters.getRawParameterValue("colorWavePosition")->load();
    // Maps the position parameter to a frame: 5 frames at position 0.6 give round(4 * 0.6) = 2,
    // and an empty table gives 0.
    frameIndex = juce::roundToInt(static_cast<float>(std::max(n, 1) - 1) * position);
    status = openingText;
    drawing = false;
    loadFrame();
    setVisible(true);
    toFront(false);
    startTimerHz(15);
}

void ColorWaveEditor::palette(juce::Colour fill, juce::Colour text, juce::Colour line, juce::Colour accent)
{
    fillColour = fill;
    textColour = text;
    lineColour = line;
    accentColour = accent;
    splitBox.setColour(juce::ComboBox::textColourId, text);
    repaint();
}

void ColorWaveEditor::loadFrame()
{
    auto& store = processor.colorWaveStore;
    // The version is read before the table, so a table installed in between shows up as a newer
    // version and the timer reloads it.
    seenVersion = store.version.load();
    const auto t = store.table();
    const int n = static_cast<int>(t.size());
    frameIndex = juce::jlimit(0, std::max(n, 1) - 1, frameIndex);

    // With no custom frames the editor shows a draft: a preview cycle of the current colorWave and
    // position values, which the first save turns into frame 1.
    if (n > 0)
    {
        editCycle = t[static_cast<size_t>(frameIndex)]->cycle;
    }
    else
    {
        const auto& params = processor.parameters;
        const int wave = static_cast<int>(params.getRawParameterValue("colorWave")->load());
        editCycle = prism::previewColorWave(wave, params.getRawParameterValue("colorWavePosition")->load(), {});
    }

    // Add is disabled once the table holds maxTableFrames, and remove is disabled when the table
    // is empty.
    previousButton.setEnabled(frameIndex > 0);
    nextButton.setEnabled(frameIndex + 1 < n);
    removeButton.setEnabled(n > 0);
    addButton.setEnabled(n < zindoWave::maxTableFrames);
    repaint();
}

void ColorWaveEditor::chooseFrame(int index)
{
    frameIndex = index;
    loadFrame();

    const int n = static_cast<int>(processor.colorWaveStore.table().size());
    if (n > 0)
    {
        // Runs only when frames exist. It sets colorWave to 5 and maps the index back to a
        // position as index / (n - 1), so frame 2 of 5 gives 0.5 and a single frame gives 0;
        // open() inverts this mapping.
        processor.setParameterValue("colorWave", 5.0f);
        processor.setParameterValue("colorWavePosition",
                                    n >= 2 ? static_cast<float>(frameIndex) / static_cast<float>(n - 1) : 0.0f);
    }
}

void ColorWaveEditor::saveFrame(bool addNew)
{
    auto t = processor.colorWaveStore.table();
    const int n = static_cast<int>(t.size());
    if (addNew && n >= zindoWave::maxTableFrames)
        return;

    frameIndex = juce::jlimit(0, std::max(n, 1) - 1, frameIndex);
    auto frame = zindoWave::build(editCycle);
    // An empty table takes the frame at index 0 even for a plain update, so the first release on a
    // draft creates frame 1; adding inserts right after the frame shown.
    if (addNew || t.empty())
    {
        const int at = t.empty() ? 0 : frameIndex + 1;
        t.insert(t.begin() + at, std::move(frame));
        frameIndex = at;
    }
    else
    {
        t[static_cast<size_t>(frameIndex)] = std::move(frame);
    }

    // The edit belongs to the table the user saw; if another one was installed meanwhile, show
    // that instead of overwriting it.
    if (! processor.colorWaveStore.replaceIf(std::move(t), seenVersion))
    {
        loadFrame();
        return;
    }

    status = addNew ? "Frame added. Draw to reshape it." : "Frame updated.";
    // chooseFrame reloads from the new version and points the parameters at the saved frame.
    chooseFrame(frameIndex);
}

void ColorWaveEditor::removeFrame()
{
    auto t = processor.colorWaveStore.table();
    if (frameIndex < 0 || frameIndex >= static_cast<int>(t.size()))
        return;

    // The index is left as it is; loadFrame in chooseFrame clamps it, so removing the last of four
    // frames shows the new last one.
    t.erase(t.begin() + frameIndex);
    const bool nowEmpty = t.empty();
    if (! processor.colorWaveStore.replaceIf(std::move(t), seenVersion))
    {
        loadFrame();
        return;
    }

    // With no frames left the parameter goes back to 0, and chooseFrame skips its parameter
    // writes.
    if (nowEmpty)
        processor.setParameterValue("colorWave", 0.0f);
    chooseFrame(frameIndex);
}

//==================================================================================================
// Import

void ColorWaveEditor::chooseFile()
{
    // The chooser is a member, so it stays alive until the asynchronous callback runs.
    chooser = std::make_unique<juce::FileChooser>("Import a Color wavetable", juce::File(),
                                                  "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg", true);
    const auto mode = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync(mode,
                         [safe = juce::Component::SafePointer<ColorWaveEditor>(this)](const juce::FileChooser& fc)
                         {
                             auto* editor = safe.getComponent();
                             const auto file = fc.getResult();
                             // A cancelled dialog yields no existing file, and nothing is
                             // imported.
                             if (editor == nullptr || ! file.existsAsFile())
                                 return;
                             editor->importFile(file);
                         });
}

bool ColorWaveEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Only the first dragged file is considered, and only by its extension.
    return ! files.isEmpty() && juce::File::createFileWithoutCheckingPath(files[0]).hasFileExtension(audioExtensions);
}

void ColorWaveEditor::filesDropped(const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag(files))
        importFile(juce::File::createFileWithoutCheckingPath(files[0]));
}

void ColorWaveEditor::importFile(const juce::File& file)
{
    static constexpr int splits[] = { 0, 2048, 1024, -1 };
    const int id = juce::jlimit(1, 4, splitBox.getSelectedId());
    const int split = splits[id - 1];

    // Each import takes a new generation, so only the latest one may touch the status line; it
    // also records the store version it starts from.
    const int generation = ++importGeneration;
    const int version = processor.colorWaveStore.version.load();
    status = "Analyzing " + file.getFileName() + "...";
    repaint();

    importPool.addJob(
        [safe = juce::Component::SafePointer<ColorWaveEditor>(this), file, split, generation, version]
        {
            juce::String message;
            // Runs on a pool thread; the table and message are moved to the message thread before
            // anything touches the editor or the store.
            auto table = zindoWave::importTable(file, split, message);
            juce::MessageManager::callAsync(
                [safe, table = std::move(table), message, generation, version]() mutable
                {
                    auto* editor = safe.getComponent();
                    if (editor == nullptr || editor->importGeneration != generation)
                        return;   // gone, or a newer import owns the status line

                    auto& store = editor->processor.colorWaveStore;
                    const bool installing = ! table.empty();
                    // The result is dropped when the store changed after the import began, even
                    // for a failed import with an empty table, or when replaceIf loses the race at
                    // install time.
                    if (store.version.load() != version || (installing && ! store.replaceIf(std::move(table), version)))
                    {
                        // Nothing newer will replace "Analyzing ...": say what happened.
                        editor->status = discardedText;
                        editor->loadFrame();
                        return;
                    }

                    // An empty table leaves the store unchanged and shows only importTable's
                    // message.
                    editor->status = message;
                    if (installing)
                    {
                        editor->drawing = false;   // a stroke in progress is abandoned
                        // Shows the first imported frame and points the parameters at it.
                        editor->chooseFrame(0);
                    }
                    editor->repaint();
                });
        });
}

//==================================================================================================
// Drawing

void ColorWaveEditor::mouseDown(const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || ! drawArea.contains(e.getPosition()))
        return;
    // Only a left press inside the drawing area starts a stroke; its first point is drawn at once
    // through mouseDrag.
    drawing = true;
    lastIndex = -1;
    mouseDrag(e);
}

void ColorWaveEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (! drawing)
        return;

    const auto area = drawArea.toFloat();
    // x maps to one of 1024 sample slots and y to -1..1, with full scale at 0.46 of the height
    // from the middle. In the 832 by 297 area, x 416 units in gives slot 512, and 136.6 units
    // above the middle gives 1.0.
    const int index = juce::jlimit(0, 1023, static_cast<int>((e.position.x - area.getX()) / area.getWidth() * 1024.0f));
    const auto middle = static_cast<float>(drawArea.getY() + drawArea.getHeight() / 2);
    const float value = juce::jlimit(-1.0f, 1.0f, (middle - e.position.y) / (area.getHeight() * 0.46f));

    // Fast strokes skip samples between events: join them on a straight line.
    if (lastIndex >= 0 && lastIndex != index)
    {
        // The signed span lets the join run in either direction: from slot 10 at 0.0 to slot 14 at
        // 0.4, slot 12 gets 0.2.
        const float span = static_cast<float>(index - lastIndex);
        for (int i = std::min(lastIndex, index); i <= std::max(lastIndex, index); ++i)
            editCycle[static_cast<size_t>(i)] = lastValue + (value - lastValue) * static_cast<float>(i - lastIndex) / span;
    }
    editCycle[static_cast<size_t>(index)] = value;
    lastIndex = index;
    lastValue = value;
    repaint(drawArea);
}

void ColorWaveEditor::mouseUp(const juce::MouseEvent&)
{
    if (! drawing)
        return;
    drawing = false;
    // The stroke is saved only if the table is still the one it was drawn on.
    if (processor.colorWaveStore.version.load() == seenVersion)
        saveFrame(false);
    else
        loadFrame();   // the table changed during the stroke: the stroke is dropped
}

void ColorWaveEditor::timerCallback()
{
    if (! isVisible())
    {
        stopTimer();
        return;
    }
    // No reload happens during a stroke, since it would overwrite the cycle being drawn; mouseUp
    // reloads instead.
    if (! drawing && processor.colorWaveStore.version.load() != seenVersion)
        loadFrame();
}

//==================================================================================================
// Layout and painting

void ColorWaveEditor::resized()
{
    panelBounds = { (getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2, panelWidth, panelHeight };
    drawArea = { panelBounds.getX() + 27, panelBounds.getY() + 112, 832, 297 };

    const auto at = [this](juce::Component& c, int x, int y, int w, int h)
    { c.setBounds(panelBounds.getX() + x, panelBounds.getY() + y, w, h); };
    at(doneButton, 772, 24, 87, 33);
    at(importButton, 27, 454, 144, 31);
    at(splitBox, 181, 454, 144, 31);
    at(previousButton, 573, 454, 37, 31);
    at(nextButton, 616, 454, 37, 31);
    at(addButton, 661, 454, 104, 31);
    at(removeButton, 773, 454, 86, 31);
}

juce::String ColorWaveEditor::frameLabel() const
{
    const int n = static_cast<int>(processor.colorWaveStore.table().size());
    // For example, frame index 2 of 12 reads FRAME 03 / 12.
    return n == 0 ? juce::String("DRAFT CYCLE") : "FRAME " + twoDigits(frameIndex + 1) + " / " + twoDigits(n);
}

void ColorWaveEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.47f));

    const auto panel = panelBounds.toFloat();
    g.setColour(fillColour);
    g.fillRoundedRectangle(panel, 9.0f);
    g.setColour(lineColour);
    g.drawRoundedRectangle(panel.getX() + 0.5f, panel.getY() + 0.5f, std::max(0.0f, panel.getWidth() - 1.0f),
                           std::max(0.0f, panel.getHeight() - 1.0f), 9.0f, 1.0f);

    const int px = panelBounds.getX(), py = panelBounds.getY(), pw = panelBounds.getWidth();
    title(g, "ZINDO VEXLA  /  COLOR SOURCE", { px + 27, py + 20, pw - 27, 20 }, 10.0f, true, accentColour);
    title(g, "WAVETABLE STUDIO", { px + 26, py + 42, pw - 26, 53 }, 36.0f, true, textColour);
    title(g, frameLabel(), { px + pw - 166, py + 75, 139, 23 }, 13.0f, true, textColour);
    title(g, status, { px + 27, py + 498, pw - 54, 36 }, 13.0f, false, textColour);

    g.setColour(lineColour.withAlpha(0.28f));
    g.fillRoundedRectangle(drawArea.toFloat(), 5.0f);

    const int left = drawArea.getX(), top = drawArea.getY(), width = drawArea.getWidth(), height = drawArea.getHeight();
    // Nine vertical lines mark the eighths of the cycle, every other one drawn stronger.
    for (int i = 0; i <= 8; ++i)
    {
        g.setColour(lineColour.withAlpha(i % 2 == 0 ? 0.92f : 0.47f));
        g.drawVerticalLine(left + (i * (width - 1)) / 8, static_cast<float>(top), static_cast<float>(drawArea.getBottom()));
    }
    const int middle = top + height / 2;
    g.setColour(lineColour);
    g.drawHorizontalLine(middle, static_cast<float>(left), static_cast<float>(drawArea.getRight()));

    juce::Path cycle;
    cycle.preallocateSpace(3 * 1025 + 3);
    const float amplitude = 0.46f * static_cast<float>(height);
    // The path has 1025 points: the last repeats sample 0 at the right edge, so the drawn cycle
    // closes at 360.
    for (int k = 0; k <= 1024; ++k)
    {
        const float x = static_cast<float>(left) + static_cast<float>(k) * static_cast<float>(width - 1) / 1024.0f;
        const float y = static_cast<float>(middle) - amplitude * editCycle[static_cast<size_t>(k % 1024)];
        if (k == 0)
            cycle.startNewSubPath(x, y);
        else
            cycle.lineTo(x, y);
    }
    g.setColour(accentColour);
    g.strokePath(cycle, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    title(g, "0", { left, drawArea.getBottom() + 2, width, 21 }, 10.0f, true, textColour);
    title(g, "360", { drawArea.getRight() - 24, drawArea.getBottom() + 2, 24, 21 }, 10.0f, true, textColour);
}
