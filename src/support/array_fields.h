// Multi-dimensional array fields with declared index bounds.
//
// FloatField1..4 and FloatField6 hold single-precision tables, knots and
// spline coefficients; DoubleField1..4 hold the double-precision Fourier
// coefficients and resampling tables. Every field is one allocation from a
// tracked allocator with its elements in one contiguous row-major run (last
// index fastest). Element access subtracts nothing at run time: the stored
// origin is already biased by the lower bounds, so an element is one
// multiply-add per dimension away.
#pragma once

#include <cstdint>

#include "support/diagnostics.h"
#include "support/tracked_alloc.h"

namespace velka {
// ---------------------------------------------------------------------------
// Single-precision fields
// ---------------------------------------------------------------------------

inline constexpr int kMaxFieldRank = 6;

// Header at the front of a float field's block, followed by the data.
struct FloatFieldBlock {
    // Block size as the classic layout counts it (4-byte header words and
    // references): 4 * (2k + 2 + P rounded up to even) + 4 * elements. This
    // figure, not the real allocation size, is what release checks and what
    // the three-dimensional spline cache stores.
    std::int32_t size_word;
    std::int32_t rank;
    std::int32_t lo[kMaxFieldRank];
    std::int32_t hi[kMaxFieldRank];
    std::int64_t stride[kMaxFieldRank];
    std::int64_t count;
    float* origin;  // element [i1]..[ik] is origin[i1*stride[0] + ... + ik*stride[k-1]]
    float* data;    // first element
};

template <int K>
class FloatField {
    static_assert(K >= 1 && K <= kMaxFieldRank && K != 5, "no such float field");

public:
    FloatFieldBlock* block = nullptr;  // null while the slot is empty

    bool empty() const { return block == nullptr; }

    template <typename... I>
    float& operator()(I... idx) const {
        static_assert(sizeof...(I) == K, "one index per dimension");
        const std::int64_t ix[K] = {static_cast<std::int64_t>(idx)...};
        std::int64_t off = ix[K - 1];
        for (int d = 0; d < K - 1; ++d) off += ix[d] * block->stride[d];
        return block->origin[off];
    }

    int lo(int d) const { return block->lo[d]; }
    int hi(int d) const { return block->hi[d]; }
    int extent(int d) const { return block->hi[d] - block->lo[d] + 1; }
    std::int64_t stride(int d) const { return block->stride[d]; }
    std::int64_t count() const { return block->count; }
    float* data() const { return block->data; }
    std::int32_t size_word() const { return block->size_word; }
};

using FloatField1 = FloatField<1>;
using FloatField2 = FloatField<2>;
using FloatField3 = FloatField<3>;
using FloatField4 = FloatField<4>;
using FloatField6 = FloatField<6>;

// Size word of a float field with the given extents (-1 when the field could
// not exist: a non-positive extent or more than fits a signed 32-bit size).
std::int64_t float_field_size_word(int rank, const std::int32_t* lo, const std::int32_t* hi);

// Creation into an empty slot, every element set to `fill`. On failure the
// slot stays empty (failures are silent, see set_float_field_notice_hook).
void initmem_f1(FloatField1& slot, int lo1, int hi1, double fill);
void initmem_f2(FloatField2& slot, int lo1, int hi1, int lo2, int hi2, double fill);
void initmem_f3(FloatField3& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3,
                double fill);
void initmem_f4(FloatField4& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, int lo4,
                int hi4, double fill);
void initmem_f6(FloatField6& slot, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, int lo4,
                int hi4, int lo5, int hi5, int lo6, int hi6, double fill);

// Checked release; the slot becomes empty. A refused release changes nothing.
void ofree_f1(FloatField1& slot);
void ofree_f2(FloatField2& slot);
void ofree_f3(FloatField3& slot);
void ofree_f4(FloatField4& slot);
void ofree_f6(FloatField6& slot);

// Generic forms used by the named functions above.
void initmem_float_field(FloatFieldBlock*& slot, int rank, const std::int32_t* lo,
                         const std::int32_t* hi, double fill);
void ofree_float_field(FloatFieldBlock*& slot, int rank);

// The float family reports through a notice hook that takes the message and a
// button label; by default it does nothing. Tests may observe it.
using FloatFieldNoticeHook = void (*)(const char* message, const char* button);
void set_float_field_notice_hook(FloatFieldNoticeHook hook);

// ---------------------------------------------------------------------------
// Double-precision fields
// ---------------------------------------------------------------------------

namespace array_field_detail {
bool double_field_check_index(const void* block, int rank, const std::int32_t* lo,
                              const std::int32_t* hi, const std::int64_t* idx);
std::uint32_t double_field_size(int rank, const std::int32_t* lo, const std::int32_t* hi);
}  // namespace array_field_detail

template <int K>
class DoubleField {
    static_assert(K >= 1 && K <= 4, "no such double field");

public:
    double* data = nullptr;  // biased origin; null when not allocated
    std::uint32_t size = 0;  // 4 * P + 8 * elements
    std::int32_t lo[K] = {};
    std::int32_t hi[K] = {};
    void* block = nullptr;  // the allocation as field_malloc returned it
    std::int32_t extents[9] = {};
    bool checked = true;
    std::int64_t strides[K] = {};

    DoubleField() = default;
    DoubleField(const DoubleField&) = delete;
    DoubleField& operator=(const DoubleField&) = delete;
    // Owners release their fields with them; a null field is skipped silently.
    ~DoubleField() {
        if (data) free();
    }

