#pragma once
// The rules every group, share and hosted-publication record checks its
// values by: the identifier, digest and slug patterns, the three units text
// lengths are counted in, the 20-character timestamp, the two text orders and
// the app's own new identifiers. Each rule lives here once so that every
// reader applies it the same way.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ruroz::record_rules {

// One regular expression in ICU syntax, compiled once. A value passes when a
// case-sensitive search over the whole text finds the pattern, so a pattern
// anchored with "^" and "$" lets one final line terminator through while one
// ending in "\z" does not. Safe to share between threads.
class TextPattern {
 public:
  explicit TextPattern(std::string_view pattern);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;
  bool matches(std::string_view text) const;

 private:
  struct Compiled;
  Compiled* compiled_;
};

// Lowercase UUID of versions 1-5 with the standard variant ("$" ending).
bool canonicalID(std::string_view text);
// The same ending in "\z": an id that goes into an address, where a final
// line break would reach a path set as already-encoded text.
bool canonicalIDInAddress(std::string_view text);
// The same with version 4 only, ending in "\z": the ids the app makes itself.
bool version4ID(std::string_view text);
// 64 lowercase hexadecimal digits ("\z" ending).
bool contentDigest(std::string_view text);
// Lowercase ASCII letters and digits in runs joined by single hyphens. The
// release and directory checks end the pattern in "$", the share, slug and
// address checks in "\z"; each caller names the one its record uses.
bool slugAllowingFinalLineBreak(std::string_view text);
bool slug(std::string_view text);

// Lengths, each in the unit its rule names.
std::size_t scalars(std::string_view text);     // Unicode scalar values
std::size_t characters(std::string_view text);  // user-perceived characters
inline std::size_t bytes(std::string_view text) { return text.size(); }

// A timestamp of exactly 20 characters, "YYYY-MM-DDTHH:MM:SSZ", that names a
// real calendar instant: no fraction, no offset, no month 13 or 30 February.
// Kept as text by the records, never converted.
bool timestamp(std::string_view text);

// Plain text order: equal texts first, else the canonically composed forms
// compared scalar by scalar (case-sensitive, byte order for ASCII).
int plainCompare(std::string_view a, std::string_view b);
inline bool plainLess(std::string_view a, std::string_view b) { return plainCompare(a, b) < 0; }

// The file manager's order of names: the current locale's collation,
// case-insensitive, with runs of digits compared as numbers ("team 2" before
// "Team 10").
int finderCompare(std::string_view a, std::string_view b);
inline bool finderLess(std::string_view a, std::string_view b) { return finderCompare(a, b) < 0; }

// Every list the records sort keeps equal elements in their order.
template <class Range, class Key, class Less>
void stableSortBy(Range& range, Key key, Less less) {
  std::ranges::stable_sort(range, [&](const auto& a, const auto& b) { return less(key(a), key(b)); });
}

// A fresh random identifier in lowercase, version 4: a new share, its
// operation and the like.
std::string newID();

}  // namespace ruroz::record_rules
