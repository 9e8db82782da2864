/*
 * A preset browser panel that lists either the processor's built-in programs or the user presets
 * held in `store`, filters them by search text and sound type, and loads, saves or renames the
 * selected one. `refresh` re-reads the store into `entries` and chooses which index to select.
 * `filter` then builds `rows`, which maps each visible list row to a program number or an
 * `entries` index, and the list model, `selectedIndex` and painting all read through `rows`.
 * `open` must be called to show the panel; it starts a 60 Hz timer that turns timestamps from
 * `now` into the ease values the painting uses, and after `dismiss` the timer fades the panel out
 * and hides it.
 */
#include "editor/PresetLibrary.h"

#include "editor/VexlaLook.h"
#include "processor/Processor.h"

#include <algorithm>
#include <cmath>

namespace
{
// The panel's own light palette; it does not follow the surface's worlds.
const juce::Colour paper { 0xffeeeee7 };
const juce::Colour ivory { 0xfff9f9ef };
const juce::Colour ink { 0xff20231f };
const juce::Colour edge { 0xffcaccbf };
const juce::Colour muted { 0xff666e63 };
const juce::Colour acid { 0xffdfff42 };
const juce::Colour orange { 0xffff542d };
const juce::Colour darkPanel { 0xff262b24 };
const juce::Colour columnBlock { 0xffe5e6da };
const juce::Colour nameOutline { 0xff5e6758 };

// Sound types by index; index k shows the programs of category k, 0 shows all.
const char* const types[] = { "ALL TYPES", "BASS", "TEXTURE", "GLITCH", "GRANULAR", "SPACE", "PRODUCTION TASKS" };
// Must equal the number of strings in `types`; the button loop and `typeName` both rely on it.
constexpr int typeCount = 7;

const char* typeName(int category)
{
    // Out-of-range categories are clamped rather than rejected: 9 shows "PRODUCTION TASKS" and -1
    // shows "ALL TYPES".
    return types[juce::jlimit(0, typeCount - 1, category)];
}

juce::File defaultPresetFolder()
{
    // User presets default to a "Zindo Audio/Zindo Vexla/Presets" folder under the per-user
    // application data directory.
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Zindo Audio")
        .getChildFile("Zindo Vexla")
        .getChildFile("Presets");
}

// A cubic ease-out with its input clamped to 0..1, so times before the start give 0 and times past
// the end give 1. For example, 0.5 gives 1 - 0.5^3 = 0.875.
float ease(double x)
{
    const double v = juce::jlimit(0.0, 1.0, x);
    return (float) (1.0 - std::pow(1.0 - v, 3.0));
}

// Every text of the panel: plain "Bahnschrift" at a pixel height, one line, left-aligned and
// vertically centred in the area.
void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, float size, juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(font(size, false));
    g.drawFittedText(s, area, juce::Justification::centredLeft, 1);
}

// A program's name without its number and the two spaces after it ("01  Name" -> "Name").
juce::String shortProgramName(const juce::String& full)
{
    // Drops the first four characters, whatever they are; a name shorter than that comes back
    // empty.
    return full.substring(4);
}

void styleButton(juce::TextButton& b, juce::Colour off, juce::Colour on)
{
    b.setColour(juce::TextButton::buttonColourId, off);
    b.setColour(juce::TextButton::buttonOnColourId, on);
    b.setColour(juce::TextButton::textColourOffId, ink);
    // Text on an ink-coloured "on" state is drawn in paper so it stays readable; on any lighter
    // "on" colour it stays ink.
    b.setColour(juce::TextButton::textColourOnId, on == ink ? paper : ink);
}
} // namespace

// This constructor uses the default folder; the other one takes any folder for the store.
PresetLibrary::PresetLibrary(ZindoVexlaProcessor& p) : PresetLibrary(p, defaultPresetFolder()) {}

