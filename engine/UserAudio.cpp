/*
 * Opens audio from outside for reading: a gate sniffs the first bytes, libsndfile parses the
 * header through callbacks over a juce::InputStream, and the parsed header is checked against
 * UserAudioLimits before any sample is decoded. Every openUserAudio overload and
 * UserAudioFormat::createReaderFor go through openOver. openOver wraps the stream in a
 * StreamSource, opens it with sf_open_virtual, asks gateRefusal for a reason to refuse, and on a
 * pass hands the SNDFILE and the StreamSource to a UserAudioReader, which decodes chunks into
 * floats up to its read limit. A second path reads only the sample store's own RIFF form:
 * parseSavedForm walks its chunks and SavedSampleReader decodes 24-bit frames straight from the
 * held bytes.
 */
#include "engine/UserAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace prism
{

namespace
{
// Ceiling on limits.maxChannels in gateRefusal: a limit of 100 still reads at most 64 channels,
// and a limit of 0 reads 1.
constexpr int channelLimit = 64;

// No codec packs more than about 6,600 frames into one byte of a file (a FLAC frame of 65,535
// constant samples still costs about ten bytes); a compressed file that claims more frames than
// this per byte of its size is lying about its length.
constexpr juce::int64 maxCompressedFramesPerByte = 65536;

// Interleaved frames decoded per libsndfile call; the reader's scratch holds this many samples.
constexpr int scratchSamples = 16384;

// ---- libsndfile's byte source: a juce::InputStream, seen from the position it had when opened --------

struct StreamSource
{
    // Not owned here; the stream's lifetime is the reader's, which takes it as its input.
    juce::InputStream* stream = nullptr;
    juce::int64 base = 0;     // stream position of the file's first byte
    juce::int64 length = 0;   // bytes from base to the end
};

// libsndfile's length callback: bytes from base, so a stream opened part-way through is seen as a
// file that starts there.
sf_count_t sourceLength(void* user)
{
    return static_cast<StreamSource*>(user)->length;
}

// Position relative to base, clamped to 0..length so that a stream standing before base or past
// the end still reports a position inside the file.
sf_count_t sourceTell(void* user)
{
    auto* s = static_cast<StreamSource*>(user);
    return juce::jlimit<juce::int64>(0, s->length, s->stream->getPosition() - s->base);
}

// Seek callback relative to base; an unknown whence gives -1. The offset is clamped so that the
// target stays in 0..length. For example, with length 1000, SEEK_CUR at 900 and offset 500, the
// offset is clamped to 100 and the target is 1000. Returns the position it reached.
sf_count_t sourceSeek(sf_count_t offset, int whence, void* user)
{
    auto* s = static_cast<StreamSource*>(user);
    juce::int64 from = 0;
    if (whence == SEEK_CUR)
        from = sourceTell(user);
    else if (whence == SEEK_END)
        from = s->length;
    else if (whence != SEEK_SET)
        return -1;

    // Offsets come from the file's own fields: keep the sum from overflowing and inside the data.
    const juce::int64 lo = -from, hi = s->length - from;
    const juce::int64 target = from + juce::jlimit<juce::int64>(lo, hi, static_cast<juce::int64>(offset));
    s->stream->setPosition(s->base + target);
    return sourceTell(user);
}

// Loops because InputStream::read takes an int and may deliver less than asked; it asks for at
// most 1 MiB at a time. Stops at the first empty or failed read, so near the end it returns fewer
// bytes than count.
sf_count_t sourceRead(void* destination, sf_count_t count, void* user)
{
    auto* s = static_cast<StreamSource*>(user);
    auto* out = static_cast<char*>(destination);
    sf_count_t done = 0;
    while (done < count)
    {
        const int want = static_cast<int>(std::min<sf_count_t>(count - done, 1 << 20));
        const int got = s->stream->read(out + done, want);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Reading only: every write reports zero bytes written.
sf_count_t sourceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

// Field order of SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO streamIo { sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell };

// ---- what the gate accepts -------------------------------------------------------------------------

// The containers we read, recognised by their first bytes before libsndfile parses anything.
bool looksLikeSupportedAudio(juce::InputStream& stream)
{
    // Zeroed, so bytes past a short read compare as zero rather than as garbage.
    unsigned char head[12] {};
    // Only peeks: the position is restored so that libsndfile parses from the file's first byte.
    const auto start = stream.getPosition();
    const auto got = static_cast<int>(stream.read(head, sizeof(head)));
    stream.setPosition(start);
    if (got < 4)
        return false;

    // A tag matches only if the read covered it: an 8-byte file cannot match "WAVE" at offset 8.
    const auto tag = [&head, got](int at, const char* text) { return got >= at + 4 && std::memcmp(head + at, text, 4) == 0; };
    if ((tag(0, "RIFF") || tag(0, "RIFX") || tag(0, "RF64") || tag(0, "BW64")) && tag(8, "WAVE"))
        return true;
    if (tag(0, "FORM") && (tag(8, "AIFF") || tag(8, "AIFC")))
        return true;
    if (tag(0, "fLaC") || tag(0, "OggS"))
        return true;
    // Three bytes only, which the got >= 4 check above already covers.
    if (std::memcmp(head, "ID3", 3) == 0)
        return true;
    // An MPEG audio frame: 11 sync bits, a version other than "reserved" and a layer.
    return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x18) != 0x08 && (head[1] & 0x06) != 0;
}

// Second check, on what libsndfile parsed: first bytes that passed the sniff but parse as another
// container are still refused.
bool supportedContainer(int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_AIFF:
        case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG:
            return true;
        default:
            return false;
    }
}

// Bytes per sample of uncompressed encodings; 0 for compressed ones; -1 for encodings we refuse.
int bytesPerSample(int format)
{
    // The container matters because FLAC carries 8, 16 and 24-bit PCM subtypes compressed; there
    // they count as 0 (compressed) instead of their raw size.
    const int container = format & SF_FORMAT_TYPEMASK;
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
            return container == SF_FORMAT_FLAC ? 0 : 1;
        case SF_FORMAT_PCM_16: return container == SF_FORMAT_FLAC ? 0 : 2;
        case SF_FORMAT_PCM_24: return container == SF_FORMAT_FLAC ? 0 : 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
            return 0;
        default:
            return -1;
    }
}

// Fills the reader's bitsPerSample only; float, double, 32-bit and lossy data all report 32.
int reportedBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        default: return 32;
    }
}

