// Samples reach the surface by a file drop or through the sample chooser. Only the first file's
// name is looked at here; the page's store reads the content on its own thread and reports the
// outcome, which the sample label shows, also when an earlier sample stays loaded.

#include "EditorHarness.h"
#include "support/HeldLoader.h"
#include "ProcessorFixture.h"

#include "editor/PresetLibrary.h"
#include "editor/VexlaSurface.h"
#include "engine/SampleStore.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace
{
using Page = VexlaSurface::Page;

// Tests how sample files reach the processor's two sample stores from a file drop or from the
// chooser, and what the sample label then shows. The fixture maps each page to its store (the
// SPACE page to spaceSampleStore, every other page to sampleStore). It finds the label by the
// texts it can show, and it settles a store by pumping messages until its load ends and then
// polling the surface timer. HeldLoader keeps a load pending, so a test can read the loading state
// before the content is read. dropHint and failure are the two fixed label texts the tests compare
// against.
const juce::String dropHint = "Drop a sample here. WAV / AIFF / FLAC / MP3";
const juce::String failure = "Could not read sample (8-192 kHz audio required).";

using vexlatest::HeldLoader;

class DropTest : public vexlatest::SurfaceFixture
{
public:
    // The store a drop on this page loads into: the SPACE page uses the ambience store, and COLOR,
    // GRAINS and CHOP use the colour store.
    prism::SampleStore& storeOf(Page page)
    {
        return page == Page::space ? processor->spaceSampleStore : processor->sampleStore;
    }
    // The store a drop on this page must leave alone. Tests check it with untouched().
    prism::SampleStore& otherStoreOf(Page page)
    {
        return page == Page::space ? processor->sampleStore : processor->spaceSampleStore;
    }

    juce::Label& sampleLabel()
    {
        // The label whose text tells about the sample: the only label with a mouse-transparent
        // sample text among the surface's direct children.
        for (auto* child : surface->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                if (label->getText() == dropHint || label->getText() == failure || label->getText().startsWith("Loading ")
                    || label->getText().contains("  /  ") || label->getText() == "kick")
                    return *label;
        // The test has already failed here. The function returns a static label only so that the
        // caller still gets a reference.
        ADD_FAILURE() << "no sample label";
        static juce::Label none;
        return none;
    }

    // True only when the store is idle, holds no sample and reports no status. A cleared store
    // that no load has reached since the clear passes this check.
    bool untouched(prism::SampleStore& store)
    {
        const auto info = store.info();
        return ! info.loading && ! info.hasSample && info.status.isEmpty();
    }

    // Pumps until the store has finished its load (at most 10 s), then polls until the label
    // has refreshed.
    bool settle(prism::SampleStore& store)
    {
        // The ten polls cover the label's every-tenth-poll refresh. The return value only says
        // whether the load ended within the 10 s limit, and the polls run either way.
        const bool done = vexlatest::pumpUntil([&] { return ! store.info().loading; }, 10000);
        for (int i = 0; i < 10; ++i)
            surface->timerCallback();
        return done;
    }

    // A small fixture asset named "kick", made current in the store.
    static void publishKick(prism::SampleStore& store)
    {
        // Both channels hold 4800 frames of a constant 0.25. The hostile-drop test expects the
        // label to read "kick  /  0.10 s" for this asset.
        auto asset = std::make_unique<prism::SampleAsset>();
        asset->left.assign(4800, 0.25f);
        asset->right.assign(4800, 0.25f);
        asset->name = "kick";
        // Published under the store's current generation value, so no load has to run first.
        store.publish(std::move(asset), store.generation.load());
    }

    PresetLibrary& library()
    {
        auto* panel = vexlatest::findChild<PresetLibrary>(*surface);
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
};

// ---------------------------------------------------------------------------------------------
// Which drops the surface takes

struct FilterRow
{
    const char* name;
    juce::StringArray files;
    // Whether the preset library panel is shown while the drop is offered.
    bool libraryOpen;
    // The expected result of isInterestedInFileDrag for these files.
    bool accepted;
};

// Extensions are matched without regard to case, and dots before the extension do not matter. Only
// the first file decides, so "notes.txt" first refuses the list even though "loop.wav" follows. An
// open library refuses every drop.
const FilterRow filterRows[] {
    { "UpperCaseWav", { "loop.WAV" }, false, true },
    { "MixedCaseAiff", { "x.Aiff" }, false, true },
    { "Aif", { "/tmp/x.aif" }, false, true },
    { "Ogg", { "x.ogg" }, false, true },
    { "DotsInTheName", { "my.take.FLAC" }, false, true },
    { "Mp3", { "x.mp3" }, false, true },
    { "M4a", { "x.m4a" }, false, false },
    { "NoExtension", { "README" }, false, false },
    { "EmptyList", {}, false, false },
    { "FirstFileCountsRefused", { "notes.txt", "loop.wav" }, false, false },
    { "FirstFileCountsTaken", { "loop.wav", "notes.txt" }, false, true },
    { "NotBehindTheOpenLibrary", { "loop.wav" }, true, false },
};

class DropFilterTest : public DropTest, public ::testing::WithParamInterface<FilterRow>
{
};

TEST_P(DropFilterTest, OnlyTheFirstFilesNameCounts)
{
    const auto& row = GetParam();
    // Set before asking, because an open library refuses any drop.
    library().setVisible(row.libraryOpen);
    EXPECT_EQ(surface->isInterestedInFileDrag(row.files), row.accepted);
}

INSTANTIATE_TEST_SUITE_P(Files, DropFilterTest, ::testing::ValuesIn(filterRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Where a drop goes

TEST_F(DropTest, ADropLoadsIntoThePagesStoreAndTheLabelSaysSoAtTheNextPoll)
{
    const auto file = vexlatest::writeSampleFile("drop-routing.wav");
    ASSERT_TRUE(file.existsAsFile());
    for (const auto page : { Page::color, Page::grains, Page::chop, Page::space })
    {
        SCOPED_TRACE((int) page);
        // Both stores are cleared on every pass, so the check on the other store sees only this
        // drop.
        processor->sampleStore.clear();
        processor->spaceSampleStore.clear();
        showPage(page);
        auto& label = sampleLabel();
        // Without this poll, the refresh schedule would hide the check at the next poll.
        surface->timerCallback();   // the next refresh is not due for nine polls

        // Holds the load so that the loading flag and the "Loading <name>" status can be read
        // before any content is read.
        HeldLoader held(storeOf(page));
        surface->filesDropped({ file.getFullPathName() }, 10, 10);
        const auto info = storeOf(page).info();
        EXPECT_TRUE(info.loading);
        EXPECT_EQ(info.status, "Loading drop-routing.wav");
        EXPECT_TRUE(untouched(otherStoreOf(page)));

        surface->timerCallback();
        // The test expects the loading status after this single poll.
        EXPECT_EQ(label.getText(), "Loading drop-routing.wav");
        // Released and settled so that the next page starts with an idle store.
        held.let();
        settle(storeOf(page));
    }
}

TEST_F(DropTest, AnEmptyDropChangesNothing)
{
    showPage(Page::space);
    // An empty list with zero coordinates, tried on the ambience page and on a colour page.
    surface->filesDropped({}, 0, 0);
    showPage(Page::color);
    surface->filesDropped({}, 0, 0);
    EXPECT_TRUE(untouched(processor->sampleStore));
    EXPECT_TRUE(untouched(processor->spaceSampleStore));
}

// ---------------------------------------------------------------------------------------------
// Files that are not audio, dropped with a real extension

juce::File makeHostile(const juce::String& name)
{
    // Every hostile file lives in one folder. Whatever a previous run left under the name is
    // removed first.
    auto file = vexlatest::outputDirectory().getChildFile("hostile-drop").getChildFile(name);
    file.getParentDirectory().createDirectory();
    file.deleteRecursively();
    if (name == "notes.wav")
        file.replaceWithText("These are notes, not audio.\n");
    else if (name == "empty.wav")
        file.create();
    else if (name == "big.wav")
    {
        // 2 GB, sparse: created in an instant, occupying no disk space.
        file.create();
        // 2 << 30 is 2147483648 bytes, or 2 GiB, set as the file's size without writing data.
        std::filesystem::resize_file(file.getFullPathName().toStdString(), (std::uintmax_t) 2 << 30);
    }
    else if (name == "kit.wav")
        file.createDirectory();
    return file;
}

class HostileDropTest : public DropTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(HostileDropTest, TheStoreReportsTheFailureAndAnEarlierSampleStays)
{
    const auto file = makeHostile(GetParam());
    ASSERT_TRUE(file.exists());
    showPage(Page::color);
    auto& store = processor->sampleStore;
    auto& label = sampleLabel();

    // Into an empty store.
    {
        // settle is called only after this scope closes.
        HeldLoader held(store);
        surface->filesDropped({ file.getFullPathName() }, 0, 0);
        EXPECT_TRUE(store.info().loading) << "nothing is read on the message thread";
    }
    // Each of the four files must end in the same failure status with no sample.
    ASSERT_TRUE(settle(store));
    EXPECT_EQ(store.info().status, failure);
    EXPECT_FALSE(store.info().hasSample);
    EXPECT_EQ(label.getText(), failure);

    // Over a loaded sample: the sample stays current, the label shows the failure.
    publishKick(store);
    // Ten polls reach the label's next refresh after the kick is published.
    for (int i = 0; i < 10; ++i)
        surface->timerCallback();
    // The label's format is the name, two spaces, a slash, two spaces, then the length in seconds
    // to two decimals.
    ASSERT_EQ(label.getText(), "kick  /  0.10 s");
    {
        HeldLoader held(store);
        surface->filesDropped({ file.getFullPathName() }, 0, 0);
        EXPECT_TRUE(store.info().loading);
    }
    ASSERT_TRUE(settle(store));
    EXPECT_TRUE(store.info().hasSample);
    EXPECT_EQ(store.info().name, "kick");
    // The store keeps the kick as its sample, while the label reports the failed load instead of
    // the kept sample.
    EXPECT_EQ(label.getText(), failure);

    // CLEAR empties it.
    vexlatest::click(*vexlatest::findByText<juce::Button>(*surface, "CLEAR"), 0);
    surface->timerCallback();
    // After CLEAR, a single poll brings back the drop hint.
    EXPECT_EQ(label.getText(), dropHint);

    // Only the 2 GB file is deleted afterwards. The other files stay in the output folder.
    if (juce::String(GetParam()) == "big.wav")
        file.deleteFile();
}

// Test names are made from the file names with the dots replaced, because GoogleTest names do not
// allow dots.
INSTANTIATE_TEST_SUITE_P(Files, HostileDropTest,
                         ::testing::Values("notes.wav", "empty.wav", "big.wav", "kit.wav"),
                         [](const auto& info) { return juce::File::createLegalFileName(info.param).replace(".", "_").toStdString(); });

// A real WAV dropped after a failure becomes the page's sample; the label shows its length.
TEST_F(DropTest, ARealWavBecomesTheSample)
{
    const auto bad = makeHostile("notes.wav");
    // One second at 44100 Hz, which the label later shows as "1.00 s".
    const auto good = vexlatest::writeSampleFile("one-second.wav", 1.0, 44100.0);
    showPage(Page::grains);
    auto& label = sampleLabel();
    publishKick(processor->sampleStore);
    // A failure lands over the kick first, so the good file has to replace both a loaded sample
    // and a failure message.
    surface->filesDropped({ bad.getFullPathName() }, 0, 0);
    ASSERT_TRUE(settle(processor->sampleStore));
    ASSERT_EQ(label.getText(), failure);

    surface->filesDropped({ good.getFullPathName() }, 0, 0);
    ASSERT_TRUE(settle(processor->sampleStore));
    const auto info = processor->sampleStore.info();
    EXPECT_TRUE(info.hasSample);
    EXPECT_EQ(info.name, "one-second.wav");
    EXPECT_EQ(label.getText(), "one-second.wav  /  1.00 s");
    EXPECT_TRUE(untouched(processor->spaceSampleStore));
}

// ---------------------------------------------------------------------------------------------
// The chooser's result

TEST_F(DropTest, AChosenFileLoadsIntoTheStoreOfThePageItWasOpenedOn)
{
    const auto file = vexlatest::writeSampleFile("chosen.wav");
    // A directory whose name looks like a WAV file.
    const auto folder = vexlatest::outputDirectory().getChildFile("chosen-folder.wav");
    folder.createDirectory();
    struct Row
    {
        const char* name;
        juce::File file;
        bool ambience;
        bool loadsColour, loadsAmbience;
    };
    // The ambience flag chooses the store. A missing file, an empty juce::File from a cancelled
    // chooser and a folder start no load in either store.
    const Row rows[] {
        { "ColourStore", file, false, true, false },
        { "AmbienceStore", file, true, false, true },
        { "Missing", vexlatest::outputDirectory().getChildFile("missing.wav"), false, false, false },
        { "Cancelled", juce::File(), true, false, false },
        { "Folder", folder, false, false, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        processor->sampleStore.clear();
        processor->spaceSampleStore.clear();
        // Both stores are held, so the loading flag of either one can be read before the chosen
        // file is read.
        HeldLoader heldColour(processor->sampleStore);
        HeldLoader heldAmbience(processor->spaceSampleStore);
        surface->loadChosenSample(row.file, row.ambience);
        EXPECT_EQ(processor->sampleStore.info().loading, row.loadsColour);
        EXPECT_EQ(processor->spaceSampleStore.info().loading, row.loadsAmbience);
        if (! row.loadsColour)
            EXPECT_TRUE(untouched(processor->sampleStore));
        if (! row.loadsAmbience)
            EXPECT_TRUE(untouched(processor->spaceSampleStore));
        heldColour.let();
        heldAmbience.let();
        // Both stores are settled so that the next row's clear meets idle stores.
        settle(processor->sampleStore);
        settle(processor->spaceSampleStore);
    }
}

} // namespace
