/*
 * Gives the tests that feed hostile audio their inputs and their limits. It lists and labels the
 * committed fixtures, scales time limits up in sanitized builds, and reads process CPU time and
 * resident memory from the operating system. ResidentPeak runs a thread from construction to
 * destruction that samples resident memory every millisecond and keeps the largest rise above its
 * starting level.
 */
#include "UserAudioFixtures.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <unistd.h>

namespace vexlatest
{

namespace
{
juce::File hostileFolder()
{
    return juce::File(juce::String(VEXLA_FIXTURE_DIR)).getChildFile("hostile-audio");
}
} // namespace

std::vector<juce::File> hostileAudioFiles()
{
    std::vector<juce::File> files;
    // Searches sub-folders too; any file named README.md is skipped, at whatever depth.
    for (const auto& entry : juce::RangedDirectoryIterator(hostileFolder(), true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName() != "README.md")
            files.push_back(entry.getFile());
    // Sorted by full path, so the test order does not depend on directory iteration order.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName() < b.getFullPathName(); });
    return files;
}

std::string fixtureLabel(const juce::File& file)
{
    auto label = file.getRelativePathFrom(hostileFolder());
    juce::String clean;
    for (auto c : label)
        clean << (juce::CharacterFunctions::isLetterOrDigit(c) ? juce::String::charToString(c) : juce::String("_"));
    // Fuzzer findings carry a 40-digit hash; the first 8 digits keep the names apart.
    if (clean.length() > 40)
        clean = clean.substring(0, 24) + clean.substring(clean.length() - 4);
    return clean.toStdString();
}

bool sanitizedBuild() noexcept
{
#if defined(VEXLA_SANITIZED)
    return true;
#else
    return false;
#endif
}

double hostileSecondsAllowed() noexcept
{
    return sanitizedBuild() ? 10.0 : 2.0;
}

double scaledSecondsAllowed(double seconds) noexcept
{
    // Scales by the sanitizer factor: 0.5 s stays 0.5 s in a normal build and becomes 2.5 s in a
    // sanitized one.
    return seconds * hostileSecondsAllowed() / 2.0;
}

double processCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::int64_t residentBytes() noexcept
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    // The first two fields of statm are total and resident size in pages; if they cannot be read,
    // the result is 0 rather than an error.
    if (! (statm >> size >> resident))
        return 0;
    return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

ResidentPeak::ResidentPeak() : start(residentBytes())
{
    sampler = std::thread([this]
    {
        while (running.load())
        {
            const auto growth = residentBytes() - start;
            // Because peak starts at 0, a fall below the starting level is never recorded, so peak
            // stays at 0 or above.
            if (growth > peak.load())
                peak.store(growth);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

ResidentPeak::~ResidentPeak()
{
    running.store(false);
    // Joined here, so the sampler never outlives the object whose fields it reads.
    sampler.join();
}

std::int64_t ResidentPeak::peakGrowth() const noexcept
{
    // Takes one more reading now, so growth since the sampler's last pass is not missed.
    const auto growth = residentBytes() - start;
    return std::max(peak.load(), growth);
}

} // namespace vexlatest
