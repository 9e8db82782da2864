// The player's bar: the Play toggle over every kind of sound, the demo toggle, the device dialog,
// the palette follow of the status line, layout and painting.

#include "PlayerHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace playertest;

namespace
{
constexpr double rate = 48000.0;

// 12000 samples at 48 kHz is 0.25 s of a 330 Hz sine at 0.3, the same on both sides, written as a
// 16-bit file.
juce::File shortLoop()
{
    std::vector<std::vector<float>> x(2, std::vector<float>(12000));
    for (size_t i = 0; i < x[0].size(); ++i)
        x[0][i] = x[1][i] = 0.3f * static_cast<float>(std::sin(6.283185307179586 * 330.0 * static_cast<double>(i) / rate));
    return writeAudioFile("controls.wav", x, rate, 16);
}

class PlayerControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(guiReady());
        // A fresh player for each test; guiReady is asserted first because the player is a
        // component.
        player = makeDrivenPlayer(512, rate);
    }

    void TearDown() override
    {
        // Alerts are dismissed before the player goes, so none carries over into the next test.
        dismissAlerts();
        player.reset();
    }

    // The Play caption as the 10 Hz timer shows it (its callback driven directly).
    juce::String shownPlayCaption()
    {
        // The caption changes only in the timer callback, so it is run before the text is read.
        player->timerCallback();
        return player->playButton.getButtonText();
    }

    std::unique_ptr<Player> player;
};
} // namespace

TEST_F(PlayerControls, StartsWithItsCaptionsAndWelcome)
{
    EXPECT_EQ(player->loadButton.getButtonText(), "Load audio");
    EXPECT_EQ(player->playButton.getButtonText(), "Play");
    EXPECT_EQ(player->bassButton.getButtonText(), "Demo bass");
    EXPECT_EQ(player->deviceButton.getButtonText(), "Audio / MIDI");
    EXPECT_EQ(player->status.getText(), "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.");
    EXPECT_EQ(player->status.findColour(juce::Label::textColourId), juce::Colour(0xff454d3e));
    for (auto* b : { &player->loadButton, &player->playButton, &player->bassButton, &player->deviceButton })
        EXPECT_EQ(b->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff303d38));
    EXPECT_FALSE(player->bassActive.load());
    // A new player has nothing sounding, so even after the timer runs the caption stays "Play".
    EXPECT_EQ(shownPlayCaption(), "Play");
}

TEST_F(PlayerControls, DemoToggleTextsAndStoppingClearsHeldSound)
{
    player->bassPressed();
    EXPECT_TRUE(player->bassActive.load());
    EXPECT_EQ(player->bassButton.getButtonText(), "Stop demo");
    EXPECT_EQ(player->status.getText(), "Built-in bass  /  C minor  /  140 BPM");
    EXPECT_EQ(shownPlayCaption(), "Stop");

    // Both hold parameters are switched on while the demo runs; stopping the demo must reset them
    // to 0.
    setParameter(*player, "freeze", 1.0f);
    setParameter(*player, "grainFreeze", 1.0f);
    player->bassPressed();
    EXPECT_FALSE(player->bassActive.load());
    EXPECT_EQ(player->bassButton.getButtonText(), "Demo bass");
    EXPECT_EQ(player->status.getText(), "Demo stopped");
    EXPECT_EQ(parameter(*player, "freeze"), 0.0f);
    EXPECT_EQ(parameter(*player, "grainFreeze"), 0.0f);
    EXPECT_EQ(shownPlayCaption(), "Play");
}

TEST_F(PlayerControls, StartingTheDemoStopsTheFile)
{
    ASSERT_TRUE(player->openFile(shortLoop()));
    ASSERT_TRUE(player->transport.isPlaying());
    player->bassPressed();
    // Demo and file playback exclude each other: starting the demo stops the transport.
    EXPECT_FALSE(player->transport.isPlaying());
    EXPECT_TRUE(player->bassActive.load());
}

TEST_F(PlayerControls, ButtonsRunTheirActionsWhenClicked)
{
    player->bassButton.triggerClick();
    // triggerClick delivers the click asynchronously, so the message loop is pumped until the
    // state changes.
    EXPECT_TRUE(pumpUntil([this] { return player->bassActive.load(); }));
    // Play while the demo sounds stops it.
    player->playButton.triggerClick();
    EXPECT_TRUE(pumpUntil([this] { return ! player->bassActive.load(); }));
}

