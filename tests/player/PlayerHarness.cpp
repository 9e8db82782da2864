/*
 * Provides the shared machinery for the player tests. A gtest global environment brings up JUCE's
 * GUI once for the program and shuts it down after dismissing leftover alerts. A fake output
 * device type lets a player's device manager stay open while the test calls the audio callback
 * itself. makeDrivenPlayer and makeDryPlayer build on useSilentDevice, and render builds on
 * ReadAheadDriver, which stops the player's reader thread so that fill() runs its time-slice
 * clients on the test thread. pump does nothing until a MessageManager exists, so helpers that
 * call it are harmless before SetUp.
 */
#include "PlayerHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace playertest
{
namespace
{
juce::JUCEApplicationBase* createPlayerApplication()
{
    return new ZindoVexlaApplication();
}

class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The test program stands in for the player application: JUCE then sets up the window
        // system as it does for the application (on X11: its own error handlers, which matter
        // on a display without a window manager).
        juce::JUCEApplicationBase::createInstance = &createPlayerApplication;
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        // Leftover alerts are closed and their pending messages handled while the message loop
        // still exists, before the initialiser that owns the GUI goes.
        dismissAlerts();
        pump(20);
        gui.reset();
    }

    // False when SetUp never ran, which lets tests assert on it instead of crashing on an
    // uninitialised GUI.
    bool ready() const { return gui != nullptr; }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Registered during static initialisation, so gtest owns the environment and runs SetUp before any
// test; the pointer is kept only for guiReady.
GuiEnvironment* const environment =
    static_cast<GuiEnvironment*>(::testing::AddGlobalTestEnvironment(new GuiEnvironment));

// An output device that opens and starts like a sound card but never calls back: the player sees
// an open device (so its status line reads as on a working machine) while the test drives the
// audio callback itself.
class SilentDevice : public juce::AudioIODevice
{
public:
    SilentDevice() : juce::AudioIODevice(silentDeviceName, silentDeviceType) {}
    ~SilentDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
    {
        active = outputs;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        // A second callback is ignored while one is registered, so audioDeviceAboutToStart is
        // never sent twice without a stop between.
        if (newCallback != nullptr && callback == nullptr)
        {
            callback = newCallback;
            callback->audioDeviceAboutToStart(this);
        }
    }
    void stop() override
    {
        // The callback is detached before it is told, so audioDeviceStopped is sent at most once
        // even when close follows stop.
        if (auto* old = std::exchange(callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger active;
    bool opened = false;
};

class SilentDeviceType : public juce::AudioIODeviceType
{
public:
    SilentDeviceType() : juce::AudioIODeviceType(silentDeviceType) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray(silentDeviceName);
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        // Only one device name exists, so any output device maps to index 0 and inputs to -1.
        return device != nullptr && ! asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override
    {
        return outputName == silentDeviceName ? new SilentDevice() : nullptr;
    }
};
} // namespace

bool guiReady()
{
    return environment != nullptr && environment->ready();
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY answers false without asking JUCE's desktop for displays.
    return display != nullptr && *display != 0 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void pump(int milliseconds)
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil(milliseconds);
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    // Works in 10 ms slices; after the deadline the condition is checked once more, so a change
    // during the last slice still counts. A 2000 ms timeout makes about 200 slices.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();
        pump(10);
    }
    return true;
}

std::unique_ptr<Player> makeDrivenPlayer(int blockSize, double sampleRate)
{
    auto player = std::make_unique<Player>();
    // Closed before switching types, which avoids the wait for an open device described in
    // useSilentDevice.
    player->deviceManager.closeAudioDevice();
    EXPECT_TRUE(useSilentDevice(*player));
    player->prepareToPlay(blockSize, sampleRate);
    player->timerCallback();   // shows the device state at once rather than at the first tick
    return player;
}

std::unique_ptr<Player> makeDryPlayer(int blockSize, double sampleRate)
{
    auto player = makeDrivenPlayer(blockSize, sampleRate);
    setParameter(*player, "mix", 0.0f);
    setParameter(*player, "output", 0.0f);
    // The second prepareToPlay comes after both parameter changes.
    player->prepareToPlay(blockSize, sampleRate);
    return player;
}

bool useSilentDevice(Player& player)
{
    auto& manager = player.deviceManager;
    bool known = false;
    // The silent type is added only once per device manager, even when a player is switched to it
    // repeatedly.
    for (auto* type : manager.getAvailableDeviceTypes())
        known = known || type->getTypeName() == silentDeviceType;
    if (! known)
        manager.addAudioDeviceType(std::make_unique<SilentDeviceType>());
    // Closed first: changing the type with a device open waits 1.5 s for the old one.
    manager.closeAudioDevice();
    manager.setCurrentAudioDeviceType(silentDeviceType, true);
    // When switching types opened nothing, the manager is asked to reopen its last device setup.
    if (manager.getCurrentAudioDevice() == nullptr)
        manager.restartLastAudioDevice();
    return manager.getCurrentAudioDevice() != nullptr;
}

// wasRunning records whether this driver stopped the thread, so the destructor restarts only a
// thread it stopped; stopThread waits up to 5000 ms.
ReadAheadDriver::ReadAheadDriver(Player& p) : player(p), wasRunning(p.readThread.isThreadRunning())
{
    if (wasRunning)
        player.readThread.stopThread(5000);
}

ReadAheadDriver::~ReadAheadDriver()
{
    if (wasRunning)
        player.readThread.startThread();
}

// The cap of 10000 reads per client bounds the loop if a client keeps reporting work.
void ReadAheadDriver::fill()
{
    // Each call reads one chunk and says 1 while there was something to read.
    for (int i = 0; i < player.readThread.getNumClients(); ++i)
        if (auto* client = player.readThread.getClient(i))
            for (int k = 0; k < 10000 && client->useTimeSlice() == 1; ++k)
            {
            }
}

std::vector<std::vector<float>> render(Player& player, int numSamples, int blockSize, int filePace)
{
    // The last block may be short: 1000 samples in 512-sample blocks render as 512 and then 488,
    // and only the first n samples of the reused device buffer are copied.
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(numSamples), 0.0f));
    juce::AudioBuffer<float> device(2, blockSize);
    std::unique_ptr<ReadAheadDriver> reader;
    // The driver lives for the whole render, so the reader thread stays stopped for every block
    // and restarts when render returns.
    if (filePace > 0)
        reader = std::make_unique<ReadAheadDriver>(player);
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = juce::jmin(blockSize, numSamples - done);
        if (reader != nullptr)
            reader->fill();
        player.getNextAudioBlock(juce::AudioSourceChannelInfo(&device, 0, n));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                out[static_cast<size_t>(c)][static_cast<size_t>(done + i)] = device.getSample(c, i);
    }
    return out;
}

