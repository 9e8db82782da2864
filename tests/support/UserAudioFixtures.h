#pragma once

// Shared by every table that feeds user audio to the program: the committed hostile files, a
// watch on the process's resident memory, and the time a hostile file may take.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace vexlatest
{

// Every file under tests/fixtures/hostile-audio (sub-folders included, the README left out),
// sorted by path.
std::vector<juce::File> hostileAudioFiles();

// A short, readable label for a fixture (its path below the fixture folder, with '_' for
// characters a test name cannot hold).
std::string fixtureLabel(const juce::File& file);

// True when the test program was built with a sanitizer (slower, and its allocator keeps freed
// memory in quarantine, so memory figures mean nothing there).
bool sanitizedBuild() noexcept;

// How long one hostile file may take on one path: 2 s, or 10 s in a sanitizer build. It is
// checked against the CPU time the whole process spent (all threads), so a busy machine does not
// make a quick refusal look slow; the wall clock gets ten times as long.
double hostileSecondsAllowed() noexcept;

// The same scaling for a smaller bound: `seconds` in a normal build, five times that in a
// sanitizer build (the ratio of hostileSecondsAllowed's two figures).
double scaledSecondsAllowed(double seconds) noexcept;

// CPU seconds used by every thread of this process so far.
double processCpuSeconds() noexcept;

// Samples the process's resident memory every millisecond while it lives; `peakGrowth` is the
// largest rise above the level at construction, in bytes.
class ResidentPeak
{
public:
    ResidentPeak();
    ~ResidentPeak();
    std::int64_t peakGrowth() const noexcept;

private:
    std::int64_t start = 0;
    std::atomic<std::int64_t> peak { 0 };
    std::atomic<bool> running { true };
    std::thread sampler;
};

std::int64_t residentBytes() noexcept;

// Runs `trip` (one hostile file through one reading path) and checks what it cost: the process's
// CPU time within cpuSecondsAllowed (hostileSecondsAllowed() unless given), ten times that on the
// wall clock, and, outside sanitizer builds, a peak rise of resident memory under memoryAllowance
// bytes.
template <typename Trip>
void expectHostileTripWithinBounds(Trip&& trip, std::int64_t memoryAllowance,
                                   double cpuSecondsAllowed = hostileSecondsAllowed())
{
    std::int64_t grown = 0;
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = processCpuSeconds();
    {
        const ResidentPeak memory;
        trip();
        grown = memory.peakGrowth();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const double cpu = processCpuSeconds() - cpuStarted;

    EXPECT_LT(cpu, cpuSecondsAllowed);
    EXPECT_LT(took.count(), 10.0 * cpuSecondsAllowed);
    if (! sanitizedBuild())
        EXPECT_LT(grown, memoryAllowance) << grown / 1048576 << " MB";
}

} // namespace vexlatest