// What "Play" does in each situation.
struct PlayCase
{
    const char* label;
    // Setup before the press: demo on, file loaded, file then stopped, and the freeze,
    // grainFreeze, granEnabled and drone (grainGate) settings.
    bool demo, file, fileStopped, freeze, grainFreeze, granular, drone;
    // after the press
    bool transportPlaying;
    // Expected granEnabled after the press.
    float granEnabledAfter;
    // Caption shown before the press: "Stop" when something sounds, otherwise "Play".
    const char* captionBefore;
};

// Lets gtest print a case by its label.
void PrintTo(const PlayCase& c, std::ostream* os)
{
    *os << c.label;
}

class PlayButton : public PlayerControls, public ::testing::WithParamInterface<PlayCase>
{
};

TEST_P(PlayButton, StopsWhatSoundsOrRestartsTheFile)
{
    const auto& c = GetParam();
    if (c.file)
    {
        ASSERT_TRUE(player->openFile(shortLoop()));
        if (c.fileStopped)
            player->transport.stop();
    }
    if (c.demo)
        player->bassPressed();
    setParameter(*player, "freeze", c.freeze ? 1.0f : 0.0f);
    setParameter(*player, "grainFreeze", c.grainFreeze ? 1.0f : 0.0f);
    setParameter(*player, "granEnabled", c.granular ? 1.0f : 0.0f);
    setParameter(*player, "grainGate", c.drone ? 2.0f : 0.0f);
    // The caption is checked before the press, so each row also tests what counts as sounding.
    EXPECT_EQ(shownPlayCaption(), c.captionBefore);

    player->playPressed();

    // When something sounded, held sound is switched off; otherwise nothing changes.
    const bool sounded = juce::String(c.captionBefore) == "Stop";
    EXPECT_FALSE(player->bassActive.load());
    EXPECT_EQ(player->bassButton.getButtonText(), "Demo bass");
    EXPECT_EQ(player->transport.isPlaying(), c.transportPlaying);
    // Cleared only when something sounded. FreezeOn shows "Stop", so freeze drops to 0.
    // FrozenGrainsOff shows "Play", so grainFreeze stays 1.
    EXPECT_EQ(parameter(*player, "freeze"), sounded || ! c.freeze ? 0.0f : 1.0f);
    EXPECT_EQ(parameter(*player, "grainFreeze"), sounded || ! c.grainFreeze ? 0.0f : 1.0f);
    // Grain playback is switched off only where grains held the sound: DroningGrains and
    // FrozenGrains go to 0. FreezeOn and GrainsNotHeld keep 1.
    EXPECT_EQ(parameter(*player, "granEnabled"), c.granEnabledAfter);
    // Only the FileStopped row ends with the transport running; that press restarts the file.
    EXPECT_EQ(shownPlayCaption(), c.transportPlaying ? "Stop" : "Play");
}

// Frozen or droning grains count as sounding only with granular on, as FrozenGrainsOff and
// DroneWithoutGrains show.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayButton,
    ::testing::Values(
        //        label                 demo   file   stopped freeze gfrz   gran   drone  playing granAfter caption
        PlayCase { "DemoOn",            true,  false, false,  false, false, false, false, false,  0.0f,     "Stop" },
        PlayCase { "FilePlaying",       false, true,  false,  false, false, false, false, false,  0.0f,     "Stop" },
        PlayCase { "FreezeOn",          false, false, false,  true,  false, true,  false, false,  1.0f,     "Stop" },
        PlayCase { "DroningGrains",     false, false, false,  false, false, true,  true,  false,  0.0f,     "Stop" },
        PlayCase { "FrozenGrains",      false, false, false,  false, true,  true,  false, false,  0.0f,     "Stop" },
        PlayCase { "FrozenGrainsOff",   false, false, false,  false, true,  false, false, false,  0.0f,     "Play" },
        PlayCase { "DroneWithoutGrains",false, false, false,  false, false, false, true,  false,  0.0f,     "Play" },
        PlayCase { "GrainsNotHeld",     false, false, false,  false, false, true,  false, false,  1.0f,     "Play" },
        PlayCase { "Nothing",           false, false, false,  false, false, false, false, false,  0.0f,     "Play" },
        PlayCase { "FileStopped",       false, true,  true,   false, false, false, false, true,   0.0f,     "Play" }),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlayerControls, PlayRestartsTheFileWhereItStood)
{
    ASSERT_TRUE(player->openFile(shortLoop()));
    render(*player, 4096, 512, 2500);
    player->playPressed();
    render(*player, 1024);   // the transport fades out over one more block
    const auto stoppedAt = player->transport.getNextReadPosition();
    // Past 4096 because the warm-up read 4096 samples and the fade block read more.
    EXPECT_GT(stoppedAt, 4096);
    render(*player, 4096);
    // While stopped, further blocks do not move the read position.
    EXPECT_EQ(player->transport.getNextReadPosition(), stoppedAt);
    player->playPressed();
    EXPECT_TRUE(player->transport.isPlaying());
    // A second press resumes at the stored position, not from the start.
    EXPECT_EQ(player->transport.getNextReadPosition(), stoppedAt);
}