void setParameter(Player& player, const char* id, float value)
{
    player.processor.setParameterValue(id, value);
}

float parameter(Player& player, const char* id)
{
    auto* raw = player.processor.parameters.getRawParameterValue(id);
    // An unknown id yields NaN, so a test comparing it with any value fails rather than matching
    // 0.
    return raw != nullptr ? raw->load() : std::nanf("");
}

std::vector<juce::AlertWindow*> alertsTitled(const juce::String& title)
{
    std::vector<juce::AlertWindow*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            if (alert->getName() == title)
                found.push_back(alert);
    return found;
}

void dismissAlerts()
{
    for (;;)
    {
        juce::AlertWindow* alert = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        // Only the first alert found is handled per pass; the outer loop repeats until the desktop
        // has none.
        for (int i = 0; i < desktop.getNumComponents() && alert == nullptr; ++i)
            alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
        if (alert == nullptr)
            return;
        // Leaving the modal state and pumping lets the alert's asynchronous close run before it is
        // looked for again.
        alert->exitModalState(0);
        pump(20);
        // An alert that did not delete itself on dismissal is removed by force.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i) == alert)
                delete alert;
    }
}

juce::File outputFolder()
{
    // Test files go in a "player" subfolder of the build-time output directory.
    juce::File folder(juce::String(VEXLA_TEST_OUTPUT_DIR) + "/player");
    folder.createDirectory();
    return folder;
}

juce::File writeAudioFile(const juce::String& name, const std::vector<std::vector<float>>& channels, double sampleRate,
                          int bitsPerSample)
{
    auto file = outputFolder().getChildFile(name);
    // JUCE's FileOutputStream writes at the end of an existing file, so the old file is removed to
    // keep stale bytes out.
    file.deleteFile();

    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    // The extension is compared case-insensitively; any other extension is written as WAV.
    if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // An empty File tells the caller that nothing was written.
    if (! stream->openedOk())
        return {};
    const auto numChannels = static_cast<unsigned int>(channels.size());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), sampleRate, numChannels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns it now

    // Channel 0's length is used for every channel.
    const int length = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    if (length > 0)
    {
        std::vector<const float*> pointers;
        for (auto& c : channels)
            pointers.push_back(c.data());
        writer->writeFromFloatArrays(pointers.data(), static_cast<int>(numChannels), length);
    }
    // Destroying the writer finishes the header and closes the stream before the file is returned.
    writer.reset();
    return file;
}

double rms(const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // An empty range gives 0 rather than a division by zero.
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

double pitch(const std::vector<float>& x, size_t begin, size_t end, double sampleRate, double minHz, double maxHz)
{
    // Lags are periods in samples: at 48000 Hz with 50..1000 Hz, minLag is 48 and maxLag 960, and
    // each correlation uses range length minus 960 samples, so every lag compares the same number
    // of pairs.
    const int minLag = static_cast<int>(std::floor(sampleRate / maxHz));
    const int maxLag = static_cast<int>(std::ceil(sampleRate / minHz));
    const int length = static_cast<int>(end - begin) - maxLag;
    if (length <= 0)
        return 0.0;

    const auto correlation = [&](int lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double a = x[begin + static_cast<size_t>(i)];
            const double b = x[begin + static_cast<size_t>(i + lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    };

    // One slot past maxLag holds the right neighbour that the peak test and the parabola read at
    // maxLag.
    std::vector<double> c(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        c[static_cast<size_t>(lag)] = correlation(lag);

    // The first lag whose correlation is close to the best one: the period, not a multiple of it.
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, c[static_cast<size_t>(lag)]);
    int chosen = minLag;
    // A lag qualifies when it is a local peak within 90% of the best; if none qualifies, chosen
    // stays minLag.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto i = static_cast<size_t>(lag);
        if (c[i] >= 0.9 * best && c[i] >= c[i - 1] && c[i] >= c[i + 1])
        {
            chosen = lag;
            break;
        }
    }
    const auto i = static_cast<size_t>(chosen);
    // A parabola through the chosen lag and its two neighbours gives a fractional offset. For a
    // 441 Hz tone at 48000 Hz the peak lands at 109 with a shift near -0.16, giving 48000 / 108.84
    // ≈ 441 Hz.
    const double denominator = c[i - 1] - 2.0 * c[i] + c[i + 1];
    const double shift = denominator != 0.0 ? 0.5 * (c[i - 1] - c[i + 1]) / denominator : 0.0;
    return sampleRate / (chosen + shift);
}

} // namespace playertest
