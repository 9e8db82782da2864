#pragma once

// Helpers for saved-state tests and the state fuzzer: byte forms of states, a snapshot of
// everything a load may change, and the checks every accepted or refused load must pass.

#include "processor/Processor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace vexlatest
{

// Wraps text byte for byte in JUCE's binary form: magic, length = text + 1, text, a zero byte.
inline juce::MemoryBlock wrapRaw(const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()) + 1);
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

inline juce::MemoryBlock wrapRaw(const juce::String& text)
{
    return wrapRaw(text.toStdString());
}

// Bytes from a hex string ("56433221 06000000 ..."; blanks ignored).
inline juce::MemoryBlock fromHex(const std::string& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString(juce::String(hex).removeCharacters(" "));
    return block;
}

inline juce::MemoryBlock saveState(ZindoVexlaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

inline bool load(ZindoVexlaProcessor& p, const juce::MemoryBlock& block)
{
    return p.loadState(block.getData(), static_cast<int>(block.getSize()));
}

// The XML text inside a saved state.
inline juce::String stateText(const juce::MemoryBlock& block)
{
    if (block.getSize() <= 9)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, static_cast<int>(block.getSize()) - 9);
}

// A 24-bit stereo WAV at 48 kHz as JUCE base64 text (a sample store's saved form).
inline juce::String wavText(const std::vector<float>& left, const std::vector<float>& right)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(block, false), 48000.0, 2, 24, {}, 0));
        const float* channels[] { left.data(), right.data() };
        writer->writeFromFloatArrays(channels, 2, static_cast<int>(left.size()));
    }
    return block.toBase64Encoding();
}

// 0.1 s of sines at 440 Hz (left) and 660 Hz (right).
inline juce::String toneText()
{
    std::vector<float> l(4800), r(4800);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / 48000.0f);
        r[i] = 0.5f * std::sin(6.2831853f * 660.0f * static_cast<float>(i) / 48000.0f);
    }
    return wavText(l, r);
}

