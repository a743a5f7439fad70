#pragma once
// Filling the "{}" placeholders of message templates.
#include <initializer_list>
#include <string>
#include <string_view>

namespace zevaved_contracts {

// The template with each "{}", in order, replaced by the next argument; a
// "{}" left over when the arguments run out stays as it is.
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

}  // namespace zevaved_contracts
