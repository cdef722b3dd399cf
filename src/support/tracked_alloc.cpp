#include "support/tracked_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "support/diagnostics.h"

namespace velka {

// A reservation of shared large pages: handed out from the front. The
// pages go back when the reservation is closed and no block is left on it.
struct SharedPageRegion {
    unsigned char* base;
    std::size_t capacity;
    std::size_t used;
    std::size_t live_blocks;
    bool open;
};

namespace {

// ---------------------------------------------------------------------------
// Guarded allocator state.
// ---------------------------------------------------------------------------

struct GuardedEntry {
    unsigned char* user;
    std::uint32_t size;
    GuardedEntry* prev;
    GuardedEntry* next;
    SharedPageRegion* region;  // the reservation that holds the block, or null
};

struct GuardedAllocator {
    std::uint32_t live_bytes = 0;
    std::uint32_t live_blocks = 0;
    GuardedEntry* head = nullptr;
    GuardedEntry* tail = nullptr;
};

GuardedAllocator g_guarded;

bool guard_intact(const unsigned char* p, int length) {
    for (int i = 0; i < length; ++i)
        if (p[i] != kGuardByte) return false;
    return true;
}

bool guards_intact(const GuardedEntry* e) {
    return guard_intact(e->user - kGuardLength, kGuardLength) &&
           guard_intact(e->user + e->size, kGuardLength);
}

void unlink(GuardedEntry* e) {
    if (e->prev) e->prev->next = e->next; else g_guarded.head = e->next;
    if (e->next) e->next->prev = e->prev; else g_guarded.tail = e->prev;
}

// ---------------------------------------------------------------------------
// Field allocator state. The user address is the block's platform address
// plus the 47-byte guard; the platform address is placed inside the raw
// allocation so that the user area is aligned for doubles.
// ---------------------------------------------------------------------------

constexpr std::size_t kFieldAlignment = 16;

struct FieldEntry {
    FieldEntry* next;
    unsigned char* platform;
    std::uint32_t size;
    void* raw;
};

struct FieldAllocator {
    std::uint32_t live_bytes = 0;
    std::uint32_t live_blocks = 0;
    FieldEntry* head = nullptr;
    FieldEntry* tail = nullptr;
};

FieldAllocator g_field;

}  // namespace

namespace {

// Blocks of at least half a large page (the packed coefficients of the
// table's surfaces and of a large temperature table) are placed on whole
// large pages where the system offers them: a load touches such a block
// once, from end to end, and a large page costs one fault where small pages
// cost one every 4 KiB.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargePageFrom = kLargePage / 2;

// The reservation that g_malloc and g_calloc place blocks on (null: none).
SharedPageRegion* g_placing = nullptr;

// Blocks placed on a reservation start on this boundary, as the platform's
// own blocks do.
constexpr std::size_t kSharedPageAlignment = 16;

// A reservation is made only for at least this much storage: below it, the
// faults of small pages cost less than clearing a large page (measured on a
// virtual machine, where a small-page fault costs about 10 us and a large
// page about 0.3 ms; on bare metal the balance lies nearer a megabyte).
constexpr std::size_t kSharedPagesFrom = kLargePage / 8;

unsigned char* place_on_region(SharedPageRegion* r, std::size_t total) {
    if (!r || !r->open) return nullptr;
    const std::size_t start =
        (r->used + kSharedPageAlignment - 1) / kSharedPageAlignment * kSharedPageAlignment;
    if (start > r->capacity || total > r->capacity - start) return nullptr;
    r->used = start + total;
    r->live_blocks += 1;
    return r->base + start;
}

void release_region_if_done(SharedPageRegion* r) {
    if (r->open || r->live_blocks > 0) return;
    std::free(r->base);
    delete r;
}

void platform_release(unsigned char* raw, SharedPageRegion* region) {
    if (!region) {
        std::free(raw);
        return;
    }
    region->live_blocks -= 1;
    release_region_if_done(region);
}

void* platform_allocate(std::size_t total, bool zeroed) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (total >= kLargePageFrom) {
        const std::size_t rounded = (total + kLargePage - 1) / kLargePage * kLargePage;
        void* raw = std::aligned_alloc(kLargePage, rounded);
        if (raw) {
            // Only a hint: without large pages the block is ordinary memory.
            (void)madvise(raw, rounded, MADV_HUGEPAGE);
            if (zeroed) std::memset(raw, 0, total);
            return raw;
        }
    }
#endif
    return zeroed ? std::calloc(total, 1) : std::malloc(total);
}

// The guarded block itself: `zeroed` asks for memory that reads as zero, which
// the platform can give without writing it (fresh pages are zero already).
void* guarded_allocate(int size, bool zeroed) {
    if (size == 0) return nullptr;
    if (size < 0) {
        send_error_text("g_malloc: negative size!");
        return nullptr;
    }
    const std::size_t total = static_cast<std::size_t>(size) + 2 * kGuardLength;
    SharedPageRegion* region = g_placing;
    auto* raw = place_on_region(region, total);
    if (raw) {
        // A reservation's pages are fresh, but a block may follow one that
        // was released: zero what is asked to be zero.
        if (zeroed) std::memset(raw, 0, total);
    } else {
        region = nullptr;
        raw = static_cast<unsigned char*>(platform_allocate(total, zeroed));
    }
    auto* entry = static_cast<GuardedEntry*>(std::malloc(sizeof(GuardedEntry)));
    if (!raw || !entry) {
        if (raw) platform_release(raw, region);
        std::free(entry);
        send_error_text("g_malloc: memory full!");
        return nullptr;
    }
    unsigned char* user = raw + kGuardLength;
    std::memset(raw, kGuardByte, kGuardLength);
    std::memset(user + size, kGuardByte, kGuardLength);
    g_guarded.live_bytes += static_cast<std::uint32_t>(size);
    g_guarded.live_blocks += 1;
    *entry = GuardedEntry{user, static_cast<std::uint32_t>(size), g_guarded.tail, nullptr, region};
    if (g_guarded.tail) g_guarded.tail->next = entry; else g_guarded.head = entry;
    g_guarded.tail = entry;
    return user;
}

}  // namespace