// Why the gate refuses the file, or an empty text when it passes.
juce::String gateRefusal(const SF_INFO& info, juce::int64 byteLength, const UserAudioLimits& limits)
{
    // The checks run in order and the first one that fails names the reason, so an unread
    // container is reported before a bad channel count.
    if (! supportedContainer(info.format))
        return "The container is not WAV, RF64, AIFF, FLAC, Ogg or MP3.";
    const int sampleBytes = bytesPerSample(info.format);
    if (sampleBytes < 0)
        return "The samples are in an encoding that is not read.";

    const int maxChannels = juce::jlimit(1, channelLimit, limits.maxChannels);
    if (info.channels < 1 || info.channels > maxChannels)
        return juce::String(info.channels) + " channels: 1 to " + juce::String(maxChannels) + " are read.";

    const double rate = static_cast<double>(info.samplerate);
    // Written as a negated conjunction so that a NaN limit also refuses; rate > 0 rules out zero
    // and negative rates.
    if (! (rate > 0.0 && rate >= limits.minSampleRate && rate <= limits.maxSampleRate))
        return "A sample rate of " + juce::String(info.samplerate) + " Hz is outside "
               + juce::String(limits.minSampleRate, 0) + " to " + juce::String(limits.maxSampleRate, 0) + " Hz.";

    const juce::int64 frames = info.frames;
    // A maxLength of 0 or less on the next check means no frame cap.
    if (frames <= 0)
        return "The file holds no audio frames.";
    if (limits.maxLength > 0 && frames > limits.maxLength)
        return juce::String(frames) + " frames: at most " + juce::String(limits.maxLength) + " are read.";

    if (sampleBytes > 0)
    {
        // Uncompressed: the frames must fit in the bytes the file holds.
        const juce::int64 frameBytes = static_cast<juce::int64>(sampleBytes) * info.channels;
        // Divides instead of multiplying, so frames × frameBytes cannot overflow. For 16-bit
        // stereo (4 bytes a frame) and 1,000,000 bytes, at most 250,000 frames pass; byteLength
        // includes the header, so the bound is loose.
        if (frames > byteLength / frameBytes)
            return "The header claims more frames than the file holds.";
        return {};
    }

    // Also divided: a 1,000-byte compressed file passes with up to 1001 × 65,536 − 1 frames.
    if (frames / maxCompressedFramesPerByte > byteLength)
        return "The header claims more frames than any codec packs into the file.";

    // Only compressed files reach this check, since uncompressed ones returned above. The frames
    // counted are capped by maxReadSeconds, because the reader stops at that point. For example,
    // 30 s at 48 kHz is 1,440,000 frames, so stereo needs maxDecodedSamples / 2 ≥ 1,440,000.
    if (limits.maxDecodedSamples > 0)
    {
        // Decoders work on every channel of every frame they are asked for.
        juce::int64 decoded = frames;
        if (limits.maxReadSeconds > 0.0)
            decoded = std::min(decoded, static_cast<juce::int64>(std::ceil(limits.maxReadSeconds * rate)));
        if (decoded > limits.maxDecodedSamples / info.channels)
            return "Decoding " + juce::String(decoded) + " frames of " + juce::String(info.channels)
                   + " channels exceeds the budget of " + juce::String(limits.maxDecodedSamples) + " samples.";
    }
    return {};
}

