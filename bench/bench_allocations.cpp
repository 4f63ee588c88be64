// The binary's one counting operator new (see BenchAllocations.h). It forwards
// to malloc and its delete to free.
#include <cstdlib>
#include <new>

#include "BenchAllocations.h"

void* operator new(std::size_t size)
{
    if (benchalloc::t_countAllocations)
        ++benchalloc::t_allocations;
    if (benchalloc::g_countNews.load(std::memory_order_relaxed) ||
        benchalloc::g_countAlone.load(std::memory_order_relaxed))
        benchalloc::g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    std::abort();  // a benchmark out of memory has nothing to measure
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