void* g_malloc(int size) { return guarded_allocate(size, false); }

void* g_calloc(int size) { return guarded_allocate(size, true); }

bool g_free(void* address) {
    if (!address) {
        send_error_text("g_free: nil pointer!");
        return false;
    }
    GuardedEntry* e = g_guarded.head;
    while (e && e->user != address) e = e->next;
    if (!e) {
        send_error_text("g_free: pointer not found!");
        return false;
    }
    unlink(e);
    const std::uint32_t size = e->size;
    const bool intact = guards_intact(e);
    unsigned char* raw = e->user - kGuardLength;
    SharedPageRegion* region = e->region;
    std::free(e);
    if (!intact) {
        // The block stays allocated (and counted) but is no longer listed.
        send_error_text("g_free: field limit!");
        return false;
    }
    if (g_guarded.live_blocks == 0) {
        send_error_text("g_free: too many free's!");
        return false;
    }
    if (g_guarded.live_bytes < size) {
        send_error_text("g_free: too much free'ed!");
        return false;
    }
    g_guarded.live_bytes -= size;
    g_guarded.live_blocks -= 1;
    platform_release(raw, region);
    return true;
}

bool g_verify() {
    for (const GuardedEntry* e = g_guarded.head; e; e = e->next) {
        if (!guards_intact(e)) {
            send_error_text("g_verify: field limit!");
            return false;
        }
    }
    return true;
}

void* field_malloc(int size) {
    if (size <= 0) return nullptr;
    const std::size_t total =
        static_cast<std::size_t>(size) + 2 * kFieldGuardLength + kFieldAlignment;
    auto* raw = static_cast<unsigned char*>(std::malloc(total));
    auto* entry = static_cast<FieldEntry*>(std::malloc(sizeof(FieldEntry)));
    if (!raw || !entry) {
        std::free(raw);
        std::free(entry);
        return nullptr;
    }
    const auto misalign = reinterpret_cast<std::uintptr_t>(raw + kFieldGuardLength) % kFieldAlignment;
    unsigned char* platform = raw + (misalign ? kFieldAlignment - misalign : 0);
    unsigned char* user = platform + kFieldGuardLength;
    std::memset(platform, kGuardByte, kFieldGuardLength);
    std::memset(user + size, kGuardByte, kFieldGuardLength);
    g_field.live_blocks += 1;
    g_field.live_bytes += static_cast<std::uint32_t>(size);
    *entry = FieldEntry{nullptr, platform, static_cast<std::uint32_t>(size), raw};
    if (g_field.tail) g_field.tail->next = entry; else g_field.head = entry;
    g_field.tail = entry;
    return user;
}

bool field_free(void** address) {
    if (!*address) {
        report_diagnostic("field_free: Null Pointer!\n", kDiagnosticNotice);
        return false;
    }
    if (!g_field.head) {
        report_diagnostic("field_free: Nothing allocated!\n", kDiagnosticNotice);
        return false;
    }
    const unsigned char* platform = static_cast<unsigned char*>(*address) - kFieldGuardLength;
    FieldEntry* prev = nullptr;
    FieldEntry* e = g_field.head;
    while (e && e->platform != platform) {
        prev = e;
        e = e->next;
    }
    if (!e) {
        report_diagnostic("field_free: Not allocated!\n", kDiagnosticNotice);
        return false;
    }
    std::free(e->raw);
    *address = nullptr;
    g_field.live_blocks -= 1;
    g_field.live_bytes -= e->size;
    if (prev) prev->next = e->next; else g_field.head = e->next;
    if (g_field.tail == e) g_field.tail = prev;
    std::free(e);
    return true;
}

SharedLargePages::~SharedLargePages() {
    if (!region_) return;
    if (g_placing == region_) g_placing = nullptr;
    region_->open = false;
    release_region_if_done(region_);
}

void SharedLargePages::open(std::size_t bytes) {
    (void)bytes;
    if (region_) return;
    // An address checker keeps its own watch over every block; blocks shared
    // on one reservation would hide overruns between them from it.
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    if (bytes < kSharedPagesFrom) return;
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    if (rounded < bytes) return;
    auto* base = static_cast<unsigned char*>(std::aligned_alloc(kLargePage, rounded));
    if (!base) return;
    (void)madvise(base, rounded, MADV_HUGEPAGE);
    region_ = new (std::nothrow) SharedPageRegion{base, rounded, 0, 0, true};
    if (!region_) std::free(base);
#endif
}

SharedPagePlacement::SharedPagePlacement(const SharedLargePages* pages)
    : previous_(g_placing) {
    g_placing = pages ? pages->region_ : nullptr;
}

SharedPagePlacement::~SharedPagePlacement() { g_placing = previous_; }

AllocatorCounters guarded_allocator_counters() {
    return {g_guarded.live_bytes, g_guarded.live_blocks};
}

AllocatorCounters field_allocator_counters() {
    return {g_field.live_bytes, g_field.live_blocks};
}

}  // namespace velka
