// Counts the program's heap calls (malloc, calloc, realloc, and so operator
// new) while `g_counting` is set: the C allocator is wrapped for the whole
// program, and a plugin loaded with dlopen reaches the wrapper too through
// the dynamic loader's ordinary symbol lookup. Include it in one source file
// of a program; programs built with AddressSanitizer, which owns malloc,
// get no wrapper (kHeapCounting is false there).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapCounting = false;
inline bool g_counting = false;
inline long g_heap_calls = 0;
#else
inline constexpr bool kHeapCounting = true;
inline bool g_counting = false;
inline long g_heap_calls = 0;

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t n) {
    if (g_counting) ++g_heap_calls;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (g_counting) ++g_heap_calls;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    if (g_counting) ++g_heap_calls;
    return __libc_realloc(p, n);
}
#endif
