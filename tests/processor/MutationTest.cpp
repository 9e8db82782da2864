// MUTATE and UNDO: which parameters a mutation writes for each scope, the ranges and order of its
// draws, selective undo, and mutations that overlap a program change or a state load.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace
{
using I = ZindoVexlaProcessor::Index;

// Host indices of the parameters that received a change gesture. Detected by gesture, not by
// value: a draw may land on the value the parameter already had.
class GestureLog : public juce::AudioProcessorListener
{
public:
    // Only gesture begins are recorded, so these callbacks do nothing.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Maps the host index back to the parameter id; a parameter counts once, however many gestures
    // it receives.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        written.insert(ZindoVexlaProcessor::ids[static_cast<size_t>(index)]);
    }

    std::set<std::string> written;
};

// Runs a function once, from inside the first change of one parameter.
class OneShot : public juce::AudioProcessorParameter::Listener
{
public:
    // `id` must name an existing parameter, since the pointer is dereferenced without a check.
    OneShot(ZindoVexlaProcessor& p, const char* id, std::function<void()> action)
        : param(*p.parameters.getParameter(id)), run(std::move(action))
    {
        param.addListener(this);
    }

    ~OneShot() override { param.removeListener(this); }

    // The flag makes every later change a no-op, including re-entrant ones caused by `run` itself,
    // for example a program change that writes the same parameter again.
    void parameterValueChanged(int, float) override
    {
        if (fired)
            return;
        fired = true;
        run();
    }

    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& param;
    std::function<void()> run;
    bool fired = false;
};

// A snapshot of every raw parameter value, in host index order.
std::array<float, ZindoVexlaProcessor::numParameters> rawValues(const ZindoVexlaProcessor& p)
{
    std::array<float, ZindoVexlaProcessor::numParameters> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = p.rawValues[i]->load();
    return v;
}

// A linear search over `ids`; an unknown id fails the test and yields 0.
float rawOf(const ZindoVexlaProcessor& p, const char* id)
{
    for (size_t i = 0; i < ZindoVexlaProcessor::ids.size(); ++i)
        if (std::string(ZindoVexlaProcessor::ids[i]) == id)
            return p.rawValues[i]->load();
    ADD_FAILURE() << id;
    return 0.0f;
}

// The value a parameter holds after being set to `value` (its range snaps it).
float snapped(ZindoVexlaProcessor& p, const char* id, float value)
{
    // A round trip through the normalised 0..1 range applies the parameter's own interval
    // snapping, which is what storing `value` would leave behind.
    auto* param = p.parameters.getParameter(id);
    return param->convertFrom0to1(param->convertTo0to1(value));
}

// ---------------------------------------------------------------------------------------------
// Written sets

struct ScopeCase
{
    // Used for the printed case and for the generated test name.
    const char* name;
    // The value stored into `mutationScope`.
    int scope;
    // Sets granEnabled before the mutation runs.
    bool grains;
    // The exact set of ids the mutation must send a gesture for.
    std::set<std::string> written;
};

