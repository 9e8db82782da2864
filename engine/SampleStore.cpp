#include "engine/SampleStore.h"
#include "engine/Imprint.h"

#include <algorithm>
#include <cmath>

namespace prism
{

const char* const SampleStore::failureText = "Could not read sample (8-192 kHz audio required).";

SampleStore::SampleStore() = default;

SampleStore::~SampleStore()
{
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
    if (generation.load() != token)
        return;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));

    std::unique_ptr<SampleAsset> asset;
    if (reader != nullptr)
        asset = decode(*reader, file.getFileName(), false);
    reader.reset();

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
    if (text.length() > maxSavedLength)
        return false;

    // Decoding of saved samples is not in this build yet.
    (void) name;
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
        result.seconds = static_cast<double>(a->left.size()) / 48000.0;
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

    SampleAsset* raw = asset.get();
    assets.push_back(std::move(asset));
    current.store(raw);
    loading = false;
    status = raw->name;
    collectLocked();
}

std::unique_ptr<SampleAsset> SampleStore::decode(juce::AudioFormatReader& reader, const juce::String& name, bool fromSaved)
{
    // Decoding is not in this build yet.
    (void) reader;
    (void) name;
    (void) fromSaved;
    return nullptr;
}

} // namespace prism
