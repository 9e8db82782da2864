/*
 * Sets up the editor-test helpers. A gtest global environment keeps JUCE's GUI initialiser alive
 * for the whole run, and free functions drive the message loop, search component trees, count
 * processor callbacks, render and compare pixels, and write PNG and WAV files. The recursive
 * searches share one depth-first walker in the anonymous namespace, while the direct-child
 * searches scan only one level. The colour helpers all read channels through one accessor, so
 * distance, nearness, blend position, ink bounds and area equality use the same 0–255 ARGB scale.
 * Every file goes through outputDirectory(), which creates its folder on each call.
 */
#include "EditorHarness.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace vexlatest
{
namespace
{
// Holds the GUI initialiser between gtest's global SetUp and TearDown, so a message manager exists
// for every test in the program. ready() lets guiReady() tell whether SetUp has run yet.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

    void TearDown() override
    {
        // Let pending messages (async updates, deleted-at-shutdown objects) settle first.
        pumpMessages(10);
        // The reset comes after the pump because destroying the initialiser shuts the message
        // manager down, and pumpMessages does nothing once it is gone.
        gui.reset();
    }

    bool ready() const { return gui != nullptr; }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Registered during static initialisation, before main runs any test. gtest owns the environment
// after this call, so the pointer is kept only for the ready() check and is never deleted here.
GuiEnvironment* const environment =
    static_cast<GuiEnvironment*>(::testing::AddGlobalTestEnvironment(new GuiEnvironment));

// Maps index 0..3 to alpha, red, green and blue so the four-channel loops can treat a colour like
// an array. Any index other than 0, 1 or 2 falls through to blue.
int channel(juce::Colour c, int index)
{
    switch (index)
    {
        case 0: return c.getAlpha();
        case 1: return c.getRed();
        case 2: return c.getGreen();
        default: return c.getBlue();
    }
}

// Pre-order depth-first search: root is tested before its children, and children are tested in
// child-list order, so the first match in that order wins. For example, if both a panel and its
// button match, the panel is returned.
template <typename Predicate>
juce::Component* findFirst(juce::Component& root, Predicate&& matches)
{
    if (matches(root))
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findFirst(*child, matches))
            return found;
    return nullptr;
}
} // namespace

