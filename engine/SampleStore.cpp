#include "engine/SampleStore.h"
#include "engine/Imprint.h"
#include "engine/JuceBase64.h"
#include "engine/UserAudio.h"

#include <algorithm>
#include <cmath>

namespace prism
{

namespace
{
constexpr double savedRate = 48000.0;
constexpr int readChunk = 1 << 16;

// JUCE's WAV and AIFF readers loop forever in read() when one frame is larger than their
// 5760-byte buffer (a header claiming 1921 channels of 24 bits does it), which would block the
// loader thread, or a host's project load, for good. Such readers are refused before any read.
bool readerShapeIsSafe(const juce::AudioFormatReader& reader) noexcept
{
    if (reader.numChannels == 0 || reader.numChannels > 64)
        return false;
    const unsigned long long frameBytes = static_cast<unsigned long long>(reader.numChannels)
                                          * static_cast<unsigned long long>(reader.bitsPerSample) / 8u;
    return frameBytes <= 5760u;
}

// Decodes only the first bytes of a saved text and asks whether they are the writer's header:
// a form of another shape, or longer than 30 s, is refused before megabytes of text are decoded.
bool savedHeaderIsAcceptable(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    if (dot < 1 || dot > 10)
        return false;
    const auto count = text.substring(0, dot).getLargeIntValue();
    if (count <= 0 || count > static_cast<juce::int64>(SampleStore::maxSavedBytes))
        return false;
    const auto total = static_cast<size_t>(count);
    const size_t head = std::min(total, SavedSampleForm::headerBytes);
    const int characters = static_cast<int>((head * 8 + 5) / 6);
    juce::MemoryBlock bytes;
    if (! decodeJuceBase64(juce::String(head) + "." + text.substring(dot + 1, dot + 1 + characters), head, bytes))
        return false;
    return SavedSampleForm::headerIsAcceptable(bytes.getData(), bytes.getSize(), total);
}

} // namespace

const char* const SampleStore::failureText = "Could not read sample (8-192 kHz audio required).";

SampleStore::SampleStore() = default;

SampleStore::~SampleStore()
{
    // The running job sees the new generation at its next check and returns, so this wait lasts
    // at most one of its phases.
    ++generation;
    pool.removeAllJobs(true, -1);
}

void SampleStore::loadAsync(const juce::File& file)
{
    const unsigned long long token = ++generation;
    {
        std::lock_guard<std::mutex> lock(mutex);
        loading = true;
        status = "Loading " + file.getFileName();
    }
    pool.addJob([this, file, token] { runLoad(file, token); });
}

void SampleStore::runLoad(const juce::File& file, unsigned long long token)
{
    const auto stillWanted = [this, token] { return generation.load() == token; };
    if (! stillWanted())
        return;

    std::unique_ptr<SampleAsset> asset;
    {
        // User files go through the user-audio gate and reader, never through JUCE's own readers.
        auto reader = openUserAudio(file, UserAudioLimits::forSamples());
        if (reader != nullptr)
            asset = decodeWhile(*reader, file.getFileName(), false, stillWanted);
    }

    if (asset != nullptr)
    {
        publish(std::move(asset), token);
        return;
    }

    std::lock_guard<std::mutex> lock(mutex);
    if (generation.load() == token)
    {
        loading = false;
        status = failureText;
    }
}

bool SampleStore::restore(const juce::String& text, const juce::String& name)
{
    if (text.isEmpty())
    {
        clear();
        return true;
    }

    // A load or clear issued from now on is newer than this restore and wins over it.
    unsigned long long started = generation.load();

    std::unique_ptr<SampleAsset> asset;
    if (text.length() <= maxSavedLength && savedHeaderIsAcceptable(text))
    {
        juce::MemoryBlock bytes;
        if (decodeJuceBase64(text, maxSavedBytes, bytes))
        {
            // A state may come from anywhere, but the store writes one form only (a 24-bit PCM WAV
            // at 48 kHz of at most 30 s): that is all a restore reads. Compressed audio, whose
            // decoding can cost seconds, never reaches a decoder from here.
            if (auto reader = openSavedSample(std::move(bytes)))
                asset = decode(*reader, name, true);
        }
    }

    const bool ok = asset != nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (! generation.compare_exchange_strong(started, started + 1))
        return ok;   // a newer request owns the store now

    if (ok)
    {
        asset->savedWav = text;
        publishLocked(std::move(asset));
        return true;
    }

    current.store(nullptr);
    loading = false;
    status = failureText;
    collectLocked();
    return false;
}

void SampleStore::clear(const juce::String& statusText)
{
    ++generation;
    std::lock_guard<std::mutex> lock(mutex);
    current.store(nullptr);
    loading = false;
    status = statusText;
    collectLocked();
}

SampleInfo SampleStore::info()
{
    std::lock_guard<std::mutex> lock(mutex);
    collectLocked();

    SampleInfo result;
    result.status = status;
    result.loading = loading;
    if (const SampleAsset* a = current.load())
    {
        result.name = a->name;
        result.overviewMin = a->overviewMin;
        result.overviewMax = a->overviewMax;
        result.seconds = static_cast<double>(a->left.size()) / savedRate;
        result.hasSample = true;
    }
    return result;
}

std::pair<juce::String, juce::String> SampleStore::saved() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const SampleAsset* a = current.load())
        return { a->savedWav, a->name };
    return {};
}

