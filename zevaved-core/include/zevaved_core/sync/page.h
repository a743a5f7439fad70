#pragma once
// One page of a listing the service hands out a page at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zevaved_core::sync {

// The largest page the engine takes from the service.
inline constexpr std::size_t MAX_PAGE_ITEMS = 100;

template <class T>
struct Page {
  std::vector<T> items;  // in the order the service sent them
  // The service's `nextCursor`, passed back unchanged for the next page;
  // none on the last page.
  std::optional<std::string> next_cursor;
  bool operator==(const Page&) const = default;
};

}  // namespace zevaved_core::sync
