// The 38 factory programs: constant tables in the parameters' own units, the program list a host
// shows, and the program change itself.
#include "Processor.h"

#include "engine/Chop.h"

#include <algorithm>
#include <array>

namespace
{
using I = ZindoVexlaProcessor::Index;

// The first 15 programs are the classic ones, described by the parallel tables names, categories
// and hints; program indices 15 to 37 come from additions instead.
constexpr int classicCount = 15;
// Sets the size of additions, which is declared with this count.
constexpr int extendedCount = 23;
// 15 + 23 = 38 programs, so valid indices run from 0 to 37.
constexpr int programCount = classicCount + extendedCount;

// Tone rows: parameters 0 to 12 ("colour" to "scale") in host order.
constexpr int toneCount = 13;
// Six tone rows, reached only through bases, so several program bases can share one row (bases 3
// and 6 both read row 3). Each row's values are written in order to ids[0] through ids[12].
constexpr std::array<std::array<float, toneCount>, 6> presets { {
    { 0.94f, 0.3f, 0.55f, 0.0f, 0.18f, 0.35f, 0.65f, 0.9f, 100.0f, 0.22f, -3.0f, 0.0f, 0.0f },
    { 1.0f, 0.12f, 0.8f, 0.0f, 0.4f, 0.16f, 0.85f, 0.85f, 110.0f, 0.3f, -4.0f, 0.0f, 5.0f },
    { 0.8f, 0.08f, 0.42f, 1.0f, 0.25f, 0.24f, 0.5f, 0.75f, 100.0f, 0.5f, -3.0f, 0.0f, 2.0f },
    { 1.0f, 0.72f, 0.5f, 2.0f, 0.55f, 1.2f, 0.75f, 0.95f, 90.0f, 0.15f, -5.0f, 0.0f, 4.0f },
    { 0.78f, 0.45f, 0.65f, 0.0f, 0.3f, 0.12f, 0.8f, 0.6f, 180.0f, 0.5f, -3.0f, 0.0f, 1.0f },
    { 0.9f, 0.1f, 0.24f, 3.0f, 0.35f, 2.0f, 0.65f, 0.7f, 140.0f, 0.65f, -4.0f, 0.0f, 3.0f },
} };

// The twelve program bases: the tone row of each, and its texture row.
constexpr std::array<int, 12> bases { 0, 1, 2, 3, 4, 5, 3, 1, 5, 1, 0, 4 };

// The seven texture parameters, written by ID, in this order, from one creative row.
constexpr std::array<const char*, 7> creativeIds { "morph", "life", "drive", "fracture", "sync", "pattern", "seed" };
// Texture rows, indexed directly by the program base 0 to 11 and not through bases, so bases that
// share a tone row can still differ here, as bases 1, 7 and 9 do.
constexpr std::array<std::array<float, 7>, 12> creative { {
    { 0.0f, 0.28f, 0.45f, 0.5f, 1.0f, 0.0f, 17.0f },
    { 0.0f, 0.3f, 0.45f, 0.5f, 1.0f, 0.0f, 17.0f },
    { 0.0f, 0.35f, 0.45f, 0.5f, 1.0f, 0.0f, 17.0f },
    { 0.15f, 0.3f, 0.5f, 0.45f, 1.0f, 0.0f, 28.0f },
    { 0.0f, 0.35f, 0.45f, 0.5f, 1.0f, 0.0f, 17.0f },
    { 0.12f, 0.25f, 0.4f, 0.3f, 1.0f, 0.0f, 37.0f },
    { 1.0f, 0.35f, 0.8f, 0.7f, 1.0f, 0.0f, 67.0f },
    { 0.85f, 0.5f, 0.5f, 0.88f, 1.0f, 2.0f, 91.0f },
    { 1.0f, 0.3f, 0.65f, 0.95f, 1.0f, 1.0f, 43.0f },
    { 0.0f, 0.9f, 0.3f, 0.2f, 1.0f, 0.0f, 81.0f },
    { 0.32f, 0.82f, 0.5f, 0.5f, 1.0f, 0.0f, 106.0f },
    { 0.2f, 0.72f, 0.4f, 0.55f, 1.0f, 3.0f, 133.0f },
} };

// Parameters 25 to 39 ("layerTune" to "grainWindow").
constexpr std::array<float, 15> grainDefaults { 0.0f, 0.0f, 0.0f, 0.55f, 110.0f, 24.0f, 0.7f, 0.35f, 0.0f, 0.75f,
                                                0.15f, 0.12f, 0.0f, 0.0f, 0.0f };

// One parameter write of a program: an ID passed to setParameterValue and a value in that
// parameter's own units, such as 148 for "lowcut" or -4 for "output".
struct Override
{
    const char* id;
    float value;
};

// An extended program: the shared base it starts from, then its overrides written on top of every
// reset in setCurrentProgram.
struct Addition
{
    const char* name;
    // Index 0 to 11 into bases and creative, the same numbering that classic programs 0 to 11 use
    // for themselves.
    int base;
    // Returned by getProgramCategory; setCurrentProgram also reads it, opening page 1 for category
    // 4 and the space view for category 5.
    int category;
    const char* hint;
    // Points at a constant array; the loop in setCurrentProgram reads overrideCount entries from
    // it.
    const Override* overrides;
    int overrideCount;
    // Empty for most entries; getProgramRequirements returns it as it stands.
    const char* requirements;
};

// Display names of programs 0 to 14, read through classic().
constexpr std::array<const char*, classicCount> names {
    "01  Prismatic Bass",
    "02  Glass Garden",
    "03  Wooden Vexla",
    "04  Liquid Chrome",
    "05  Vocal Halo",
    "06  Drum Flora",
    "07  Neon Rupture",
    "08  Reverse Vexla",
    "09  Broken Clock",
    "10  Breathing Glass",
    "11  Biolume",
    "12  Orbit Garden",
    "13  Grain Garden",
    "14  Velvet Particles",
    "15  Shattered Cloud"
};

// Categories of programs 0 to 14, parallel to names.
constexpr std::array<int, classicCount> categories { 1, 2, 2, 1, 2, 2, 3, 3, 3, 2, 2, 2, 4, 4, 4 };

// One-line hints for programs 0 to 14, parallel to names and categories.
constexpr std::array<const char*, classicCount> hints {
    "Start here for MIDI-controlled bass color and a protected attack.",
    "Airy resonances for pads and sparse melodic material.",
    "A woody body for plucks, keys and short notes.",
    "Bright, wide metal color for sustained bass.",
    "A soft halo around vocal phrasing.",
    "Short membrane color around original drum hits.",
    "Wide saturated fragments and scatter.",
    "Reversed slices following the host beat.",
    "Fast repeat cuts for rhythmic material.",
    "Slow motion around a clear glass body.",
    "Living stereo color for long notes.",
    "Gentle dropouts and drifting color.",
    "Live grains over the incoming sound.",
    "Long soft grains for pads and sustained tones.",
    "Higher, reversed grains with Ruin texture."
};

// Each overridesN array belongs to the program at zero-based index N, so this one goes with "16
// Hammer Vexla".
constexpr Override overrides15[] {
    { "colour", 0.91f }, { "transient", 0.44f }, { "motion", 0.04f }, { "decay", 0.34f }, { "mix", 0.89f },
    { "output", -3.0f }
};
// Base 3's texture row sets "morph" to 0.15; this list sets it back to 0 for this program.
constexpr Override overrides16[] {
    { "morph", 0.0f }, { "lowcut", 148.0f }, { "width", 0.83f }, { "spectral", 0.48f }, { "motion", 0.19f },
    { "transient", 0.27f }, { "output", -4.0f }
};
constexpr Override overrides17[] {
    { "morph", 0.16f }, { "decay", 0.27f }, { "spectral", 0.84f }, { "transient", 0.46f }, { "motion", 0.08f },
    { "output", -4.0f }
};
constexpr Override overrides18[] {
    { "colour", 0.55f }, { "spectral", 0.64f }, { "transient", 0.42f }, { "mix", 0.63f }, { "motion", 0.12f },
    { "output", -2.0f }
};
constexpr Override overrides19[] {
    { "morph", 0.0f }, { "transient", 0.58f }, { "decay", 0.17f }, { "colour", 0.73f }, { "motion", 0.03f },
    { "mix", 0.77f }, { "output", -2.0f }
};
constexpr Override overrides20[] {
    { "fracture", 0.77f }, { "drive", 0.53f }, { "transient", 0.36f }, { "mix", 0.84f }, { "motion", 0.06f },
    { "output", -3.0f }
};
constexpr Override overrides21[] {
    { "fracture", 0.79f }, { "drive", 0.36f }, { "colorEcho", 0.21f }, { "echoStyle", 2.0f },
    { "transient", 0.3f }, { "output", -4.0f }
};
constexpr Override overrides22[] {
    { "granEnabled", 1.0f }, { "granMix", 0.68f }, { "grainSize", 235.0f }, { "grainDensity", 34.0f },
    { "grainSpray", 0.62f }, { "grainWindow", 1.0f }, { "output", -4.0f }
};
constexpr Override overrides23[] {
    { "granEnabled", 1.0f }, { "granMix", 0.47f }, { "grainSize", 52.0f }, { "grainDensity", 45.0f },
    { "grainPitch", 7.0f }, { "grainReverse", 0.26f }, { "output", -4.0f }
};
constexpr Override overrides24[] {
    { "morph", 0.0f }, { "spaceMode", 1.0f }, { "spaceRoom", 0.0f }, { "spacePattern", 3.0f },
    { "spaceTime", 138.0f }, { "spaceWash", 0.26f }, { "spaceEcho", 0.35f }, { "spaceFeedback", 0.24f },
    { "output", -3.0f }
};
constexpr Override overrides25[] {
    { "spaceMode", 1.0f }, { "spaceRoom", 5.0f }, { "spacePattern", 4.0f }, { "spaceTime", 418.0f },
    { "spaceWash", 0.67f }, { "spaceEcho", 0.27f }, { "spaceFeedback", 0.38f }, { "output", -5.0f }
};
constexpr Override overrides26[] {
    { "morph", 0.0f }, { "spaceMode", 1.0f }, { "spaceRoom", 4.0f }, { "spacePattern", 5.0f },
    { "spaceTime", 500.0f }, { "spaceWash", 0.62f }, { "spaceEcho", 0.42f }, { "spaceFeedback", 0.45f },
    { "output", -5.0f }
};
constexpr Override overrides27[] {
    { "colour", 0.96f }, { "spectral", 0.76f }, { "decay", 0.28f }, { "lowcut", 122.0f },
    { "transient", 0.49f }, { "motion", 0.03f }, { "output", -3.0f }
};
constexpr Override overrides28[] {
    { "colour", 0.62f }, { "life", 0.42f }, { "motion", 0.06f }, { "colorEcho", 0.53f }, { "echoStyle", 0.0f },
    { "transient", 0.3f }, { "output", -5.0f }
};
constexpr Override overrides29[] {
    { "drive", 0.68f }, { "fracture", 0.7f }, { "colorEcho", 0.29f }, { "echoStyle", 2.0f },
    { "transient", 0.47f }, { "mix", 0.83f }, { "output", -5.0f }
};
constexpr Override overrides30[] {
    { "granEnabled", 1.0f }, { "granMix", 0.55f }, { "grainSize", 170.0f }, { "grainDensity", 36.0f },
    { "grainPitch", 12.0f }, { "grainSpread", 0.88f }, { "grainReverse", 0.23f }, { "output", -5.0f }
};
constexpr Override overrides31[] {
    { "spaceMode", 1.0f }, { "spaceRoom", 2.0f }, { "spacePattern", 4.0f }, { "spaceTime", 282.0f },
    { "spaceWash", 0.44f }, { "spaceEcho", 0.32f }, { "spaceFeedback", 0.38f }, { "output", -5.0f }
};
constexpr Override overrides32[] {
    { "transient", 0.68f }, { "colour", 0.84f }, { "spectral", 0.61f }, { "lowcut", 138.0f },
    { "decay", 0.32f }, { "motion", 0.02f }
};
// Program 33 also gets "midi" set to 1 in setCurrentProgram, and opens the rhythm strip.
constexpr Override overrides33[] {
    { "chopEnabled", 1.0f }, { "chopSub", 1.0f }, { "cutGlass", 0.83f }, { "colour", 0.88f }, { "mix", 1.0f },
    { "transient", 0.49f }
};
// For program 34, setCurrentProgram also replaces the chop pattern with template 1.
constexpr Override overrides34[] {
    { "chopEnabled", 1.0f }, { "chopEdge", 4.0f }, { "chopGhost", 0.45f }, { "mix", 1.0f },
    { "transient", 0.67f }, { "motion", 0.03f }
};
constexpr Override overrides35[] {
    { "spaceMode", 1.0f }, { "spaceRoom", 1.0f }, { "spaceBed", 0.34f }, { "spaceDuck", 0.62f },
    { "spaceSend", 0.4f }, { "spaceWash", 0.38f }, { "spaceEcho", 0.13f }
};
constexpr Override overrides36[] {
    { "granEnabled", 1.0f }, { "granMix", 0.31f }, { "grainSize", 135.0f }, { "grainDensity", 20.0f },
    { "grainSpread", 0.69f }, { "transient", 0.59f }
};
constexpr Override overrides37[] {
    { "chopEnabled", 1.0f }, { "chopSub", 1.0f }, { "colorWave", 2.0f }, { "cutGlass", 0.28f },
    { "performanceScan", 0.88f }, { "performanceGlass", 0.69f }, { "mix", 0.95f }, { "transient", 0.43f }
};

// Entry k is program 15 + k; for example, additions[5] is program 20, "21  Razor Repeat", built on
// base 8.
constexpr std::array<Addition, extendedCount> additions {{
    { "16  Hammer Vexla", 0, 1,
      "Short bass hits with a hard original edge and a tuned body.",
      overrides15, 6, "" },
    { "17  Velvet Reese", 3, 1,
      "Sustained Reese bass with wide color above a protected sub.",
      overrides16, 7, "" },
    { "18  Chrome Teeth", 3, 1,
      "Bright upper harmonics for tight, syncopated bass phrases.",
      overrides17, 6, "" },
    { "19  Silk Formant", 4, 2,
      "Gentle pitched color around vocal consonants and phrasing.",
      overrides18, 6, "" },
    { "20  Porcelain Kit", 5, 2,
      "Dry drum attacks with a short resonant body.",
      overrides19, 7, "" },
    { "21  Razor Repeat", 8, 3,
      "Tight repeat cuts with an intact leading edge.",
      overrides20, 6, "" },
    { "22  Backward Ember", 7, 3,
      "Reversed fragments with a short shadow after each hit.",
      overrides21, 6, "" },
    { "23  Haze Loom", 1, 4,
      "Slow live grains for pads, bowed tones and sustained synths.",
      overrides22, 7, "" },
    { "24  Split Lantern", 10, 4,
      "Short pitched grains jump above the incoming rhythm.",
      overrides23, 7, "" },
    { "25  Amber Slap", 5, 5,
      "Compact room and slap for drums and clipped vocals.",
      overrides24, 9, "" },
    { "26  Saturn Choir", 1, 5,
      "Octave reverb and drifting stereo repeats for long notes.",
      overrides25, 8, "" },
    { "27  Gravity Wake", 11, 5,
      "Reverse echoes swell into a dark, delayed reverb.",
      overrides26, 9, "" },
    { "28  Prism Punch", 0, 1,
      "Spectral bass color with a firm sub and a short, clean attack.",
      overrides27, 7, "" },
    { "29  Chromatic Trails", 9, 2,
      "Harmonized echoes follow bright plucks, keys and arpeggios.",
      overrides28, 7, "" },
    { "30  Cut Glass", 8, 3,
      "Driven repeat cuts with stereo fragments between hits.",
      overrides29, 7, "" },
    { "31  Pollen Drift", 1, 4,
      "Octave grains drift over a sustained synth or pad.",
      overrides30, 8, "" },
    { "32  Copper Orbit", 4, 5,
      "Plate reverb and moving stereo taps for clipped vocals and plucks.",
      overrides31, 8, "" },
    { "33  Bass / Keep the Hit", 0, 6,
      "Start with ATTACK. Raise Color as the bass body opens.",
      overrides32, 6, "BASS  /  AUDIO ONLY" },
    { "34  Bass / Chord Replies", 0, 6,
      "Send a MIDI chord, then try another Glass wave.",
      overrides33, 6, "SUSTAINED BASS  /  MIDI CHORD" },
    { "35  Drums / Leave Air", 5, 6,
      "Adjust CUT EDGE to shape the space between hits.",
      overrides34, 6, "DRUM LOOP  /  AUDIO ONLY" },
    { "36  Pad / Field Bed", 1, 6,
      "Import a field recording, then set BED LEVEL.",
      overrides35, 7, "PAD  /  LOAD AMBIENCE SAMPLE" },
    { "37  Vocal / Soft Grains", 4, 6,
      "Start with GRAIN MIX to keep words intelligible.",
      overrides36, 6, "VOICE OR LEAD  /  AUDIO ONLY" },
    { "38  Drop / Evolve", 3, 6,
      "Move MACRO or record a take to open the reply slices.",
      overrides37, 8, "BASS LOOP  /  MIDI OPTIONAL" },
}};

// Returns the addition for program indices 15 to 37 and null for any other index, negatives
// included; for example, 20 gives additions[5].
const Addition* extended(int index) noexcept
{
    return index >= classicCount && index < programCount ? &additions[static_cast<size_t>(index - classicCount)]
                                                         : nullptr;
}

// Clamps into the classic range, so -3 reads entry 0 and 40 reads entry 14. The callers reach it
// only after extended() returned null, which is how an out-of-range index still gets a name,
// category and hint.
size_t classic(int index) noexcept
{
    return static_cast<size_t>(std::clamp(index, 0, classicCount - 1));
}
} // namespace

