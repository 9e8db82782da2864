/*
 * Opens user-chosen files for reading so that only a regular file of bounded size is ever read. On
 * POSIX builds the path is checked with stat, opened once without blocking and checked again with
 * fstat on the descriptor, and a DescriptorStream then reads only through that descriptor. Other
 * builds check the path with std::filesystem and open a juce::FileInputStream. isRegularFile is
 * the same std::filesystem check on its own.
 */
#include "engine/RegularFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
 #define VEXLA_POSIX_FILES 1
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#else
 #define VEXLA_POSIX_FILES 0
#endif

namespace prism
{

namespace
{
#if VEXLA_POSIX_FILES
// Reads an open descriptor at its own position (pread), so nothing else moves it.
class DescriptorStream final : public juce::InputStream
{
public:
    // Takes ownership of the descriptor, which the destructor closes.
    DescriptorStream(int descriptor, juce::int64 bytes) noexcept : fd(descriptor), size(bytes) {}
    ~DescriptorStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // Positions are held to 0..size, so a seek never fails.
        position = juce::jlimit<juce::int64>(0, size, newPosition);
        return true;
    }

    int read(void* destination, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0 || position >= size)
            return 0;
        // Reads are limited to the size the file had at open; for example 100 bytes asked at
        // position 950 of a 1000-byte file read 50.
        const auto wanted = static_cast<size_t>(std::min<juce::int64>(maxBytesToRead, size - position));
        auto* out = static_cast<char*>(destination);
        size_t done = 0;
        while (done < wanted)
        {
            // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
            const auto got = ::pread(fd, out + done, wanted - done, static_cast<off_t>(position + static_cast<juce::int64>(done)));
            // A read interrupted by a signal is retried.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;   // an error, or the file was cut short after it was opened
            done += static_cast<size_t>(got);
        }
        position += static_cast<juce::int64>(done);
        return static_cast<int>(done);
    }

private:
    const int fd;
    const juce::int64 size;
    juce::int64 position = 0;
};
#endif
} // namespace

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes)
{
    const auto& name = file.getFullPathName();
    if (name.isEmpty())
        return nullptr;

#if VEXLA_POSIX_FILES
    const char* path = name.toRawUTF8();
    // A first look by name keeps open() away from devices, whose opening can do things of its own
    // (rewind a tape, raise a modem line). Only the descriptor's own fstat below decides.
    struct stat byName {};
    if (::stat(path, &byName) != 0 || ! S_ISREG(byName.st_mode))
        return nullptr;

    int fd = -1;
    // O_NONBLOCK keeps open() from waiting on a FIFO that takes the path's place; O_NOCTTY keeps a
    // terminal from becoming the process's controlling terminal.
    do
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;

    struct stat opened {};
    // A negative maxBytes sets no size limit; every refusal closes the descriptor first.
    if (::fstat(fd, &opened) != 0 || ! S_ISREG(opened.st_mode) || opened.st_size < 0
        || (maxBytes >= 0 && static_cast<juce::int64>(opened.st_size) > maxBytes))
    {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(fd, static_cast<juce::int64>(opened.st_size));
#else
    if (! isRegularFile(file))
        return nullptr;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    // On refusal the unique_ptr frees the stream and so closes the file.
    if (! stream->openedOk() || (maxBytes >= 0 && stream->getTotalLength() > maxBytes))
        return nullptr;
    return stream;
#endif
}

bool isRegularFile(const juce::File& file)
{
    const auto& name = file.getFullPathName();
    if (name.isEmpty())
        return false;
#if JUCE_WINDOWS
    // A wide path, so that names outside the narrow code page survive on Windows.
    const std::filesystem::path path(name.toWideCharPointer());
#else
    const std::filesystem::path path(name.toStdString());
#endif
    std::error_code error;
    // With an error_code the call does not throw; a failure yields a type other than regular, so
    // false.
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::regular;
}

} // namespace prism
