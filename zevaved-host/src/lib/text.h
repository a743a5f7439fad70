#pragma once
// Filling the "{}" placeholders of the host's message templates.
#include <initializer_list>
#include <string>
#include <string_view>

namespace zevaved_host::detail {

// Replaces each "{}" of the template, in order, with the next argument.
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto arg = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

}  // namespace zevaved_host::detail
