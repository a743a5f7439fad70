#pragma once
// How this process's heap takes memory from the system.
#include <cstddef>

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

// For a long-lived process that answers large requests again and again (a
// service listing thousands of skills): memory freed after one answer, up to
// `keep` bytes per heap, stays with the allocator for the next, and a heap
// grows by a quarter of that at a time. Handing it back and taking it again
// costs a page fault per page every time. Call it once, before the threads
// that do the work start.
void keep_freed_heap_memory(std::size_t keep);

// For a process whose threads free one another's small blocks by the hundred
// thousand (a window that drops the skills another thread read and parsed):
// each small block freed joins its free neighbours at once. Otherwise the
// allocator sets such blocks aside, and the next larger allocation from that
// heap merges all of them while it holds the heap's lock, each thread that
// frees into the heap meanwhile waiting (a window's thread for 100 ms and
// more). Call it once, early.
void merge_small_blocks_when_freed();

// Hands back to the system the memory the heap holds free, beyond what it
// needs now: the pages no block in use lies on. For such a process once it is
// quiet, when the memory kept for the next answer is not wanted soon.
void return_free_heap_memory();

}  // namespace zevaved_platform
