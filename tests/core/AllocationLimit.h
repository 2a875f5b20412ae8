#pragma once
// Lets a test run out of memory on purpose: while a TAllocationLimit lives, every allocation through
// operator new of at least its size, made on the thread that set it, throws std::bad_alloc as a full
// memory would. The core tests' own operator new and delete (AllocationLimit.cpp) make this
// possible: the sanitizers' allocator ends the process instead of throwing.

#include <cstddef>

class TAllocationLimit {
public:
    explicit TAllocationLimit(std::size_t bytes);
    ~TAllocationLimit();
    TAllocationLimit(const TAllocationLimit&) = delete;
    TAllocationLimit& operator=(const TAllocationLimit&) = delete;

    // The allocations refused on this thread since the limit was set.
    int Refused() const;

private:
    std::size_t previous_;
};
