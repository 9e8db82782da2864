#pragma once

// Shared helpers for the editor tests: JUCE's GUI set-up for the whole test program (no display
// needed), finding components, clicking, pumping the message loop, rendering components to
// images, reading pixels and writing PNGs for review.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vexlatest
{

// The GUI set-up (juce::ScopedJuceInitialiser_GUI) lives for the whole test program through a
// gtest environment registered by EditorHarness.cpp. Call this from a test to make sure it is up.
bool guiReady();

// Runs the message loop for the given time: delivers posted messages, timers and async updates.
void pumpMessages(int milliseconds = 30);

// Pumps until the condition holds or the time runs out; returns the condition's last value.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 10000);

// Depth-first search of root and its descendants.
juce::Component* findById(juce::Component& root, const juce::String& componentId);
juce::Component* findByName(juce::Component& root, const juce::String& name);
// Matches a button's text, a label's text, a combo box's text, or else the component's name.
juce::Component* findByText(juce::Component& root, const juce::String& text);

template <typename ComponentType>
ComponentType* findById(juce::Component& root, const juce::String& componentId)
{
    return dynamic_cast<ComponentType*>(findById(root, componentId));
}

template <typename ComponentType>
ComponentType* findByText(juce::Component& root, const juce::String& text)
{
    return dynamic_cast<ComponentType*>(findByText(root, text));
}

// The nth direct child of `parent` of the given type that satisfies `matches` (null if none).
template <typename ComponentType>
ComponentType* findChild(juce::Component& parent, const std::function<bool(ComponentType&)>& matches = {},
                         int nth = 0)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*>(child))
            if (! matches || matches(*typed))
                if (nth-- == 0)
                    return typed;
    return nullptr;
}

// The direct child combo box whose item texts, joined by "|", equal `items`.
juce::ComboBox* findComboByItems(juce::Component& parent, const juce::String& items);

// A direct child of `parent` named by a key of the form "<kind>:<value>", optionally followed by
// "@n" for the nth match (0 first), where kind is
//   id     component ID                      name   component name
//   text   button caption                    label  label text
//   items  combo box items joined by "|"     tip    tooltip
//   type   "keyboard" (the MIDI keyboard)
// Null when nothing matches.
juce::Component* findChildBy(juce::Component& parent, const juce::String& key);

// What a host hears from a processor while it exists: parameter changes and change gestures.
class HostActivity : private juce::AudioProcessorListener
{
public:
    explicit HostActivity(juce::AudioProcessor& processor);
    ~HostActivity() override;

    int valueChanges = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;
    juce::StringArray changedIds; // the parameter IDs whose values changed, in order

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }

    juce::AudioProcessor& processor;
};

// Clicks a button the way JUCE does (triggerClick posts a message) and pumps until it is handled.
void click(juce::Button& button, int pumpMilliseconds = 30);

// The component and its children drawn into a new image (transparent where nothing is drawn
// for a non-opaque component).
juce::Image render(juce::Component& component, float scale = 1.0f);

// An image drawn by a function, e.g. one look-and-feel call; transparent where nothing is drawn.
juce::Image draw(int width, int height, const std::function<void(juce::Graphics&)>& painter,
                 juce::Colour background = juce::Colours::transparentBlack);

// Pixel colour (not premultiplied).
juce::Colour pixel(const juce::Image& image, int x, int y);

// Largest per-channel difference (alpha, red, green, blue) between two colours.
int channelDistance(juce::Colour a, juce::Colour b);

// True when every channel is within tolerance levels.
bool near(juce::Colour a, juce::Colour b, int tolerance = 3);

// Treating the pixel as a blend of `base` and `target` (anti-aliased edges, text), returns how
// far toward target it is (0 = base, 1 = target), or -1 when the pixel is not such a blend
// (it leaves the line from base to target by more than `tolerance` levels in some channel).
float blendToward(juce::Colour pixelColour, juce::Colour base, juce::Colour target, int tolerance = 4);

// The largest blendToward() over the pixels of an area (-1 when none is a blend).
float strongestBlend(const juce::Image& image, juce::Rectangle<int> area, juce::Colour base, juce::Colour target,
                     int tolerance = 4);

// Bounding box of the pixels inside `area` that differ from `background` by more than tolerance.
juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background,
                               int tolerance = 24);

// True when both images have the same size and every pixel of `area` matches within tolerance.
bool sameArea(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 0);

// Output folder for PNG/WAV files of the tests (created on demand).
juce::File outputDirectory();

// Writes the image as <output>/<name>.png; returns the file (non-existent on failure).
juce::File writePng(const juce::Image& image, const juce::String& name);

// Writes <output>/<name>: a 24-bit stereo WAV of a 110 Hz sine at half scale, `seconds` long at
// `sampleRate`. Returns the file (non-existent on failure).
juce::File writeSampleFile(const juce::String& name, double seconds = 0.5, double sampleRate = 48000.0);

} // namespace vexlatest
