// The processor as the Audio Unit effect builds it: it refuses MIDI, and MIDI that a host sends
// anyway has no effect. The on-screen keyboard stays the plug-in's own and still plays.

#include "processor/Processor.h"

#include <gtest/gtest.h>

namespace
{
// Both instances in a test are built the same way. The "midi" parameter is set to 1 before
// prepare, so any note that got through would change the sound.
std::unique_ptr<ZindoVexlaProcessor> prepared()
{
    auto p = std::make_unique<ZindoVexlaProcessor>();
    p->setRateAndBufferSizeDetails(48000.0, 256);
    p->setParameterValue("midi", 1.0f);
    p->prepareToPlay(48000.0, 256);
    return p;
}

std::vector<float> render(ZindoVexlaProcessor& p, bool withNotes)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    // A fixed seed makes both renders get identical input, so any difference comes from the notes.
    std::uint32_t seed = 5;
    for (int b = 0; b < 24; ++b)
    {
        for (int i = 0; i < 256; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 spans 0..2^24-1, so dividing by 2^23 gives 0..2, minus 1 gives -1..1,
            // scaled to ±0.3.
            const float x = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        midi.clear();
        if (withNotes && b == 0)
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.9f), 3);
            midi.addEvent(juce::MidiMessage::noteOn(1, 47, 0.9f), 9);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 12);
        }
        p.processBlock(buffer, midi);
        // The block was handed events, so an empty buffer afterwards means processBlock cleared
        // them rather than passing them on.
        EXPECT_TRUE(midi.isEmpty());
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
    }
    return out;
}

TEST(NoMidiBuild, RefusesMidi)
{
    ZindoVexlaProcessor p;
    EXPECT_FALSE(ZindoVexlaProcessor::midiInputWanted());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
}

TEST(NoMidiBuild, HostNotesHaveNoEffect)
{
    auto quiet = prepared();
    auto sent = prepared();
    const auto a = render(*quiet, false);
    const auto b = render(*sent, true);

    EXPECT_EQ(sent->heldNotes.load(), 0);
    EXPECT_FALSE(sent->engine.pedal);
    ASSERT_EQ(a.size(), b.size());
    // Compared for exact equality, sample by sample; even a tiny difference fails.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

TEST(NoMidiBuild, OnScreenKeyboardStillPlays)
{
    auto p = prepared();
    // Keyboard-state notes count as held even though the host MidiBuffer stays empty.
    p->keyboardState.noteOn(1, 52, 0.8f);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->heldNotes.load(), 1);
}

} // namespace
