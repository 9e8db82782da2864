#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every text of the editor is drawn in "Bahnschrift" at a height in pixels. Where that family is
// not installed, an installed sans-serif family stands in for it (resolved once), so bold text
// still draws bold and glyphs sit where they should in their boxes.
juce::Font font(float size, bool bold);

// The family name that font() really uses: "Bahnschrift" when installed, else the stand-in.
const juce::String& fontFamily();

// The seven colour roles of the editor, in their fixed order.
struct VexlaPalette
{
    juce::Colour paper;  // page background
    juce::Colour ink;    // text and strokes
    juce::Colour grey;   // secondary text
    juce::Colour rule;   // lines, quiet fills
    juce::Colour acid;   // highlight
    juce::Colour orange; // accent
    juce::Colour panel;  // dark panel fill
};

// The editor's look-and-feel: holds the palette in force, switches it among four worlds and
// draws the system's own dials, linear sliders, combo boxes, toggles and text buttons. Everything
// it does not draw itself is juce::LookAndFeel_V4's.
//
// Component names it recognises: component ID "vexla" marks the large COLOR dial (its slider
// property "gestureValue", when present, is shown instead of the slider's value), component ID
// "palette" the program box, and the component name "midi" the MIDI chord toggle.
class VexlaLook : public juce::LookAndFeel_V4
{
public:
    enum class World
    {
        bright,
        dark,
        space,
        chop
    };

    // The fixed palette of each world.
    static VexlaPalette palette(World world) noexcept;

    // Fixed colours used only by the drawing below.
    static constexpr juce::uint32 lightBody = 0xffe2e4d9;    // light button and combo body
    static constexpr juce::uint32 unlitTick = 0xff51584b;    // unlit dial tick
    static constexpr juce::uint32 dialBody = 0xff2b3128;     // dial body
    static constexpr juce::uint32 dialBodySpace = 0xff46282a;
    static constexpr juce::uint32 dialOutline = 0xff5b6454;  // dial outline
    static constexpr juce::uint32 dialOutlineSpace = 0xff845345;

    VexlaLook();
    ~VexlaLook() override = default;

    // Switches the palette: dark when morph >= 0.5 (a morph that is not a number counts as
    // below), or on the space or chop page; the space page and then the chop page override the
    // morph's palette. Returns false, touching nothing, when the state asked for is already in
    // force; callers re-colour their own components and repaint only when it returns true.
    bool setWorld(float morph, bool spacePage, bool chopPage);

    bool isDark() const noexcept { return dark; }
    bool isSpace() const noexcept { return space; }
    bool isChop() const noexcept { return chop; }

    // The palette in force as one record.
    VexlaPalette current() const noexcept { return { paper, ink, grey, rule, acid, orange, panel }; }

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    void loadPalette(const VexlaPalette&) noexcept;

    bool dark = false;
    bool space = false;
    bool chop = false;

public:
    // The palette in force; read directly by the surface and the player.
    juce::Colour paper, ink, grey, rule, acid, orange, panel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlaLook)
};