PresetLibrary::PresetLibrary(ZindoVexlaProcessor& p, juce::File presetFolder)
    : processor(p), store(std::move(presetFolder))
{
    // 1. Opaque, focusable, with its own plain look.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    // The destructor clears this again before `look`, a member, is destroyed.
    setLookAndFeel(&look);
    look.setColour(juce::ScrollBar::thumbColourId, ink.withAlpha(0.38f));

    // 2. The list.
    list.setModel(this);
    list.setComponentID("presetResults");
    list.setRowHeight(43);
    list.setColour(juce::ListBox::backgroundColourId, ivory);
    list.setColour(juce::ListBox::outlineColourId, edge);
    addAndMakeVisible(list);

    // 3. The name field. Escape in a text field would otherwise stop at the field.
    nameEditor.setTextToShowWhenEmpty("Give this sound a name", paper.withAlpha(0.52f));
    // Names are capped at 64 characters.
    nameEditor.setInputRestrictions(64);
    nameEditor.setColour(juce::TextEditor::backgroundColourId, ink);
    nameEditor.setColour(juce::TextEditor::textColourId, paper);
    nameEditor.setColour(juce::TextEditor::outlineColourId, nameOutline);
    nameEditor.setColour(juce::TextEditor::focusedOutlineColourId, acid);
    nameEditor.setColour(juce::CaretComponent::caretColourId, acid);
    nameEditor.onEscapeKey = [this] { dismiss(); };
    addAndMakeVisible(nameEditor);

    // 4. The search field.
    searchEditor.setComponentID("presetSearch");
    searchEditor.setTextToShowWhenEmpty("Search presets", muted);
    searchEditor.setColour(juce::TextEditor::backgroundColourId, ivory);
    searchEditor.setColour(juce::TextEditor::textColourId, ink);
    searchEditor.setColour(juce::TextEditor::outlineColourId, edge);
    searchEditor.setColour(juce::TextEditor::focusedOutlineColourId, orange);
    // Each keystroke re-filters and keeps the currently selected program or preset selected if it
    // still matches.
    searchEditor.onTextChange = [this] { filter(selectedIndex()); };
    searchEditor.onEscapeKey = [this] { dismiss(); };
    addAndMakeVisible(searchEditor);

    // 5. Tabs and commands.
    loadButton.setComponentID("presetLoad");
    // All six buttons share the paper look, with ink as their "on" colour; the factory and user
    // tabs show which one is active through their toggle state.
    for (auto* b : { &factoryButton, &userButton, &closeButton, &loadButton, &saveButton, &renameButton })
    {
        styleButton(*b, paper, ink);
        addAndMakeVisible(*b);
    }

    // 6. Sound types.
    for (int k = 0; k < typeCount; ++k)
    {
        auto& b = typeButtons[(size_t) k];
        b.setComponentID("presetType" + juce::String(k));
        b.setButtonText(types[k]);
        styleButton(b, paper, acid);
        // `k` is captured by value, so each button sets its own type.
        b.onClick = [this, k] {
            typeFilter = k;
            filter(selectedIndex());
        };
        addAndMakeVisible(b);
    }

    // 7. The main command stands out.
    saveButton.setColour(juce::TextButton::buttonColourId, acid);

    // 8. Handlers.
    factoryButton.onClick = [this] { showTab(false); };
    userButton.onClick = [this] { showTab(true); };
    closeButton.onClick = [this] { dismiss(); };
    loadButton.onClick = [this] { load(); };
    saveButton.onClick = [this] { save(false); };
    renameButton.onClick = [this] { save(true); };
}

PresetLibrary::~PresetLibrary()
{
    // The timer is stopped and the model detached first, so the list, which is torn down after
    // this body, holds no pointer back to this panel.
    stopTimer();
    list.setModel(nullptr);
    setLookAndFeel(nullptr);
}

