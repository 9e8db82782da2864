// The 73 automatable parameters in host order, their texts, and the mapping of their raw values
// onto the engine's settings record.
#include "Processor.h"

#include <cmath>
#include <limits>

namespace
{
using Float = juce::AudioParameterFloat;
using Choice = juce::AudioParameterChoice;
using Switch = juce::AudioParameterBool;
using Int = juce::AudioParameterInt;

// Builds the ID from the ids table at a host index, with version hint 1. The index must lie in
// 0..numParameters-1, which is the size of ids.
juce::ParameterID pid(int index)
{
    return { ZindoVexlaProcessor::ids[static_cast<size_t>(index)], 1 };
}

// Typed text is read in the unit the parameter shows: "50 %", "50%" and "50" all mean 0.5.
// Anything that is not a finite number gives the parameter's default.
std::function<float(const juce::String&)> percentFromText(float fallback)
{
    return [fallback](const juce::String& text)
    {
        // Typed text goes through the same reader the percent display uses, so "50 %" becomes 0.5
        // and not 50.
        const auto v = ZindoVexlaProcessor::percentValue(text);
        return std::isfinite(v) ? v : fallback;
    };
}

// Float parameters take their own defaults when a host types something unreadable.
std::function<float(const juce::String&)> numberFromText(float fallback)
{
    return [fallback](const juce::String& text)
    {
        // Float parameters other than percent ones read typed text as a plain number in their own
        // units, for example "-0.7" or "360".
        const auto v = text.getFloatValue();
        return std::isfinite(v) ? v : fallback;
    };
}

// A 0..1 float that shows itself as percent text. For example, the colour default 0.94 shows as
// "94 %". Text the host cannot read falls back to this parameter's entry in defaults.
std::unique_ptr<Float> percent(int index, const char* name)
{
    const float def = ZindoVexlaProcessor::defaults[static_cast<size_t>(index)];
    // A step of 0.001 gives 1000 steps across the range, which is finer than the whole-percent
    // text can show. A skew of 1 keeps the knob linear.
    return std::make_unique<Float>(pid(index), name, juce::NormalisableRange<float>(0.0f, 1.0f, 0.001f, 1.0f, false), def,
                                   juce::AudioParameterFloatAttributes()
                                       .withStringFromValueFunction(ZindoVexlaProcessor::percentText)
                                       .withValueFromStringFunction(percentFromText(def)));
}

// A bipolar depth from -1 to 1 in steps of 0.01. It has no text function of its own, so the host
// shows JUCE's default number text. The performance depths start at 0.72, 0.6 and -0.7.
std::unique_ptr<Float> macroDepth(int index, const char* name)
{
    const float def = ZindoVexlaProcessor::defaults[static_cast<size_t>(index)];
    return std::make_unique<Float>(pid(index), name, juce::NormalisableRange<float>(-1.0f, 1.0f, 0.01f, 1.0f, false), def,
                                   juce::AudioParameterFloatAttributes().withValueFromStringFunction(numberFromText(def)));
}

// A general float in real units. A skew below 1 gives the low end more knob travel. For example,
// Motion Rate uses 0.03 to 8 Hz with a skew of 0.4, which spreads the slow rates.
std::unique_ptr<Float> number(int index, const char* name, float start, float end, float interval, float skew,
                              const char* label)
{
    const float def = ZindoVexlaProcessor::defaults[static_cast<size_t>(index)];
    auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction(numberFromText(def));
    // Several grain parameters pass nullptr, so they get no unit label at all.
    if (label != nullptr)
        attributes = attributes.withLabel(label);
    return std::make_unique<Float>(pid(index), name, juce::NormalisableRange<float>(start, end, interval, skew, false), def,
                                   attributes);
}

// Choice defaults are stored as float indices in defaults and truncated here. For example,
// cutGlassWave's 4.0 selects "Formant".
std::unique_ptr<Choice> choice(int index, const char* name, const juce::StringArray& choices)
{
    const auto def = static_cast<int>(ZindoVexlaProcessor::defaults[static_cast<size_t>(index)]);
    return std::make_unique<Choice>(pid(index), name, choices, def);
}

// A switch starts on when its stored default is above 0.5. For example, sync's 1.0 starts on and
// bypass's 0.0 starts off. rawSwitch uses the same threshold.
std::unique_ptr<Switch> toggle(int index, const char* name)
{
    return std::make_unique<Switch>(pid(index), name, ZindoVexlaProcessor::defaults[static_cast<size_t>(index)] > 0.5f);
}

// For example, seed runs from 0 to 65535 and starts at 17, and sampleRoot runs from 36 to 84 and
// starts at 60.
std::unique_ptr<Int> integer(int index, const char* name, int minimum, int maximum)
{
    const auto def = static_cast<int>(ZindoVexlaProcessor::defaults[static_cast<size_t>(index)]);
    return std::make_unique<Int>(pid(index), name, minimum, maximum, def);
}

// Both the Color Wavetable and Glass Wavetable choices use this list. The index order must match
// chooseColorWave in Processor.cpp, where 5 ("Custom") picks the pinned user table.
const juce::StringArray colorWaveChoices { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };
} // namespace

