// The preset file store on its own (juce_core only): byte layout, what is listed and what reads,
// size limits, order, writing and its failures, atomic replacement, and names that are not paths.
// Every test works in a fresh temporary folder.

#include "editor/PresetStore.h"
#include "engine/StrictUtf8.h"

#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes magic { 'Z', 'V', 'P', '1' };

// magic, name bytes, zero byte, payload
Bytes presetBytes(const std::string& name, const Bytes& payload)
{
    return magic + bytesOf(name) + Bytes { 0 } + payload;
}

juce::MemoryBlock block(const Bytes& b) { return juce::MemoryBlock(b.data(), b.size()); }
juce::MemoryBlock block(const std::string& s) { return juce::MemoryBlock(s.data(), s.size()); }

Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    const auto* p = static_cast<const std::uint8_t*>(data.getData());
    return Bytes(p, p + data.getSize());
}

void writeFile(const juce::File& file, const Bytes& bytes)
{
    file.deleteFile();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size())) << file.getFullPathName();
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Everything directly in the folder, hidden names included.
int countFiles(const juce::File& folder)
{
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.getFullPathName().toStdString()))
        ++n;
    return n;
}

// A stream over another that counts the bytes handed out.
class CountingStream : public juce::InputStream
{
public:
    explicit CountingStream(juce::InputStream& s) : source(s) {}
    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    int read(void* dest, int n) override
    {
        const int got = source.read(dest, n);
        if (got > 0)
            count += got;
        return got;
    }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition(juce::int64 p) override { return source.setPosition(p); }

    juce::int64 count = 0;

private:
    juce::InputStream& source;
};

class PresetStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: CTest runs the cases in parallel processes, and "the first name that
        // does not exist yet" can be picked by two of them before either creates it.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("vexla-store-" + juce::Uuid().toString());
        ASSERT_TRUE(root.createDirectory().wasOk());
        folder = root.getChildFile("Presets");
        ASSERT_TRUE(folder.createDirectory().wasOk());
    }

    void TearDown() override { root.deleteRecursively(false); }

    const PresetStore::Entry* find(const std::vector<PresetStore::Entry>& entries, const juce::File& file)
    {
        for (auto& e : entries)
            if (e.file == file)
                return &e;
        return nullptr;
    }

    juce::File root, folder;
};

// 1. The exact bytes of a preset, and the names of new files.
TEST_F(PresetStoreTest, WritesTheDocumentedByteLayoutAndReadsItBack)
{
    PresetStore store(folder);
    const auto target = store.newFile();
    ASSERT_TRUE(store.write(target, "Pad 1", block(Bytes { 0x01, 0x02 })));
    EXPECT_EQ(fileBytes(target),
              (Bytes { 0x5A, 0x56, 0x50, 0x31, 0x50, 0x61, 0x64, 0x20, 0x31, 0x00, 0x01, 0x02 }));

    const auto entries = store.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Pad 1");
    EXPECT_EQ(entries[0].file, target);
    juce::MemoryBlock payload;
    ASSERT_TRUE(store.read(entries[0], payload));
    EXPECT_EQ(payload, block(Bytes { 0x01, 0x02 }));
}

TEST_F(PresetStoreTest, NewFilesAreFreshUuidNamesInTheFolder)
{
    PresetStore store(folder);
    const std::regex pattern("^[0-9a-f]{32}\\.zvpreset$");
    std::set<juce::String> seen;
    for (int i = 0; i < 20; ++i)
    {
        const auto f = store.newFile();
        EXPECT_TRUE(std::regex_match(f.getFileName().toStdString(), pattern)) << f.getFileName();
        EXPECT_EQ(f.getParentDirectory(), folder);
        EXPECT_FALSE(f.exists());
        EXPECT_TRUE(seen.insert(f.getFileName()).second) << "repeated " << f.getFileName();
    }
    EXPECT_EQ(countFiles(folder), 0);
}

