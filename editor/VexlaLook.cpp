/*
 * Picks the editor's font family once and hands out cached fonts, and implements VexlaLook: the
 * four world palettes, the switch between them and the drawing of buttons, toggles, combo boxes,
 * labels and sliders. Every draw method reads the public colour fields at paint time, so a palette
 * loaded by setWorld shows on the next repaint. The constructor starts in the bright world and
 * sets JUCE colour ids from it. setWorld sets the combo and popup ids again but leaves the slider
 * text-box and tooltip colours at their bright values.
 */
#include "editor/VexlaLook.h"

#include <cmath>
#include <utility>
#include <vector>

namespace
{
// The bright palette: the editor's fixed colours, used before the first world switch.
const juce::Colour paper { 0xffeeeee7 };
const juce::Colour ink { 0xff20231f };
const juce::Colour grey { 0xff747970 };
const juce::Colour rule { 0xffcaccbf };
const juce::Colour acid { 0xffdfff42 };
const juce::Colour orange { 0xffff542d };
const juce::Colour panel { 0xff20241f };

const char* const requestedFamily = "Bahnschrift";

// Installed sans-serif families that stand in for the requested one, best first.
const char* const standInFamilies[] = { "DejaVu Sans", "Liberation Sans", "Noto Sans",    "Helvetica Neue",
                                        "Helvetica",   "Arial",           "Segoe UI",     "Verdana",
                                        "Bitstream Vera Sans", "FreeSans" };

juce::String resolveFamily()
{
    const auto installed = juce::Font::findAllTypefaceNames();

    if (installed.contains(requestedFamily, true))
        return requestedFamily;

    for (auto* candidate : standInFamilies)
    {
        const int index = installed.indexOf(candidate, true);
        if (index >= 0)
            return installed[index];
    }

    // Nothing we know: let JUCE pick its own sans-serif face.
    return juce::Font::getDefaultSansSerifFontName();
}

// Example: angle 0 gives (cx, cy - radius), straight up; angle pi/2 gives (cx + radius, cy), to
// the right.
juce::Point<float> polar(float cx, float cy, float radius, float angle) noexcept
{
    // Angles run clockwise from twelve o'clock.
    return { cx + radius * std::sin(angle), cy - radius * std::cos(angle) };
}

bool isColorDial(const juce::Component& c)
{
    return c.getComponentID() == "vexla";
}
} // namespace

// A function-local static, so it is resolved on the first call only; a family installed later is
// not seen until the program restarts.
const juce::String& fontFamily()
{
    static const juce::String family = resolveFamily();
    return family;
}

// Keys are compared as exact floats, so 9.0f and 9.0001f become two entries.
juce::Font font(float size, bool bold)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
    // Every repaint asks for the same few sizes; each is built once (on the message thread,
    // where all painting happens) and handed out as a copy of the shared font, which also keeps
    // its resolved typeface instead of looking it up again.
    static std::vector<std::pair<std::pair<float, bool>, juce::Font>> made;
    static juce::CriticalSection lock;
    const juce::ScopedLock hold(lock);
    for (const auto& entry : made)
        if (entry.first.first == size && entry.first.second == bold)
            return entry.second;
#if JUCE_MAJOR_VERSION >= 8
    juce::Font result(juce::FontOptions(fontFamily(), size, style));
#else
    juce::Font result(fontFamily(), size, style);
#endif
    // The cache stops growing at 64 entries; sizes beyond that are built again on every call and
    // never stored.
    if (made.size() < 64)
        made.emplace_back(std::make_pair(size, bold), result);
    return result;
}

