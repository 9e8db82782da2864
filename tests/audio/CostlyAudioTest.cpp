// Small files that cost much to decode (long silence over many channels at a high rate) through
// every path that opens a user's file outside the player (the player's row is in its own tests):
// each is read, or refused by the gate, within 1 s of CPU (scaled for sanitizer builds). A saved
// state carrying two of them as samples loads at once: a restore reads only the store's own form.

#include "engine/SampleStore.h"
#include "engine/UserAudio.h"
#include "engine/Wavetable.h"
#include "processor/Processor.h"
#include "support/CostlyAudio.h"
#include "support/UserAudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace vexlatest;

namespace
{
constexpr std::int64_t memoryAllowance = 256ll * 1024 * 1024;

struct CostlyFile
{
    const char* name;
    const char* extension;
    int channels;
    double seconds;
    std::function<juce::MemoryBlock()> make;
};

// The two wide files of silence, and one just inside the decode budget (read whole on every path).
const std::vector<CostlyFile>& costlyFiles()
{
    static const std::vector<CostlyFile> files {
        { "Vorbis64Channels192kHz30s", "ogg", 64, 30.0, [] { return vorbisSilence(64, 192000, 30.0); } },
        { "Flac8Channels192kHz30s", "flac", 8, 30.0, [] { return flacSilence(8, 192000, 30.0); } },
        { "Vorbis8Channels192kHzAtTheBudget", "ogg", 8, 21.8, [] { return vorbisSilence(8, 192000, 21.8); } },
    };
    return files;
}

struct Outcome
{
    bool refused = false;
    juce::String text;
    bool finite = true;
};

Outcome fromStore(prism::SampleStore& store)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store.info().loading && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto info = store.info();
    Outcome o;
    o.refused = ! info.hasSample;
    o.text = info.status;
    for (size_t k = 0; k < info.overviewMin.size(); ++k)
        o.finite = o.finite && std::isfinite(info.overviewMin[k]) && std::isfinite(info.overviewMax[k]);
    return o;
}

ZindoVexlaProcessor& sharedProcessor()
{
    static ZindoVexlaProcessor processor;
    return processor;
}

juce::MemoryBlock stateWithSamples(const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock state;
    sharedProcessor().getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    const auto text = bytes.toBase64Encoding();
    xml->setAttribute("sampleBlob", text);
    xml->setAttribute("sampleName", "wide.ogg");
    xml->setAttribute("spaceSample", text);
    xml->setAttribute("spaceSampleName", "wide.ogg");
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

struct Path
{
    const char* name;
    const char* failureText;   // what a refusal shows on this path
    std::function<Outcome(const juce::File&, const juce::MemoryBlock&)> run;
};

const std::vector<Path>& paths()
{
    static const std::vector<Path> table {
        { "SampleLoad", prism::SampleStore::failureText,
          [](const juce::File& f, const juce::MemoryBlock&)
          {
              prism::SampleStore store;
              store.loadAsync(f);
              return fromStore(store);
          } },
        { "AmbienceBedLoad", prism::SampleStore::failureText,
          [](const juce::File& f, const juce::MemoryBlock&)
          {
              auto& store = sharedProcessor().spaceSampleStore;
              store.clear();
              store.loadAsync(f);
              return fromStore(store);
          } },
        { "WavetableImport", nullptr,
          [](const juce::File& f, const juce::MemoryBlock&)
          {
              juce::String message;
              const auto table = zindoWave::importTable(f, 0, message);
              Outcome o;
              o.refused = table.empty();
              o.text = message;
              for (const auto& frame : table)
                  for (const auto& row : frame->levels)
                      for (float x : row)
                          o.finite = o.finite && std::isfinite(x);
              return o;
          } },
        { "SavedStateSamples", prism::SampleStore::failureText,
          [](const juce::File&, const juce::MemoryBlock& bytes)
          {
              const auto state = stateWithSamples(bytes);
              auto& p = sharedProcessor();
              p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
              const auto bed = fromStore(p.spaceSampleStore);
              EXPECT_TRUE(bed.refused);
              return fromStore(p.sampleStore);
          } },
    };
    return table;
}

struct Case
{
    size_t file;
    size_t path;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (size_t f = 0; f < costlyFiles().size(); ++f)
        for (size_t p = 0; p < paths().size(); ++p)
            all.push_back({ f, p });
    return all;
}

class CostlyAudio : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { sharedProcessor(); }
};
} // namespace

