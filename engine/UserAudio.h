#pragma once

// The one reader for audio that a user hands us: files chosen or dropped, the player's loop, the
// samples embedded in saved states and the sources of imported wavetables.
//
// Decoding is done by libsndfile (WAV, RF64, AIFF, FLAC, Ogg Vorbis/Opus, MP3), wrapped as a
// juce::AudioFormat whose reader pulls its bytes from a juce::InputStream, so files, memory blocks
// and embedded data all take the same road. JUCE's own readers trust the lengths written in a
// file's header and are never used for user audio.
//
// Every reader passes one gate before a single sample is read:
//   - a file must be a regular file (links are followed; folders, pipes and devices are refused);
//   - WAV, RF64, AIFF, FLAC, Ogg or MP3 content, recognised by its first bytes, not its name;
//   - 1 to `maxChannels` channels (64);
//   - a sample rate inside the caller's range;
//   - a length above 0 and at most `maxLength` frames when the caller sets one; for uncompressed
//     data no more frames than the file's bytes hold, for compressed data no more than any codec
//     could pack into them.
// Reading is then capped at `maxReadSeconds` (frames past the cap read as silence), and every
// non-finite sample is read as 0.
//
// How callers use it:
//   - Code that opens a reader itself:
//         auto reader = prism::openUserAudio(file, prism::UserAudioLimits::forSamples());
//         if (reader == nullptr) { show the path's own failure text; change nothing; }
//     The overloads take an InputStream (ownership passes in) or a MemoryBlock (copied).
//   - Code that keeps a juce::AudioFormatManager (the player): call
//         prism::registerUserAudioFormats(manager, limits);
//     instead of registerBasicFormats(); manager.createReaderFor(...) then applies the gate.
// Writing audio (the saved form of a sample) stays with juce::WavAudioFormat.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "engine/RegularFile.h"   // prism::isRegularFile, the gate's first test

#include <memory>

namespace prism
{

// What one reading path accepts. The sample rate range is inclusive.
struct UserAudioLimits
{
    double minSampleRate = 8000.0;
    double maxSampleRate = 192000.0;
    int maxChannels = 64;
    juce::int64 maxLength = 0;     // frames; longer files are refused (0: no limit)
    double maxReadSeconds = 0.0;   // frames past this many seconds read as silence (0: no cap)

    // Samples and ambience beds: 8 to 192 kHz, decoding stops after 30 s.
    static UserAudioLimits forSamples() noexcept;
    // Wavetable sources: 8 to 192 kHz, at most 4,194,304 frames.
    static UserAudioLimits forWavetables() noexcept;
    // The player's loop: any rate up to 384 kHz, any length.
    static UserAudioLimits forPlayer() noexcept;
};

// A reader for the file, or null when the gate refuses it or nothing can decode it.
std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::File& file, const UserAudioLimits& limits);
// The same over a stream whose total length is known; the stream is deleted when opening fails.
std::unique_ptr<juce::AudioFormatReader> openUserAudio(std::unique_ptr<juce::InputStream> stream,
                                                       const UserAudioLimits& limits);
// The same over bytes in memory (copied, so the block may go away afterwards).
std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::MemoryBlock& bytes, const UserAudioLimits& limits);

// The libsndfile-backed format. Its readers report floating-point data (`usesFloatingPointData`);
// it writes nothing.
class UserAudioFormat : public juce::AudioFormat
{
public:
    explicit UserAudioFormat(const UserAudioLimits& limits = UserAudioLimits::forSamples());
    ~UserAudioFormat() override;

    // Any regular file may be tried: the content decides, not the name.
    bool canHandleFile(const juce::File& file) override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;

    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;

    const UserAudioLimits limits;
};

// Clears the manager's formats and registers the user-audio format (with these limits) as its
// only and default format.
void registerUserAudioFormats(juce::AudioFormatManager& manager,
                              const UserAudioLimits& limits = UserAudioLimits::forSamples());

} // namespace prism
