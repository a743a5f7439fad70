#include "text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace zevaved_core::manage::text {

std::string nfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(utf8.size()));
  n->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                   nullptr, status);
  // ICU fails only on resource or size problems; the text unchanged is then
  // the best key there is.
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

std::string lower(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(utf8.size()));
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

bool alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string_view trim(std::string_view utf8) {
  while (!utf8.empty()) {
    const auto d = zevaved_contracts::decode_utf8(utf8);
    if (!d || !white_space(d->value)) break;
    utf8.remove_prefix(d->length);
  }
  while (!utf8.empty()) {
    // Back up over continuation bytes to the start of the last sequence.
    std::size_t start = utf8.size() - 1;
    while (start > 0 && utf8.size() - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    const auto d = zevaved_contracts::decode_utf8(utf8.substr(start));
    if (!d || start + d->length != utf8.size() || !white_space(d->value)) break;
    utf8.remove_suffix(d->length);
  }
  return utf8;
}

}  // namespace zevaved_core::manage::text
