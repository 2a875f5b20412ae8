#pragma once
// Lets a test run out of memory on purpose: while a TAllocationLimit lives, every allocation through
// operator new of at least its size, made on the thread that set it, throws std::bad_alloc as a full
// memory would. The core tests' own operator new and delete (AllocationLimit.cpp) make this
// possible: the sanitizers' allocator ends the process instead of throwing.
//
// Not under ThreadSanitizer: its runtime brings its own operator new and delete, which clang links
// statically beside ours (two definitions); there the limit refuses nothing and the tests that need
// it skip (Works()).

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define QUENDAL_ALLOCATION_LIMIT 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDAL_ALLOCATION_LIMIT 0
#endif
#endif
#ifndef QUENDAL_ALLOCATION_LIMIT
#define QUENDAL_ALLOCATION_LIMIT 1
#endif

class TAllocationLimit {
public:
    // Whether a limit refuses allocations in this build.
    static constexpr bool Works() { return QUENDAL_ALLOCATION_LIMIT != 0; }

    explicit TAllocationLimit(std::size_t bytes);
    ~TAllocationLimit();
    TAllocationLimit(const TAllocationLimit&) = delete;
    TAllocationLimit& operator=(const TAllocationLimit&) = delete;

    // The allocations refused on this thread since the limit was set.
    int Refused() const;

private:
    std::size_t previous_;
};