// 2. One crafted file per row: is it listed, and does it read?
TEST_F(PresetStoreTest, ListingTable)
{
    enum class Read { notListed, ok, fails };
    struct Row
    {
        const char* what;
        Bytes bytes;
        Read read;
        std::string name;   // the listed name
    };
    const std::string name64 = repeat("n", 64);
    const std::string e64 = repeat("\xc3\xa9", 64);   // 64 x "é", 128 bytes
    const std::vector<Row> rows {
        { "3 bytes", Bytes { 'Z', 'V', 'P' }, Read::notListed, "" },
        { "magic ZVP2", bytesOf("ZVP2") + bytesOf("Name") + Bytes { 0, 1 }, Read::notListed, "" },
        { "empty name", magic + Bytes { 0, 1, 2 }, Read::notListed, "" },
        { "name of 64 characters", presetBytes(name64, { 7 }), Read::ok, name64 },
        { "name of 65 characters", presetBytes(repeat("n", 65), { 7 }), Read::notListed, "" },
        { "64 x e-acute (128 bytes)", presetBytes(e64, { 7 }), Read::ok, e64 },
        { "valid name, no payload", magic + bytesOf("Lonely") + Bytes { 0 }, Read::fails, "Lonely" },
        { "name without zero byte to the end", magic + bytesOf("TenLetters"), Read::fails, "TenLetters" },
        { "name not valid UTF-8", magic + Bytes { 'a', 0xff, 'b', 0 } + Bytes { 1 }, Read::notListed, "" },
        { "lead byte cut at the zero byte", magic + Bytes { 'a', 0xe2, 0x82, 0 } + Bytes { 1 }, Read::notListed, "" },
        { "lead byte cut at the end of the file", magic + Bytes { 'a', 0xf0 }, Read::notListed, "" },
        { "4-byte characters, 64 of them", presetBytes(repeat("\xf0\x9f\x8e\xb9", 64), { 9 }), Read::ok,
          repeat("\xf0\x9f\x8e\xb9", 64) },
        { "4-byte characters, 65 of them", presetBytes(repeat("\xf0\x9f\x8e\xb9", 65), { 9 }), Read::notListed, "" },
    };

    PresetStore store(folder);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        const auto file = folder.getChildFile("row.zvpreset");
        writeFile(file, row.bytes);

        const auto entries = store.list();
        if (row.read == Read::notListed)
        {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, juce::String::fromUTF8(row.name.data(), (int) row.name.size()));
        juce::MemoryBlock payload;
        EXPECT_EQ(store.read(entries[0], payload), row.read == Read::ok);
        if (row.read == Read::ok)
            EXPECT_EQ(payload.getSize(), 1u);
    }
}

// A file of 64 MiB that starts with the magic and has no zero byte: not listed, and the header
// reader takes at most 261 bytes of it.
TEST_F(PresetStoreTest, HugeNamelessFileIsNotListedAndOnlyItsHeaderIsRead)
{
    const auto file = folder.getChildFile("huge.zvpreset");
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        out.write(magic.data(), magic.size());
        const std::string chunk(1 << 20, 'a');
        for (int i = 0; i < 64; ++i)
            out.write(chunk.data(), chunk.size());
    }
    ASSERT_GE(file.getSize(), 64LL << 20);

    juce::FileInputStream raw(file);
    ASSERT_TRUE(raw.openedOk());
    CountingStream counting(raw);
    juce::String name;
    EXPECT_FALSE(PresetStore::readHeader(counting, name));
    EXPECT_LE(counting.count, 261);
    EXPECT_EQ(PresetStore::headerBytes, 261);

    EXPECT_TRUE(PresetStore(folder).list().empty());
}

// Files that are not presets by their place or kind: other extensions, subfolders, folders,
// orphaned temporary files; a link to a preset elsewhere is listed and reads.
TEST_F(PresetStoreTest, OnlyRegularPresetFilesDirectlyInTheFolderAreListed)
{
    const auto valid = presetBytes("Valid", { 1, 2, 3 });
    writeFile(folder.getChildFile("x.txt"), valid);
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory().wasOk());
    writeFile(folder.getChildFile("sub").getChildFile("x.zvpreset"), valid);
    ASSERT_TRUE(folder.getChildFile("d.zvpreset").createDirectory().wasOk());
    // An orphan of an interrupted write, named as write() names its temporary files.
    writeFile(folder.getChildFile(".0123456789abcdef0123456789abcdef.zvpreset.5d3c2b1a09f8e7d6.tmp"), valid);

    PresetStore store(folder);
    EXPECT_TRUE(store.list().empty());

    const auto elsewhere = root.getChildFile("elsewhere.bin");
    writeFile(elsewhere, presetBytes("Linked", { 4, 5 }));
    const auto link = folder.getChildFile("link.zvpreset");
    ASSERT_TRUE(elsewhere.createSymbolicLink(link, true));
    const auto entries = store.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Linked");
    EXPECT_EQ(entries[0].file, link);
    juce::MemoryBlock payload;
    EXPECT_TRUE(store.read(entries[0], payload));
    EXPECT_EQ(payload, block(Bytes { 4, 5 }));
}

