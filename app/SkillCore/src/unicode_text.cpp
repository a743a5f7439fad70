#include "unicode_text.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"

namespace ruroz::unicode_text {

namespace {

bool ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string canonical(std::string_view text) {
  if (ascii(text) || !zevaved_contracts::valid_utf8(text)) return std::string(text);
  return zevaved_core::manage::text::nfc(text);
}

bool same(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (ascii(a) && ascii(b)) return false;  // already in normal form
  return canonical(a) == canonical(b);
}

bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(std::string_view(*a), std::string_view(*b));
}

std::size_t characters(std::string_view text) {
  if (ascii(text)) {
    // A carriage return before a line feed is one character.
    std::size_t n = text.size();
    for (std::size_t i = 1; i < text.size(); ++i)
      if (text[i - 1] == '\r' && text[i] == '\n') --n;
    return n;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> utext(ut, &utext_close);
  UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(bi, &ubrk_close);
  if (U_FAILURE(status)) return text.size();
  ubrk_setUText(bi, ut, &status);
  if (U_FAILURE(status)) return text.size();
  std::size_t n = 0;
  ubrk_first(bi);
  while (ubrk_next(bi) != UBRK_DONE) ++n;
  return n;
}

std::string lower(std::string_view text) {
  if (!zevaved_contracts::valid_utf8(text)) return std::string(text);
  return zevaved_core::manage::text::lower(text);
}

}  // namespace ruroz::unicode_text