// The files are what they claim to be: small, and as wide, fast and long as said; the one at the
// budget passes the gate of the paths that decode whole.
TEST(CostlyAudioFiles, AreSmallAndClaimTheirFullShape)
{
    for (const auto& c : costlyFiles())
    {
        const auto bytes = c.make();
        ASSERT_FALSE(bytes.isEmpty()) << c.name;
        EXPECT_LT(bytes.getSize(), 100000u) << c.name;
        auto reader = prism::openUserAudio(bytes, prism::UserAudioLimits::forPlayer());
        ASSERT_NE(reader, nullptr) << c.name;
        EXPECT_EQ(reader->numChannels, static_cast<unsigned int>(c.channels)) << c.name;
        EXPECT_EQ(reader->sampleRate, 192000.0) << c.name;
        const bool withinBudget = static_cast<juce::int64>(c.seconds * 192000) * c.channels
                                  <= prism::UserAudioLimits::decodeBudget;
        EXPECT_EQ(prism::openUserAudio(bytes, prism::UserAudioLimits::forSamples()) != nullptr, withinBudget) << c.name;
        EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(c.seconds * 192000)) << c.name;
    }
}

// The gate says why: decoding the 64-channel file whole would exceed the budget.
TEST(CostlyAudioFiles, TheGateNamesTheDecodeBudget)
{
    juce::String why;
    EXPECT_EQ(prism::openUserAudio(vorbisSilence(64, 192000, 30.0), prism::UserAudioLimits::forSamples(), &why), nullptr);
    EXPECT_TRUE(why.contains("64 channels")) << why;
    EXPECT_TRUE(why.contains("budget")) << why;
}

// The budget counts the frames that will be read times the channels, for compressed data only:
// a second of stereo Vorbis at 48 kHz needs 96,000 samples, and the same as WAV needs none.
TEST(CostlyAudioFiles, TheBudgetCountsFramesReadTimesChannelsOfCompressedData)
{
    const auto vorbis = vorbisSilence(2, 48000, 1.0);
    ASSERT_FALSE(vorbis.isEmpty());
    auto limits = prism::UserAudioLimits::forSamples();
    limits.maxDecodedSamples = 96000;
    EXPECT_NE(prism::openUserAudio(vorbis, limits), nullptr);
    limits.maxDecodedSamples = 95999;
    EXPECT_EQ(prism::openUserAudio(vorbis, limits), nullptr);
    // Only the frames read count: with reading capped at half a second, half the budget does.
    limits.maxDecodedSamples = 48000;
    limits.maxReadSeconds = 0.5;
    EXPECT_NE(prism::openUserAudio(vorbis, limits), nullptr);

    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        juce::AudioBuffer<float> silence(2, 48000);
        silence.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(wav, false), 48000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(silence, 0, 48000);
    }
    limits.maxDecodedSamples = 1;
    EXPECT_NE(prism::openUserAudio(wav, limits), nullptr);
}

TEST_P(CostlyAudio, ReadOrRefusedWithinASecond)
{
    const auto& file = costlyFiles()[GetParam().file];
    const auto& path = paths()[GetParam().path];
    const auto bytes = file.make();
    ASSERT_FALSE(bytes.isEmpty());
    const auto onDisk = costlyFile(juce::String(file.name) + "." + file.extension, bytes);

    Outcome outcome;
    expectHostileTripWithinBounds([&] { outcome = path.run(onDisk, bytes); }, memoryAllowance, scaledSecondsAllowed(1.0));
    if (outcome.refused && path.failureText != nullptr)
        EXPECT_EQ(outcome.text, juce::String(path.failureText));
    EXPECT_TRUE(outcome.finite);
    onDisk.deleteFile();
}

INSTANTIATE_TEST_SUITE_P(Files, CostlyAudio, ::testing::ValuesIn(cases()),
                         [](const auto& info)
                         {
                             return std::string(paths()[info.param.path].name) + "_"
                                    + costlyFiles()[info.param.file].name;
                         });

// Two 64-channel, 192 kHz Vorbis "samples" in a state: refused from their headers, so the load
// returns at once and both stores end empty with the failure text.
TEST(CostlySavedState, TwoWideVorbisSamplesLoadAtOnce)
{
    const auto state = stateWithSamples(vorbisSilence(64, 192000, 30.0));
    ZindoVexlaProcessor p;
    const double started = processCpuSeconds();
    p.loadState(state.getData(), static_cast<int>(state.getSize()));
    const double cpu = processCpuSeconds() - started;
    EXPECT_LT(cpu, scaledSecondsAllowed(0.2));
    for (auto* store : { &p.sampleStore, &p.spaceSampleStore })
    {
        const auto info = store->info();
        EXPECT_FALSE(info.hasSample);
        EXPECT_EQ(info.status, juce::String(prism::SampleStore::failureText));
    }
}
