#include "editor/PresetStore.h"

#include "engine/RegularFile.h"
#include "engine/StrictUtf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr const char* extensionPattern = "*.zvpreset";
constexpr int writeBufferBytes = 16384;

bool startsWithMagic(const char* bytes)
{
    return juce::ByteOrder::littleEndianInt(bytes) == PresetStore::magic;
}

// Reads up to `count` bytes, going on after short reads until the stream ends.
int readFully(juce::InputStream& stream, char* destination, int count)
{
    int total = 0;
    while (total < count)
    {
        const int got = stream.read(destination + total, count - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}
} // namespace

bool PresetStore::readHeader(juce::InputStream& stream, juce::String& name)
{
    // One byte more than the header so that the copy below always ends in a zero byte.
    std::array<char, headerBytes + 1> bytes {};
    const int got = readFully(stream, bytes.data(), headerBytes);
    if (got < 4 || ! startsWithMagic(bytes.data()))
        return false;

    // The name runs to its zero byte or to the end of what was read. More than maxNameBytes
    // bytes without a zero byte cannot be 64 characters or fewer.
    const char* start = bytes.data() + 4;
    const auto* zero = static_cast<const char*>(std::memchr(start, 0, (size_t) (got - 4)));
    const int nameBytes = zero != nullptr ? (int) (zero - start) : got - 4;
    if (nameBytes < 1 || nameBytes > maxNameBytes)
        return false;

    // Checked and decoded from a zero-terminated copy: JUCE's decoder reads on past a given
    // length when the last byte starts a multi-byte character.
    std::array<char, maxNameBytes + 1> copy {};
    std::memcpy(copy.data(), start, (size_t) nameBytes);
    // Strictly: JUCE's own check passes overlong forms, and C0 80 would decode to a zero that
    // hides the rest of the name.
    if (! prism::isStrictUtf8(copy.data(), (size_t) nameBytes))
        return false;

    juce::String decoded(juce::CharPointer_UTF8(copy.data()));
    const int length = decoded.length();
    if (length < 1 || length > maxNameLength)
        return false;
    name = decoded;
    return true;
}

std::vector<PresetStore::Entry> PresetStore::list() const
{
    std::vector<Entry> entries;
    if (! folder.isDirectory())
        return entries;

    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, extensionPattern,
                                                  juce::File::FollowSymlinks::yes))
    {
        // Opened once, without blocking, and read from that descriptor: a named pipe, even one
        // renamed over a preset a moment ago, never blocks the message thread.
        const auto stream = prism::openRegularFile(file);
        if (stream == nullptr)
            continue;
        juce::String name;
        if (readHeader(*stream, name))
            entries.push_back({ name, file });
    }

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.name.compareNatural(b.name, false) < 0;
    });
    return entries;
}

bool PresetStore::read(const Entry& entry, juce::MemoryBlock& payload) const
{
    // One open, checked on its descriptor (a regular file of at most maxFileSize bytes), and
    // every byte read from it: the path may already name a newer file, or a pipe.
    const auto stream = prism::openRegularFile(entry.file, maxFileSize);
    if (stream == nullptr)
        return false;
    auto& file = *stream;
    const auto total = file.getTotalLength();

    char head[4] {};
    if (readFully(file, head, 4) != 4 || ! startsWithMagic(head))
        return false;

    const auto before = payload.getSize();
    juce::int64 consumed = 4;
    bool inName = true;
    {
        juce::MemoryOutputStream out(payload, true);
        out.preallocate(before + (size_t) total);
        std::vector<char> chunk(65536);
        for (;;)
        {
            const auto want = (int) std::min<juce::int64>((juce::int64) chunk.size(), maxFileSize + 1 - consumed);
            if (want <= 0)
                break;
            const int got = file.read(chunk.data(), want);
            if (got <= 0)
                break;
            consumed += got;
            int from = 0;
            if (inName)
            {
                // Skip the name and its zero byte, or everything when there is none.
                const auto* zero = static_cast<const char*>(std::memchr(chunk.data(), 0, (size_t) got));
                if (zero == nullptr)
                    continue;
                inName = false;
                from = (int) (zero - chunk.data()) + 1;
            }
            out.write(chunk.data() + from, (size_t) (got - from));
        }
    }
    if (consumed > maxFileSize)
    {
        payload.setSize(before);
        return false;
    }
    return payload.getSize() > before;
}

juce::File PresetStore::newFile() const
{
    return folder.getChildFile(juce::Uuid().toString() + ".zvpreset");
}

bool PresetStore::write(const juce::File& target, const juce::String& name, const juce::MemoryBlock& payload) const
{
    // 1. Everything that can be checked is checked before anything is created.
    const int length = name.length();
    const auto nameBytes = (juce::int64) name.getNumBytesAsUTF8();
    if (length < 1 || length > maxNameLength || payload.isEmpty())
        return false;
    if (4 + nameBytes + 1 + (juce::int64) payload.getSize() > maxFileSize)
        return false;
    if (! prism::isStrictUtf8(name.toRawUTF8(), (size_t) nameBytes))
        return false;
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    // 2. The folder, with its parents.
    const auto targetFolder = target.getParentDirectory();
    if (! targetFolder.isDirectory() && ! targetFolder.createDirectory().wasOk())
        return false;

    // 3. A temporary file beside the target whose name never matches "*.zvpreset", so that no
    //    listing (of this or another instance) shows a half-written preset, and a file left over
    //    after a crash stays out of the list. TemporaryFile deletes it, if it is still there, when
    //    the call ends.
    const auto temporaryName = "." + target.getFileName() + "."
                               + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".tmp";
    juce::TemporaryFile temporary(target, targetFolder.getChildFile(temporaryName));

    // 4. Magic, name, zero byte, payload; flushed (fsync on POSIX) and checked before closing.
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), writeBufferBytes);
        if (! stream->openedOk())
            return false;
        const bool written = stream->writeInt((int) magic)
                             && stream->write(name.toRawUTF8(), (size_t) nameBytes)
                             && stream->writeByte(0)
                             && stream->write(payload.getData(), payload.getSize());
        if (! written)
            return false;
        stream->flush();
        if (! stream->getStatus().wasOk())
            return false;
    }

    // 5. A rename within the folder: readers see the old file or the new one, never a mix.
    return temporary.overwriteTargetFileWithTemporary();
}
