#pragma once
// Short propagation of errors carried as std::expected values.
//
//   auto root = ZV_TRY(Root::open(path));   // returns the error to the caller
//   ZV_TRY(root.sync_dir());                // works for expected<void, E> too
//
// The error converts implicitly into the caller's error type, so a platform
// error propagates out of an engine function as an engine error.
#include <expected>
#include <utility>

#define ZV_TRY(...)                                                  \
  ({                                                                 \
    auto&& zv_try_result_ = (__VA_ARGS__);                           \
    if (!zv_try_result_) [[unlikely]]                                \
      return std::unexpected(std::move(zv_try_result_).error());     \
    std::move(zv_try_result_).value();                               \
  })