double PresetLibrary::now() const
{
    // A `clock` can be assigned to drive the animations from another time source; without one, the
    // high-resolution millisecond counter is used.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void PresetLibrary::showTab(bool user)
{
    // Clicking the tab already shown changes nothing, so its filter and animation are kept.
    if (showingUser == user)
        return;
    showingUser = user;
    // Switching tabs clears the type filter and restarts the list's slide-in.
    typeFilter = 0;
    listedAt = now();
    refresh();
}

// ---- opening and closing ---------------------------------------------------------------------

void PresetLibrary::open()
{
    status.clear();
    openedAt = now();
    // Dating the list back 500 ms puts `listEase`, which runs for 320 ms, already at 1, so only
    // the panel's own opening animation plays.
    listedAt = openedAt - 500.0;   // the list's own slide has already finished
    closing = false;
    refresh();
    // 0.05 is the timer's alpha at time zero (0.95 * 0 + 0.05), so the first frame does not flash.
    setAlpha(0.05f);
    setVisible(true);
    toFront(false);
    // Focus is taken only when the panel is really on screen, so Escape reaches `keyPressed`.
    if (isShowing())
        grabKeyboardFocus();
    // One tick runs at once, so the ease values are current before the first paint.
    timerCallback();
    startTimerHz(60);
}

void PresetLibrary::dismiss()
{
    // A second dismiss during the fade does not restart it.
    if (closing)
        return;
    closing = true;
    closingAt = now();
}

bool PresetLibrary::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::escapeKey))
    {
        dismiss();
        return true;
    }
    return false;
}

// ---- listing, filtering, selection -------------------------------------------------------------

void PresetLibrary::refresh(const juce::File& select)
{
    entries = store.list();
    factoryButton.setToggleState(! showingUser, juce::dontSendNotification);
    userButton.setToggleState(showingUser, juce::dontSendNotification);

    // The factory tab selects the processor's current program; the user tab selects the entry
    // whose file matches `select`. With no match the index stays -1, and `filter` falls back to
    // the first row.
    int index = -1;
    if (! showingUser)
        index = processor.getCurrentProgram();
    else
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].file == select)
                index = (int) i;
    filter(index);
}

void PresetLibrary::filter(int selectIndex)
{
    // 1.
    list.deselectAllRows();
    rows.clear();
    const auto query = searchEditor.getText().trim();

    // 2-3.
    auto consider = [&](int index, const juce::String& name) {
        // Case-insensitive substring match on the full name, so "bas" matches "01  Bass Pulse"; an
        // empty query lets everything through.
        if (query.isEmpty() || name.containsIgnoreCase(query))
            rows.push_back(index);
    };
    if (! showingUser)
    {
        const int count = processor.getNumPrograms();
        // Type filter 0 keeps every program. The user tab ignores `typeFilter`; showing either tab
        // resets it to 0.
        for (int i = 0; i < count; ++i)
            if (typeFilter == 0 || ZindoVexlaProcessor::getProgramCategory(i) == typeFilter)
                consider(i, processor.getProgramName(i));
    }
    else
    {
        for (size_t i = 0; i < entries.size(); ++i)
            consider((int) i, entries[i].name);
    }

    // 4.
    for (int k = 0; k < typeCount; ++k)
    {
        auto& b = typeButtons[(size_t) k];
        // Sound-type buttons exist only for programs, so they are hidden on the user tab.
        b.setVisible(! showingUser);
        b.setToggleState(k == typeFilter, juce::dontSendNotification);
    }

    // 5.
    list.updateContent();
    // An empty result hides the list; `paint` then draws the empty-state message in its place.
    list.setVisible(! rows.empty());

    // 6.
    if (! rows.empty())
    {
        const auto found = std::find(rows.begin(), rows.end(), selectIndex);
        // `selectIndex` is a program or entry index, not a row. With rows {3, 7, 12}, index 7
        // gives row 1, while index 5, which is filtered out, gives row 0.
        const int row = found != rows.end() ? (int) (found - rows.begin()) : 0;
        list.selectRow(row, false, true);
        list.scrollToEnsureRowIsOnscreen(row);
    }

    // 7.
    selectedRowsChanged(list.getSelectedRow());
    repaint();
}

int PresetLibrary::selectedIndex()
{
    const int row = list.getSelectedRow();
    if (row < 0 || row >= (int) rows.size())
        return -1;
    // Returns -1 when nothing is selected or the row lies outside `rows`.
    return rows[(size_t) row];
}

