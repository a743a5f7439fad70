#pragma once
// How this process's heap takes memory from the system.

namespace zevaved_platform {

// For a short-lived process that moves whole bundles (tens of MiB) through
// memory: lets the heap grow in one large step backed by huge pages where
// the system offers them on request, and keeps blocks of up to 32 MiB in that
// heap rather than in a mapping of their own. On 4 KiB pages every first
// touch of fresh memory is a page fault, and on a virtual machine those cost
// more than the reads and digests that fill the memory. Call it once, early,
// from the thread that will hold the bundles; later calls do nothing. Where
// the allocator or the system does not take part, nothing changes.
void prefer_large_heap_pages();

}  // namespace zevaved_platform