// getInstanceWithoutCreating is used so the check never creates a message manager as a side
// effect. A deleted manager therefore counts as not ready even while the environment object still
// exists.
bool guiReady()
{
    return environment != nullptr && environment->ready() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

void pumpMessages(int milliseconds)
{
    // Does nothing when there is no message manager. A zero or negative time is raised to 1 ms so
    // the dispatch loop still runs briefly.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil(juce::jmax(1, milliseconds));
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    // The deadline is fixed once, and negative timeouts become 0. With a zero timeout, a false
    // condition is checked a second time and returned without any pumping.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, timeoutMilliseconds);
    while (! condition())
    {
        // On timeout the condition is evaluated once more rather than returning false, so a change
        // delivered by the last pump is still reported.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        // Pumps in 5 ms slices so the condition is polled often without busy-waiting.
        pumpMessages(5);
    }
    return true;
}

juce::Component* findById(juce::Component& root, const juce::String& componentId)
{
    return findFirst(root, [&](juce::Component& c) { return c.getComponentID() == componentId; });
}

juce::Component* findByName(juce::Component& root, const juce::String& name)
{
    return findFirst(root, [&](juce::Component& c) { return c.getName() == name; });
}

// Type checks run in the order Button, Label, ComboBox. A component of one of those types is
// judged only on its text and its name is never consulted, so a Label named "X" whose text is "Y"
// does not match "X".
juce::Component* findByText(juce::Component& root, const juce::String& text)
{
    return findFirst(root, [&](juce::Component& c) {
        if (auto* button = dynamic_cast<juce::Button*>(&c))
            return button->getButtonText() == text;
        if (auto* label = dynamic_cast<juce::Label*>(&c))
            return label->getText() == text;
        if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
            return box->getText() == text;
        return c.getName() == text;
    });
}

juce::ComboBox* findComboByItems(juce::Component& parent, const juce::String& items)
{
    // Only direct children of parent are searched. The item texts are joined by "|", so
    // "Dorian|Lydian" matches a box holding exactly those two items in that order.
    return findChild<juce::ComboBox>(parent, [&](juce::ComboBox& box) {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add(box.getItemText(i));
        return texts.joinIntoString("|") == items;
    });
}

juce::Component* findChildBy(juce::Component& parent, const juce::String& key)
{
    // Splits the key at its first colon and its last '@'. For example, "items:Dorian|Lydian@1"
    // gives kind "items", value "Dorian|Lydian" and nth 1. A key with no colon keeps the whole key
    // as kind and an empty value.
    const auto kind = key.upToFirstOccurrenceOf(":", false, false);
    auto value = key.fromFirstOccurrenceOf(":", false, false);
    int nth = 0;
    if (value.containsChar('@'))
    {
        // Only the text after the last '@' is the index, so a value that itself contains '@' keeps
        // everything before the final one. A non-numeric suffix gives 0 from getIntValue.
        nth = value.fromLastOccurrenceOf("@", false, false).getIntValue();
        value = value.upToLastOccurrenceOf("@", false, false);
    }

    // The kinds tied to a type (text, label, items, tip) have no else branch, so a component of
    // another type falls through the later checks and ends at false. An unknown kind matches
    // nothing.
    const auto matches = [&](juce::Component& c) {
        if (kind == "id")
            return c.getComponentID() == value;
        if (kind == "name")
            return c.getName() == value;
        if (kind == "text")
            if (auto* button = dynamic_cast<juce::Button*>(&c))
                return button->getButtonText() == value;
        if (kind == "label")
            if (auto* label = dynamic_cast<juce::Label*>(&c))
                return label->getText() == value;
        if (kind == "items")
            if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
            {
                juce::StringArray texts;
                for (int i = 0; i < box->getNumItems(); ++i)
                    texts.add(box->getItemText(i));
                return texts.joinIntoString("|") == value;
            }
        if (kind == "tip")
            if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(&c))
                return client->getTooltip() == value;
        // The type kind knows only "keyboard"; any other value matches nothing.
        if (kind == "type" && value == "keyboard")
            return dynamic_cast<juce::MidiKeyboardComponent*>(&c) != nullptr;
        return false;
    };

    // nth is compared before it drops and is decremented only for matches, because &&
    // short-circuits. With nth 1, the first match leaves it at 0 and the second match is returned.
    for (auto* child : parent.getChildren())
        if (matches(*child) && nth-- == 0)
            return child;
    return nullptr;
}

// Listens from construction until destruction, so the counts cover exactly this object's lifetime.
// Only a reference is held, so the processor must outlive it.
HostActivity::HostActivity(juce::AudioProcessor& p) : processor(p)
{
    processor.addListener(this);
}

HostActivity::~HostActivity()
{
    processor.removeListener(this);
}

// Every value change is counted, but an ID is recorded only for parameters that carry one, so
// changedIds can be shorter than valueChanges. An out-of-range index yields null from
// juce::Array's operator[], and the dynamic_cast then skips it.
void HostActivity::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float)
{
    ++valueChanges;
    const auto& parameters = processor.getParameters();
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[index]))
        changedIds.add(withId->getParameterID());
}

void click(juce::Button& button, int pumpMilliseconds)
{
    button.triggerClick();
    pumpMessages(pumpMilliseconds);
}