// ---- the reader ----------------------------------------------------------------------------------------

class UserAudioReader final : public juce::AudioFormatReader
{
public:
    // usesFloatingPointData is true, so readSamples writes floats through the int* destinations.
    // readLimit = min(frames, ceil(maxReadSeconds × rate)): 30 s at 44,100 Hz gives 1,323,000.
    // framesPerChunk keeps a chunk of interleaved samples inside the scratch: 6 channels give
    // 2,730 frames, or 16,380 samples.
    UserAudioReader(juce::InputStream* stream, std::unique_ptr<StreamSource> sourceToUse, SNDFILE* fileToUse,
                    const SF_INFO& info, const UserAudioLimits& limits)
        : juce::AudioFormatReader(stream, "User audio"),
          source(std::move(sourceToUse)),
          file(fileToUse)
    {
        sampleRate = static_cast<double>(info.samplerate);
        numChannels = static_cast<unsigned int>(info.channels);
        lengthInSamples = info.frames;
        bitsPerSample = static_cast<unsigned int>(reportedBits(info.format));
        usesFloatingPointData = true;

        readLimit = lengthInSamples;
        if (limits.maxReadSeconds > 0.0)
        {
            const double cap = std::ceil(limits.maxReadSeconds * sampleRate);
            if (cap < static_cast<double>(readLimit))
                readLimit = static_cast<juce::int64>(cap);
        }
        framesPerChunk = juce::jmax(1, scratchSamples / info.channels);

        // Integer samples always convert to finite floats; only float and lossy data need the check.
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        // The integer path covers uncompressed integer subtypes and any FLAC; float, double and
        // lossy data go through floats with a finiteness check. Only the scratch of the chosen
        // path is allocated.
        integerData = subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE && bytesPerSample(info.format) != 0;
        integerData = integerData || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        if (integerData)
            intScratch.resize(static_cast<size_t>(scratchSamples));
        else
            scratch.resize(static_cast<size_t>(scratchSamples));
    }

