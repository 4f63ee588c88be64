#pragma once
// Replaces the global allocation operators with ones that count the calling
// thread's operator new while `t_counting` is set. Include it from exactly one
// source of a test binary of its own, so other tests keep the sanitizer's
// allocator checks.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_allocator {
inline thread_local bool t_counting = false;
inline thread_local std::size_t t_allocations = 0;

inline void* Allocate(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    std::abort();  // no exceptions in this code base
}
}  // namespace counting_allocator

// Every non-aligned form, so that each allocation and its release meet in malloc and free.
void* operator new(std::size_t size) { return counting_allocator::Allocate(size); }
void* operator new[](std::size_t size) { return counting_allocator::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

using counting_allocator::t_allocations;
using counting_allocator::t_counting;
