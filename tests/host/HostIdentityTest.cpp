// What a VST3 host sees when it scans and instantiates the bundle through JUCE's VST3 hosting.

#include "HostedVexla.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace hosttest;

namespace
{
// A fresh plugin at 48 kHz with 512-sample blocks for each test; TearDown releases resources only
// when creation succeeded.
class HostedVexla : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = createVexla(48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    // Lets the processor pick up parameter changes the host queued.
    void runOneBlock()
    {
        juce::AudioBuffer<float> out;
        render(*plugin, silence(512), out, 512);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST(HostScan, FindsOneEffectClassWithTheProductIdentity)
{
    juce::VST3PluginFormat format;
    EXPECT_TRUE(format.fileMightContainThisPluginType(vst3Bundle().getFullPathName()));

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, vst3Bundle().getFullPathName());
    // Exactly one description: a stereo effect, not an instrument.
    ASSERT_EQ(found.size(), 1);

    const auto& d = *found.getFirst();
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.name, "Zindo Vexla Free");
    EXPECT_EQ(d.manufacturerName, "Zindo Audio");
    EXPECT_EQ(d.version, "1.5.0");
    EXPECT_EQ(d.category, "Fx|Pitch|Shift|Modulation");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}

TEST_F(HostedVexla, NamesItselfAndTakesMidiWithoutProducingAny)
{
    EXPECT_EQ(plugin->getName(), "Zindo Vexla Free");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_FALSE(plugin->isMidiEffect());

    // One stereo input bus and one stereo output bus.
    ASSERT_EQ(plugin->getBusCount(true), 1);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(plugin->getMainBusNumOutputChannels(), 2);
}

TEST_F(HostedVexla, ShowsTheParametersInHostOrder)
{
    const auto& params = plugin->getParameters();
    // JUCE's wrapper appends its own non-automatable MIDI controller parameters and, with several
    // programs, a "Program" parameter after the plug-in's parameters.
    ASSERT_GE(params.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        auto* p = params[(int) i];
        SCOPED_TRACE(juce::String("#") + juce::String((int) i) + " " + expected.id);
        EXPECT_EQ(p->getName(128), juce::String(expected.name));
        EXPECT_TRUE(p->isAutomatable());

        // VST3 parameter IDs are derived from the string IDs, so hosts keep their automation
        // across versions as long as the string IDs stay.
        const auto vstId = (juce::uint32) juce::String(expected.id).hashCode() & 0x7fffffffu;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            EXPECT_EQ(hosted->getParameterID(), juce::String(vstId));
        else
            ADD_FAILURE() << "not a hosted parameter";
    }

    // Anything after the plug-in's own parameters must be non-automatable or be the "Program"
    // parameter.
    for (int i = (int) expectedParameters.size(); i < params.size(); ++i)
    {
        auto* p = params[i];
        EXPECT_TRUE(! p->isAutomatable() || p->getName(128) == "Program")
            << "#" << i << " " << p->getName(128);
    }
}

TEST_F(HostedVexla, HostBypassIsTheBypassParameter)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass, plugin->getParameters()[hostIndexOf("bypass")]);
    EXPECT_EQ(bypass->getName(128), "Bypass");
    // The host's bypass starts off.
    EXPECT_EQ(bypass->getValue(), 0.0f);
}

TEST_F(HostedVexla, ReportsTheFixedLatency)
{
    EXPECT_EQ(plugin->getLatencySamples(), 2048);
}

// The processor's tail depends on its switches; an infinite tail must reach the host as infinite,
// not as a huge or zero sample count.
struct TailCase
{
    const char* name;
    // IDs set to normalised 1.0, the last step for a choice.
    std::vector<const char*> switchesOn;
    // May be infinity, checked as a positive infinite tail rather than a number.
    double expectedSeconds;
};

// Makes gtest print the case name instead of the struct's bytes in failure messages.
void PrintTo(const TailCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostedTail : public HostedVexla, public ::testing::WithParamInterface<TailCase>
{
};

TEST_P(HostedTail, ReachesTheHost)
{
    for (const auto* id : GetParam().switchesOn)
        setNormalised(*plugin, id, 1.0f);
    // The switches reach the processor only in a block, so one runs before the tail is read.
    runOneBlock();

    const double tail = plugin->getTailLengthSeconds();
    // EXPECT_NEAR cannot compare infinities, since inf minus inf is NaN, so an infinite
    // expectation is checked with isinf and the sign.
    if (std::isinf(GetParam().expectedSeconds))
        EXPECT_TRUE(std::isinf(tail) && tail > 0.0) << tail;
    else
        EXPECT_NEAR(tail, GetParam().expectedSeconds, 1.0e-6);
}

// Each case is named by its name field, so failures show which switch set broke.
INSTANTIATE_TEST_SUITE_P(
    Switches, HostedTail,
    ::testing::Values(TailCase { "Plain", {}, 8.0 },
                      TailCase { "Space", { "spaceMode" }, 50.0 },
                      TailCase { "HoldTexture", { "freeze" }, std::numeric_limits<double>::infinity() },
                      TailCase { "HoldTextureWithSpace", { "freeze", "spaceMode" },
                                 std::numeric_limits<double>::infinity() },
                      TailCase { "FrozenGrains", { "granEnabled", "grainFreeze" },
                                 std::numeric_limits<double>::infinity() },
                      // "grainGate" at its last choice: DRONE.
                      TailCase { "DroneGrains", { "granEnabled", "grainGate" },
                                 std::numeric_limits<double>::infinity() },
                      TailCase { "GrainsAlone", { "granEnabled" }, 8.0 }),
    [](const auto& info) { return std::string(info.param.name); });
