#pragma once

// Helpers for the player tests: JUCE's GUI set-up for the whole program, a message pump, a player
// whose audio device is closed so that the test drives its audio callback, test audio files and
// simple signal measurements.

#include "standalone/Standalone.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace playertest
{

// Ends the test program with a message when a test hangs (shared with the other test programs).
using Watchdog = vexlatest::Watchdog;

// True once JUCE's GUI is initialised for this test program.
bool guiReady();

// True when an X display is there, so that windows can be put on the desktop.
bool hasDisplay();

// Runs the message loop for the given time (posted messages, timers, async calls).
void pump(int milliseconds = 30);

// Pumps until the condition holds or the time runs out; returns the condition's last value.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 10000);

// A player whose real audio device was replaced right after construction by a silent one that
// never calls back (so the player sees an open device), prepared by the test for the given rate
// and expected block size; the test drives the audio callback.
std::unique_ptr<Player> makeDrivenPlayer(int blockSize = 512, double sampleRate = 48000.0);
// The same player with the effect out of the way (mix 0, output 0 dB), so that what it renders is
// the file itself, prepared again after the changes.
std::unique_ptr<Player> makeDryPlayer(int blockSize = 512, double sampleRate = 48000.0);

// The silent test device: its type and device name, and a switch of a player's device manager to
// it (returns whether a device is open afterwards).
constexpr const char* silentDeviceType = "Silent test output";
constexpr const char* silentDeviceName = "Silent output";
bool useSilentDevice(Player& player);

// Runs the player's audio callback for numSamples samples in blocks of blockSize into a stereo
// recording (channel 0 = left, 1 = right). A non-zero filePace makes the test fill the file's
// read-ahead before every block (see ReadAheadDriver), as a device running in real time would find
// it, however slowly the reader thread would run on a loaded machine.
std::vector<std::vector<float>> render(Player& player, int numSamples, int blockSize = 512, int filePace = 0);

// While it exists, the player's "Audio file reader" thread is stopped and the test does its work:
// fill() reads ahead until the loaded file's buffer is full. No waiting on a thread, no race.
class ReadAheadDriver
{
public:
    explicit ReadAheadDriver(Player& player);
    ~ReadAheadDriver();
    void fill();

private:
    Player& player;
    bool wasRunning;
};

// Sets a parameter in real units through the processor, as the player's handlers do.
void setParameter(Player& player, const char* id, float value);
float parameter(Player& player, const char* id);

// Alert windows on the desktop whose title is the given text (closes none).
std::vector<juce::AlertWindow*> alertsTitled(const juce::String& title);
// Dismisses every alert window on the desktop.
void dismissAlerts();

// Writes a file with the given format (wav, flac, aiff); channels[c][i] in -1..1.
juce::File writeAudioFile(const juce::String& name, const std::vector<std::vector<float>>& channels, double sampleRate,
                          int bitsPerSample = 24);
// A folder for the test's files under the build tree.
juce::File outputFolder();

// Root-mean-square level of a range of samples.
double rms(const std::vector<float>& x, size_t begin, size_t end);
// Fundamental frequency of a range by normalised autocorrelation with parabolic refinement, searched
// between minHz and maxHz.
double pitch(const std::vector<float>& x, size_t begin, size_t end, double sampleRate, double minHz, double maxHz);

// A fixture with a dry player (see makeDryPlayer) at 48 kHz in 512-sample blocks; alerts a test
// left open are dismissed before the player goes.
class DryPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(guiReady());
        player = makeDryPlayer(512, 48000.0);
    }

    void TearDown() override
    {
        dismissAlerts();
        player.reset();
    }

    std::unique_ptr<Player> player;
};

} // namespace playertest
