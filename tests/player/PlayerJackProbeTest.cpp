// The player's look for a JACK server at start: nothing on the terminal (libjack prints half a
// dozen lines of its own where no server runs), libjack's message handlers back in place after it,
// and the status line saying what the look found.

#include "PlayerHarness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace playertest;

namespace
{
using JackCallback = void (*)(const char*);

// libjack, held open for the test's duration so that its handlers keep their addresses.
class Libjack
{
public:
    Libjack() : handle(dlopen("libjack.so.0", RTLD_LAZY)) {}
    ~Libjack()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    Libjack(const Libjack&) = delete;
    Libjack& operator=(const Libjack&) = delete;

    bool loaded() const { return handle != nullptr; }

    // The error and the info handler libjack calls now.
    std::pair<JackCallback, JackCallback> handlers() const
    {
        auto* error = static_cast<JackCallback*>(dlsym(handle, "jack_error_callback"));
        auto* info = static_cast<JackCallback*>(dlsym(handle, "jack_info_callback"));
        return { error != nullptr ? *error : nullptr, info != nullptr ? *info : nullptr };
    }

private:
    void* handle;
};

// What the process writes to its standard error (file descriptor 2, where libjack prints) while
// `work` runs.
std::string standardErrorOf(const std::function<void()>& work)
{
    const auto file = outputFolder().getChildFile("jack-probe-stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int target = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || target < 0)
    {
        ADD_FAILURE() << "cannot redirect standard error";
        work();
        return {};
    }
    dup2(target, 2);
    close(target);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return file.loadFileAsString().toStdString();
}
} // namespace

TEST(PlayerJackProbe, TheStartPrintsNothingAndLeavesLibjacksHandlersAsTheyWere)
{
    ASSERT_TRUE(guiReady());
    const Libjack jack;
    if (! jack.loaded())
        GTEST_SKIP() << "libjack is not installed";
    const auto before = jack.handlers();
    ASSERT_NE(before.first, nullptr);

    std::unique_ptr<Player> player;
    const auto printed = standardErrorOf([&] { player = std::make_unique<Player>(); });
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->jackProbed);
    const auto lower = juce::String(printed).toLowerCase();
    EXPECT_FALSE(lower.contains("jack") || lower.contains("server")) << "printed at start:\n" << printed;

    EXPECT_EQ(jack.handlers(), before) << "libjack's error or info handler was not put back";
    player->deviceManager.closeAudioDevice();
    player.reset();
    pump(20);
}

// Where no JACK server answered, the status line says so while no device is open; a device
// type of its own (the tests' stand-in) has nothing to do with JACK and shows the source's text.
TEST(PlayerJackProbe, WithoutAServerTheStatusLineSaysSo)
{
    ASSERT_TRUE(guiReady());
    auto player = std::make_unique<Player>();
    if (player->jackServerRunning)
        GTEST_SKIP() << "a JACK server runs on this machine";

    player->deviceManager.closeAudioDevice();
    player->timerCallback();
    const auto type = player->deviceManager.getCurrentAudioDeviceType();
    ASSERT_TRUE(type.isEmpty() || type == "ALSA" || type == "JACK") << type;
    EXPECT_EQ(player->status.getText(),
              "No JACK server running and no audio output: choose a device under Audio / MIDI");

    ASSERT_TRUE(useSilentDevice(*player));
    player->timerCallback();
    EXPECT_EQ(player->status.getText(), "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.");
    player->bassPressed();
    EXPECT_EQ(player->status.getText(), "Built-in bass  /  C minor  /  140 BPM");

    player->deviceManager.closeAudioDevice();
    player->timerCallback();
    EXPECT_EQ(player->status.getText(), "No audio output: choose a device under Audio / MIDI")
        << "the stand-in type has nothing to do with JACK";
    player.reset();
    pump(20);
}