// ------------------------------------------------------------------------------------------------
// The program list

int ZindoVexlaProcessor::getNumPrograms()
{
    // A constant 38; the list does not change at run time.
    return programCount;
}

int ZindoVexlaProcessor::getCurrentProgram()
{
    // The index that setCurrentProgram or loadState last stored.
    return currentProgram.load();
}

const juce::String ZindoVexlaProcessor::getProgramName(int index)
{
    // Index 20 resolves to "21  Razor Repeat"; index 40 falls through to names[14].
    if (const auto* a = extended(index))
        return a->name;
    return names[classic(index)];
}

int ZindoVexlaProcessor::getProgramCategory(int index)
{
    if (const auto* a = extended(index))
        return a->category;
    return categories[classic(index)];
}

const char* ZindoVexlaProcessor::getProgramHint(int index)
{
    if (const auto* a = extended(index))
        return a->hint;
    return hints[classic(index)];
}

const char* ZindoVexlaProcessor::getProgramRequirements(int index)
{
    if (const auto* a = extended(index))
        return a->requirements;
    // Classic programs carry no requirements, so they and out-of-range indices return an empty
    // string.
    return "";
}

// Renames are ignored, since every name is a constant in this file.
void ZindoVexlaProcessor::changeProgramName(int, const juce::String&) {}