// The status line follows the palette: dark when morph reaches 0.5, the space page's own colours
// while that page shows, back to bright below 0.5.
TEST_F(PlayerControls, StatusLineFollowsThePalette)
{
    // Sets morph and the space-page flag, then runs the timer, which is where the status ink is
    // updated.
    const auto inkAfter = [this](float morph, bool space)
    {
        setParameter(*player, "morph", morph);
        player->processor.uiSpace = space;
        player->timerCallback();
        return player->status.findColour(juce::Label::textColourId);
    };

    // 0.2 from a fresh start keeps the start-up ink.
    EXPECT_EQ(inkAfter(0.2f, false), juce::Colour(0xff454d3e)) << "nothing changed yet";
    EXPECT_EQ(inkAfter(0.5f, false), juce::Colour(0xffeeeaf4));
    // Crossing 0.5 also switches the look's paper.
    EXPECT_EQ(player->look.paper, juce::Colour(0xff11121a));
    EXPECT_EQ(inkAfter(0.5f, true), juce::Colour(0xffffecd5));
    EXPECT_EQ(inkAfter(0.2f, true), juce::Colour(0xffffecd5)) << "the space page keeps its palette";
    // Dropping to 0.49 after the dark phase gives the bright palette's ink, which differs from the
    // start-up ink.
    EXPECT_EQ(inkAfter(0.49f, false), juce::Colour(0xff20231f));
}

TEST_F(PlayerControls, LayoutScalesTheBarWithTheWidth)
{
    const auto& e = player->editor;
    EXPECT_EQ(player->getWidth(), e.getWidth());
    // The bar is 64 high at the design width of 1180 and scales with width. At 1003 wide: 1003 /
    // 1180 * 64 = 54.4, rounded to 54.
    const int top = juce::roundToInt(static_cast<float>(player->getWidth()) / 1180.0f * 64.0f);
    EXPECT_EQ(player->getHeight(), e.getHeight() + top);
    EXPECT_EQ(e.getBounds(), juce::Rectangle<int>(0, top, player->getWidth(), player->getHeight() - top));

    // At the design width every part sits at its design position.
    player->setSize(1180, 892 + 64);
    EXPECT_EQ(player->loadButton.getBounds(), juce::Rectangle<int>(28, 14, 104, 34));
    EXPECT_EQ(player->playButton.getBounds(), juce::Rectangle<int>(142, 14, 88, 34));
    EXPECT_EQ(player->bassButton.getBounds(), juce::Rectangle<int>(240, 14, 110, 34));
    EXPECT_EQ(player->deviceButton.getBounds(), juce::Rectangle<int>(1030, 14, 122, 34));
    EXPECT_EQ(player->status.getBounds(), juce::Rectangle<int>(370, 12, 640, 38));
    EXPECT_EQ(player->editor.getBounds(), juce::Rectangle<int>(0, 64, 1180, 892));

    // At scale 0.85 (1003 wide): R(v * 1003 / 1180).
    player->setSize(1003, 812);
    // Each value is scaled by 1003 / 1180 = 0.85 and rounded: x 240 → 204, y 14 → 12, width 110 →
    // 93.5 → 94, height 34 → 29.
    EXPECT_EQ(player->bassButton.getBounds(), juce::Rectangle<int>(204, 12, 94, 29));
    EXPECT_EQ(player->deviceButton.getBounds(), juce::Rectangle<int>(876, 12, 104, 29));
    // The editor starts under the 54-high bar, and 812 - 54 leaves 758.
    EXPECT_EQ(player->editor.getBounds(), juce::Rectangle<int>(0, 54, 1003, 758));
}

