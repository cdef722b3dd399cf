#include "tool/process_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#define VELKA_HUGE_PAGE_HEAP 1
#else
#define VELKA_HUGE_PAGE_HEAP 0
#endif

namespace sim::tool {

namespace {

#if VELKA_HUGE_PAGE_HEAP
// Blocks up to this size come from the heap (glibc maps larger ones apart).
constexpr int kLargestHeapBlock = 256 << 20;
// Free memory at the heap's top up to this size is kept, not returned.
constexpr int kKeptFreeTop = 512 << 20;
// The region reserved and marked: room for the largest data files' tables.
constexpr std::size_t kReservedBytes = std::size_t{64} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
#endif

}  // namespace

void prepare_process_heap() {
#if VELKA_HUGE_PAGE_HEAP
    if (mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) != 1 ||
        mallopt(M_TRIM_THRESHOLD, kKeptFreeTop) != 1)
        return;
    void* reserved = std::malloc(kReservedBytes);
    if (!reserved) return;
    // The whole huge pages inside the block; it is marked while still held,
    // so the hint only ever applies to the heap's own region.
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + kReservedBytes) & ~(kHugePage - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    std::free(reserved);
#endif
}

}  // namespace sim::tool