// ------------------------------------------------------------------------------------------------
// The program change

void ZindoVexlaProcessor::setCurrentProgram(int index)
{
    // The undo record is invalidated now and again at the end; the generation moves only once every
    // parameter holds the new program, so a mutation that overlaps any part of the change, from
    // another thread or from a callback of one of the writes below, can never keep a snapshot.
    monitorMode.exchange(0);
    undoAvailable.exchange(false);

    // An out-of-range request lands on the nearest program: -1 becomes 0 and 99 becomes 37.
    const int p = std::clamp(index, 0, programCount - 1);
    // Stored before any parameter is written, so getCurrentProgram already reports the new program
    // while the writes below are under way.
    currentProgram.exchange(p);

    const auto* addition = extended(p);
    // Classic programs 0 to 11 are their own base, 12 and 13 use base 1, and 14 uses base 6. For
    // example, program 14 reads presets[bases[6]], which is presets[3], and creative[6].
    const int base = addition != nullptr ? addition->base : p < 12 ? p : p < 14 ? 1 : 6;

    const auto& tone = presets[static_cast<size_t>(bases[static_cast<size_t>(base)])];
    // Relies on the first 13 entries of ids being the tone parameters in the same order as a
    // presets row.
    for (int i = 0; i < toneCount; ++i)
        setParameterValue(ids[static_cast<size_t>(i)], tone[static_cast<size_t>(i)]);

    const auto& texture = creative[static_cast<size_t>(base)];
    // Written by name, so the order of creativeIds only has to match the columns of creative.
    for (size_t i = 0; i < creativeIds.size(); ++i)
        setParameterValue(creativeIds[i], texture[i]);

    // Set to 0 for every program; no override list in this file names it.
    setParameterValue("layer", 0.0f);

    // The 15 grain-section values go to the consecutive IDs starting at layerTune, which relies on
    // those parameters being adjacent in ids.
    for (size_t i = 0; i < grainDefaults.size(); ++i)
        setParameterValue(ids[static_cast<size_t>(I::layerTune) + i], grainDefaults[i]);

    // Every program starts these sections from the same values; the overrides below may change
    // them afterwards, as "colorEcho" does for program 21.
    constexpr Override sectionResets[] {
        { "colorEcho", 0.0f }, { "echoStyle", 0.0f }, { "layerMode", 0.0f }, { "gesturePlay", 0.0f },
        { "colorWave", 0.0f }, { "colorWavePosition", 0.0f }, { "chopEnabled", 0.0f }, { "chopSub", 0.0f },
        { "chopEdge", 3.0f }, { "chopSwing", 0.0f }, { "chopGhost", 0.68f }
    };
    for (const auto& o : sectionResets)
        setParameterValue(o.id, o.value);

    // The rhythm strip starts over.
    uiChop.exchange(false);
    // Template 4 is the starting pattern for every program; only program 34 swaps it below.
    chopPattern.exchange(prism::packChop(prism::chopTemplate(4)));
    // Cut details, locks and the audition step are cleared along with the pattern, so nothing from
    // the previous program's strip remains; -1 leaves no step auditioned.
    for (auto& d : cutDetails)
        d.exchange(0);
    cutLocks.exchange(0);
    auditionStep.exchange(-1);

    constexpr Override sliceAndBedResets[] {
        { "cutPunch", 0.85f }, { "cutGlass", 0.85f }, { "cutTear", 0.85f }, { "cutGlassWave", 4.0f },
        { "spaceBed", 0.0f }, { "performance", 0.0f }, { "performanceScan", 0.72f }, { "performanceGlass", 0.6f },
        { "performanceBed", -0.7f }, { "spaceDuck", 0.45f }, { "spaceTone", 0.65f }, { "spaceStart", 0.0f },
        { "spaceSend", 0.25f }
    };
    for (const auto& o : sliceAndBedResets)
        setParameterValue(o.id, o.value);

    // View state starts at page 0 with the space view closed; the branches below reopen what a
    // program needs.
    uiPage.exchange(0);
    uiSpace.exchange(false);

    // A spaceMode of 0 leaves the space section off unless an override sets it to 1, as the
    // category 5 programs and program 35 do.
    constexpr Override spaceResets[] {
        { "spaceMode", 0.0f }, { "spaceRoom", 1.0f }, { "spacePattern", 1.0f }, { "spaceTime", 360.0f },
        { "spaceWash", 0.55f }, { "spaceEcho", 0.35f }, { "spaceFeedback", 0.43f }
    };
    for (const auto& o : spaceResets)
        setParameterValue(o.id, o.value);

    // Programs 12 to 14 are the classic grain programs: they turn grains on over their base and
    // open page 1. Program 13, for example, gets mix 0.65, density 42, size 240, reverse 0.2,
    // pitch 0 and window 1.
    if (p >= 12 && p <= 14)
    {
        uiPage.exchange(1);
        setParameterValue("granEnabled", 1.0f);
        setParameterValue("granMix", p == 14 ? 0.72f : 0.65f);
        setParameterValue("grainDensity", p == 13 ? 42.0f : 30.0f);
        setParameterValue("grainSize", p == 13 ? 240.0f : 95.0f);
        setParameterValue("grainReverse", p == 14 ? 0.65f : 0.2f);
        setParameterValue("grainPitch", p == 14 ? 7.0f : 0.0f);
        setParameterValue("grainWindow", p == 13 ? 1.0f : 0.0f);
    }
    else if (addition != nullptr)
    {
        // Written after every reset, so an override always wins over the shared defaults and the
        // base rows.
        for (int k = 0; k < addition->overrideCount; ++k)
            setParameterValue(addition->overrides[k].id, addition->overrides[k].value);

        // Page 1 for the grain programs of category 4 and for program 36.
        uiPage.exchange(addition->category == 4 || p == 36 ? 1 : 0);
        // The space view opens for category 5 and for program 35, the field bed.
        uiSpace.exchange(addition->category == 5 || p == 35);
        // The rhythm strip opens only for the three programs whose overrides turn chopping on.
        uiChop.exchange(p == 33 || p == 34 || p == 37);
        if (p == 33)
            setParameterValue("midi", 1.0f);
        if (p == 34)
            chopPattern.exchange(prism::packChop(prism::chopTemplate(1)));
    }

    // Freeze and bypass are cleared last, for every program, so a program change never leaves the
    // sound held or bypassed.
    setParameterValue("freeze", 0.0f);
    setParameterValue("bypass", 0.0f);

    stateGeneration.fetch_add(1);
    undoAvailable.exchange(false);

    // The host's program menu follows a program chosen in the plug-in (its own program parameter
    // calls back here only when the index differs, so nothing loads twice).
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
}