// A named pipe (and a link to one) would block open() until someone writes to it: neither is
// listed, and neither reads, and nothing waits.
TEST_F(PresetStoreTest, NamedPipesAreNeverOpened)
{
    const auto fifo = folder.getChildFile("p.zvpreset");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(fifo.createSymbolicLink(folder.getChildFile("q.zvpreset"), true));
    writeFile(folder.getChildFile("ok.zvpreset"), presetBytes("Fine", { 1 }));

    vexlatest::Watchdog watchdog(20, "listing a folder with a named pipe");
    PresetStore store(folder);
    const auto entries = store.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Fine");

    juce::MemoryBlock payload;
    EXPECT_FALSE(store.read({ "Pipe", fifo }, payload));
    EXPECT_FALSE(store.read({ "Link", folder.getChildFile("q.zvpreset") }, payload));
    EXPECT_TRUE(payload.isEmpty());
}

// A second thread renames a named pipe over a preset and a regular file back over it, again and
// again, while the store lists and reads the folder 10,000 times: nothing ever blocks (a check of
// the path followed by an open of the path would hang on the pipe), and every listed entry was
// read from a regular preset file.
TEST_F(PresetStoreTest, APipeRenamedOverAPresetNeverBlocks)
{
    const auto swapped = folder.getChildFile("a.zvpreset");
    const auto steady = folder.getChildFile("b.zvpreset");
    const auto fifo = folder.getChildFile("swap.fifo");
    const auto staged = folder.getChildFile("swap.tmp");
    writeFile(swapped, presetBytes("A", { 1 }));
    writeFile(steady, presetBytes("B", { 2 }));

    vexlatest::Watchdog watchdog(300, "listing and reading presets while a pipe is renamed over one");
    std::atomic<bool> done { false };
    std::atomic<int> swaps { 0 };
    std::thread swapper([&] {
        const auto regular = presetBytes("A", { 1 });
        while (! done)
        {
            ::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600);
            std::rename(fifo.getFullPathName().toRawUTF8(), swapped.getFullPathName().toRawUTF8());
            staged.replaceWithData(regular.data(), regular.size());
            std::rename(staged.getFullPathName().toRawUTF8(), swapped.getFullPathName().toRawUTF8());
            ++swaps;
        }
    });

    PresetStore store(folder);
    int badEntries = 0, badPayloads = 0;
    for (int i = 0; i < 10000; ++i)
    {
        for (const auto& entry : store.list())
        {
            if (entry.name != "A" && entry.name != "B")
                ++badEntries;
            juce::MemoryBlock payload;
            // The pipe may be there by now: then the read fails at once.
            if (store.read(entry, payload) && payload != block(Bytes { entry.name == "A" ? std::uint8_t(1) : std::uint8_t(2) }))
                ++badPayloads;
        }
    }
    done = true;
    swapper.join();

    EXPECT_EQ(badEntries, 0);
    EXPECT_EQ(badPayloads, 0);
    EXPECT_GT(swaps.load(), 0);
}

// Preset names are strict UTF-8: overlong forms (C0 80 reads as a zero that would hide the rest
// of the name), surrogates, code points above U+10FFFF and 5 or 6-byte sequences are refused by
// the shared check, and a preset so named is not listed; their valid neighbours are.
TEST_F(PresetStoreTest, NamesAreStrictUtf8)
{
    struct Row
    {
        const char* what;
        Bytes name;
        bool valid;
    };
    const std::vector<Row> rows {
        { "overlong zero inside a name", bytesOf("Pad") + Bytes { 0xc0, 0x80 } + bytesOf("hidden"), false },
        { "overlong 2-byte", Bytes { 'a', 0xc1, 0xbf }, false },
        { "overlong 3-byte", Bytes { 'a', 0xe0, 0x9f, 0xbf }, false },
        { "overlong 4-byte", Bytes { 'a', 0xf0, 0x8f, 0xbf, 0xbf }, false },
        { "high surrogate", Bytes { 'a', 0xed, 0xa0, 0x80 }, false },
        { "low surrogate", Bytes { 'a', 0xed, 0xbf, 0xbf }, false },
        { "above U+10FFFF", Bytes { 'a', 0xf4, 0x90, 0x80, 0x80 }, false },
        { "5-byte sequence", Bytes { 'a', 0xf8, 0x88, 0x80, 0x80, 0x80 }, false },
        { "6-byte sequence", Bytes { 'a', 0xfc, 0x84, 0x80, 0x80, 0x80, 0x80 }, false },
        { "lone continuation byte", Bytes { 'a', 0x80 }, false },
        { "U+0080", Bytes { 'a', 0xc2, 0x80 }, true },
        { "U+0800", Bytes { 'a', 0xe0, 0xa0, 0x80 }, true },
        { "U+D7FF", Bytes { 'a', 0xed, 0x9f, 0xbf }, true },
        { "U+E000", Bytes { 'a', 0xee, 0x80, 0x80 }, true },
        { "U+10000", Bytes { 'a', 0xf0, 0x90, 0x80, 0x80 }, true },
        { "U+10FFFF", Bytes { 'a', 0xf4, 0x8f, 0xbf, 0xbf }, true },
    };

    PresetStore store(folder);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(prism::isStrictUtf8(row.name.data(), row.name.size()), row.valid);

        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        writeFile(folder.getChildFile("row.zvpreset"), magic + row.name + Bytes { 0, 1 });
        const auto entries = store.list();
        ASSERT_EQ(entries.size(), row.valid ? 1u : 0u);
        if (row.valid)
            EXPECT_EQ(entries[0].name, juce::String::fromUTF8(reinterpret_cast<const char*>(row.name.data()),
                                                              static_cast<int>(row.name.size())));
    }
}