// Percent text: the value times 100 in single precision, taken to the nearest integer (halves to
// even), then " %". The maximum-length argument is ignored so a host never sees "10" for "100 %".
juce::String ZindoVexlaProcessor::percentText(float value, int)
{
    // Worked example: 0.943 becomes 94.3, which rounds to 94 and gives "94 %".
    const float hundred = value * 100.0f;
    return juce::String(juce::roundToInt(hundred)) + " %";
}

float ZindoVexlaProcessor::percentValue(const juce::String& text)
{
    // The text is trimmed on both sides, and only one trailing '%' is dropped. For example, " 50 %
    // " becomes "50", which gives 0.5.
    auto t = text.trim();
    if (t.endsWithChar('%'))
        t = t.dropLastCharacters(1).trimEnd();
    // Without this check, text with no digits would read as 0 through getFloatValue.
    // percentFromText would then set 0 instead of falling back to the default.
    if (! t.containsAnyOf("0123456789"))
        return std::numeric_limits<float>::quiet_NaN();
    // Text without a '%' is still divided by 100, so "50" and "50 %" mean the same value.
    return t.getFloatValue() / 100.0f;
}

// The five add calls together list exactly 73 parameters (15, 11, 18, 11 and 18) in Index order.
// The order of the lines is the host order, so moving a line changes every host's automation
// index.
juce::AudioProcessorValueTreeState::ParameterLayout ZindoVexlaProcessor::layout()
{
    using I = Index;
    juce::AudioProcessorValueTreeState::ParameterLayout l;

    // The colour parameter is shown as "Color" but keeps the ID "colour" from ids.
    l.add(percent(I::colour, "Color"),
          percent(I::spectral, "Prism"),
          percent(I::decay, "Decay"),
          choice(I::material, "Material", { "Crystal", "Wood", "Metal", "Membrane" }),
          percent(I::motion, "Motion"),
          number(I::rate, "Motion Rate", 0.03f, 8.0f, 0.001f, 0.4f, "Hz"),
          percent(I::width, "Width"),
          percent(I::mix, "Mix"),
          number(I::lowcut, "Low Protect", 40.0f, 500.0f, 1.0f, 0.5f, "Hz"),
          percent(I::transient, "Attack Protect"),
          number(I::output, "Output", -24.0f, 6.0f, 0.1f, 1.0f, "dB"),
          choice(I::root, "Root", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }),
          choice(I::scale, "Harmony",
                 { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" }),
          toggle(I::midi, "MIDI Harmony"),
          toggle(I::bypass, "Bypass"));

    l.add(percent(I::morph, "Vexla / Ruin"),
          percent(I::life, "Life"),
          percent(I::drive, "Ruin Drive"),
          percent(I::fracture, "Fracture"),
          toggle(I::freeze, "Hold Texture"),
          toggle(I::sync, "Tempo Sync"),
          choice(I::pattern, "Gesture", { "Scatter", "Ratchet", "Reverse", "Dropout" }),
          integer(I::seed, "Variation Seed", 0, 65535),
          percent(I::layer, "Sample Color Layer"),
          integer(I::sampleRoot, "Sample Root Note", 36, 84),
          number(I::layerTune, "Layer Transpose", -12.0f, 12.0f, 0.01f, 1.0f, nullptr));

    // Grain Trigger index 2 ("DRONE") is what getTailLengthSeconds checks with grainGate > 1.5
    // when it reports an endless tail.
    l.add(toggle(I::granEnabled, "Granular Enable"),
          choice(I::granSource, "Grain Source", { "LIVE", "SAMPLE" }),
          percent(I::granMix, "Grain Mix"),
          number(I::grainSize, "Grain Size", 10.0f, 400.0f, 0.1f, 0.5f, nullptr),
          number(I::grainDensity, "Grain Density", 2.0f, 90.0f, 0.1f, 0.6f, nullptr),
          percent(I::grainPosition, "Grain Position"),
          percent(I::grainSpray, "Grain Spray"),
          number(I::grainPitch, "Grain Pitch", -24.0f, 24.0f, 0.01f, 1.0f, nullptr),
          percent(I::grainSpread, "Grain Spread"),
          percent(I::grainReverse, "Grain Reverse"),
          number(I::grainScan, "Grain Scan", -1.0f, 1.0f, 0.001f, 1.0f, nullptr),
          toggle(I::grainFreeze, "Freeze Grain Buffer"),
          choice(I::grainGate, "Grain Trigger", { "INPUT", "MIDI", "DRONE" }),
          choice(I::grainWindow, "Grain Window", { "Hann", "Soft", "Triangle" }),
          percent(I::layerPosition, "Color Layer Position"),
          choice(I::layerMode, "Sample Color Mode", { "Layer", "Material" }),
          toggle(I::gesturePlay, "Gesture Playback"),
          choice(I::gestureBars, "Gesture Record Length", { "1 bar", "2 bars", "4 bars", "8 bars" }));

    // The space feedback stops at 0.82 and shows percent text, so it reads 0 % to 82 %.
    const float feedbackDefault = defaults[Index::spaceFeedback];
    // This parameter is built by hand only because its range ends at 0.82. It is moved into the
    // fourth add call at its host slot, between spaceTime and colorWave.
    auto spaceFeedback = std::make_unique<Float>(
        pid(I::spaceFeedback), "Space Feedback", juce::NormalisableRange<float>(0.0f, 0.82f, 0.001f, 1.0f, false),
        feedbackDefault,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction(ZindoVexlaProcessor::percentText)
            .withValueFromStringFunction(percentFromText(feedbackDefault)));

    l.add(percent(I::colorEcho, "Color Echo"),
          choice(I::echoStyle, "Color Echo Style", { "Ascend", "Patina", "Shatter" }),
          toggle(I::spaceMode, "Zadar Erududizav"),
          choice(I::spaceRoom, "Space Reverb", { "Room", "Hall", "Plate", "Abyss", "Aftervexla", "Shimmer" }),
          choice(I::spacePattern, "Space Delay", { "Tape", "Ping Pong", "Multi Tap", "Slap", "Orbit", "Reverse" }),
          percent(I::spaceWash, "Space Reverb Mix"),
          percent(I::spaceEcho, "Space Delay Mix"),
          number(I::spaceTime, "Space Delay Time", 35.0f, 1250.0f, 1.0f, 0.55f, "ms"),
          std::move(spaceFeedback),
          choice(I::colorWave, "Color Wavetable", colorWaveChoices),
          percent(I::colorWavePosition, "Color Wave Position"));

    // This last group holds the slicer, the ambience bed and the performance macro. process reads
    // them itself rather than through readSettings.
    l.add(toggle(I::chopEnabled, "Cutvexla Enable"),
          toggle(I::chopSub, "Cutvexla Sub Lock"),
          number(I::chopEdge, "Cutvexla Edge", 1.0f, 24.0f, 0.1f, 0.55f, "ms"),
          percent(I::chopSwing, "Cutvexla Swing"),
          percent(I::chopGhost, "Cutvexla Ghost Level"),
          percent(I::cutPunch, "Punch Depth"),
          percent(I::cutGlass, "Glass Depth"),
          percent(I::cutTear, "Tear Depth"),
          choice(I::cutGlassWave, "Glass Wavetable", colorWaveChoices),
          percent(I::spaceBed, "Ambience Level"),
          percent(I::spaceDuck, "Ambience Duck"),
          percent(I::spaceTone, "Ambience Tone"),
          percent(I::spaceStart, "Ambience Start"),
          percent(I::spaceSend, "Ambience Space Send"),
          percent(I::performance, "Performance Macro"),
          macroDepth(I::performanceScan, "Macro to Color Scan"),
          macroDepth(I::performanceGlass, "Macro to Cut Glass"),
          macroDepth(I::performanceBed, "Macro to Ambience"));

    return l;
}

// ------------------------------------------------------------------------------------------------
// Raw values onto the settings record.

float ZindoVexlaProcessor::raw(int index) const noexcept
{
    // A raw value can only be non-finite when a state or host wrote one; the parameter's default
    // stands in for it so that no NaN reaches a ramp or a truncation.
    const auto k = static_cast<size_t>(index);
    // rawValues is filled in the constructor from getRawParameterValue and holds values in real
    // units, not 0..1. A relaxed load is enough because each value is read on its own.
    const float v = rawValues[k]->load(std::memory_order_relaxed);
    return std::isfinite(v) ? v : defaults[k];
}

// This clamps before converting because turning an out-of-range float into an int is undefined
// behaviour.
int ZindoVexlaProcessor::rawInt(int index) const noexcept
{
    const float v = raw(index);
    // 2147483520 is 2^31 minus 128, the largest float below 2^31.
    constexpr float low = -2147483520.0f, high = 2147483520.0f; // largest floats inside int range
    // The conversion truncates toward zero. For example, a choice stored as 3.0 gives 3, and 2.7
    // would give 2.
    return static_cast<int>(v < low ? low : (v > high ? high : v));
}

bool ZindoVexlaProcessor::rawSwitch(int index) const noexcept
{
    // A switch counts as on only when its value is strictly above 0.5, so both 0.5 and
    // NaN-replaced-by-0 defaults read as off.
    return raw(index) > 0.5f;
}

// The record is rebuilt on every call: once at prepare and once per block. The slicer, ambience,
// colour-wave and macro parameters are not in it, because process reads them separately.
prism::Settings ZindoVexlaProcessor::readSettings() const noexcept
{
    using I = Index;
    // Any field of the record that is not assigned below keeps the Settings type's own initial
    // value.
    prism::Settings s;

    s.colour = raw(I::colour);
    s.spectral = raw(I::spectral);
    s.decay = raw(I::decay);
    s.material = raw(I::material);
    s.motion = raw(I::motion);
    s.rate = raw(I::rate);
    s.width = raw(I::width);
    s.mix = raw(I::mix);
    s.lowcut = raw(I::lowcut);
    s.transient = raw(I::transient);
    s.output = raw(I::output);
    // Root is a choice index from 0 to 11, where 0 is C.
    s.root = rawInt(I::root);
    s.scale = rawInt(I::scale);
    s.midi = rawSwitch(I::midi);
    s.bypass = rawSwitch(I::bypass);

    s.creative.morph = raw(I::morph);
    s.creative.life = raw(I::life);
    s.creative.drive = raw(I::drive);
    s.creative.fracture = raw(I::fracture);
    // This freeze is the Hold Texture switch, which is separate from the grain buffer freeze
    // below.
    s.creative.freeze = rawSwitch(I::freeze);
    s.creative.sync = rawSwitch(I::sync);
    s.creative.pattern = rawInt(I::pattern);
    s.creative.seed = rawInt(I::seed);

    s.layer = raw(I::layer);
    s.sampleRoot = rawInt(I::sampleRoot);
    s.layerTune = raw(I::layerTune);

    s.grains.enabled = rawSwitch(I::granEnabled);
    s.grains.source = rawInt(I::granSource);
    s.grains.mix = raw(I::granMix);
    s.grains.size = raw(I::grainSize);
    s.grains.density = raw(I::grainDensity);
    s.grains.position = raw(I::grainPosition);
    s.grains.spray = raw(I::grainSpray);
    s.grains.pitch = raw(I::grainPitch);
    s.grains.spread = raw(I::grainSpread);
    s.grains.reverse = raw(I::grainReverse);
    s.grains.scan = raw(I::grainScan);
    s.grains.freeze = rawSwitch(I::grainFreeze);
    // The trigger index means 0 INPUT, 1 MIDI and 2 DRONE, in the order of the Grain Trigger
    // choice.
    s.grains.trigger = rawInt(I::grainGate);
    s.grains.window = rawInt(I::grainWindow);

    s.layerPosition = raw(I::layerPosition);
    s.layerMode = rawInt(I::layerMode);

    s.colorEcho = raw(I::colorEcho);
    s.echoStyle = rawInt(I::echoStyle);

    s.space.mode = rawSwitch(I::spaceMode);
    s.space.room = rawInt(I::spaceRoom);
    s.space.pattern = rawInt(I::spacePattern);
    s.space.wash = raw(I::spaceWash);
    s.space.echo = raw(I::spaceEcho);
    s.space.time = raw(I::spaceTime);
    // Feedback arrives already capped at 0.82 by its parameter range.
    s.space.feedback = raw(I::spaceFeedback);

    // Only the wave position goes into the record. process picks the table itself, and only when
    // no crossfade is running.
    s.colorWavePosition = raw(I::colorWavePosition);
    return s;
}