juce::String PresetLibrary::selectedName()
{
    const int n = selectedIndex();
    if (n < 0)
        return {};
    if (showingUser)
        return n < (int) entries.size() ? entries[(size_t) n].name : juce::String();
    return processor.getProgramName(n);
}

int PresetLibrary::getNumRows()
{
    return (int) rows.size();
}

void PresetLibrary::selectedRowsChanged(int row)
{
    selectedAt = now();
    const bool valid = row >= 0 && row < (int) rows.size();
    loadButton.setEnabled(valid);
    // Only user presets can be renamed; factory programs have no file.
    renameButton.setEnabled(valid && showingUser);
    const int n = valid ? rows[(size_t) row] : -1;
    if (showingUser && n >= 0 && n < (int) entries.size())
        nameEditor.setText(entries[(size_t) n].name, juce::dontSendNotification);
    else
        nameEditor.setText({}, juce::dontSendNotification);
    repaint();
}

void PresetLibrary::listBoxItemDoubleClicked(int, const juce::MouseEvent&)
{
    load();
}

// ---- loading and saving ---------------------------------------------------------------------

void PresetLibrary::load()
{
    const int n = selectedIndex();
    if (n < 0)
        return;

    if (showingUser)
    {
        juce::MemoryBlock payload;
        if (n >= (int) entries.size() || ! store.read(entries[(size_t) n], payload))
        {
            status = "Could not read this preset.";
            repaint();
            return;
        }
        // The checked reader: a payload that is not a state of ours (a cut-short or foreign file)
        // changes nothing. The editor's size is the user's, not the preset's.
        const float scale = processor.uiScale.load();
        // The scale read just before is put back only when the load succeeded.
        if (! processor.loadState(payload.getData(), (int) payload.getSize()))
        {
            status = "Could not read this preset.";
            repaint();
            return;
        }
        processor.uiScale.store(scale);
    }
    else
    {
        // Factory programs are switched through the processor's program interface rather than by
        // loading bytes.
        processor.setCurrentProgram(n);
    }

    status = "Loaded  /  " + selectedName();
    repaint();
}

void PresetLibrary::save(bool rename)
{
    // 1.
    const auto name = nameEditor.getText().trim();
    // The text is trimmed first, so a name of only spaces is refused like an empty one.
    if (name.isEmpty())
    {
        status = "Enter a name first.";
        repaint();
        return;
    }

    // 2.
    const int n = selectedIndex();
    // A rename without a valid user preset selected returns silently, with no status message.
    if (rename && (! showingUser || n < 0 || n >= (int) entries.size()))
        return;

    // 3.
    juce::File target;
    juce::MemoryBlock payload;
    if (rename)
    {
        // A rename rewrites the same file with its existing contents and only the new name; a save
        // captures the processor's current state into a fresh file.
        target = entries[(size_t) n].file;
        if (! store.read(entries[(size_t) n], payload))
        {
            status = "Could not read this preset.";
            repaint();
            return;
        }
    }
    else
    {
        target = store.newFile();
        processor.getStateInformation(payload);
    }

    // 4. A failed write keeps the listing and the selection.
    if (! store.write(target, name, payload))
    {
        status = "Could not save to the preset folder.";
        repaint();
        return;
    }
    status = (rename ? "Renamed  /  " : "Saved  /  ") + name;
    // After a successful write, the panel switches to the user tab and clears the search so the
    // written preset is listed, and `refresh(target)` selects it. `tabSlide` then animates the tab
    // marker across.
    showingUser = true;
    searchEditor.setText({}, juce::dontSendNotification);
    refresh(target);
}

// ---- animation --------------------------------------------------------------------------------

