/*
 * Allocates and frees single blocks that hold a header and a contiguous float array, with a lower
 * and upper bound for each dimension. It also computes sizes and index checks for double-valued
 * fields. initmem_float_field records bounds, strides and a size word in the header, and
 * ofree_float_field recomputes that size word from the stored bounds before freeing. Problems go
 * to a notice hook that is silent until one is installed.
 */
#include "support/array_fields.h"

#include <cstring>
#include <limits>

#include "support/diagnostics.h"

namespace velka {
namespace {

void silent_notice(const char*, const char*) {}

// File-wide hook used by every notice; it is never null, since the setter substitutes
// silent_notice for null.
FloatFieldNoticeHook g_notice = silent_notice;

constexpr const char* kContinue = "Continue";

// Messages name the field's dimension after "_f".
void notice(const char* pattern, int rank) {
    char text[64];
    std::strncpy(text, pattern, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    // Only the first '#' is replaced, by the digit of rank: rank 3 turns initmem_f# into
    // initmem_f3.
    if (char* digit = std::strchr(text, '#')) *digit = static_cast<char>('0' + rank);
    g_notice(text, kContinue);
}

// Sum of the reference-table counts n1 + n1*n2 + ... over levels 1..k-1.
std::int64_t reference_count(int rank, const std::int64_t* extents) {
    // Example: rank 3 with extents 2, 3, 5 gives 2 + 6 = 8; rank 1 gives 0.
    std::int64_t p = 0;
    std::int64_t level = 1;
    for (int d = 0; d < rank - 1; ++d) {
        level *= extents[d];
        p += level;
    }
    return p;
}

bool extents_of(int rank, const std::int32_t* lo, const std::int32_t* hi, std::int64_t* extents,
                std::int64_t* count) {
    std::int64_t n = 1;
    for (int d = 0; d < rank; ++d) {
        // Computed in 64 bits so that hi - lo cannot overflow. hi equal to lo gives extent 1, and
        // hi below lo fails. On any failure count is left unwritten.
        extents[d] = static_cast<std::int64_t>(hi[d]) - lo[d] + 1;
        if (extents[d] <= 0) return false;
        n *= extents[d];
        if (n > std::numeric_limits<std::int32_t>::max()) return false;
    }
    *count = n;
    return true;
}

// The header is rounded up to a multiple of 16 bytes, so the float data after it starts 16-byte
// aligned relative to the block.
constexpr std::size_t kHeaderBytes = (sizeof(FloatFieldBlock) + 15) / 16 * 16;

}  // namespace

void set_float_field_notice_hook(FloatFieldNoticeHook hook) {
    g_notice = hook ? hook : silent_notice;
}

std::int64_t float_field_size_word(int rank, const std::int32_t* lo, const std::int32_t* hi) {
    std::int64_t extents[kMaxFieldRank];
    std::int64_t count = 0;
    if (!extents_of(rank, lo, hi, extents, &count)) return -1;
    std::int64_t p = reference_count(rank, extents);
    if (p % 2) ++p;
    // Example: rank 2 with bounds 0..2 and 0..3 gives extents 3 and 4 and count 12. p = 3 is
    // rounded to 4, so size = 4 * (6 + 4) + 4 * 12 = 88. -1 marks invalid bounds or a size above
    // int32.
    const std::int64_t size = 4 * (2 * rank + 2 + p) + 4 * count;
    return size > std::numeric_limits<std::int32_t>::max() ? -1 : size;
}

void initmem_float_field(FloatFieldBlock*& slot, int rank, const std::int32_t* lo,
                         const std::int32_t* hi, double fill) {
    if (slot) {
        notice("initmem_f#: Not a nil pointer!", rank);
        return;
    }
    std::int64_t extents[kMaxFieldRank];
    std::int64_t count = 0;
    const std::int64_t size_word = float_field_size_word(rank, lo, hi);
    void* mem = nullptr;
    // extents_of runs again because the size word does not return the extents needed for the
    // strides.
    if (size_word > 0 && extents_of(rank, lo, hi, extents, &count)) {
        // The allocation holds the header and count floats only; the reference-table part of the
        // size word is not allocated.
        const std::int64_t bytes = static_cast<std::int64_t>(kHeaderBytes) + 4 * count;
        // A zero fill comes with the allocation: large blocks are fresh pages,
        // which are zero without being written (and touched only when used).
        if (bytes <= std::numeric_limits<int>::max())
            mem = fill == 0.0 ? g_calloc(static_cast<int>(bytes)) : g_malloc(static_cast<int>(bytes));
    }
    // Invalid bounds, a size beyond int and a failed allocation all end here, with two notices and
    // the slot still null.
    if (!mem) {
        g_notice("malloc returns nil pointer!", kContinue);
        notice("initmem_f#: Out of memory!", rank);
        return;
    }
    auto* block = static_cast<FloatFieldBlock*>(mem);
    std::memset(block, 0, sizeof(FloatFieldBlock));
    block->size_word = static_cast<std::int32_t>(size_word);
    block->rank = rank;
    block->count = count;
    block->data = reinterpret_cast<float*>(static_cast<unsigned char*>(mem) + kHeaderBytes);
    std::int64_t stride = 1;
    // Strides are row-major, with the last dimension fastest: extents 2 and 3 give strides 3 and
    // 1.
    for (int d = rank - 1; d >= 0; --d) {
        block->lo[d] = lo[d];
        block->hi[d] = hi[d];
        block->stride[d] = stride;
        stride *= extents[d];
    }
    if (fill != 0.0) {
        const float value = static_cast<float>(fill);
        for (std::int64_t i = 0; i < count; ++i) block->data[i] = value;
    }
    std::int64_t bias = 0;
    // origin is shifted so that origin[sum of idx * stride] is the element at idx. Bounds 1..2 and
    // 1..3 give bias 4, and (1,1) lands on data[0].
    for (int d = 0; d < rank; ++d) bias += static_cast<std::int64_t>(lo[d]) * block->stride[d];
    block->origin = block->data - bias;
    slot = block;
}

void ofree_float_field(FloatFieldBlock*& slot, int rank) {
    if (!slot) {
        notice("ofree_f#: Nil pointer!", rank);
        return;
    }
    if (slot->size_word < 1) {
        notice("ofree_f#: size <= 0!", rank);
        return;
    }
    // The stored bounds must reproduce the stored size word, and the stored rank must match the
    // rank the caller names.
    if (slot->rank != rank || slot->size_word != float_field_size_word(rank, slot->lo, slot->hi)) {
        notice("ofree_f#: size not correct!", rank);
        return;
    }
    // The slot is cleared only when g_free reports success.
    if (g_free(slot)) slot = nullptr;
}

void initmem_f1(FloatField1& slot, int lo1, int hi1, double fill) {
    const std::int32_t lo[] = {lo1}, hi[] = {hi1};
    initmem_float_field(slot.block, 1, lo, hi, fill);
}

void initmem_f2(FloatField2& slot, int lo1, int hi1, int lo2, int hi2, double fill) {
    const std::int32_t lo[] = {lo1, lo2}, hi[] = {hi1, hi2};
    initmem_float_field(slot.block, 2, lo, hi, fill);
}

void initmem_f3(FloatField3& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3,
                double fill) {
    const std::int32_t lo[] = {lo1, lo2, lo3}, hi[] = {hi1, hi2, hi3};
    initmem_float_field(slot.block, 3, lo, hi, fill);
}

void initmem_f4(FloatField4& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, int lo4,
                int hi4, double fill) {
    const std::int32_t lo[] = {lo1, lo2, lo3, lo4}, hi[] = {hi1, hi2, hi3, hi4};
    initmem_float_field(slot.block, 4, lo, hi, fill);
}

void initmem_f6(FloatField6& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, int lo4,
                int hi4, int lo5, int hi5, int lo6, int hi6, double fill) {
    const std::int32_t lo[] = {lo1, lo2, lo3, lo4, lo5, lo6}, hi[] = {hi1, hi2, hi3, hi4, hi5, hi6};
    initmem_float_field(slot.block, 6, lo, hi, fill);
}

void ofree_f1(FloatField1& slot) { ofree_float_field(slot.block, 1); }
void ofree_f2(FloatField2& slot) { ofree_float_field(slot.block, 2); }
void ofree_f3(FloatField3& slot) { ofree_float_field(slot.block, 3); }
void ofree_f4(FloatField4& slot) { ofree_float_field(slot.block, 4); }
void ofree_f6(FloatField6& slot) { ofree_float_field(slot.block, 6); }

namespace array_field_detail {

std::uint32_t double_field_size(int rank, const std::int32_t* lo, const std::int32_t* hi) {
    std::int64_t extents[kMaxFieldRank];
    std::int64_t count = 0;
    if (!extents_of(rank, lo, hi, extents, &count)) return 0;
    // Like the float size word, but without the header words or the even rounding: 8 bytes per
    // element plus 4 per reference. 0 marks invalid bounds or a size above int.
    const std::int64_t size = 4 * reference_count(rank, extents) + 8 * count;
    return size > std::numeric_limits<int>::max() ? 0 : static_cast<std::uint32_t>(size);
}

bool double_field_check_index(const void* block, int rank, const std::int32_t* lo,
                              const std::int32_t* hi, const std::int64_t* idx) {
    static const char* const kBelow[] = {"check_index: n1 < low1\n", "check_index: n2 < low2\n",
                                         "check_index: n3 < low3\n", "get_f: n4 < low4\n"};
    static const char* const kAbove[] = {"check_index: n1 > high1\n", "check_index: n2 > high2\n",
                                         "check_index: n3 > high3\n", "check_index: n4 > high4\n"};
    if (!block) {
        report_diagnostic("check_index: f0 = NULL\n", kDiagnosticInvariant);
        return false;
    }
    // Dimensions are checked in order, each against its lower bound first; the first violation is
    // reported and ends the check.
    for (int d = 0; d < rank; ++d) {
        if (idx[d] < lo[d]) {
            report_diagnostic(kBelow[d], kDiagnosticInvariant);
            return false;
        }
        if (idx[d] > hi[d]) {
            report_diagnostic(kAbove[d], kDiagnosticInvariant);
            return false;
        }
    }
    return true;
}

}  // namespace array_field_detail

}  // namespace velka
