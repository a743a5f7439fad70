#pragma once
// A visitor made of one lambda per alternative of the variant it visits.

namespace zevaved_host::service {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace zevaved_host::service
