// Saved state: thousands of damaged states made from the committed fixtures, fed to one processor
// in turn. Whatever each one does, the processor stays inside its ranges and what it then saves
// loads again with the same values.

#include "ProcessorKit.h"
#include "StateKit.h"
#include "StateMutator.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexlatest;

TEST(StateRandom, DamagedStatesKeepTheProcessorInRange)
{
    const auto dir = juce::File(VEXLA_TEST_SOURCE_DIR).getChildFile("processor/states");
    std::vector<std::string> seeds;
    for (const auto& f : dir.findChildFiles(juce::File::findFiles, false, "*.xml"))
        seeds.push_back(wrapRaw(f.loadFileAsString()).toString().toStdString());
    juce::MemoryBlock golden;
    if (dir.getChildFile("current-full.bin").loadFileAsData(golden))
        seeds.emplace_back(static_cast<const char*>(golden.getData()), golden.getSize());
    {
        ZindoVexlaProcessor fresh;
        const auto state = saveState(fresh);
        seeds.emplace_back(static_cast<const char*>(state.getData()), state.getSize());
    }
    ASSERT_GE(seeds.size(), 4u);

    StateMutator mutator(2026);
    ZindoVexlaProcessor p, other;
    int accepted = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const auto input = mutator.mutate(seeds[static_cast<size_t>(n) % seeds.size()]);
        accepted += p.loadState(input.data(), static_cast<int>(input.size())) ? 1 : 0;
        const auto fault = stateInvariantFault(p);
        ASSERT_EQ(fault, "") << "input " << n;

        if (n % 20 == 0)
        {
            ZindoVexlaProcessor fresh;
            ASSERT_EQ(reloadFault(p, fresh), "") << "input " << n;
        }
        else
        {
            ASSERT_EQ(reloadFault(p, other), "") << "input " << n;
        }
    }
    // The damage is varied: some inputs load and some are refused.
    EXPECT_GT(accepted, 100);
    EXPECT_LT(accepted, 1900);
}

} // namespace
