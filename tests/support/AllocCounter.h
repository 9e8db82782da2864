#pragma once

#include <cstddef>

// Counts heap allocations made on the thread that asks: every operator new and every C heap call
// (malloc, calloc, realloc; JUCE's heap blocks such as MidiBuffer storage use those directly).
// Tests wrap the code under test in an AllocationScope and check that nothing was allocated.
namespace vexlatest
{

std::size_t allocationsOnThisThread() noexcept;

class AllocationScope
{
public:
    AllocationScope() noexcept : start(allocationsOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    std::size_t start;
};

} // namespace vexlatest
