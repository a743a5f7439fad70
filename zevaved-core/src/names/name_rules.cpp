#include "name_rules.h"

#include "text.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage::rules {

bool refused_character(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

bool reserved_device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  if (stem.size() != 3 && stem.size() != 4) return false;
  char s[4] = {};
  for (std::size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    s[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view lower(s, stem.size());
  if (lower.size() == 3) return lower == "con" || lower == "prn" || lower == "aux" || lower == "nul";
  return (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' && lower[3] <= '9';
}

bool characters_allowed(std::string_view name) {
  while (!name.empty()) {
    auto d = zevaved_contracts::decode_utf8(name);
    if (!d || refused_character(d->value)) return false;
    name.remove_prefix(d->length);
  }
  return true;
}

}  // namespace zevaved_core::manage::rules
