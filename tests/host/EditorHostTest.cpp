// What a VST3 host sees when it opens the plug-in's editor: the editor view at the default
// interface scale, 1003 x 758 pixels.

#include "HostedVexla.h"

#include <gtest/gtest.h>

using namespace hosttest;

namespace
{
// The plug-in fits its editor to the screen; these sizes need room for 1003 x 758 plus margins.
bool screenHasRoomForDefaultSize()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getWidth() - 64 >= 1003 && display->userArea.getHeight() - 120 >= 758;
    return true;
}

TEST(HostEditor, OpensTheEditorAtTheDefaultScale)
{
    // A hosted editor lives in an embedded X window.
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    if (! screenHasRoomForDefaultSize())
        GTEST_SKIP() << "the screen is too small for the default editor size";

    juce::String error;
    auto plugin = createVexla(48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->hasEditor());

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE(opening == 0 ? "first opening" : "reopened");
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), 1003);
        EXPECT_EQ(editor->getHeight(), 758);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    // Audio still runs after the editor has come and gone.
    juce::AudioBuffer<float> out;
    render(*plugin, noise(2048, 0.1f, 7), out, 512);
    EXPECT_TRUE(allFinite(out));
    plugin->releaseResources();
}
} // namespace
