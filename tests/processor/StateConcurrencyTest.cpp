// Saved state while audio runs: a host may save and load on a thread of its own while the audio
// thread plays and the editor moves parameters. Built and run under ThreadSanitizer as well.

#include "support/AllocCounter.h"
#include "ProcessorKit.h"
#include "StateKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace vexlatest;

TEST(StateConcurrency, LoadAndSaveWhileAudioRunsAndParametersMove)
{
    juce::MemoryBlock golden;
    ASSERT_TRUE(juce::File(VEXLA_TEST_SOURCE_DIR).getChildFile("processor/states/current-full.bin").loadFileAsData(golden));

    auto p = makeProcessor(2, testRate, 256);
    std::atomic<bool> stop { false };
    // The audio thread adds to these while the main thread reads blocks during the wait below, so
    // each is atomic; the other two are read only after the join.
    std::atomic<long> blocks { 0 }, audioAllocations { 0 }, nonFinite { 0 };

    std::thread audio([&]
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        const auto input = noise(256, 3);
        bool first = true;
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, input.data(), 256);
            midi.clear();
            // Two notes go in on the first block only, so voices are sounding while the host
            // thread loads over them; every later block carries no events.
            if (first)
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, 48, 0.8f), 0);
                midi.addEvent(juce::MidiMessage::noteOn(1, 55, 0.8f), 0);
                first = false;
            }
            // The scope opens after the buffer copy and the MIDI setup, so its count covers
            // processBlock alone, and any allocation there fails the final check.
            const AllocationScope scope;
            p->processBlock(buffer, midi);
            audioAllocations += static_cast<long>(scope.count());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    nonFinite += std::isfinite(buffer.getSample(c, i)) ? 0 : 1;
            ++blocks;
        }
    });

    std::atomic<bool> stateDone { false };
    std::thread host([&]
    {
        // 200 rounds of load then save, racing the audio thread and the parameter moves on the
        // main thread.
        for (int n = 0; n < 200; ++n)
        {
            EXPECT_TRUE(p->loadState(golden.getData(), static_cast<int>(golden.getSize())));
            juce::MemoryBlock saved;
            p->getStateInformation(saved);
            // More than 9 bytes means the save holds text beyond the 8-byte header and the
            // trailing zero.
            EXPECT_GT(saved.getSize(), 9u);
        }
        stateDone = true;
    });

    const char* moved[] { "colour", "morph", "spaceTime", "grainSize", "output" };
    // The main thread moves five parameters in turn, to values from 0.3 to 0.399, until the host
    // thread has finished its rounds.
    for (int n = 0; ! stateDone.load(); ++n)
        p->setParameterValue(moved[n % 5], 0.3f + 0.001f * static_cast<float>(n % 100));

    host.join();
    // Let the audio thread run a few blocks over the last load.
    const long seen = blocks.load();
    // The 10-second deadline ends the wait even if the audio thread stops producing blocks, so the
    // test cannot hang here.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (blocks.load() < seen + 4 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0);

    // With both threads stopped, one more load of the golden state must overwrite the parameter
    // moves: the ranges hold and a save gives back the file byte for byte.
    ASSERT_TRUE(p->loadState(golden.getData(), static_cast<int>(golden.getSize())));
    EXPECT_EQ(stateInvariantFault(*p), "");
    EXPECT_EQ(saveState(*p), golden);
}

} // namespace
