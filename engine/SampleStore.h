#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace prism
{

// One decoded user sample: 48 kHz stereo, a drawing overview, eight material responses and its
// saved form. Immutable once published, except for the pin count that grains and the ambience
// bed hold while they play it across blocks.
struct SampleAsset
{
    std::vector<float> left, right;                   // equal lengths, at least 32 frames
    std::array<float, 512> overviewMin {};            // per-column extremes over both channels
    std::array<float, 512> overviewMax {};
    std::array<std::array<float, 256>, 8> material {}; // material responses at 48 kHz
    juce::String name;                                // display name
    juce::String savedWav;                            // base64 text of a 24-bit stereo WAV
    double sampleRate = 48000.0;
    mutable std::atomic<int> pins { 0 };              // grains and beds holding the asset

    int frames() const noexcept { return static_cast<int>(left.size()); }
};

// What the editor shows about a store.
struct SampleInfo
{
    juce::String name;
    juce::String status;
    std::array<float, 512> overviewMin {};
    std::array<float, 512> overviewMax {};
    double seconds = 0.0;
    bool hasSample = false;
    bool loading = false;
};

// Decodes user samples on its own one-thread pool and hands them to the audio thread without
// locks: the audio thread takes the current asset once per block as a hazard pointer (`inUse`),
// and an asset is freed only when it is neither current, nor in use, nor pinned.
class SampleStore
{
public:
    SampleStore();
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // Message thread: starts a background load; returns at once.
    void loadAsync(const juce::File& file);

    // Decodes a saved form synchronously on the calling thread. Empty text clears the store and
    // succeeds. Text that is too long, not well-formed JUCE base64 or not the store's own form
    // (a 24-bit PCM WAV at 48 kHz, one or two channels, at most 30 s; see openSavedSample) fails:
    // the store is then emptied and shows the failure text, so a project whose sample cannot be
    // read never keeps an unrelated older sample. A load or clear issued while the restore
    // decodes is newer and wins; the restore then leaves the store to it.
    bool restore(const juce::String& text, const juce::String& name);

    // Empties the store and shows statusText (nothing for a plain clear).
    void clear(const juce::String& statusText = {});
    SampleInfo info();

    // The current asset's saved text and name, or two empty strings.
    std::pair<juce::String, juce::String> saved() const;

    // Audio thread, once at the start of a block: the current asset (or null), held in `inUse`
    // until the processor stores null there at the end of the block.
    const SampleAsset* beginAudio() noexcept
    {
        SampleAsset* p = nullptr;
        do
        {
            p = current.load();
            inUse.store(p);
        } while (current.load() != p);
        return p;
    }

    void collect();
    void collectLocked();   // caller holds the mutex
    void publish(std::unique_ptr<SampleAsset> asset, unsigned long long token);

    // Null on failure (rate outside 8..192 kHz, fewer than 32 samples, no channels, more than 64
    // channels or frames too large to read, read or WAV round-trip failure).
    static std::unique_ptr<SampleAsset> decode(juce::AudioFormatReader& reader, const juce::String& name, bool fromSaved);

    static constexpr int maxSavedLength = 16000000;         // characters of a saved form
    static constexpr size_t maxSavedBytes = 12000000;       // bytes those characters can carry
    static const char* const failureText;   // "Could not read sample (8-192 kHz audio required)."

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<SampleAsset>> assets;
    std::atomic<SampleAsset*> current { nullptr };
    std::atomic<SampleAsset*> inUse { nullptr };
    std::atomic<unsigned long long> generation { 0 };
    juce::String status;
    bool loading = false;
    juce::ThreadPool pool { 1 };

private:
    void runLoad(const juce::File& file, unsigned long long token);
    void publishLocked(std::unique_ptr<SampleAsset> asset);

    // decode, asking stillWanted between phases (and between read chunks) and giving up with
    // null once it says no.
    static std::unique_ptr<SampleAsset> decodeWhile(juce::AudioFormatReader& reader, const juce::String& name,
                                                    bool fromSaved, const std::function<bool()>& stillWanted);
};

} // namespace prism
