// Empty stores and lanes: what the processor and the editor see before anything is loaded,
// recorded or restored, and the pin bookkeeping of the stages that hold user samples.

#include "engine/Ambience.h"
#include "engine/Gestures.h"
#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <gtest/gtest.h>

namespace
{

// Checks every field of info() and both halves of saved() on a fresh store. The loop reads 512
// overview entries, all of which must start at zero.
TEST(SampleStoreEmpty, HasNoSampleAndNoStatus)
{
    prism::SampleStore store;
    // Both the pointer that beginAudio() hands out and the inUse pointer start out null, so the
    // audio side has no sample to read.
    EXPECT_EQ(store.beginAudio(), nullptr);
    EXPECT_EQ(store.inUse.load(), nullptr);

    const auto info = store.info();
    EXPECT_FALSE(info.hasSample);
    EXPECT_FALSE(info.loading);
    EXPECT_TRUE(info.name.isEmpty());
    EXPECT_TRUE(info.status.isEmpty());
    EXPECT_EQ(info.seconds, 0.0);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(info.overviewMin[i], 0.0f);

    const auto saved = store.saved();
    EXPECT_TRUE(saved.first.isEmpty());
    EXPECT_TRUE(saved.second.isEmpty());
}

TEST(SampleStoreEmpty, EmptySavedTextClearsAndSucceeds)
{
    prism::SampleStore store;
    // An empty saved text counts as success, whatever the second argument is. The store stays
    // empty with no status, unlike the unreadable texts below, which are refused with a failure
    // text.
    EXPECT_TRUE(store.restore({}, "ignored"));
    EXPECT_FALSE(store.info().hasSample);
    EXPECT_TRUE(store.info().status.isEmpty());
}

// Each text is made when its case runs: the long one would otherwise be built in every test process.
using MakeText = juce::String (*)();
// Each case calls GetParam()() to build its text, then expects restore() to refuse it.
class SampleStoreBadText : public ::testing::TestWithParam<MakeText> {};

// A saved text that cannot be read leaves an empty store that says so (never an older sample).
TEST_P(SampleStoreBadText, IsRefusedWithTheFailureTextAndAnEmptyStore)
{
    prism::SampleStore store;
    EXPECT_FALSE(store.restore(GetParam()(), "bad"));
    const auto info = store.info();
    EXPECT_FALSE(info.hasSample);
    EXPECT_FALSE(info.loading);
    EXPECT_EQ(info.status, juce::String("Could not read sample (8-192 kHz audio required)."));
    // current is read straight from the store: after a refusal it holds no sample at all, not just
    // an info() that says so.
    EXPECT_EQ(store.current.load(), nullptr);
}

// Four unreadable texts: plain words, a negative leading number, a very large leading number, and
// a run of 16000001 characters. Each must give the same failure text.
INSTANTIATE_TEST_SUITE_P(Texts, SampleStoreBadText,
                         ::testing::Values<MakeText>(
                             [] { return juce::String("not a sample"); },
                             [] { return juce::String("-1.A"); },
                             [] { return juce::String("2000000000.A"); },
                             [] { return juce::String::repeatedString("A", 16000001); }));

TEST(SampleStoreEmpty, UnreadableFileReportsTheFailureText)
{
    prism::SampleStore store;
    const auto file = juce::File::createTempFile(".wav");
    file.replaceWithText("this is no audio");
    store.loadAsync(file);
    // Just after loadAsync the load may still be running or may already have failed, so either
    // state is accepted here.
    EXPECT_TRUE(store.info().loading || store.info().status == prism::SampleStore::failureText);

    // Polls at most 500 times with 2 ms sleeps, about one second in all. If loading never ends,
    // the expectations below fail instead of the test hanging.
    for (int i = 0; i < 500 && store.info().loading; ++i)
        juce::Thread::sleep(2);

    const auto info = store.info();
    EXPECT_FALSE(info.loading);
    EXPECT_FALSE(info.hasSample);
    EXPECT_EQ(info.status, juce::String("Could not read sample (8-192 kHz audio required)."));
    file.deleteFile();
}

TEST(SampleStoreEmpty, ClearDropsAPendingLoadSilently)
{
    prism::SampleStore store;
    const auto file = juce::File::createTempFile(".wav");
    file.replaceWithText("still no audio");
    store.loadAsync(file);
    // clear() comes straight after loadAsync, so the queued read must not later publish its
    // failure text.
    store.clear();
    // removeAllJobs waits up to 5000 ms for the pool's jobs without interrupting them. The 20 ms
    // sleep then lets any late result land before status is checked.
    store.pool.removeAllJobs(false, 5000);
    juce::Thread::sleep(20);
    EXPECT_TRUE(store.info().status.isEmpty());
    EXPECT_FALSE(store.info().loading);
    file.deleteFile();
}

//==================================================================================================

TEST(SampleAssetPins, TheAmbienceBedHoldsOnePinOnTheSampleItPlays)
{
    prism::SampleAsset a, b;
    a.left.assign(4800, 0.1f);
    a.right.assign(4800, 0.1f);
    b.left.assign(4800, 0.2f);
    b.right.assign(4800, 0.2f);

    prism::Ambience bed;
    // The bed holds a single pin. Beginning again with the same asset keeps the count at 1,
    // switching to b releases a and pins b, and a null asset releases b.
    bed.begin(&a, true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(a.pins.load(), 1);
    bed.begin(&a, true, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f);
    EXPECT_EQ(a.pins.load(), 1);
    bed.begin(&b, true, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f);
    EXPECT_EQ(a.pins.load(), 0);
    EXPECT_EQ(b.pins.load(), 1);
    bed.begin(nullptr, true, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f);
    EXPECT_EQ(b.pins.load(), 0);
    bed.begin(&b, true, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f);
    bed.releaseAsset();
    EXPECT_EQ(b.pins.load(), 0);
    EXPECT_EQ(bed.asset, nullptr);
}

TEST(SampleAssetPins, AStoppedGrainReleasesItsPin)
{
    prism::SampleAsset a;
    a.left.assign(64, 0.0f);
    a.right.assign(64, 0.0f);
    prism::GrainCloud cloud;
    // Grain 5 is given its asset, active flag and pin by hand, as a playing grain would have them;
    // stop() must undo all three.
    auto& g = cloud.grains[5];
    g.asset = &a;
    g.active = true;
    a.pins.fetch_add(1);
    cloud.stop(g);
    EXPECT_EQ(a.pins.load(), 0);
    EXPECT_EQ(g.asset, nullptr);
    EXPECT_FALSE(g.active);
}

//==================================================================================================

TEST(GestureLanesEmpty, StatusShowsNoClipAndTheLastValue)
{
    prism::Gestures lanes;
    // One block and one tick. After publish(), lane 0 shows 0.25, while 1.5 and -0.5 show as 1 and
    // 0, the values they are clamped to.
    lanes.beginBlock(140.0, 0.0, false, 1, true);
    lanes.tick(0.25f, 1.5f, -0.5f);
    lanes.publish();

    const float expected[3] { 0.25f, 1.0f, 0.0f };
    for (int lane = 0; lane < 3; ++lane)
    {
        const auto s = lanes.status(lane);
        EXPECT_FALSE(s.hasClip);
        EXPECT_FALSE(s.playing);
        EXPECT_FALSE(s.recording);
        EXPECT_EQ(s.value, expected[lane]);
    }

    // Indexes just outside 0..2 on either side give an all-empty status with zero progress and
    // value.
    for (int lane : { -1, 3 })
    {
        const auto s = lanes.status(lane);
        EXPECT_FALSE(s.hasClip || s.playing || s.recording);
        EXPECT_EQ(s.progress, 0.0f);
        EXPECT_EQ(s.value, 0.0f);
    }
}

TEST(GestureLanesEmpty, SavesAnEmptyTree)
{
    prism::Gestures lanes;
    // With no clip recorded, save() writes a bare GESTURES node with no children and no
    // properties.
    const auto tree = lanes.save();
    EXPECT_TRUE(tree.hasType("GESTURES"));
    EXPECT_EQ(tree.getNumChildren(), 0);
    EXPECT_EQ(tree.getNumProperties(), 0);
}

TEST(GestureLanesEmpty, AtomicClipRoundTrip)
{
    prism::Gestures::AtomicClip shared;
    prism::Gestures::Clip clip;
    clip.points[17] = 0.75f;
    clip.beats = 8.0;
    clip.origin = 3.5;
    clip.has = true;
    clip.active = false;
    // One write leaves sequence at 2, so an even value marks a finished write.
    shared.write(clip);
    EXPECT_EQ(shared.sequence.load(), 2);

    prism::Gestures::Clip back;
    ASSERT_TRUE(shared.read(back));
    EXPECT_EQ(back.points, clip.points);
    EXPECT_EQ(back.beats, 8.0);
    EXPECT_EQ(back.origin, 3.5);
    EXPECT_TRUE(back.has);
    EXPECT_FALSE(back.active);

    // An odd sequence makes read() return false and report no clip, as it must while a writer is
    // part way through copying.
    shared.sequence.fetch_add(1);   // a write in progress
    EXPECT_FALSE(shared.read(back));
}

} // namespace
