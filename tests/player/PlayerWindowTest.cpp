// The application object and its main window on a real (virtual) display.

#include "PlayerHarness.h"

#include <gtest/gtest.h>

using namespace playertest;

// Only constructs the application object and never initialises it, so no main window is expected
// to exist yet.
TEST(PlayerApplication, NameAndVersion)
{
    ASSERT_TRUE(guiReady());
    ZindoVexlaApplication app;
    EXPECT_EQ(app.getApplicationName(), "Zindo Vexla Free Player");
    EXPECT_EQ(app.getApplicationVersion(), "1.1.1");
    EXPECT_TRUE(app.moreThanOneInstanceAllowed());
    EXPECT_EQ(app.mainWindow, nullptr);
}

class PlayerWindow : public ::testing::Test
{
protected:
    // Skips without a display, or when the primary display's usable area is under 1250 by 1080
    // pixels, too small for the largest window checked here (1180 by 956 at scale 1.0).
    void SetUp() override
    {
        ASSERT_TRUE(guiReady());
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        if (area.getWidth() < 1250 || area.getHeight() < 1080)
            GTEST_SKIP() << "the screen is too small for the scales under test";
        window = std::make_unique<ZindoVexlaApplication::Window>();
        // Closes the player's audio device so that the window checks depend on no audio hardware.
        window->getPlayer()->deviceManager.closeAudioDevice();
        // The window manager's answer (placement, size) arrives as events.
        pumpUntil([this] { return window->isShowing() && window->getWidth() == 1003; });
        // Waits for the window to be showing at its default width of 1003, then lets the remaining
        // placement and resize events settle.
        pump(50);
    }

    void TearDown() override
    {
        // Destroys the window first, then pumps so that its closing events are handled before the
        // next case builds a new one.
        window.reset();
        pump(20);
    }

    std::unique_ptr<ZindoVexlaApplication::Window> window;
};

// The default scale is 0.85: editor 1180 × 0.85 = 1003 by 892 × 0.85 ≈ 758, and the window is 54
// pixels taller (64 × 0.85 ≈ 54), the strip above the editor.
TEST_F(PlayerWindow, TitleSizeAndPlacementAtTheDefaultScale)
{
    EXPECT_EQ(window->getName(), "Zindo Vexla Free - Harmonic Color & Living Texture");
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xff101317));
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
              juce::ComponentPeer::windowHasCloseButton);

    auto* player = window->getPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->editor.getWidth(), 1003);
    EXPECT_EQ(player->editor.getHeight(), 758);
    EXPECT_EQ(window->getWidth(), 1003);
    EXPECT_EQ(window->getHeight(), 812);

    // The window must sit centred in the primary display's usable area, within 2 pixels either
    // way.
    const auto centre = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    EXPECT_NEAR(window->getScreenBounds().getCentreX(), centre.x, 2);
    EXPECT_NEAR(window->getScreenBounds().getCentreY(), centre.y, 2);
}

TEST_F(PlayerWindow, FollowsTheEditorScale)
{
    auto* player = window->getPlayer();
    player->editor.setUiScale(1.0f, true);
    // At scale 1.0 the player is 1180 by 956: the editor's 892 rows start at y = 64. At 0.7 the
    // same sizes give 826, 624 and a 45-pixel strip (44.8 rounded).
    pumpUntil([&] { return window->getWidth() == 1180 && window->getHeight() == 956; });
    EXPECT_EQ(player->getWidth(), 1180);
    EXPECT_EQ(player->getHeight(), 956);
    EXPECT_EQ(window->getWidth(), 1180);
    EXPECT_EQ(window->getHeight(), 956);
    EXPECT_EQ(player->editor.getBounds(), juce::Rectangle<int>(0, 64, 1180, 892));
    // The editor's scale is stored in the processor as well.
    EXPECT_FLOAT_EQ(player->processor.uiScale.load(), 1.0f);

    player->editor.setUiScale(0.7f, true);
    pumpUntil([&] { return window->getWidth() == 826 && window->getHeight() == 624 + 45; });
    EXPECT_EQ(window->getWidth(), 826);
    EXPECT_EQ(window->getHeight(), 624 + 45);

    // A snapshot of the real window for review.
    const auto image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    auto file = outputFolder().getChildFile("window.png");
    // juce::FileOutputStream writes after any existing content, so the previous snapshot is
    // deleted first.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat().writeImageToStream(image, stream);
}