// 0.1 s of stereo noise.
inline juce::String noiseText()
{
    std::vector<float> l(4800), r(4800);
    std::uint32_t seed = 7;
    for (size_t i = 0; i < l.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        l[i] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        r[i] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return wavText(l, r);
}

// A "CLIP" child of the gesture tree: 256 points rising from `start`.
inline juce::ValueTree clipTree(int lane, float start, bool active, double beats = 8.0, double origin = 1.5)
{
    juce::MemoryBlock points(1024, true);
    for (int i = 0; i < 256; ++i)
    {
        const float v = std::min(1.0f, start + static_cast<float>(i) / 1024.0f);
        std::memcpy(static_cast<char*>(points.getData()) + 4 * i, &v, 4);
    }
    juce::ValueTree clip("CLIP");
    clip.setProperty("lane", lane, nullptr);
    clip.setProperty("beats", beats, nullptr);
    clip.setProperty("origin", origin, nullptr);
    clip.setProperty("active", active, nullptr);
    clip.setProperty("data", points.toBase64Encoding(), nullptr);
    return clip;
}

// Number of lanes the gesture tree of p holds a clip for.
inline int savedClips(ZindoVexlaProcessor& p)
{
    int n = 0;
    const auto tree = p.gestures.save();
    for (const auto& child : tree)
        n += child.hasType("CLIP") ? 1 : 0;
    return n;
}

// Whether this build's sample stores decode saved samples and its gesture lanes keep clips (both
// arrive with their own work; the checks that need them run once they do).
inline bool samplesDecode()
{
    prism::SampleStore store;
    return store.restore(toneText(), "probe.wav");
}

inline bool lanesKeepClips()
{
    prism::Gestures g;
    juce::ValueTree tree("GESTURES");
    tree.appendChild(clipTree(0, 0.25f, true), nullptr);
    g.restore(tree);
    return g.save().getNumChildren() == 1;
}

// Everything a state load may change, as plain values.
struct StateSnapshot
{
    std::vector<float> raws;
    int monitorMode = 0, auditionStep = 0, currentProgram = 0, stateGeneration = 0;
    bool undoAvailable = false;
    float uiScale = 0.0f;
    int uiPage = 0;
    bool uiSpace = false, uiChop = false;
    std::uint64_t chopPattern = 0;
    std::vector<int> cutDetails;
    int cutLocks = 0, mutationScope = 0;
    juce::String sample, sampleName, sampleStatus, bed, bedName, bedStatus;
    juce::String userTable;
    juce::String lanes;

    bool operator==(const StateSnapshot& o) const
    {
        for (size_t k = 0; k < raws.size(); ++k)   // bit-equal, NaN included
            if (std::memcmp(&raws[k], &o.raws[k], sizeof(float)) != 0)
                return false;
        return raws.size() == o.raws.size() && monitorMode == o.monitorMode && auditionStep == o.auditionStep
               && currentProgram == o.currentProgram && stateGeneration == o.stateGeneration
               && undoAvailable == o.undoAvailable && std::memcmp(&uiScale, &o.uiScale, sizeof(float)) == 0
               && uiPage == o.uiPage && uiSpace == o.uiSpace && uiChop == o.uiChop && chopPattern == o.chopPattern
               && cutDetails == o.cutDetails && cutLocks == o.cutLocks && mutationScope == o.mutationScope
               && sample == o.sample && sampleName == o.sampleName && sampleStatus == o.sampleStatus && bed == o.bed
               && bedName == o.bedName && bedStatus == o.bedStatus && userTable == o.userTable && lanes == o.lanes;
    }
};

inline StateSnapshot snapshot(ZindoVexlaProcessor& p)
{
    StateSnapshot s;
    for (auto* r : p.rawValues)
        s.raws.push_back(r->load());
    s.monitorMode = p.monitorMode.load();
    s.auditionStep = p.auditionStep.load();
    s.currentProgram = p.currentProgram.load();
    s.stateGeneration = p.stateGeneration.load();
    s.undoAvailable = p.undoAvailable.load();
    s.uiScale = p.uiScale.load();
    s.uiPage = p.uiPage.load();
    s.uiSpace = p.uiSpace.load();
    s.uiChop = p.uiChop.load();
    s.chopPattern = p.chopPattern.load();
    for (auto& d : p.cutDetails)
        s.cutDetails.push_back(d.load());
    s.cutLocks = p.cutLocks.load();
    s.mutationScope = p.mutationScope.load();
    std::tie(s.sample, s.sampleName) = p.sampleStore.saved();
    s.sampleStatus = p.sampleStore.info().status;
    std::tie(s.bed, s.bedName) = p.spaceSampleStore.saved();
    s.bedStatus = p.spaceSampleStore.info().status;
    s.userTable = p.colorWaveStore.save();
    s.lanes = p.gestures.save().toXmlString();
    return s;
}

// What must hold after any load, accepted or not; empty when all is well.
inline std::string stateInvariantFault(ZindoVexlaProcessor& p)
{
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
    {
        const float v = p.rawValues[k]->load();
        const auto range = p.parameters.getParameterRange(ZindoVexlaProcessor::ids[k]);
        if (! std::isfinite(v) || v < range.start || v > range.end)
            return std::string("raw value of ") + ZindoVexlaProcessor::ids[k] + " = " + std::to_string(v);
    }
    const float scale = p.uiScale.load();
    if (! (scale >= 0.7f && scale <= 1.3f))
        return "uiScale " + std::to_string(scale);
    if (p.uiPage.load() != 0 && p.uiPage.load() != 1)
        return "uiPage";
    if (p.cutLocks.load() < 0 || p.cutLocks.load() > 15)
        return "cutLocks";
    for (auto& d : p.cutDetails)
        if (d.load() < 0 || d.load() > 0xFFFFF)
            return "cutDetails";
    if (p.currentProgram.load() < 0 || p.currentProgram.load() > 37)
        return "currentProgram";
    if (p.mutationScope.load() < 0 || p.mutationScope.load() > 2)
        return "mutationScope";
    if ((p.chopPattern.load() >> 48) != 0)
        return "chopPattern";
    return {};
}

// Saves p, loads that into `other` and compares the raw values and everything else a state
// carries; empty when they agree.
inline std::string reloadFault(ZindoVexlaProcessor& p, ZindoVexlaProcessor& other)
{
    const auto saved = saveState(p);
    if (! load(other, saved))
        return "the saved state was refused";
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
        if (other.rawValues[k]->load() != p.rawValues[k]->load())
            return std::string("reloaded raw value of ") + ZindoVexlaProcessor::ids[k] + " differs";

    // What a load resets or counts, and the stores' status lines, are not part of the state.
    const auto a = snapshot(p);
    auto b = snapshot(other);
    b.monitorMode = a.monitorMode;
    b.auditionStep = a.auditionStep;
    b.stateGeneration = a.stateGeneration;
    b.undoAvailable = a.undoAvailable;
    b.sampleStatus = a.sampleStatus;
    b.bedStatus = a.bedStatus;
    if (! (a == b))
        return "a reloaded member differs";
    return {};
}

} // namespace vexlatest