    // sf_close runs in the body, before the StreamSource member that its callbacks read through is
    // destroyed.
    ~UserAudioReader() override
    {
        sf_close(file);
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Every requested range is zeroed first, so frames past readLimit or past a short decode,
        // and channels the file lacks, come out silent.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n(reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer, numSamples, 0.0f);

        // Clamped to readLimit: with readLimit 1000, start 990 and 20 samples, only 10 frames are
        // decoded and the rest stay zero.
        const juce::int64 end = std::min(startSampleInFile + numSamples, readLimit);
        if (startSampleInFile >= end)
            return true;

        // position tracks libsndfile's cursor, so sequential reads skip the seek; after a failed
        // seek, -1 forces a seek on the next call.
        if (startSampleInFile != position)
        {
            if (sf_seek(file, startSampleInFile, SEEK_SET) != startSampleInFile)
            {
                position = -1;
                return false;
            }
            position = startSampleInFile;
        }

        const int channels = static_cast<int>(numChannels);
        // Destination channels beyond the file's stay zero; file channels beyond the destinations
        // are decoded but not copied.
        const int used = std::min(numDestChannels, channels);
        int done = 0;
        const int wanted = static_cast<int>(end - startSampleInFile);
        while (done < wanted)
        {
            const int chunk = std::min(wanted - done, framesPerChunk);
            // Integer data is read as left-justified 32-bit integers (cheaper in libsndfile than
            // its float conversion) and scaled here: 16 and 24-bit samples come out exact.
            const auto got = static_cast<int>(integerData ? sf_readf_int(file, intScratch.data(), chunk)
                                                          : sf_readf_float(file, scratch.data(), chunk));
            if (got <= 0)
                break;   // the data ends early: the rest stays silent

            for (int c = 0; c < used; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                float* out = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer + done;
                const auto stride = static_cast<size_t>(channels);
                if (integerData)
                {
                    const int* fixed = intScratch.data() + c;
                    // Scales by 2^-31: a left-justified 16-bit 32767 (0x7FFF0000) becomes
                    // 32767/32768.
                    constexpr float scale = 1.0f / 2147483648.0f;
                    for (int i = 0; i < got; ++i)
                        out[i] = static_cast<float>(fixed[static_cast<size_t>(i) * stride]) * scale;
                }
                else
                {
                    const float* in = scratch.data() + c;
                    for (int i = 0; i < got; ++i)
                    {
                        const float x = in[static_cast<size_t>(i) * stride];
                        // NaN and infinity from float or lossy data become silence.
                        out[i] = std::isfinite(x) ? x : 0.0f;
                    }
                }
            }
            done += got;
            position += got;
            // A short chunk means the data is exhausted, so no further call is made.
            if (got < chunk)
                break;
        }
        return true;
    }

private:
    // Must outlive file: libsndfile's callbacks receive its address.
    std::unique_ptr<StreamSource> source;
    SNDFILE* file = nullptr;
    std::vector<float> scratch;
    std::vector<int> intScratch;
    juce::int64 readLimit = 0;
    // Frame that libsndfile will read next; -1 after a failed seek.
    juce::int64 position = 0;
    int framesPerChunk = 1;
    bool integerData = false;
};

// Opens a reader over the stream; never deletes the stream (the caller decides on failure).
juce::AudioFormatReader* openOver(juce::InputStream* stream, const UserAudioLimits& limits, juce::String* refusal)
{
    // Stores the reason only when the caller asked for one; always yields null.
    const auto refuse = [refusal](const juce::String& why) -> juce::AudioFormatReader*
    {
        if (refusal != nullptr)
            *refusal = why;
        return nullptr;
    };
    if (stream == nullptr)
        return refuse("The file is not a regular file, or it cannot be opened.");

    const juce::int64 base = stream->getPosition();
    const juce::int64 total = stream->getTotalLength();
    // base is wherever the stream stands; nothing after it means nothing to read.
    if (base < 0 || total <= base)
        return refuse("The file is empty.");
    if (! looksLikeSupportedAudio(*stream))
        return refuse("The first bytes are not those of WAV, AIFF, FLAC, Ogg or MP3 audio.");

    // On the heap so its address stays fixed for sf_open_virtual's user pointer while it moves
    // into the reader.
    auto source = std::make_unique<StreamSource>();
    source->stream = stream;
    source->base = base;
    source->length = total - base;

    SF_INFO info {};
    SNDFILE* file = sf_open_virtual(&streamIo, SFM_READ, &info, source.get());
    if (file == nullptr)
        return refuse("The audio data cannot be decoded.");

    // Judged against the bytes from base, the same length libsndfile was shown.
    const auto why = gateRefusal(info, source->length, limits);
    if (why.isNotEmpty())
    {
        // Closed before the unique_ptr frees the source it reads through.
        sf_close(file);
        return refuse(why);
    }
    return new UserAudioReader(stream, std::move(source), file, info, limits);
}
} // namespace

