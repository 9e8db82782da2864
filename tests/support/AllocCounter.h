#pragma once

#include <atomic>
#include <cstddef>

// Counts global operator new calls made on the thread that armed the counter. Tests wrap the
// code under test in an AllocationScope and check that nothing was allocated.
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