void SampleStore::collect()
{
    std::lock_guard<std::mutex> lock(mutex);
    collectLocked();
}

void SampleStore::collectLocked()
{
    const SampleAsset* cur = current.load();
    const SampleAsset* used = inUse.load();
    assets.erase(std::remove_if(assets.begin(), assets.end(),
                                [cur, used](const std::unique_ptr<SampleAsset>& a)
                                {
                                    return a.get() != cur && a.get() != used && a->pins.load() == 0;
                                }),
                 assets.end());
}

void SampleStore::publish(std::unique_ptr<SampleAsset> asset, unsigned long long token)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (token != generation.load())
        return;
    publishLocked(std::move(asset));
}

void SampleStore::publishLocked(std::unique_ptr<SampleAsset> asset)
{
    SampleAsset* raw = asset.get();
    assets.push_back(std::move(asset));
    current.store(raw);
    loading = false;
    status = raw->name;
    collectLocked();
}

std::unique_ptr<SampleAsset> SampleStore::decode(juce::AudioFormatReader& reader, const juce::String& name, bool fromSaved)
{
    return decodeWhile(reader, name, fromSaved, [] { return true; });
}

std::unique_ptr<SampleAsset> SampleStore::decodeWhile(juce::AudioFormatReader& reader, const juce::String& name,
                                                      bool fromSaved, const std::function<bool()>& stillWanted)
{
    // Written as a positive range check so that a NaN rate is refused too.
    const double sr = reader.sampleRate;
    const long long L = reader.lengthInSamples;
    if (! (sr >= 8000.0 && sr <= 192000.0) || L < 32 || ! readerShapeIsSafe(reader))
        return nullptr;

    // 1. The first 30 s of both channels (a mono reader's channel on both sides), with every
    // non-finite sample read as 0: a NaN would otherwise latch in the DC blocker and silence the
    // rest of the channel, and make the level and gain undefined.
    const int n = static_cast<int>(std::min<long long>(L, static_cast<long long>(sr * 30.0)));
    juce::AudioBuffer<float> input(2, n + 8);
    input.clear();
    const int readChannels = reader.numChannels >= 2 ? 2 : 1;
    for (int pos = 0; pos < n; pos += readChunk)
    {
        if (! stillWanted())
            return nullptr;
        const int count = std::min(readChunk, n - pos);
        float* dest[2] { input.getWritePointer(0, pos), input.getWritePointer(1, pos) };
        if (! reader.read(dest, readChannels, pos, count))
            return nullptr;
    }
    if (readChannels == 1)
        input.copyFrom(1, 0, input, 0, 0, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = input.getWritePointer(ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite(x[i]))
                x[i] = 0.0f;
    }
    if (! stillWanted())
        return nullptr;

    auto asset = std::make_unique<SampleAsset>();
    asset->sampleRate = savedRate;
    asset->name = n < L ? name + " [first 30s]" : name;

    // 2. Catmull-Rom resampling to 48 kHz, then (for a new file) a DC blocker. The frame count is
    // computed in 64 bits: n x 48000 overflows 32 bits from 44,740 input frames on.
    const int m = static_cast<int>(std::max<long long>(32, static_cast<long long>(static_cast<double>(n) * savedRate / sr)));
    asset->left.assign(static_cast<size_t>(m), 0.0f);
    asset->right.assign(static_cast<size_t>(m), 0.0f);

    double sumOfSquares = 0.0;
    double peak = 0.0;
    const double step = sr / savedRate;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = input.getReadPointer(ch);
        float* out = ch == 0 ? asset->left.data() : asset->right.data();
        const auto at = [x, n](long long k) noexcept
        {
            return static_cast<double>(x[std::clamp(k, 0LL, static_cast<long long>(n - 1))]);
        };
        double yPrev = 0.0, xPrev = 0.0;
        for (int i = 0; i < m; ++i)
        {
            const double t = static_cast<double>(i) * step;
            const long long k = static_cast<long long>(t);
            const double f = t - static_cast<double>(k);
            const double p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
            const double v = p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0)));

            double y = v;
            if (! fromSaved)
            {
                y = 0.9987 * yPrev + v - xPrev;
                if (! std::isfinite(y))
                    y = 0.0;
                yPrev = y;
                xPrev = v;
            }

            float stored = static_cast<float>(y);
            if (! std::isfinite(stored))
                stored = 0.0f;
            out[i] = stored;
            sumOfSquares += static_cast<double>(stored) * static_cast<double>(stored);
            peak = std::max(peak, static_cast<double>(std::abs(stored)));
        }
    }
    if (! stillWanted())
        return nullptr;

    // 3. Level: quiet samples come up to about -15 dBFS RMS, peaks stay under 0.92, at most x4.
    if (! fromSaved)
    {
        const double rms = std::sqrt(sumOfSquares / (2.0 * m));
        const float g = static_cast<float>(std::min({ 0.18 / (rms + 1e-8), 0.92 / (peak + 1e-8), 4.0 }));
        juce::FloatVectorOperations::multiply(asset->left.data(), g, m);
        juce::FloatVectorOperations::multiply(asset->right.data(), g, m);
    }

    // 4. The 512-column overview over both channels.
    for (int k = 0; k < 512; ++k)
    {
        const long long a = (static_cast<long long>(m) * k) >> 9;
        const long long b = std::min<long long>(m, std::max((static_cast<long long>(m) * (k + 1)) >> 9, a + 1));
        float lo = 0.0f, hi = 0.0f;
        for (long long i = a; i < b; ++i)
        {
            const float l = asset->left[static_cast<size_t>(i)], r = asset->right[static_cast<size_t>(i)];
            lo = std::min({ lo, l, r });
            hi = std::max({ hi, l, r });
        }
        asset->overviewMin[static_cast<size_t>(k)] = lo;
        asset->overviewMax[static_cast<size_t>(k)] = hi;
    }

    if (fromSaved)
    {
        analyzeMaterial(*asset);
        return asset;
    }

    // 5. The saved form: a 24-bit stereo 48 kHz WAV in JUCE's base64 text. The asset then holds
    // exactly what that WAV reads back as, so a restore reproduces it bit for bit.
    juce::MemoryBlock wavBytes;
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream(wavBytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, savedRate, 2, 24, {}, 0));
        if (writer == nullptr)
        {
            delete stream;   // the writer owns the stream only when it was made
            return nullptr;
        }
        const float* channels[2] { asset->left.data(), asset->right.data() };
        if (! writer->writeFromFloatArrays(channels, 2, m))
            return nullptr;
    }
    if (! stillWanted())
        return nullptr;

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> back(
            wav.createReaderFor(new juce::MemoryInputStream(wavBytes, false), true));
        if (back == nullptr || back->numChannels != 2 || back->lengthInSamples != m)
            return nullptr;
        float* dest[2] { asset->left.data(), asset->right.data() };
        if (! back->read(dest, 2, 0, m))
            return nullptr;
    }
    asset->savedWav = wavBytes.toBase64Encoding();
    if (! stillWanted())
        return nullptr;

    analyzeMaterial(*asset);
    return asset;
}

} // namespace prism