//==================================================================================================

UserAudioLimits UserAudioLimits::forSamples() noexcept
{
    // Rate 8 kHz to 192 kHz with a 30 s read cap: longer files open but are cut, and the decode
    // budget applies.
    UserAudioLimits l;
    l.minSampleRate = 8000.0;
    l.maxSampleRate = 192000.0;
    l.maxReadSeconds = 30.0;
    l.maxDecodedSamples = decodeBudget;
    return l;
}

// A frame cap instead of a time cap: files over 4,194,304 frames are refused outright.
UserAudioLimits UserAudioLimits::forWavetables() noexcept
{
    UserAudioLimits l;
    l.minSampleRate = 8000.0;
    l.maxSampleRate = 192000.0;
    l.maxLength = 4194304;
    l.maxDecodedSamples = decodeBudget;
    return l;
}

// Wide rate range; no length, read-time or decode budget is set here.
UserAudioLimits UserAudioLimits::forPlayer() noexcept
{
    UserAudioLimits l;
    l.minSampleRate = 1.0;
    l.maxSampleRate = 384000.0;
    return l;
}

std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::File& file, const UserAudioLimits& limits,
                                                       juce::String* refusal)
{
    // If no stream comes back, openOver refuses it with the not-a-regular-file text.
    return openUserAudio(openRegularFile(file), limits, refusal);
}

std::unique_ptr<juce::AudioFormatReader> openUserAudio(std::unique_ptr<juce::InputStream> stream,
                                                       const UserAudioLimits& limits, juce::String* refusal)
{
    // Released only on success; on refusal the unique_ptr deletes the stream, since openOver never
    // does.
    std::unique_ptr<juce::AudioFormatReader> reader(openOver(stream.get(), limits, refusal));
    if (reader != nullptr)
        stream.release();   // the reader owns it now
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> openUserAudio(const juce::MemoryBlock& bytes, const UserAudioLimits& limits,
                                                       juce::String* refusal)
{
    // No bytes, no samples. (Copying an empty block also hands memcpy a null pointer inside JUCE.)
    if (bytes.isEmpty())
    {
        if (refusal != nullptr)
            *refusal = "The file is empty.";
        return nullptr;
    }
    // With true, MemoryInputStream keeps its own copy of the bytes, so the caller's block may go
    // away.
    return openUserAudio(std::make_unique<juce::MemoryInputStream>(bytes, true), limits, refusal);
}

//==================================================================================================

UserAudioFormat::UserAudioFormat(const UserAudioLimits& limitsToUse)
    : juce::AudioFormat("User audio", juce::StringArray { ".wav", ".wave", ".bwf", ".rf64", ".aif", ".aiff", ".aifc",
                                                          ".flac", ".ogg", ".oga", ".opus", ".mp3", ".mp2" }),
      limits(limitsToUse)
{
}

UserAudioFormat::~UserAudioFormat() = default;

bool UserAudioFormat::canHandleFile(const juce::File& file)
{
    // Any regular file passes, whatever its extension; the content is judged in createReaderFor.
    return isRegularFile(file);
}

juce::Array<int> UserAudioFormat::getPossibleSampleRates()
{
    // Empty lists: this format does not write.
    return {};
}

juce::Array<int> UserAudioFormat::getPossibleBitDepths()
{
    return {};
}

bool UserAudioFormat::canDoStereo()
{
    return true;
}

bool UserAudioFormat::canDoMono()
{
    return true;
}

// Follows JUCE's contract: on failure the stream is deleted only if asked; on success the reader
// owns it.
juce::AudioFormatReader* UserAudioFormat::createReaderFor(juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto* reader = openOver(sourceStream, limits, nullptr);
    if (reader == nullptr && deleteStreamIfOpeningFails)
        delete sourceStream;
    return reader;
}

juce::AudioFormatWriter* UserAudioFormat::createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    // Writing is not offered.
    return nullptr;
}

