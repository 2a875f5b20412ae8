#include "tests/core/AllocationLimit.h"

#include <cstdlib>
#include <new>

namespace {

// Zero: no limit. Plain values, so they need no initialisation on a new thread.
thread_local std::size_t limit = 0;
thread_local int refused = 0;

[[maybe_unused]] void* Allocate(std::size_t size) noexcept {
    if (limit != 0 && size >= limit) {
        ++refused;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

[[maybe_unused]] void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

} // namespace

TAllocationLimit::TAllocationLimit(std::size_t bytes) : previous_(limit) {
    limit = bytes;
    refused = 0;
}

TAllocationLimit::~TAllocationLimit() {
    limit = previous_;
}

int TAllocationLimit::Refused() const {
    return refused;
}

#if QUENDAL_ALLOCATION_LIMIT
// Every plain form of new and delete of this program, over malloc and free (the aligned forms stay
// the runtime's own, which pairs them among themselves).
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
