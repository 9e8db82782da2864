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
//   - a file must be a regular file (links are followed; folders, pipes and devices are refused),
//     opened once with prism::openRegularFile and read only through that descriptor;
//   - WAV, RF64, AIFF, FLAC, Ogg or MP3 content, recognised by its first bytes, not its name;
//   - 1 to `maxChannels` channels (64);
//   - a sample rate inside the caller's range;
//   - a length above 0 and at most `maxLength` frames when the caller sets one; for uncompressed
//     data no more frames than the file's bytes hold, for compressed data no more than any codec
//     could pack into them;
//   - for compressed data on paths that decode a file whole (samples, beds, wavetables), at most
//     `maxDecodedSamples` samples to decode: the frames that will be read times the channels.
//     Decoders work on every channel of a frame, kept or not, at a cost per sample, and a file
//     of silence packs millions of samples into a few bytes: 30 s of 64 channels at 192 kHz in
//     61 KB of Ogg Vorbis cost about 2.7 s of decoding. The budget holds any file to well under
//     a second; stereo and surround files of ordinary rates and lengths stay far inside it.
// Reading is then capped at `maxReadSeconds` (frames past the cap read as silence), and every
// non-finite sample is read as 0. A refusal can be asked for in words (the `refusal` argument).
//
// The saved form of a sample (the WAV the sample store writes into a saved state) has its own
// reader, openSavedSample, which accepts nothing but what that writer makes.
//
// How callers use it:
//   - Code that opens a reader itself:
//         auto reader = prism::openUserAudio(file, prism::UserAudioLimits::forSamples());
//         if (reader == nullptr) { show the path's own failure text; change nothing; }
//     The overloads take an InputStream (ownership passes in) or a MemoryBlock (copied).
//   - Code that keeps a juce::AudioFormatManager (the player): call
//         prism::registerUserAudioFormats(manager, limits);
//     instead of registerBasicFormats(); manager.createReaderFor(prism::openRegularFile(file))
//     then applies the gate. (Its createReaderFor(File) opens the path by name after checking it.)
// Writing audio (the saved form of a sample) stays with juce::WavAudioFormat.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "engine/RegularFile.h"   // prism::openRegularFile, the gate's first step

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
    juce::int64 maxDecodedSamples = 0;   // compressed data: frames read x channels (0: no budget)

    // The decode budget of the paths that decode a whole file at once: 2^25 samples, for
    // example 30 s of 8 channels at 96 kHz, or of stereo at 192 kHz with room to spare.
    static constexpr juce::int64 decodeBudget = 33554432;

    // Samples and ambience beds: 8 to 192 kHz, decoding stops after 30 s, the decode budget.
    static UserAudioLimits forSamples() noexcept;
    // Wavetable sources: 8 to 192 kHz, at most 4,194,304 frames, the decode budget.
    static UserAudioLimits forWavetables() noexcept;
    // The player's loop: any rate up to 384 kHz, any length. It decodes as it plays, in real
    // time, so no budget.
    static UserAudioLimits forPlayer() noexcept;
};

// A reader for the file, or null when the gate refuses it or nothing can decode it; then, when
// `refusal` is given, it receives one sentence saying why.
std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::File& file, const UserAudioLimits& limits,
                                                       juce::String* refusal = nullptr);
// The same over a stream whose total length is known; the stream is deleted when opening fails.
std::unique_ptr<juce::AudioFormatReader> openUserAudio(std::unique_ptr<juce::InputStream> stream,
                                                       const UserAudioLimits& limits, juce::String* refusal = nullptr);
// The same over bytes in memory (copied, so the block may go away afterwards).
std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::MemoryBlock& bytes, const UserAudioLimits& limits,
                                                       juce::String* refusal = nullptr);

// ---- the saved form of a sample --------------------------------------------------------------------
// What the sample store writes into a saved state: a RIFF/WAVE file of 24-bit integer PCM at
// 48 kHz, two channels (one is read too), at most 30 s. A restore needs to read nothing else,
// so nothing else is decoded there: any other container, codec, depth, rate, channel count or a
// longer file is refused from its header.
struct SavedSampleForm
{
    static constexpr int sampleRate = 48000;
    static constexpr int bitsPerSample = 24;
    // 30 s, and a margin for the rounding of the resampled length (it never adds a frame).
    static constexpr juce::int64 maxFrames = 30 * 48000 + 480;
    // The writer's chunks before the samples take 104 bytes; a header is looked for in this many.
    static constexpr size_t headerBytes = 1024;

    // True when the first bytes of a form (`available` of its `total` bytes) have the writer's
    // shape and announce a data chunk that the total holds. Lets a caller refuse a form before
    // decoding all of it.
    static bool headerIsAcceptable(const void* data, size_t available, size_t total) noexcept;
};

// A reader over the form's bytes (moved in), or null when they are not the writer's form. It
// reads floats exactly as JUCE's WAV reader does (sample / 2^23).
std::unique_ptr<juce::AudioFormatReader> openSavedSample(juce::MemoryBlock bytes);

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
