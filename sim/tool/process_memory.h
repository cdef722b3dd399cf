// The bench process's heap, set up once at start-up.
#pragma once

namespace sim::tool {

// Keeps the heap in one region that the kernel may back with 2 MiB pages:
// large blocks come from the heap rather than from mappings of their own,
// freed memory stays with the process, and a reserved region (address space
// only, nothing touched) is marked for huge pages. Loading a data file fills
// megabytes of fresh coefficient blocks; with 4 KiB pages each page costs a
// fault on first touch, which was a third of a warm load's processor time.
// Only a hint: without glibc, or where the kernel declines, nothing changes.
void prepare_process_heap();

}  // namespace sim::tool
