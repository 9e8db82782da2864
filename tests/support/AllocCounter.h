#pragma once

#include <cstddef>

// Counts heap allocations made on the thread that asks: every operator new and every C heap call
// (malloc, calloc, realloc and the aligned family; JUCE's heap blocks such as MidiBuffer storage
// use those directly).
// Tests wrap the code under test in an AllocationScope and check that nothing was allocated and
// nothing freed (free, operator delete), and can ask for the largest single request it saw.
namespace vexlatest
{

std::size_t allocationsOnThisThread() noexcept;
std::size_t freesOnThisThread() noexcept;
std::size_t largestAllocationOnThisThread() noexcept;   // bytes, since the last reset
void resetLargestAllocationOnThisThread() noexcept;

class AllocationScope
{
public:
    AllocationScope() noexcept : start(allocationsOnThisThread()), freeStart(freesOnThisThread())
    {
        resetLargestAllocationOnThisThread();
    }
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }
    std::size_t frees() const noexcept { return freesOnThisThread() - freeStart; }
    std::size_t largest() const noexcept { return largestAllocationOnThisThread(); }

private:
    std::size_t start, freeStart;
};

} // namespace vexlatest
