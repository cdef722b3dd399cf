// Two tracked allocators that surround every block with guard bytes and keep
// a list of live blocks, so that a release can be checked against what was
// handed out and the model's memory use can be counted.
//
//   g_malloc / g_free / g_verify: 112-byte guards, checked on release; used by
//     the single-precision array fields and the matrix routines.
//   field_malloc / field_free: 47-byte guards (written, not examined); used
//     by the double-precision array fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velka {
inline constexpr int kGuardLength = 112;
inline constexpr unsigned char kGuardByte = 0x40;
inline constexpr int kFieldGuardLength = 47;

struct AllocatorCounters {
    std::uint32_t live_bytes;
    std::uint32_t live_blocks;
};

void* g_malloc(int size);
// As g_malloc, with every byte of the block zero.
void* g_calloc(int size);
bool g_free(void* address);
bool g_verify();

void* field_malloc(int size);
bool field_free(void** address);

AllocatorCounters guarded_allocator_counters();

// Blocks on shared large pages. A load creates many blocks (working tables
// and read buffers that live only while it runs, and the blocks the model
// keeps); placed one by one on fresh small pages, each costs a page fault
// every 4 KiB, and a fault can cost as much as clearing tens of kilobytes. A
// SharedLargePages reservation puts blocks of one lifetime together on whole
// large pages, which fault once each.
//
// open() reserves `bytes` rounded up to whole large pages (where the system
// offers them and the amount is worth it; elsewhere nothing is reserved and
// blocks are placed as usual). While a SharedPagePlacement is in scope, g_malloc
// and g_calloc place each block that fits on the open reservation; every
// other block, and every block while no placement is in scope, is placed as
// usual. The blocks stay guarded, counted and listed, and each is released
// with g_free; the pages themselves go back when the reservation has been
// closed (destroyed) and its last block released. A placement must not
// outlive its reservation.
struct SharedPageRegion;

class SharedLargePages {
public:
    SharedLargePages() = default;
    ~SharedLargePages();
    SharedLargePages(const SharedLargePages&) = delete;
    SharedLargePages& operator=(const SharedLargePages&) = delete;

    void open(std::size_t bytes);
    bool reserved() const { return region_ != nullptr; }

private:
    friend class SharedPagePlacement;
    SharedPageRegion* region_ = nullptr;
};

class SharedPagePlacement {
public:
    // Null, or a reservation that was not made: blocks are placed as usual
    // while this placement is in scope.
    explicit SharedPagePlacement(const SharedLargePages* pages);
    ~SharedPagePlacement();
    SharedPagePlacement(const SharedPagePlacement&) = delete;
    SharedPagePlacement& operator=(const SharedPagePlacement&) = delete;

private:
    SharedPageRegion* previous_;
};
AllocatorCounters field_allocator_counters();

}  // namespace velka