TEST_F(PresetStoreTest, AnAbsentFolderListsNothing)
{
    EXPECT_TRUE(PresetStore(root.getChildFile("nowhere")).list().empty());
    EXPECT_FALSE(root.getChildFile("nowhere").exists());
}

// 3. The read limit is the whole file's size; the listing does not look at the size.
TEST_F(PresetStoreTest, SizeEdges)
{
    PresetStore store(folder);
    const std::string name = "Big";
    const auto limit = (size_t) PresetStore::maxFileSize;
    ASSERT_EQ(limit, 33554432u);
    const auto headerSize = 4 + name.size() + 1;

    const auto file = folder.getChildFile("big.zvpreset");
    writeFile(file, presetBytes(name, Bytes(limit - headerSize, 0x5a)));
    ASSERT_EQ(file.getSize(), (juce::int64) limit);
    auto entries = store.list();
    ASSERT_EQ(entries.size(), 1u);
    juce::MemoryBlock payload;
    EXPECT_TRUE(store.read(entries[0], payload));
    EXPECT_EQ(payload.getSize(), limit - headerSize);

    writeFile(file, presetBytes(name, Bytes(limit - headerSize + 1, 0x5a)));
    ASSERT_EQ(file.getSize(), (juce::int64) limit + 1);
    entries = store.list();
    ASSERT_EQ(entries.size(), 1u) << "still listed";
    payload.reset();
    EXPECT_FALSE(store.read(entries[0], payload));
    EXPECT_TRUE(payload.isEmpty());

    // write() refuses what read() would refuse, and creates nothing, not even the folder.
    const auto absent = root.getChildFile("absent");
    PresetStore fresh(absent);
    EXPECT_FALSE(fresh.write(fresh.newFile(), name, block(Bytes(limit - headerSize + 1, 1))));
    EXPECT_FALSE(absent.exists());
    ASSERT_TRUE(fresh.write(fresh.newFile(), name, block(Bytes(limit - headerSize, 1))));
    entries = fresh.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file.getSize(), (juce::int64) limit);
    payload.reset();
    EXPECT_TRUE(fresh.read(entries[0], payload));
}

// 4. Natural, case-insensitive order.
TEST_F(PresetStoreTest, SortsNaturallyIgnoringCase)
{
    PresetStore store(folder);
    for (auto* n : { "Pad 2", "pad 10", "Pad 1" })
        ASSERT_TRUE(store.write(store.newFile(), n, block("state")));
    const auto entries = store.list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Pad 1");
    EXPECT_EQ(entries[1].name, "Pad 2");
    EXPECT_EQ(entries[2].name, "pad 10");
}

// 5. What write() refuses before it creates anything, and the folders it creates.
TEST_F(PresetStoreTest, WriteValidation)
{
    const auto absent = root.getChildFile("absent");
    PresetStore store(absent);
    struct Row
    {
        const char* what;
        juce::String name;
        juce::MemoryBlock payload;
    };
    const std::vector<Row> refused {
        { "empty name", "", block("x") },
        { "65 characters", juce::String::repeatedString("n", 65), block("x") },
        { "empty payload", "Name", juce::MemoryBlock() },
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(store.write(store.newFile(), row.name, row.payload));
        EXPECT_FALSE(absent.exists());
    }

    // 64 characters of two bytes each are fine.
    const auto nested = root.getChildFile("a").getChildFile("b").getChildFile("c");
    PresetStore deep(nested);
    const auto e64 = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 64);
    ASSERT_TRUE(deep.write(deep.newFile(), e64, block("x")));
    EXPECT_TRUE(nested.isDirectory());
    const auto entries = deep.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, e64);
}

