// Two tracked allocators that surround every block with guard bytes and keep
// a list of live blocks, so that a release can be checked against what was
// handed out and the model's memory use can be counted.
//
//   g_malloc / g_free / g_verify: 112-byte guards, checked on release; used by
//     the single-precision array fields and the matrix routines.
//   field_malloc / field_free: 47-byte guards (written, not examined); used
//     by the double-precision array fields.
#pragma once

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
AllocatorCounters field_allocator_counters();

}  // namespace velka