TEST_F(PlayerControls, EditorResizeResizesThePlayer)
{
    player->editor.setSize(1180, 892);
    EXPECT_EQ(player->getWidth(), 1180);
    // Resizing the editor makes the player the editor's size plus the scaled bar; at 1180 wide
    // that bar is 64.
    EXPECT_EQ(player->getHeight(), 892 + 64);
    EXPECT_EQ(player->editor.getPosition(), juce::Point<int>(0, 64));

    player->editor.setSize(826, 624);
    EXPECT_EQ(player->getWidth(), 826);
    // 826 / 1180 * 64 = 44.8, rounded to 45, so the height is 669.
    EXPECT_EQ(player->getHeight(), 624 + juce::roundToInt(826.0f / 1180.0f * 64.0f));
}

TEST_F(PlayerControls, PaintsThePaperAndTheRule)
{
    player->setSize(1180, 956);
    const auto image = player->createComponentSnapshot(player->getLocalBounds(), true, 1.0f);
    const auto snapshot = outputFolder().getChildFile("player.png");
    // The old file is deleted because a FileOutputStream opens an existing file at its end and
    // would append.
    snapshot.deleteFile();
    juce::FileOutputStream stream(snapshot);
    juce::PNGImageFormat().writeImageToStream(image, stream);

    EXPECT_EQ(image.getPixelAt(10, 5), juce::Colour(0xffeeeee7)) << "paper";
    EXPECT_EQ(image.getPixelAt(600, 62), juce::Colour(0xffcaccbf)) << "the rule under the bar";
    // x 20 is still paper because the rule starts at 28, in line with the first button.
    EXPECT_EQ(image.getPixelAt(20, 62), juce::Colour(0xffeeeee7)) << "the rule starts at 28";
}

TEST_F(PlayerControls, DeviceDialogOpensOnceAndComesToTheFront)
{
    // The dialog is a desktop window, so without a display the test is skipped.
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Counts desktop dialog windows with the player's dialog title, so a second copy would be
    // seen.
    const auto dialogs = []
    {
        std::vector<juce::DialogWindow*> found;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* d = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i)))
                if (d->getName() == "Zindo Vexla Free - Audio & MIDI")
                    found.push_back(d);
        return found;
    };

    player->devicePressed();
    // Pumping the message loop lets the window appear on the desktop.
    pump(50);
    auto* first = player->deviceDialog.getComponent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(first->getBackgroundColour(), juce::Colour(0xff20262c));
    EXPECT_TRUE(first->isUsingNativeTitleBar());
    EXPECT_FALSE(first->isResizable());
    auto* selector = dynamic_cast<juce::AudioDeviceSelectorComponent*>(first->getContentComponent());
    ASSERT_NE(selector, nullptr);
    // Asked for at 500 x 420; JUCE's selector then fits its height to the controls it shows.
    EXPECT_NEAR(selector->getWidth(), 500, 4);

    // A second press must reuse the open dialog, not create another.
    player->devicePressed();
    pump(50);
    EXPECT_EQ(player->deviceDialog.getComponent(), first);
    EXPECT_EQ(dialogs().size(), 1u);

    // Closing the player closes its dialog.
    player.reset();
    // Destroying the player and pumping must leave no dialog with that title.
    pump(50);
    EXPECT_TRUE(dialogs().empty());
}

// With no audio device open nothing is heard, so the status line says so instead of the source's
// text; the source's text comes back as soon as a device opens.
TEST_F(PlayerControls, StatusLineSaysWhenNoDeviceIsOpen)
{
    const juce::String noDevice = "No audio output: choose a device under Audio / MIDI";
    player->bassPressed();
    player->timerCallback();
    ASSERT_EQ(player->status.getText(), "Built-in bass  /  C minor  /  140 BPM") << "a device is open";

    // Closing the device simulates having no output; the timer callback must run before the status
    // text changes.
    player->deviceManager.closeAudioDevice();
    player->timerCallback();
    EXPECT_EQ(player->status.getText(), noDevice);
    // This press stops the demo, yet its own "Demo stopped" text still gives way to the
    // missing-device text.
    player->bassPressed();
    EXPECT_EQ(player->status.getText(), noDevice) << "a new source does not hide the missing device";
    // A second press starts the demo again.
    player->bassPressed();
    EXPECT_TRUE(player->bassActive.load());

    ASSERT_TRUE(useSilentDevice(*player));
    // Once a device is open, the next timer callback brings back the source's text.
    player->timerCallback();
    EXPECT_EQ(player->status.getText(), "Built-in bass  /  C minor  /  140 BPM");
}