// 6. Renaming rewrites the same file with the same payload.
TEST_F(PresetStoreTest, RenameInPlace)
{
    PresetStore store(folder);
    const auto target = store.newFile();
    const auto payload = block(Bytes { 9, 8, 7, 0, 6 });
    ASSERT_TRUE(store.write(target, "Old", payload));
    auto entries = store.list();
    ASSERT_EQ(entries.size(), 1u);

    juce::MemoryBlock read;
    ASSERT_TRUE(store.read(entries[0], read));
    ASSERT_TRUE(store.write(entries[0].file, "New", read));

    entries = store.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "New");
    EXPECT_EQ(entries[0].file, target);
    juce::MemoryBlock again;
    ASSERT_TRUE(store.read(entries[0], again));
    EXPECT_EQ(again, payload);
    EXPECT_EQ(countFiles(folder), 1);
}

// 7. One thread rewrites a preset while another lists and reads it: every read gets one whole
// payload and every listing one entry.
TEST_F(PresetStoreTest, ReplacementIsAtomic)
{
    PresetStore store(folder);
    const auto small = block(Bytes(1024, 0x11));
    const auto large = block(Bytes(3 * 1024 * 1024, 0x22));
    const auto target = store.newFile();
    ASSERT_TRUE(store.write(target, "Shared", small));

    std::atomic<bool> done { false };
    std::atomic<int> failedWrites { 0 }, badListings { 0 }, badReads { 0 }, reads { 0 };
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            if (! store.write(target, "Shared", (i % 2) == 0 ? large : small))
                ++failedWrites;
        done = true;
    });
    std::thread reader([&] {
        while (! done)
        {
            const auto entries = store.list();
            if (entries.size() != 1)
            {
                ++badListings;
                continue;
            }
            juce::MemoryBlock payload;
            if (! store.read(entries[0], payload) || ! (payload == small || payload == large))
                ++badReads;
            ++reads;
        }
    });
    writer.join();
    reader.join();

    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(badListings.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(countFiles(folder), 1);
    EXPECT_TRUE(target.existsAsFile());
}

// 8. Writes that cannot succeed fail cleanly.
TEST_F(PresetStoreTest, FailedWrites)
{
    // The folder's path is a regular file.
    const auto notAFolder = root.getChildFile("file-in-the-way");
    writeFile(notAFolder, bytesOf("data"));
    PresetStore blocked(notAFolder);
    EXPECT_FALSE(blocked.write(blocked.newFile(), "Name", block("x")));
    EXPECT_EQ(fileBytes(notAFolder), bytesOf("data"));

    // The target is a directory (empty, and with something inside).
    PresetStore store(folder);
    for (bool withContent : { false, true })
    {
        SCOPED_TRACE(withContent ? "directory with a file" : "empty directory");
        const auto dir = folder.getChildFile("dir.zvpreset");
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory().wasOk());
        if (withContent)
            writeFile(dir.getChildFile("inside"), bytesOf("keep"));
        EXPECT_FALSE(store.write(dir, "Name", block("x")));
        EXPECT_TRUE(dir.isDirectory());
        if (withContent)
            EXPECT_EQ(fileBytes(dir.getChildFile("inside")), bytesOf("keep"));
        EXPECT_EQ(countFiles(folder), 1) << "nothing left beside the directory";
    }
}

// 9. Names never become paths.
TEST_F(PresetStoreTest, NamesAreNotPaths)
{
    PresetStore store(folder);
    const juce::StringArray names { "../../x", "a/b\\c", "CON", "x.zvpreset", "  spaced  " };
    for (auto& n : names)
        ASSERT_TRUE(store.write(store.newFile(), n, block("state"))) << n;

    EXPECT_EQ(countFiles(folder), names.size());
    EXPECT_EQ(countFiles(root), 1) << "nothing outside the folder";
    const std::regex pattern("^[0-9a-f]{32}\\.zvpreset$");
    juce::StringArray listed;
    for (auto& e : store.list())
    {
        EXPECT_EQ(e.file.getParentDirectory(), folder);
        EXPECT_TRUE(std::regex_match(e.file.getFileName().toStdString(), pattern)) << e.file.getFileName();
        listed.add(e.name);
    }
    for (auto& n : names)
        EXPECT_TRUE(listed.contains(n)) << n;
    EXPECT_EQ(listed.size(), names.size());
}

} // namespace
