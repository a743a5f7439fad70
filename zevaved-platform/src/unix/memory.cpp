#include "zevaved_platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace zevaved_platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Room for two full bundles and their digests without growing again.
constexpr std::size_t kHeapStep = std::size_t{96} << 20;
constexpr std::size_t kHeapBlockLimit = std::size_t{32} << 20;

std::uintptr_t heap_end() { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

void grow_heap() {
  // Freed memory stays in the heap: handing it back would drop the large
  // pages and fault the next bundle in page by page again.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
  ::mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  const std::uintptr_t before = heap_end();
  // The first block that does not fit makes the heap grow by the pad. The
  // volatile store keeps the compiler from leaving out the pair.
  void* volatile probe = std::malloc(kHugePage);
  std::free(probe);
  const std::uintptr_t after = heap_end();
  // An allocator that does not take its memory from the program break
  // (a sanitizer's) leaves the break where it was.
  const std::uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = after & ~(kHugePage - 1);
  if (after <= before || last <= first) return;
  // Advice only: a system without large pages on request refuses it, and
  // the heap works as before.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void keep_freed_heap_memory(std::size_t keep) {
  const int bytes = static_cast<int>(std::min<std::size_t>(keep, INT32_MAX));
  ::mallopt(M_TRIM_THRESHOLD, bytes);
  ::mallopt(M_TOP_PAD, bytes / 4);
}

void merge_small_blocks_when_freed() { ::mallopt(M_MXFAST, 0); }

void return_free_heap_memory() { ::malloc_trim(0); }

void prefer_large_heap_pages() {
  static std::once_flag once;
  std::call_once(once, grow_heap);
}

}  // namespace zevaved_platform
