// Name folding and portable paths.
#include "name_rules.h"
#include "text.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/fold.h"

namespace zevaved_core::manage::updates {

namespace json = zevaved_contracts::json;

std::string fold(std::string_view name) {
  // Normalize first, then lower-case: the composed and decomposed spellings
  // of a letter meet before their case is mapped. The lower-cased text is not
  // normalized again.
  return text::lower(text::nfc(zevaved_contracts::utf8_lossy(name)));
}

bool portable_name(std::string_view seg) {
  if (seg.empty() || seg.size() > 255) return false;
  if (seg == "." || seg == "..") return false;
  // Space and "." are ASCII, so the last byte is the last character.
  if (seg.back() == ' ' || seg.back() == '.') return false;
  if (!rules::characters_allowed(seg)) return false;
  return !rules::reserved_device_stem(seg);
}

bool portable_path(std::string_view path) {
  if (path.size() > 1024) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!portable_name(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<void, Error> require_portable(std::string_view path) {
  if (portable_path(path)) return {};
  return std::unexpected(Error::invalid_input(
      json::debug_quote(zevaved_contracts::echoed(path)) + std::string(kNotPortableSuffix), Reason::NonPortableName));
}

}  // namespace zevaved_core::manage::updates