// Each brace list follows VexlaPalette's field order: paper, ink, grey, rule, acid, orange, panel.
VexlaPalette VexlaLook::palette(World world) noexcept
{
    switch (world)
    {
        case World::dark:
            return { juce::Colour(0xff11121a), juce::Colour(0xffeeeaf4), juce::Colour(0xffa0a1b4),
                     juce::Colour(0xff393746), juce::Colour(0xfffa70c6), juce::Colour(0xff62deee),
                     juce::Colour(0xff24202f) };
        case World::space:
            return { juce::Colour(0xff241318), juce::Colour(0xffffecd5), juce::Colour(0xffcca997),
                     juce::Colour(0xff53313a), juce::Colour(0xffffa18d), juce::Colour(0xffffc779),
                     juce::Colour(0xff301c21) };
        case World::chop:
            return { juce::Colour(0xff0c1630), juce::Colour(0xffedf1ff), juce::Colour(0xffa2b1d5),
                     juce::Colour(0xff304577), juce::Colour(0xffffe77d), juce::Colour(0xff9eb6ff),
                     juce::Colour(0xff111e42) };
        case World::bright:
        // Covers bright and any other enum value.
        default:
            // The :: names the file's constants, which the member fields of the same names would
            // otherwise hide.
            return { ::paper, ::ink, ::grey, ::rule, ::acid, ::orange, ::panel };
    }
}

VexlaLook::VexlaLook()
{
    // This must come before the setColour calls below: they read the member fields, which hold
    // only default colours until the palette is loaded.
    loadPalette(palette(World::bright));

    setColour(juce::Slider::textBoxTextColourId, paper);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::ComboBox::textColourId, ink);
    setColour(juce::ComboBox::backgroundColourId, paper);
    setColour(juce::PopupMenu::backgroundColourId, paper);
    setColour(juce::PopupMenu::textColourId, ink);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, acid);
    setColour(juce::PopupMenu::highlightedTextColourId, ink);
    // Section headers ("MUTATE SCOPE") in the ink of the world; JUCE's own header colour is
    // white, which cannot be read on the bright paper.
    setColour(juce::PopupMenu::headerTextColourId, ink);
    setColour(juce::TooltipWindow::backgroundColourId, ink);
    setColour(juce::TooltipWindow::textColourId, paper);
}

void VexlaLook::loadPalette(const VexlaPalette& p) noexcept
{
    paper = p.paper;
    ink = p.ink;
    grey = p.grey;
    rule = p.rule;
    acid = p.acid;
    orange = p.orange;
    panel = p.panel;
}

bool VexlaLook::setWorld(float morph, bool spacePage, bool chopPage)
{
    // A morph that is not a number compares false, so it counts as below the midpoint.
    const bool wantDark = morph >= 0.5f || spacePage || chopPage;

    if (wantDark == dark && spacePage == space && chopPage == chop)
        return false;

    dark = wantDark;
    space = spacePage;
    chop = chopPage;

    // Each loadPalette call overwrites all seven fields, so a later call replaces the one before
    // it. Space therefore replaces dark or bright, and chop replaces both when both pages are
    // asked for.
    loadPalette(palette(dark ? World::dark : World::bright));
    if (space)
        loadPalette(palette(World::space));
    if (chop)
        loadPalette(palette(World::chop));

    setColour(juce::ComboBox::textColourId, ink);
    setColour(juce::ComboBox::backgroundColourId, paper);
    setColour(juce::PopupMenu::backgroundColourId, paper);
    setColour(juce::PopupMenu::textColourId, ink);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, acid);
    // In the dark worlds, highlighted menu text takes paper instead of ink.
    setColour(juce::PopupMenu::highlightedTextColourId, dark ? paper : ink);
    setColour(juce::PopupMenu::headerTextColourId, ink);
    return true;
}

void VexlaLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool shouldDrawButtonAsHighlighted, bool)
{
    // Toggled wins over hover, and hover wins over the world's resting body.
    juce::Colour body;
    if (button.getToggleState())
        body = ink;
    else if (shouldDrawButtonAsHighlighted)
        body = acid;
    else if (dark)
        body = rule;
    else
        body = juce::Colour(lightBody);

    g.setColour(body);
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), 4.0f);
}

void VexlaLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    // Uses paper on the ink body of a toggled button and on a hovered button in the dark world;
    // ink everywhere else.
    const bool light = button.getToggleState() || (shouldDrawButtonAsHighlighted && dark);
    auto colour = light ? paper : ink;
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha(0.3f);

    g.setColour(colour);
    // Buttons narrower than 50 units get 9-point text, wider ones 12-point.
    g.setFont(font(button.getWidth() < 50 ? 9.0f : 12.0f, true));
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void VexlaLook::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                 bool)
{
    const bool on = button.getToggleState();
    // The half-unit inset keeps the 1-unit outline, which is centred on the pill's edge, inside
    // the button. A corner of half the height makes both ends fully round.
    const auto pill = button.getLocalBounds().toFloat().reduced(0.5f);
    const float corner = pill.getHeight() * 0.5f;

    g.setColour(on ? ink : (shouldDrawButtonAsHighlighted ? acid : paper));
    g.fillRoundedRectangle(pill, corner);
    g.setColour(ink);
    g.drawRoundedRectangle(pill, corner, 1.0f);

    // Only the toggle named "midi" gets the status dot and text moved right by 18 units. Example:
    // at height 32 the 6-unit dot sits at x 12, y 13.
    const bool midi = button.getName() == "midi";
    if (midi)
    {
        const float diameter = 6.0f;
        g.setColour(on ? acid : grey);
        g.fillEllipse(12.0f, ((float) button.getHeight() - diameter) * 0.5f, diameter, diameter);
    }

    const int inset = midi ? 18 : 0;
    g.setColour(on ? paper : ink);
    g.setFont(font(10.0f, true));
    g.drawText(button.getButtonText(),
               juce::Rectangle<int>(inset, 0, button.getWidth() - 1 - inset, button.getHeight() - 1),
               juce::Justification::centred, true);
}

void VexlaLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The program box ("palette") keeps an ink body and an acid chevron in every world; other
    // boxes follow the world.
    const bool program = box.getComponentID() == "palette";
    const auto body = program ? ink : (dark ? rule : juce::Colour(lightBody));
    const auto chevron = program ? acid : ink;

    const auto w = (float) width;
    const auto h = (float) height;

    g.setColour(body);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 4.0f);

    juce::Path arrow;
    // Example: at width 119 and height 34 the chevron runs through x 99, 104 and 109, at y 14.62,
    // 19.72 and 14.62.
    arrow.startNewSubPath(w - 20.0f, 0.43f * h);
    arrow.lineTo(w - 15.0f, 0.58f * h);
    arrow.lineTo(w - 10.0f, 0.43f * h);
    g.setColour(chevron);
    g.strokePath(arrow, juce::PathStrokeType(1.5f));
}

void VexlaLook::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // What juce::LookAndFeel_V2 draws, less the outline when its colour is fully transparent
    // (the usual case): such a rectangle changes no pixel but still costs a clip and a fill.
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font labelFont(getLabelFont(label));
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(labelFont);
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // The line count is the area's height over the font height, at least 1. Example: a 20-unit
        // area with an 11-unit font gives int(1.81) = 1 line.
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(),
                         juce::jmax(1, (int) ((float) textArea.getHeight() / labelFont.getHeight())),
                         label.getMinimumHorizontalScale());
        const auto outline = label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha);
        // Returning here skips the outline rectangle entirely.
        if (outline.getAlpha() == 0)
            return;
        g.setColour(outline);
    }
    else if (label.isEnabled())
    {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }

    g.drawRect(label.getLocalBounds());
}

juce::Font VexlaLook::getComboBoxFont(juce::ComboBox&)
{
    return font(13.0f, true);
}

void VexlaLook::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                 juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Every style is drawn as a horizontal track; the range ends are not marked.
    const float left = (float) x;
    // Every style is centred on the vertical middle of the slider's area.
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour(rule);
    g.fillRect(left, cy - 1.0f, (float) width, 2.0f);

    g.setColour(slider.findColour(juce::Slider::trackColourId));
    // The fill width is clamped to zero, so a thumb left of x draws no bar. The thumb below is 8
    // by 16 units, centred on sliderPos.
    g.fillRect(left, cy - 2.0f, juce::jmax(sliderPos - left, 0.0f), 4.0f);

    g.setColour(ink);
    g.fillRoundedRectangle(sliderPos - 4.0f, cy - 8.0f, 8.0f, 16.0f, 2.0f);
}

void VexlaLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const bool colorDial = isColorDial(slider);

    float v = sliderPosProportional;
    float radiusFactor = 0.36f;
    float tickOffset = 8.0f;
    float tickThickness = 1.0f;

    if (colorDial)
    {
        // While a recorded gesture replays the knob, the surface puts the replayed value here.
        const juce::var fallback(slider.getValue());
        // When the property is absent, the slider's own value is read instead. A value that is not
        // finite then falls back to 0 in the next step.
        v = (float) static_cast<double>(slider.getProperties().getWithDefault("gestureValue", fallback));
        if (! std::isfinite(v))
            v = 0.0f;
        radiusFactor = 0.475f;
        tickOffset = 0.0f;
        tickThickness = 1.3f;
    }

    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    const float radius = (float) juce::jmin(width, height) * radiusFactor;
    const auto lit = slider.findColour(juce::Slider::rotarySliderFillColourId);
    // The COLOR dial and the space world take unlit ticks from the palette's rule; other dials use
    // the fixed unlitTick colour.
    const auto unlit = (colorDial || space) ? rule.brighter(0.12f) : juce::Colour(unlitTick);

    const float span = rotaryEndAngle - rotaryStartAngle;
    // There are 41 ticks (i = 0..40), and tick i is lit when i <= 40 v. Example: v = 0.5 lights
    // ticks 0 to 20, and v = 0 still lights tick 0. Every fifth tick is 7 units long, the rest 3.
    const float litTicks = 40.0f * v;
    const float inner = radius + tickOffset;

    for (int i = 0; i <= 40; ++i)
    {
        const float angle = rotaryStartAngle + span * (float) i / 40.0f;
        const float outer = inner + (i % 5 == 0 ? 7.0f : 3.0f);
        const auto a = polar(cx, cy, inner, angle);
        const auto b = polar(cx, cy, outer, angle);
        g.setColour((float) i <= litTicks ? lit : unlit);
        g.drawLine(a.x, a.y, b.x, b.y, tickThickness);
    }

    if (colorDial)
    {
        // The face is always 112 units across, whatever the slider's size. Its number is 100 v
        // rounded, so v = 0.456 shows "46".
        const float faceDiameter = 112.0f;
        const auto face = juce::Rectangle<float>(faceDiameter, faceDiameter).withCentre({ cx, cy });
        g.setColour(paper);
        g.fillEllipse(face);
        g.setColour(ink);
        g.drawEllipse(face, 1.0f);

        g.setFont(font(53.0f, true));
        g.drawText(juce::String(juce::roundToInt(100.0f * v)), juce::Rectangle<float>(cx - 52.0f, cy - 38.0f, 104.0f, 65.0f),
                   juce::Justification::centred, true);
        g.setFont(font(9.0f, true));
        g.drawText("COLOR / %", juce::Rectangle<float>(cx - 49.0f, cy + 26.0f, 98.0f, 18.0f),
                   juce::Justification::centred, true);
        // Returning here draws the COLOR dial with no body, arc or pointer.
        return;
    }

    const auto body = juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre({ cx, cy });
    g.setColour(juce::Colour(space ? dialBodySpace : dialBody));
    g.fillEllipse(body);
    g.setColour(juce::Colour(space ? dialOutlineSpace : dialOutline));
    g.drawEllipse(body, 1.0f);

    const float valueAngle = rotaryStartAngle + v * span;
    g.setColour(lit);

    juce::Path arc;
    // JUCE measures arc angles clockwise from twelve o'clock, as polar does, so the arc ends
    // exactly where the pointer below stands.
    arc.addCentredArc(cx, cy, radius, radius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.strokePath(arc, juce::PathStrokeType(2.0f));

    // The pointer runs from 14 to 5 units inside the rim, so it stays within the dial body.
    const auto p0 = polar(cx, cy, radius - 14.0f, valueAngle);
    const auto p1 = polar(cx, cy, radius - 5.0f, valueAngle);
    g.drawLine(p0.x, p0.y, p1.x, p1.y, 2.5f);

    g.fillEllipse(juce::Rectangle<float>(4.0f, 4.0f).withCentre({ cx, cy }));
}