juce::Image render(juce::Component& component, float scale)
{
    // Snapshots the full local bounds including children. A scale of 2 doubles the image size, so
    // a 560 × 300 component gives a 1120 × 600 image.
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

juce::Image draw(int width, int height, const std::function<void(juce::Graphics&)>& painter, juce::Colour background)
{
    // Sizes below 1 are raised to 1 so a valid image always exists. The image starts cleared, so
    // the fill is skipped for a transparent background because it would change nothing.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, width), juce::jmax(1, height), true);
    {
        // The Graphics lives in its own scope so all drawing is finished before the image is
        // returned.
        juce::Graphics g(image);
        if (! background.isTransparent())
            g.fillAll(background);
        painter(g);
    }
    return image;
}

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

int channelDistance(juce::Colour a, juce::Colour b)
{
    // Takes the largest single-channel gap, not a sum. Colours differing by 3 in red and 2 in blue
    // have distance 3.
    int worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = juce::jmax(worst, std::abs(channel(a, i) - channel(b, i)));
    return worst;
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return channelDistance(a, b) <= tolerance;
}

float blendToward(juce::Colour p, juce::Colour base, juce::Colour target, int tolerance)
{
    // Projects p − base onto target − base in four-channel space to get t, then checks every
    // channel of p against base + t·(target − base). For example, base red 0, target red 200 and p
    // red 50 (other channels equal) give dot 10000, norm 40000 and t 0.25. t is not clamped.
    double dot = 0.0, norm = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        const double d = channel(target, i) - channel(base, i);
        dot += (channel(p, i) - channel(base, i)) * d;
        norm += d * d;
    }
    // When base and target are the same colour there is no line, so the result is 1 if p matches
    // that colour within tolerance and -1 otherwise.
    if (norm <= 0.0)
        return near(p, target, tolerance) ? 1.0f : -1.0f;

    const double t = dot / norm;
    for (int i = 0; i < 4; ++i)
    {
        const double expected = channel(base, i) + t * (channel(target, i) - channel(base, i));
        // Any single channel off the line by more than tolerance levels rejects the pixel, even
        // when t itself looks plausible.
        if (std::abs(channel(p, i) - expected) > tolerance)
            return -1.0f;
    }
    return (float) t;
}

float strongestBlend(const juce::Image& image, juce::Rectangle<int> area, juce::Colour base, juce::Colour target,
                     int tolerance)
{
    // Starting at -1 means an area with no blend pixels, or one left empty after clipping, returns
    // -1. Clipping first keeps out-of-image coordinates from being read.
    float best = -1.0f;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax(best, blendToward(image.getPixelAt(x, y), base, target, tolerance));
    return best;
}

juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background,
                               int tolerance)
{
    // left and top start at the largest int and right and bottom at -1, so a right that stays
    // negative means no pixel differed. The inclusive extremes become width and height, so ink at
    // x 10..14 gives width 5.
    int left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance(image.getPixelAt(x, y), background) > tolerance)
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
    if (right < 0)
        return {};
    return { left, top, right - left + 1, bottom - top + 1 };
}

bool sameArea(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance)
{
    // Different image sizes fail at once. With equal sizes, an area lying outside both images
    // clips to nothing and returns true.
    if (a.getBounds() != b.getBounds())
        return false;
    area = area.getIntersection(a.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance))
                return false;
    return true;
}

juce::File outputDirectory()
{
#ifdef VEXLA_TEST_OUTPUT_DIR
    // VEXLA_TEST_OUTPUT_DIR, when defined at build time, replaces the temporary folder.
    // createDirectory runs on every call and has nothing to do once the folder exists.
    juce::File dir(VEXLA_TEST_OUTPUT_DIR);
#else
    auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vexla-test-output");
#endif
    dir.createDirectory();
    return dir;
}

juce::File writePng(const juce::Image& image, const juce::String& name)
{
    auto file = outputDirectory().getChildFile(name + ".png");
    // Any earlier file is deleted first, so an invalid image or a failed write leaves no file
    // rather than a stale one. The path is returned either way, and callers test existsAsFile().
    file.deleteFile();
    if (! image.isValid())
        return file;

    juce::PNGImageFormat png;
    bool written = false;
    {
        // The stream is scoped so it is flushed and closed before the failure check may delete the
        // file.
        juce::FileOutputStream out(file);
        written = out.openedOk() && png.writeImageToStream(image, out);
    }
    if (! written)
        file.deleteFile();
    return file;
}

juce::File writeSampleFile(const juce::String& name, double seconds, double sampleRate)
{
    // The frame count is rounded, so 0.5 s at 48000 Hz gives 24000 frames. Both channels get the
    // same sample value.
    const int frames = (int) std::lround(seconds * sampleRate);
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = (float) (0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * i / sampleRate));
        audio.setSample(0, i, v);
        audio.setSample(1, i, v);
    }

    auto file = outputDirectory().getChildFile(name);
    file.deleteFile();
    juce::WavAudioFormat format;
    // Released from its unique_ptr because the writer takes ownership of the stream on success. If
    // the writer cannot be created, the stream is still owned here and is deleted below.
    auto* stream = file.createOutputStream().release();
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    // The writer, which owns the stream, is destroyed when the function returns, and that finishes
    // the file before the caller can use it.
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    return file;
}

} // namespace vexlatest