void PrintTo(const ScopeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The ten parameters scope 0 writes with grains off; scope 1 writes the first five and scope 2 the
// last five.
const std::set<std::string> allTen { "spectral", "decay", "material", "life", "drive",
                                     "seed", "motion", "rate", "fracture", "pattern" };

class MutationScope : public ::testing::TestWithParam<ScopeCase>
{
};

TEST_P(MutationScope, WritesExactlyTheScopesParameters)
{
    const auto& c = GetParam();
    ZindoVexlaProcessor p;
    p.setParameterValue("granEnabled", c.grains ? 1.0f : 0.0f);
    p.mutationScope.store(c.scope);
    const auto before = rawValues(p);

    auto lastBefore = before;
    // Three mutations in a row, each writing the same set; `lastBefore` ends up as the state
    // before the third, which is the only one undo reverses.
    for (int run = 0; run < 3; ++run)
    {
        lastBefore = rawValues(p);
        GestureLog log;
        p.addListener(&log);
        p.mutate();
        p.removeListener(&log);
        EXPECT_EQ(log.written, c.written);
        EXPECT_TRUE(p.undoAvailable.load());
    }

    // Everything else still holds its value.
    const auto after = rawValues(p);
    for (size_t i = 0; i < after.size(); ++i)
        if (c.written.count(ZindoVexlaProcessor::ids[i]) == 0)
            EXPECT_EQ(after[i], before[i]) << ZindoVexlaProcessor::ids[i];

    // UNDO writes back exactly the same set.
    GestureLog log;
    p.addListener(&log);
    p.undoMutate();
    p.removeListener(&log);
    EXPECT_EQ(log.written, c.written);
    // Undo restores only the third mutation's starting values, not those from before the first.
    EXPECT_EQ(rawValues(p), lastBefore);
}

// Each case is named after its `name` field, for example MutationScope/Scopes.AllGrainsOn.
INSTANTIATE_TEST_SUITE_P(
    Scopes, MutationScope,
    ::testing::Values(
        ScopeCase { "AllGrainsOff", 0, false, allTen },
        ScopeCase { "AllGrainsOn", 0, true,
                    { "spectral", "decay", "material", "life", "drive", "seed", "motion", "rate", "fracture",
                      "pattern", "grainSize", "grainSpray", "grainSpread", "grainWindow", "grainDensity",
                      "grainReverse", "grainScan" } },
        ScopeCase { "TextureGrainsOff", 1, false, { "spectral", "decay", "material", "life", "drive" } },
        ScopeCase { "TextureGrainsOn", 1, true,
                    { "spectral", "decay", "material", "life", "drive", "grainSize", "grainSpray", "grainSpread",
                      "grainWindow" } },
        ScopeCase { "RhythmGrainsOff", 2, false, { "seed", "motion", "rate", "fracture", "pattern" } },
        ScopeCase { "RhythmGrainsOn", 2, true,
                    { "seed", "motion", "rate", "fracture", "pattern", "grainDensity", "grainReverse",
                      "grainScan" } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Ranges and the order of the draws

TEST(MutationDraws, StayInTheirRanges)
{
    // The allowed range of one drawn parameter; `integer` marks choices that must land on whole
    // numbers.
    struct Range
    {
        const char* id;
        float low, high;
        bool integer;
    };
    const Range ranges[] {
        { "spectral", 0.08f, 0.88f, false },  { "decay", 0.15f, 0.85f, false },   { "life", 0.3f, 0.9f, false },
        { "drive", 0.2f, 0.85f, false },      { "grainSize", 35.0f, 255.0f, false },
        { "grainSpray", 0.15f, 0.8f, false }, { "grainSpread", 0.3f, 0.95f, false },
        { "motion", 0.15f, 0.7f, false },     { "rate", 0.08f, 2.48f, false },    { "fracture", 0.2f, 0.9f, false },
        { "grainDensity", 12.0f, 60.0f, false }, { "grainReverse", 0.0f, 0.7f, false },
        { "grainScan", -0.6f, 0.6f, false },  { "material", 0.0f, 3.0f, true },   { "grainWindow", 0.0f, 2.0f, true },
        { "pattern", 0.0f, 3.0f, true },      { "seed", 0.0f, 65535.0f, true },
    };

    ZindoVexlaProcessor p;
    p.setParameterValue("granEnabled", 1.0f);
    std::map<std::string, std::pair<float, float>> seen;
    // 2000 mutations with grains on, so every listed parameter is drawn each time.
    for (int run = 0; run < 2000; ++run)
    {
        p.mutate();
        for (const auto& r : ranges)
        {
            const float v = rawOf(p, r.id);
            ASSERT_GE(v, r.low - 1.0e-4f) << r.id;
            ASSERT_LE(v, r.high + 1.0e-4f) << r.id;
            if (r.integer)
                ASSERT_EQ(v, std::round(v)) << r.id;
            // The first value seen seeds both the minimum and the maximum.
            auto& s = seen.try_emplace(r.id, v, v).first->second;
            s.first = std::min(s.first, v);
            s.second = std::max(s.second, v);
        }
    }

    // The draws cover their ranges (not stuck at one value).
    for (const auto& r : ranges)
    {
        const auto& s = seen[r.id];
        // Each end of the range must be reached to within 10% of its span, for example below 0.16
        // and above 0.80 for spectral.
        EXPECT_LT(s.first, r.low + (r.high - r.low) * 0.1f) << r.id;
        EXPECT_GT(s.second, r.high - (r.high - r.low) * 0.1f) << r.id;
    }
}

// Formulas swapped between parameters pass any range check (spectral and decay overlap); a copy of
// the shared generator's state gives the exact values. (The shared generator itself refuses a new
// seed.)
TEST(MutationDraws, FollowTheListedOrderAndFormulas)
{
    auto& shared = juce::Random::getSystemRandom();

    {
        ZindoVexlaProcessor p;
        p.mutationScope.store(1);
        // Copying the generator copies its seed, so `r` replays the exact sequence the mutation is
        // about to consume.
        juce::Random r = shared;   // the shared generator's state, so r draws what it will draw
        p.mutate();

        // Draws must be replayed in the mutation's own order, since each call advances the state;
        // spectral maps 0..1 onto 0.08..0.88.
        const float spectral = r.nextFloat() * 0.8f + 0.08f;
        const float decay = r.nextFloat() * 0.7f + 0.15f;
        const float material = static_cast<float>(r.nextInt(4));
        const float life = r.nextFloat() * 0.6f + 0.3f;
        const float drive = r.nextFloat() * 0.65f + 0.2f;
        EXPECT_EQ(rawOf(p, "spectral"), snapped(p, "spectral", spectral));
        EXPECT_EQ(rawOf(p, "decay"), snapped(p, "decay", decay));
        // Integer choices are compared directly, since snapping leaves them unchanged.
        EXPECT_EQ(rawOf(p, "material"), material);
        EXPECT_EQ(rawOf(p, "life"), snapped(p, "life", life));
        EXPECT_EQ(rawOf(p, "drive"), snapped(p, "drive", drive));
    }
    {
        ZindoVexlaProcessor p;
        p.setParameterValue("granEnabled", 1.0f);
        p.mutationScope.store(2);
        juce::Random r = shared;
        p.mutate();

        // nextInt(65536) gives 0..65535, the seed's full range.
        const float seed = static_cast<float>(r.nextInt(65536));
        const float motion = r.nextFloat() * 0.55f + 0.15f;
        const float rate = r.nextFloat() * 2.4f + 0.08f;
        const float fracture = r.nextFloat() * 0.7f + 0.2f;
        const float pattern = static_cast<float>(r.nextInt(4));
        const float density = r.nextFloat() * 48.0f + 12.0f;
        const float reverse = r.nextFloat() * 0.7f;
        // Maps 0..1 onto -0.6..0.6, centred on zero.
        const float scan = (r.nextFloat() - 0.5f) * 1.2f;
        EXPECT_EQ(rawOf(p, "seed"), seed);
        EXPECT_EQ(rawOf(p, "motion"), snapped(p, "motion", motion));
        EXPECT_EQ(rawOf(p, "rate"), snapped(p, "rate", rate));
        EXPECT_EQ(rawOf(p, "fracture"), snapped(p, "fracture", fracture));
        EXPECT_EQ(rawOf(p, "pattern"), pattern);
        EXPECT_EQ(rawOf(p, "grainDensity"), snapped(p, "grainDensity", density));
        EXPECT_EQ(rawOf(p, "grainReverse"), snapped(p, "grainReverse", reverse));
        EXPECT_EQ(rawOf(p, "grainScan"), snapped(p, "grainScan", scan));
    }
}

// ---------------------------------------------------------------------------------------------
// Undo

TEST(MutationUndo, RestoresTheExactValuesOnce)
{
    ZindoVexlaProcessor p;
    // Starts from values away from the defaults, so undo is not rewarded for restoring them.
    p.setCurrentProgram(13);   // grains on, values away from the defaults
    EXPECT_FALSE(p.undoAvailable.load());
    const auto before = rawValues(p);

    p.mutate();
    EXPECT_TRUE(p.undoAvailable.load());
    EXPECT_NE(rawValues(p), before);

    p.undoMutate();
    EXPECT_FALSE(p.undoAvailable.load());
    EXPECT_EQ(rawValues(p), before);

    // A second undo does nothing.
    p.setParameterValue("spectral", 0.5f);
    const auto edited = rawValues(p);
    p.undoMutate();
    EXPECT_EQ(rawValues(p), edited);
}

TEST(MutationUndo, KeepsWhatWasEditedAfterTheMutation)
{
    ZindoVexlaProcessor p;
    p.setParameterValue("granEnabled", 1.0f);
    const auto before = rawValues(p);

    p.mutate();
    const auto mutated = rawValues(p);
    // By hand, to a value no draw can give.
    p.setParameterValue("decay", 0.95f);
    p.undoMutate();

    const auto after = rawValues(p);
    for (size_t i = 0; i < after.size(); ++i)
    {
        if (i == I::decay)
            EXPECT_FLOAT_EQ(after[i], 0.95f);
        else
            EXPECT_EQ(after[i], before[i]) << ZindoVexlaProcessor::ids[i];
    }
    // Guards against an empty mutation, which would make the comparison above vacuous.
    EXPECT_NE(mutated, before);
}

TEST(MutationUndo, NothingToUndoAfterAProgramChangeOrAStateLoad)
{
    ZindoVexlaProcessor source;
    source.setParameterValue("colour", 0.4f);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    // Each of these events must clear the undo; reselecting the current program counts as a change
    // too.
    const std::vector<std::pair<const char*, std::function<void(ZindoVexlaProcessor&)>>> events {
        { "program change", [](ZindoVexlaProcessor& p) { p.setCurrentProgram(2); } },
        { "same program again", [](ZindoVexlaProcessor& p) { p.setCurrentProgram(p.getCurrentProgram()); } },
        { "state load",
          [&state](ZindoVexlaProcessor& p) { p.setStateInformation(state.getData(), static_cast<int>(state.getSize())); } },
    };

    // A fresh processor for each event, so the cases do not affect one another.
    for (const auto& [name, event] : events)
    {
        SCOPED_TRACE(name);
        ZindoVexlaProcessor p;
        p.mutate();
        ASSERT_TRUE(p.undoAvailable.load());
        event(p);
        EXPECT_FALSE(p.undoAvailable.load());
        const auto loaded = rawValues(p);
        p.undoMutate();
        EXPECT_EQ(rawValues(p), loaded);
    }
}

// ---------------------------------------------------------------------------------------------
// Mutations that overlap a program change or a state load record nothing

TEST(MutationStraddle, ProgramChangeDuringTheMutation)
{
    ZindoVexlaProcessor p;
    {
        // Spectral is the first draw in scope 1's order, so the program change arrives partway
        // through the mutation.
        OneShot during(p, "spectral", [&p] { p.setCurrentProgram(3); });
        p.mutate();
        EXPECT_TRUE(during.fired);
    }
    EXPECT_FALSE(p.undoAvailable.load());
    const auto now = rawValues(p);
    p.undoMutate();
    EXPECT_EQ(rawValues(p), now);
}

TEST(MutationStraddle, MutationDuringTheProgramChange)
{
    ZindoVexlaProcessor p;
    p.setParameterValue("layer", 0.5f);   // so that the program's write of "layer" is a change
    {
        // The program's write of layer fires the mutation while the program change is still being
        // applied.
        OneShot during(p, "layer", [&p] { p.mutate(); });
        p.setCurrentProgram(4);
        EXPECT_TRUE(during.fired);
    }
    EXPECT_FALSE(p.undoAvailable.load());
    const auto now = rawValues(p);
    p.undoMutate();
    EXPECT_EQ(rawValues(p), now);
}

TEST(MutationStraddle, StateLoadDuringTheMutation)
{
    ZindoVexlaProcessor source;
    source.setParameterValue("spectral", 0.2f);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    ZindoVexlaProcessor p;
    {
        // The state load arrives partway through the mutation, from inside its write of spectral.
        OneShot during(p, "spectral",
                       [&] { p.setStateInformation(state.getData(), static_cast<int>(state.getSize())); });
        p.mutate();
        EXPECT_TRUE(during.fired);
    }
    EXPECT_FALSE(p.undoAvailable.load());
    const auto now = rawValues(p);
    p.undoMutate();
    EXPECT_EQ(rawValues(p), now);
}

TEST(MutationStraddle, MutationDuringTheStateLoad)
{
    ZindoVexlaProcessor source;
    source.setParameterValue("layer", 0.7f);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    ZindoVexlaProcessor p;
    {
        // Fires the mutation from inside the state load's write of layer, which changes because
        // the saved state holds 0.7.
        OneShot during(p, "layer", [&p] { p.mutate(); });
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_TRUE(during.fired);
    }
    EXPECT_FALSE(p.undoAvailable.load());
    const auto now = rawValues(p);
    p.undoMutate();
    EXPECT_EQ(rawValues(p), now);
}
} // namespace