void PresetLibrary::timerCallback()
{
    const double t = now();

    // 1. The end of a close.
    if (closing && t - closingAt >= 240.0)
    {
        stopTimer();
        setVisible(false);
        setAlpha(1.0f);
        return;
    }

    // 2.
    openEase = ease((t - openedAt) / 620.0);
    selectEase = ease((t - selectedAt) / 490.0);
    listEase = ease((t - listedAt) / 320.0);

    // 3.
    tabSlide += ((showingUser ? 1.0f : 0.0f) - tabSlide) * 0.17f;
    const int selectedRow = std::max(list.getSelectedRow(), 0);
    // The target is (row % 9) / 8, so row 4 aims for 0.5. `paint` turns this into 4 + 3 * 0.5 =
    // 5.5 lobes on the ring figure.
    wobble += ((float) (selectedRow % 9) * 0.125f - wobble) * 0.085f;
    // The seconds since opening turn the ring figure.
    elapsed = (float) (0.001 * (t - openedAt));

    // 4.
    float alpha = 0.95f * ease((t - openedAt) / 280.0) + 0.05f;
    if (closing)
        alpha *= 1.0f - ease((t - closingAt) / 240.0);
    setAlpha(alpha);

    // 5.
    list.setAlpha(0.78f * std::min(listEase, openEase) + 0.22f);
    list.setTransform(juce::AffineTransform::translation(0.0f, 13.0f * (1.0f - openEase) + 8.0f * (1.0f - listEase)));

    // 6.
    const float v = ease((t - openedAt - 95.0) / 450.0);
    for (juce::Component* c : { static_cast<juce::Component*>(&nameEditor), static_cast<juce::Component*>(&loadButton),
                                static_cast<juce::Component*>(&saveButton), static_cast<juce::Component*>(&renameButton) })
    {
        c->setAlpha(0.82f * v + 0.18f);
        c->setTransform(juce::AffineTransform::translation(19.0f * (1.0f - v), 0.0f));
    }

    // 7.
    list.repaint();
    repaint();
}

// ---- drawing ------------------------------------------------------------------------------------

void PresetLibrary::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list can ask for rows beyond `rows` while its contents change, so those rows are
    // skipped.
    if (row < 0 || row >= (int) rows.size())
        return;
    const int n = rows[(size_t) row];

    // 1.
    g.fillAll((row % 2) == 1 ? paper.brighter(0.035f) : ivory);

    // 2. The highlight grows from the left after each selection change.
    if (selected)
    {
        g.setColour(acid.withAlpha(0.62f * selectEase + 0.27f));
        // The highlight's width grows from 22% to 100% of the row, less 8 px of margin.
        g.fillRoundedRectangle(4.0f, 3.0f, (0.78f * selectEase + 0.22f) * (float) (width - 8), (float) (height - 6), 4.0f);
        g.setColour(orange);
        g.fillRect(5.0f, 11.0f, 3.0f, (float) (height - 22));
    }

    // 3.
    g.setColour(edge);
    g.drawHorizontalLine(height - 1, 14.0f, (float) (width - 14));

    // 4.
    text(g, juce::String(row + 1).paddedLeft('0', 2), { 20, 0, 40, height }, 12.0f, muted);

    // 5-6.
    juce::String name, type;
    if (showingUser)
    {
        name = n < (int) entries.size() ? entries[(size_t) n].name : juce::String();
        type = "USER";
    }
    else
    {
        name = shortProgramName(processor.getProgramName(n));
        type = typeName(ZindoVexlaProcessor::getProgramCategory(n));
    }
    text(g, name, { 55, 0, width - 207, height }, 16.0f, ink);
    text(g, type, { width - 127, 0, 92, height }, 11.0f, muted);

    // 7.
    if (selected)
        text(g, ">", { width - 28, 0, 20, height }, 14.0f, ink);
}

