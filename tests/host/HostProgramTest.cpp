// The factory programs as a VST3 host sees them: the program list, JUCE's "Program" parameter, and
// a program change made by the host.

#include "HostedVexla.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

using namespace hosttest;

namespace
{
const std::array<const char*, 38> programNames {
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
    "15  Shattered Cloud",
    "16  Hammer Vexla",
    "17  Velvet Reese",
    "18  Chrome Teeth",
    "19  Silk Formant",
    "20  Porcelain Kit",
    "21  Razor Repeat",
    "22  Backward Ember",
    "23  Haze Loom",
    "24  Split Lantern",
    "25  Amber Slap",
    "26  Saturn Choir",
    "27  Gravity Wake",
    "28  Prism Punch",
    "29  Chromatic Trails",
    "30  Cut Glass",
    "31  Pollen Drift",
    "32  Copper Orbit",
    "33  Bass / Keep the Hit",
    "34  Bass / Chord Replies",
    "35  Drums / Leave Air",
    "36  Pad / Field Bed",
    "37  Vocal / Soft Grains",
    "38  Drop / Evolve"
};

std::unique_ptr<juce::AudioPluginInstance> create()
{
    juce::String error;
    auto plugin = createVexla(48000.0, 512, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// Runs audio blocks and the message loop until the condition holds or a few seconds have passed.
// A program change made through the host runs on the host's thread, which is not the plug-in's
// own message thread here, so the plug-in reports the new values from its next block; the host
// hands them to the edit controller and, once the plug-in's restart request reaches the message
// loop, reads every parameter back from the controller.
bool waitFor(juce::AudioPluginInstance& plugin, const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::AudioBuffer<float> out;
        render(plugin, silence(512), out, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

juce::AudioProcessorParameter* programParameter(juce::AudioPluginInstance& plugin)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(128) == "Program")
            return p;
    return nullptr;
}
} // namespace

TEST(HostedPrograms, ListsTheFactoryProgramsByName)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getNumPrograms(), 38);
    for (int i = 0; i < 38; ++i)
        EXPECT_EQ(plugin->getProgramName(i), juce::String(programNames[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(plugin->getCurrentProgram(), 0);
}

// The wrapper adds one "Program" parameter after the plug-in's 73 and its MIDI controller
// parameters; its 38 steps name the programs.
TEST(HostedPrograms, OffersOneProgramParameter)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);

    int programParameters = 0;
    for (auto* p : plugin->getParameters())
        programParameters += p->getName(128) == "Program" ? 1 : 0;
    EXPECT_EQ(programParameters, 1);

    auto* program = programParameter(*plugin);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->getNumSteps(), 38);
    EXPECT_TRUE(program->isAutomatable());
    EXPECT_EQ(program->getText(0.0f, 128), "01  Prismatic Bass");
    EXPECT_EQ(program->getText(1.0f, 128), "38  Drop / Evolve");
    EXPECT_EQ(plugin->getParameters().size(), 73 + 2080 + 1);
}

TEST(HostedPrograms, HostProgramChangeLoadsTheProgram)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(getNormalised(*plugin, "spaceMode"), 0.0f);

    plugin->setCurrentProgram(24);
    EXPECT_TRUE(waitFor(*plugin, [&] { return plugin->getCurrentProgram() == 24 && getNormalised(*plugin, "spaceMode") == 1.0f; }))
        << "program " << plugin->getCurrentProgram() << ", spaceMode " << getNormalised(*plugin, "spaceMode");

    // The space section is on: the tail the host asks for grows to 50 s.
    EXPECT_NEAR(plugin->getTailLengthSeconds(), 50.0, 1.0e-6);
    // "25  Amber Slap" uses the first reverb, "Room".
    auto* room = plugin->getParameters()[hostIndexOf("spaceRoom")];
    EXPECT_EQ(room->getText(room->getValue(), 128), "Room");

    // Back to the first program.
    plugin->setCurrentProgram(0);
    EXPECT_TRUE(waitFor(*plugin, [&] { return plugin->getCurrentProgram() == 0 && getNormalised(*plugin, "spaceMode") == 0.0f; }));
}

// Random host values, some of which load programs through the "Program" parameter, then a state
// restore after moving one parameter at a time: every parameter comes back to what the host saw
// when it saved (within 0.1), switches included even where the host had parked them at an
// in-between value that reads as the same switch position.
TEST(HostedPrograms, StateRestoreAfterRandomProgramsBringsEveryParameterBack)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    juce::Random random(5);
    std::vector<juce::AudioProcessorParameter*> automatable;
    for (auto* p : plugin->getParameters())
        if (p->isAutomatable() && p != plugin->getBypassParameter())
            automatable.push_back(p);

    for (int round = 0; round < 2; ++round)
    {
        for (auto* p : automatable)
            p->setValue(random.nextFloat());
        juce::AudioBuffer<float> out;
        render(*plugin, silence(512), out, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    for (auto* p : automatable)
    {
        const float original = p->getValue();
        p->setValue(random.nextFloat());
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_NEAR(p->getValue(), original, 0.1f) << p->getName(128);
    }
}