void registerUserAudioFormats(juce::AudioFormatManager& manager, const UserAudioLimits& limits)
{
    // Clears the manager first, so every file opened through it passes this gate; the manager owns
    // the format, and true makes it the default.
    manager.clearFormats();
    manager.registerFormat(new UserAudioFormat(limits), true);
}

//==================================================================================================
// The saved form of a sample: only what the sample store's writer makes.

namespace
{
// channels, the offset of the first sample byte in the whole buffer, and the frame count.
struct SavedLayout
{
    int channels = 0;
    size_t dataOffset = 0;
    juce::int64 frames = 0;
};

std::uint32_t littleEndian32(const unsigned char* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int littleEndian16(const unsigned char* p) noexcept
{
    return static_cast<int>(p[0]) | static_cast<int>(p[1]) << 8;
}

// KSDATAFORMAT_SUBTYPE_PCM, as WAVE_FORMAT_EXTENSIBLE stores it.
constexpr unsigned char pcmSubFormat[16] { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

// Walks the chunks in the first `available` of `total` bytes up to the data chunk's header.
// Chunks other than "fmt " and "data" (the writer's "JUNK" padding) are stepped over; every chunk
// must fit in the total, and the format must be exactly the writer's.
bool parseSavedForm(const unsigned char* b, size_t available, size_t total, SavedLayout& layout) noexcept
{
    // available can never exceed total; 12 bytes hold the RIFF and WAVE tags.
    available = std::min(available, total);
    if (available < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return false;

    size_t pos = 12;
    int channels = 0;
    // Gives up after 16 chunks without reaching a data chunk.
    for (int chunk = 0; chunk < 16; ++chunk)
    {
        // A chunk header needs 8 readable bytes.
        if (available - pos < 8)
            return false;
        const unsigned char* id = b + pos;
        const size_t size = littleEndian32(b + pos + 4);
        const size_t body = pos + 8;
        // Checked against total, not available, so a header check on a prefix passes while the
        // data still lies beyond the bytes read so far.
        if (size > total - body)
            return false;

        if (std::memcmp(id, "fmt ", 4) == 0)
        {
            // Exactly one fmt chunk, read whole from the available bytes; channels != 0 means it
            // came a second time.
            if (channels != 0 || size < 16 || size > available - body)
                return false;
            const unsigned char* f = b + body;
            const int tag = littleEndian16(f);
            const int count = littleEndian16(f + 2);
            const std::uint32_t rate = littleEndian32(f + 4), byteRate = littleEndian32(f + 8);
            const int align = littleEndian16(f + 12), bits = littleEndian16(f + 14);
            // Mono or stereo at the fixed rate and depth, three bytes a sample: for stereo, align
            // is 6 and byteRate is rate × 6.
            if (count < 1 || count > 2 || rate != SavedSampleForm::sampleRate || bits != SavedSampleForm::bitsPerSample
                || align != 3 * count || byteRate != rate * static_cast<std::uint32_t>(align))
                return false;
            // The extensible form needs a 40-byte body, cbSize of at least 22, valid bits equal to
            // the depth and the PCM subformat.
            if (tag == 0xfffe)
            {
                if (size < 40 || littleEndian16(f + 16) < 22 || littleEndian16(f + 18) != SavedSampleForm::bitsPerSample
                    || std::memcmp(f + 24, pcmSubFormat, sizeof(pcmSubFormat)) != 0)
                    return false;
            }
            else if (tag != 1)
            {
                return false;
            }
            channels = count;
        }
        else if (std::memcmp(id, "data", 4) == 0)
        {
            // A data chunk before fmt is refused; the size must be whole frames: stereo 600 bytes
            // gives 100 frames, while 601 bytes is refused.
            const size_t frameBytes = 3u * static_cast<size_t>(channels);
            if (channels == 0 || size % frameBytes != 0)
                return false;
            const auto frames = static_cast<juce::int64>(size / frameBytes);
            if (frames < 1 || frames > SavedSampleForm::maxFrames)
                return false;
            // Stops at the data header; whether the samples are present is left to the
            // available/total check above.
            layout = { channels, body, frames };
            return true;
        }
        // Skipped chunks are padded to even length (size 5 steps 6) and must lie in the available
        // bytes, so the next header can be read.
        if (size + (size & 1) > available - body)
            return false;
        pos = body + size + (size & 1);
    }
    return false;
}

class SavedSampleReader final : public juce::AudioFormatReader
{
public:
    // Owns the bytes outright and has no input stream.
    SavedSampleReader(juce::MemoryBlock bytesToUse, const SavedLayout& layoutToUse)
        : juce::AudioFormatReader(nullptr, "Saved sample"),
          bytes(std::move(bytesToUse)),
          layout(layoutToUse)
    {
        sampleRate = SavedSampleForm::sampleRate;
        numChannels = static_cast<unsigned int>(layout.channels);
        lengthInSamples = layout.frames;
        bitsPerSample = SavedSampleForm::bitsPerSample;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        const auto* data = static_cast<const unsigned char*>(bytes.getData()) + layout.dataOffset;
        // A negative start is clamped; each output index is i − startSampleInFile, so the frames
        // before 0 stay zero.
        const juce::int64 from = std::max<juce::int64>(startSampleInFile, 0);
        const juce::int64 to = std::min<juce::int64>(startSampleInFile + numSamples, layout.frames);
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            float* out = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer;
            std::fill_n(out, numSamples, 0.0f);
            // Channels the form lacks stay zero.
            if (c >= layout.channels)
                continue;
            for (juce::int64 i = from; i < to; ++i)
            {
                const unsigned char* p = data + (static_cast<size_t>(i) * static_cast<size_t>(layout.channels)
                                                 + static_cast<size_t>(c)) * 3u;
                int v = static_cast<int>(p[0]) | static_cast<int>(p[1]) << 8 | static_cast<int>(p[2]) << 16;
                // Sign extension of 24 bits: bytes FF FF FF give −1, which becomes −1/8,388,608.
                if ((v & 0x800000) != 0)
                    v -= 0x1000000;
                out[i - startSampleInFile] = static_cast<float>(v) * (1.0f / 8388608.0f);
            }
        }
        return true;
    }

private:
    juce::MemoryBlock bytes;
    SavedLayout layout;
};
} // namespace

bool SavedSampleForm::headerIsAcceptable(const void* data, size_t available, size_t total) noexcept
{
    SavedLayout layout;
    // May judge a prefix: available bytes out of a known total.
    return data != nullptr && parseSavedForm(static_cast<const unsigned char*>(data), available, total, layout);
}

std::unique_ptr<juce::AudioFormatReader> openSavedSample(juce::MemoryBlock bytes)
{
    SavedLayout layout;
    // available equals total here, so the data chunk must fit inside the block.
    if (bytes.isEmpty()
        || ! parseSavedForm(static_cast<const unsigned char*>(bytes.getData()), bytes.getSize(), bytes.getSize(), layout))
        return nullptr;
    return std::make_unique<SavedSampleReader>(std::move(bytes), layout);
}

} // namespace prism