    // Allocates [lo1..hi1] x ... and zero-fills. False after a reported
    // failure: the size cannot be held or the memory is short, which a data
    // file or a cache can cause, so both are notices and the caller fails
    // its load. Creating into a field that is already allocated is a broken
    // invariant: every owner releases a field before creating it again.
    template <typename... B>
    [[nodiscard]] bool initmem(B... bounds) {
        static_assert(sizeof...(B) == 2 * K, "a lower and an upper bound per dimension");
        const std::int32_t b[2 * K] = {static_cast<std::int32_t>(bounds)...};
        std::int32_t l[K], h[K];
        for (int d = 0; d < K; ++d) {
            l[d] = b[2 * d];
            h[d] = b[2 * d + 1];
        }
        return allocate(l, h);
    }

    // A size that does not match the bounds, or a block the field allocator
    // did not hand out, can only come from a defect of this code: `size`,
    // the bounds and `block` are written together by allocate() alone.
    bool verify() const {
        if (!data) {
            report_diagnostic("verify: Nil pointer!\n", kDiagnosticNotice);
            return false;
        }
        if (size == 0) {
            report_diagnostic("verify: size <= 0!\n", kDiagnosticInvariant);
            return false;
        }
        if (size != array_field_detail::double_field_size(K, lo, hi)) {
            report_diagnostic("verify: size not correct!\n", kDiagnosticInvariant);
            return false;
        }
        return true;
    }

    bool free() {
        if (!verify()) return false;
        if (!field_free(&block)) {
            report_diagnostic("free: Failed!\n", kDiagnosticInvariant);
            return false;
        }
        data = nullptr;
        size = 0;
        for (int d = 0; d < K; ++d) lo[d] = hi[d] = 0, strides[d] = 0;
        for (auto& e : extents) e = 0;
        return true;
    }

    // An index outside the bounds is a broken invariant: every checked
    // access runs over loop bounds taken from the field's own extents, never
    // over an index read from a file or a cache.
    template <typename... I>
    bool check_index(I... idx) const {
        static_assert(sizeof...(I) == K, "one index per dimension");
        const std::int64_t ix[K] = {static_cast<std::int64_t>(idx)...};
        return array_field_detail::double_field_check_index(block, K, lo, hi, ix);
    }

    // Plain element access, no checks: for the inner loops.
    template <typename... I>
    double& operator()(I... idx) const {
        static_assert(sizeof...(I) == K, "one index per dimension");
        const std::int64_t ix[K] = {static_cast<std::int64_t>(idx)...};
        std::int64_t off = ix[K - 1];
        for (int d = 0; d < K - 1; ++d) off += ix[d] * strides[d];
        return data[off];
    }

    // Read honouring `checked`: a failed index test gives 0.0.
    template <typename... I>
    double get(I... idx) const {
        if (checked && !check_index(idx...)) return 0.0;
        return (*this)(idx...);
    }

    // Write honouring `checked`: a failed index test writes nothing.
    template <typename... I>
    bool set_value(double value, I... idx) {
        if (checked && !check_index(idx...)) return false;
        (*this)(idx...) = value;
        return true;
    }

    static void fill(double* first, std::int64_t count, double value) {
        for (std::int64_t i = 0; i < count; ++i) first[i] = value;
    }

    // First element and element count of an allocated field.
    double* begin_data() const { return static_cast<double*>(block); }
    std::int64_t count() const {
        std::int64_t n = 1;
        for (int d = 0; d < K; ++d) n *= static_cast<std::int64_t>(hi[d]) - lo[d] + 1;
        return n;
    }
    bool allocated() const { return data != nullptr; }

private:
    bool allocate(const std::int32_t* l, const std::int32_t* h) {
        if (data) {
            report_diagnostic("initmem: Not a nil pointer!\n", kDiagnosticInvariant);
            return false;
        }
        std::int64_t n = 1;
        for (int d = 0; d < K; ++d) {
            extents[d] = h[d] - l[d] + 1;
            n *= extents[d] > 0 ? extents[d] : 0;
        }
        extents[K] = 0;
        const std::uint32_t bytes = array_field_detail::double_field_size(K, l, h);
        void* mem = bytes ? field_malloc(static_cast<int>(bytes)) : nullptr;
        if (!mem) {
            report_diagnostic("malloc returns nil pointer!\n", kDiagnosticNotice);
            report_diagnostic("initmem: Got nil pointer!\n", kDiagnosticNotice);
            return false;
        }
        block = mem;
        size = bytes;
        std::int64_t stride = 1;
        for (int d = K - 1; d >= 0; --d) {
            lo[d] = l[d];
            hi[d] = h[d];
            strides[d] = stride;
            stride *= extents[d];
        }
        auto* first = static_cast<double*>(mem);
        fill(first, n, 0.0);
        std::int64_t bias = 0;
        for (int d = 0; d < K; ++d) bias += static_cast<std::int64_t>(lo[d]) * strides[d];
        data = first - bias;
        return true;
    }
};

// Named forms of the fields; `set` of the four-dimensional field takes the
// indices first, as the classic interface does.
using DoubleField1 = DoubleField<1>;
using DoubleField2 = DoubleField<2>;
using DoubleField3 = DoubleField<3>;
using DoubleField4 = DoubleField<4>;

inline bool set(DoubleField4& f, int i1, int i2, int i3, int i4, double value) {
    return f.set_value(value, i1, i2, i3, i4);
}

}  // namespace velka