void PresetLibrary::paint(juce::Graphics& g)
{
    const int width = getWidth();

    // 1.
    g.fillAll(paper);
    g.setColour(ivory);
    g.fillRect(0, 0, width, 82);

    // 2.
    g.setColour(columnBlock);
    // Everything is painted at fixed coordinates, matching the fixed bounds in `resized`; nothing
    // scales with the component's size.
    g.fillRoundedRectangle(29.0f, 99.0f, 204.0f, 713.0f, 8.0f);
    g.setColour(ivory);
    g.fillRoundedRectangle(251.0f, 99.0f, 553.0f, 713.0f, 8.0f);
    g.setColour(darkPanel);
    g.fillRoundedRectangle(828.0f, 99.0f, 322.0f, 713.0f, 10.0f);

    // 3.
    g.setColour(edge);
    g.drawHorizontalLine(81, 29.0f, 1150.0f);
    g.drawHorizontalLine(145, 267.0f, 788.0f);

    // 4.
    g.setColour(paper.withAlpha(0.12f));
    for (float w : { 142.0f, 168.0f, 194.0f })
    {
        const float h = 0.78f * w;
        g.drawEllipse(989.0f - w * 0.5f, 252.0f - h * 0.5f, w, h, 1.0f);
    }

    // 5. The ring figure: 44 closed curves that breathe with the open and selection animations.
    {
        juce::ColourGradient gradient(paper.withAlpha(0.72f), 889.0f, 191.0f, orange.withAlpha(0.89f), 1084.0f, 317.0f,
                                      false);
        gradient.addColour(0.52, acid.withAlpha(0.63f));
        gradient.addColour(0.73, orange.withAlpha(0.65f));
        g.setGradientFill(gradient);

        const double twoPi = juce::MathConstants<double>::twoPi;
        const double lobes = 4.0 + 3.0 * wobble;
        // The lobe count is split into a whole part `k` and a fraction `f`, and `m` blends cos(k
        // a) towards cos((k + 1) a), so the shape changes smoothly. At 5.5 lobes, `m` is halfway
        // between the 5-lobe and 6-lobe curves.
        const double k = std::floor(lobes);
        const double f = lobes - k;
        // The figure grows from 45% to full size as the panel opens.
        const double swell = 0.55 * openEase + 0.45;
        juce::Path ring;
        for (int i = 0; i < 44; ++i)
        {
            const double t = i / 43.0;
            const double p = 0.78 * t + 0.11 * elapsed;
            // The 44 curves run from radius 32 at the inside to 85 at the outside, each with a
            // phase and a vertical offset of its own.
            const double r0 = 32.0 + 53.0 * t;
            const double dy = 13.0 * std::sin(6.28 * t);
            ring.clear();
            ring.preallocateSpace(3 * 170);
            for (int j = 0; j <= 168; ++j)
            {
                const double a = twoPi * j / 168.0;
                const double theta = a + p + 0.14 * std::sin(2.0 * a + p);
                const double base = std::cos(k * a + 2.0 * p);
                const double m = base + f * (std::cos((k + 1.0) * a + 2.0 * p) - base);
                // A three-lobe ripple of up to 6 px shows after each selection change and fades
                // out as `selectEase` reaches 1.
                const double r = r0 * (1.0 + 0.36 * m) * swell + 6.0 * (1.0 - selectEase) * std::sin(3.0 * a + p);
                const auto x = (float) (989.0 + r * std::cos(theta));
                const auto y = (float) (252.0 + 0.71 * r * std::sin(theta) + dy);
                if (j == 0)
                    ring.startNewSubPath(x, y);
                else
                    ring.lineTo(x, y);
            }
            ring.closeSubPath();
            // Curves 0, 7, 14 and so on up to 42 are drawn thicker.
            g.strokePath(ring, juce::PathStrokeType((i % 7) == 0 ? 1.45f : 0.7f));
        }
    }

    // 6.
    text(g, "Vexla Library", { 29, 19, 390, 45 }, 35.0f, ink);
    text(g, "ZINDO AUDIO  /  SOUND ARCHIVE", { 723, 27, 285, 30 }, 11.0f, muted);
    text(g, "EXPLORE", { 45, 109, 172, 26 }, 13.0f, ink);
    text(g, "COLLECTION", { 45, 205, 172, 24 }, 11.0f, muted);
    if (! showingUser)
        text(g, "SOUND TYPE", { 45, 348, 172, 24 }, 11.0f, muted);

    // 7.
    g.setColour(orange);
    // The marker moves 43 px, the spacing between the two collection buttons, from the factory tab
    // to the user tab as `tabSlide` goes from 0 to 1.
    g.fillRoundedRectangle(38.0f, 244.0f + 43.0f * tabSlide, 3.0f, 21.0f, 1.5f);

    // 8.
    text(g, "PRESET NAME", { 270, 108, 310, 28 }, 12.0f, muted);
    text(g, "TYPE", { 674, 108, 85, 28 }, 12.0f, muted);

    // 9.
    g.setColour(acid);
    g.fillRoundedRectangle(850.0f, 123.0f, 18.0f, 4.0f, 2.0f);
    text(g, showingUser ? "PERSONAL PRESET" : "FACTORY PRESET", { 878, 114, 250, 22 }, 11.0f, acid);

    // 10. The selected sound slides in from the right and brightens.
    const int n = selectedIndex();
    juce::String shown;
    if (n >= 0)
        shown = showingUser ? (n < (int) entries.size() ? entries[(size_t) n].name : juce::String())
                            : shortProgramName(processor.getProgramName(n));
    if (shown.isEmpty())
        shown = "Select a sound";
    // The selected name starts 12 px to the right at half brightness and settles at full
    // brightness.
    const int slide = juce::roundToInt(12.0f * (1.0f - selectEase));
    text(g, shown, { 850 + slide, 380, 266, 51 }, 29.0f, paper.withAlpha(0.5f * selectEase + 0.5f));

    // 11.
    if (n >= 0)
    {
        if (showingUser)
        {
            text(g, "MY PRESETS", { 850, 436, 275, 24 }, 12.0f, acid);
        }
        else
        {
            text(g, typeName(ZindoVexlaProcessor::getProgramCategory(n)), { 850, 436, 275, 24 }, 12.0f, acid);
            const juce::String requirements(ZindoVexlaProcessor::getProgramRequirements(n));
            if (requirements.isNotEmpty())
                text(g, requirements, { 850, 454, 278, 20 }, 10.0f, acid);
            g.setColour(paper.withAlpha(0.78f));
            g.setFont(font(12.0f, false));
            // When a requirements line is shown, the hint moves down from y 459 to 476 to make
            // room for it.
            g.drawFittedText(ZindoVexlaProcessor::getProgramHint(n), { 850, requirements.isNotEmpty() ? 476 : 459, 278, 35 },
                             juce::Justification::centredLeft, 2);
        }
    }

    // 12.
    g.setColour(paper.withAlpha(0.18f));
    g.drawHorizontalLine(558, 850.0f, 1128.0f);
    text(g, "SAVE OR RENAME", { 850, 574, 278, 23 }, 12.0f, acid);
    text(g, status, { 850, 723, 278, 40 }, 13.0f, paper);

    // 13. An empty list.
    if (rows.empty())
    {
        // An empty collection and a search with no match get different messages.
        const bool nothingSaved = showingUser && entries.empty();
        text(g, nothingSaved ? "Your collection starts here." : "No matching presets.", { 274, 198, 500, 42 }, 26.0f,
             ink);
        text(g,
             nothingSaved ? "Name the current sound and click SAVE CURRENT." : "Try a different search or sound type.",
             { 275, 247, 500, 34 }, 15.0f, muted);
    }

    // 14.
    g.setColour(edge);
    g.drawHorizontalLine(831, 29.0f, 1150.0f);
    text(g, juce::String((int) rows.size()) + " SOUNDS", { 251, 843, 300, 23 }, 12.0f, muted);
    text(g, "DOUBLE-CLICK TO LOAD", { 850, 843, 278, 23 }, 12.0f, muted);
}

void PresetLibrary::resized()
{
    // Fixed positions that line up with the labels and blocks drawn in `paint`.
    closeButton.setBounds(1042, 24, 108, 34);
    searchEditor.setBounds(45, 144, 172, 36);
    factoryButton.setBounds(45, 237, 172, 36);
    userButton.setBounds(45, 280, 172, 36);
    for (int k = 0; k < typeCount; ++k)
        typeButtons[(size_t) k].setBounds(45, 382 + 43 * k, 172, 35);
    list.setBounds(251, 156, 553, 656);
    loadButton.setBounds(850, 518, 278, 35);
    nameEditor.setBounds(850, 605, 278, 40);
    saveButton.setBounds(850, 662, 145, 38);
    renameButton.setBounds(1004, 662, 124, 38);
}
