// Every hostile file through every path that reads user audio (the player's own path is in the
// player's tests): each ends within its time, grows memory by at most 64 MB, and is either
// refused with the path's failure text or read as a finite, bounded sound.
//
// The table is one list of paths; a new reading path adds a row to `paths()`, a new file goes into
// tests/fixtures/hostile-audio.

#include "AudioTestFiles.h"
#include "engine/SampleStore.h"
#include "engine/UserAudio.h"
#include "engine/Wavetable.h"
#include "processor/Processor.h"
#include "support/UserAudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

using namespace audiotest;
using namespace vexlatest;

namespace
{
constexpr std::int64_t memoryAllowance = 64ll * 1024 * 1024;

// What a path did with a file.
struct Outcome
{
    bool refused = false;
    juce::String failureText;   // the path's own text when refused (empty where the path has none)
    bool finite = true;         // everything it produced is a finite number
    float peak = 0.0f;          // largest magnitude produced
};

// Reads what a reader lets through, as the sample store would (at most 30 s), in blocks.
Outcome readThrough(juce::AudioFormatReader* reader)
{
    Outcome o;
    if (reader == nullptr)
    {
        o.refused = true;
        return o;
    }
    const auto frames = std::min<juce::int64>(reader->lengthInSamples,
                                              static_cast<juce::int64>(reader->sampleRate * 30.0));
    juce::AudioBuffer<float> block(static_cast<int>(reader->numChannels), 4096);
    for (juce::int64 at = 0; at < frames; at += 4096)
    {
        const int n = static_cast<int>(std::min<juce::int64>(4096, frames - at));
        block.clear();
        reader->read(&block, 0, n, at, true, true);
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = block.getSample(c, i);
                o.finite = o.finite && std::isfinite(x);
                o.peak = std::max(o.peak, std::abs(x));
            }
    }
    return o;
}

Outcome fromInfo(const prism::SampleInfo& info)
{
    Outcome o;
    o.refused = ! info.hasSample;
    o.failureText = info.status;
    for (size_t k = 0; k < info.overviewMin.size(); ++k)
    {
        o.finite = o.finite && std::isfinite(info.overviewMin[k]) && std::isfinite(info.overviewMax[k]);
        o.peak = std::max({ o.peak, std::abs(info.overviewMin[k]), std::abs(info.overviewMax[k]) });
    }
    return o;
}

bool waitForLoad(prism::SampleStore& store, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (store.info().loading)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A saved state whose colour-layer sample attribute holds the file's bytes in the saved form's
// text encoding.
juce::MemoryBlock stateCarrying(const juce::MemoryBlock& bytes)
{
    ZindoVexlaProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    xml->setAttribute("sampleBlob", bytes.toBase64Encoding());
    xml->setAttribute("sampleName", "hostile");
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

// One processor for the saved-state row, built before any measurement starts.
ZindoVexlaProcessor& sharedProcessor()
{
    static ZindoVexlaProcessor processor;
    return processor;
}

struct Path
{
    const char* name;
    const char* failureText;   // what a refusal shows on this path (nullptr: no text)
    std::function<Outcome(const juce::File&)> run;
};

const std::vector<Path>& paths()
{
    static const std::vector<Path> table {
        { "ReaderForSamples", nullptr,
          [](const juce::File& f)
          {
              auto reader = prism::openUserAudio(f, prism::UserAudioLimits::forSamples());
              return readThrough(reader.get());
          } },
        { "ReaderForWavetables", nullptr,
          [](const juce::File& f)
          {
              auto reader = prism::openUserAudio(f, prism::UserAudioLimits::forWavetables());
              return readThrough(reader.get());
          } },
        { "ReaderFromMemory", nullptr,
          [](const juce::File& f)
          {
              juce::MemoryBlock bytes;
              f.loadFileAsData(bytes);
              auto reader = prism::openUserAudio(bytes, prism::UserAudioLimits::forPlayer());
              return readThrough(reader.get());
          } },
        { "FormatManager", nullptr,
          [](const juce::File& f)
          {
              juce::AudioFormatManager manager;
              prism::registerUserAudioFormats(manager, prism::UserAudioLimits::forPlayer());
              std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(f));
              return readThrough(reader.get());
          } },
        { "SampleStoreLoad", prism::SampleStore::failureText,
          [](const juce::File& f)
          {
              prism::SampleStore store;
              store.loadAsync(f);
              EXPECT_TRUE(waitForLoad(store, hostileSecondsAllowed()));
              return fromInfo(store.info());
          } },
        { "SampleStoreRestore", nullptr,
          [](const juce::File& f)
          {
              juce::MemoryBlock bytes;
              f.loadFileAsData(bytes);
              prism::SampleStore store;
              const bool restored = store.restore(bytes.toBase64Encoding(), "hostile");
              auto o = fromInfo(store.info());
              EXPECT_EQ(restored, ! o.refused);
              return o;
          } },
        { "WavetableImport", nullptr,
          [](const juce::File& f)
          {
              juce::String message;
              const auto table = zindoWave::importTable(f, 0, message);
              Outcome o;
              o.refused = table.empty();
              o.failureText = message;
              if (o.refused)
              {
                  // One of the importer's three texts, whichever step stopped it.
                  EXPECT_TRUE(message == zindoWave::importUnreadableText || message == zindoWave::importUndecodableText
                              || message == zindoWave::importSilentText)
                      << message;
              }
              for (const auto& frame : table)
                  for (const auto& row : frame->levels)
                      for (float x : row)
                      {
                          o.finite = o.finite && std::isfinite(x);
                          o.peak = std::max(o.peak, std::abs(x));
                      }
              EXPECT_LE(table.size(), 64u);
              return o;
          } },
        { "SavedStateSample", nullptr,
          [](const juce::File& f)
          {
              juce::MemoryBlock bytes;
              f.loadFileAsData(bytes);
              const auto state = stateCarrying(bytes);
              auto& p = sharedProcessor();
              p.sampleStore.clear();
              p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
              return fromInfo(p.sampleStore.info());
          } },
    };
    return table;
}

struct Case
{
    size_t path;
    juce::File file;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    const auto files = hostileAudioFiles();
    for (size_t p = 0; p < paths().size(); ++p)
        for (const auto& f : files)
            all.push_back({ p, f });
    return all;
}

class HostileAudio : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { sharedProcessor(); }
};
} // namespace

TEST(HostileAudioFixtures, AreThere)
{
    EXPECT_GE(hostileAudioFiles().size(), 36u);
}

TEST_P(HostileAudio, EndsCleanly)
{
    const auto& c = GetParam();
    const auto& path = paths()[c.path];

    Outcome outcome;
    expectHostileTripWithinBounds([&] { outcome = path.run(c.file); }, memoryAllowance);

    if (outcome.refused)
    {
        if (path.failureText != nullptr)
            EXPECT_EQ(outcome.failureText, path.failureText);
    }
    else
    {
        EXPECT_TRUE(outcome.finite);
        EXPECT_LT(outcome.peak, 1.0e6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileAudio, ::testing::ValuesIn(cases()),
                         [](const auto& info)
                         {
                             return std::string(paths()[info.param.path].name) + "_" + fixtureLabel(info.param.file);
                         });
