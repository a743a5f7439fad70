#include "ruroz_skill_core/records/record_rules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QCollator>
#include <QLocale>
#include <QString>
#include <memory>

#include "../unicode_text.h"
#include "ruroz_skill_core/sync/sync_types.h"
#include "zevaved_contracts/utf8.h"

namespace ruroz::record_rules {

struct TextPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern::TextPattern(std::string_view pattern) : compiled_(new Compiled) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  // No flags: case-sensitive, "$" at the end of the whole text (or before
  // one final line terminator), "." not crossing lines.
  compiled_->pattern.reset(icu::RegexPattern::compile(text, 0, where, status));
  if (U_FAILURE(status)) compiled_->pattern.reset();
}

TextPattern::~TextPattern() { delete compiled_; }

bool TextPattern::matches(std::string_view text) const {
  // The patterns are the program's own; one that does not compile matches
  // nothing, so a value is refused rather than let through.
  if (!compiled_->pattern || !zevaved_contracts::valid_utf8(text)) return false;
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

bool canonicalID(std::string_view text) {
  static const TextPattern rule("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return rule.matches(text);
}

bool canonicalIDInAddress(std::string_view text) {
  static const TextPattern rule("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z");
  return rule.matches(text);
}

bool version4ID(std::string_view text) {
  static const TextPattern rule("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z");
  return rule.matches(text);
}

bool contentDigest(std::string_view text) {
  static const TextPattern rule("^[0-9a-f]{64}\\z");
  return rule.matches(text);
}

bool slugAllowingFinalLineBreak(std::string_view text) {
  static const TextPattern rule("^[a-z0-9]+(?:-[a-z0-9]+)*$");
  return rule.matches(text);
}

bool slug(std::string_view text) {
  static const TextPattern rule("^[a-z0-9]+(?:-[a-z0-9]+)*\\z");
  return rule.matches(text);
}

std::size_t scalars(std::string_view text) {
  // Every scalar starts with exactly one byte that is not a continuation byte.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t characters(std::string_view text) { return unicode_text::characters(text); }

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int daysIn(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool timestamp(std::string_view text) {
  if (text.size() != 20) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
    return false;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

int plainCompare(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // UTF-8 byte order is scalar order, so the composed forms compare as bytes.
  const std::string ca = unicode_text::canonical(a);
  const std::string cb = unicode_text::canonical(b);
  const int c = ca.compare(cb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int finderCompare(std::string_view a, std::string_view b) {
  // A collator is not safe to share between threads; each keeps its own.
  thread_local QCollator collator = [] {
    // The current locale; Qt compares plainly under the C locale, ignoring
    // numeric mode, so a process without a locale takes English collation
    // to keep numbers in names ordered by value.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator c(locale);
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int c = collator.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                 QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string newID() { return SyncID::create(); }

}  // namespace ruroz::record_rules
