// The ASCII text toml++ is given (see toml_text.h).
#include "zevaved_core/agents/toml_text.h"

#include <algorithm>
#include <cstdio>

#include "zevaved_contracts/utf8.h"

namespace zevaved_core::toml_reader {

namespace {

constexpr std::string_view kNotUtf8 = "bytes that are not UTF-8";
constexpr std::string_view kOutsideStrings = "non-ASCII text outside a string or comment";
constexpr std::string_view kAfterBackslash = "non-ASCII text after a backslash in a string";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Stands for each byte of a non-ASCII character where its value is never
// read: in a comment, or in a string left open (an error the library
// reports either way).
constexpr char kStandIn = '?';

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Where the text goes on: outside strings and comments, in a comment, or in a
// basic string of one line or several. A literal string is read whole where
// it starts.
enum class Place { Outside, Comment, Basic, MultiBasic };

}  // namespace

std::expected<AsciiToml, std::string> AsciiToml::make(std::string_view text) {
  const std::size_t size = text.size();
  auto refuse = [&](std::string_view what, std::size_t at) {
    return std::unexpected(std::string(what) + " at " + where(text, at));
  };
  // All of it UTF-8 first: below, every non-ASCII byte starts a well-formed
  // character.
  for (std::size_t i = 0; i < size;) {
    const auto cp = zevaved_contracts::decode_utf8(text.substr(i));
    if (!cp) return refuse(kNotUtf8, i);
    i += cp->length;
  }

  AsciiToml out;
  std::string& a = out.ascii_;
  a.reserve(size);
  // Writes `with` for the `length` original bytes at `from`. Pieces that
  // meet are one: the library stops inside none (its escapes are all valid),
  // and a long string of non-ASCII text costs one piece.
  auto replace = [&](std::size_t from, std::size_t length, std::string_view with) {
    if (with.size() != length) {
      Piece* last = out.pieces_.empty() ? nullptr : &out.pieces_.back();
      if (last && last->ascii_begin + last->ascii_length == a.size() &&
          last->original_begin + last->original_length == from) {
        last->ascii_length += with.size();
        last->original_length += length;
      } else {
        out.pieces_.push_back({a.size(), from, with.size(), length});
      }
    }
    a += with;
  };
  // Writes the escape of the character at `from`; its length in bytes.
  auto escape = [&](std::size_t from) {
    const auto cp = *zevaved_contracts::decode_utf8(text.substr(from));
    char buf[12];
    std::snprintf(buf, sizeof buf, cp.value < 0x10000 ? "\\u%04X" : "\\U%08X", static_cast<unsigned>(cp.value));
    replace(from, cp.length, buf);
    return cp.length;
  };
  // Writes the stand-ins of the character at `from`; its length in bytes.
  auto stand_in = [&](std::size_t from) {
    const std::size_t length = zevaved_contracts::decode_utf8(text.substr(from))->length;
    a.append(length, kStandIn);
    return length;
  };
  // The number of `quote` characters from `from` on.
  auto run = [&](std::size_t from, char quote) {
    std::size_t n = 0;
    while (from + n < size && text[from + n] == quote) ++n;
    return n;
  };
  // Writes the literal string whose opening quote is at `from`; where it
  // ends. Up to five quotes are read together at its end in one of several
  // lines: fewer than three are text, three to five end it, the first of
  // them text.
  auto literal = [&](std::size_t from) {
    const bool multi = run(from, '\'') >= 3;
    const std::size_t open = multi ? 3 : 1;
    std::size_t j = from + open, content_end = std::string_view::npos, end = std::string_view::npos;
    bool non_ascii = false;
    while (j < size) {
      if (text[j] == '\'') {
        const std::size_t quotes = multi ? std::min<std::size_t>(run(j, '\''), 5) : 1;
        if (quotes >= open) {
          content_end = j + quotes - open;
          end = j + quotes;
          break;
        }
        j += quotes;
        continue;
      }
      if (text[j] == '\n' && !multi) break;
      non_ascii = non_ascii || !ascii(text[j]);
      ++j;
    }
    if (end == std::string_view::npos) end = j;
    if (!non_ascii) {
      a += text.substr(from, end - from);
    } else if (content_end == std::string_view::npos) {
      for (std::size_t k = from; k < end;) {
        if (ascii(text[k])) {
          a += text[k++];
        } else {
          k += stand_in(k);
        }
      }
    } else {
      // The delimiters keep their length; what lies between them keeps its
      // value (line breaks and the first one after the opening included,
      // which both kinds drop alike).
      const std::string_view quotes = multi ? "\"\"\"" : "\"";
      a += quotes;
      for (std::size_t k = from + open; k < content_end;) {
        const char c = text[k];
        if (!ascii(c)) {
          k += escape(k);
        } else if (c == '\\' || c == '"') {
          replace(k++, 1, c == '\\' ? "\\\\" : "\\\"");
        } else {
          a += c;
          ++k;
        }
      }
      a += quotes;
    }
    return end;
  };

  std::size_t i = 0;
  if (text.starts_with(kByteOrderMark)) {
    out.pieces_.push_back({0, 0, 0, kByteOrderMark.size()});
    i = kByteOrderMark.size();
  }
  Place place = Place::Outside;
  while (i < size) {
    const char c = text[i];
    switch (place) {
      case Place::Outside:
        if (!ascii(c)) return refuse(kOutsideStrings, i);
        if (c == '\'') {
          i = literal(i);
          continue;
        }
        if (c == '#') {
          place = Place::Comment;
        } else if (c == '"') {
          if (run(i, '"') >= 3) {
            a += "\"\"\"";
            i += 3;
            place = Place::MultiBasic;
            continue;
          }
          place = Place::Basic;
        }
        break;
      case Place::Comment:
        if (!ascii(c)) {
          i += stand_in(i);
          continue;
        }
        if (c == '\n') place = Place::Outside;
        break;
      case Place::Basic:
      case Place::MultiBasic: {
        const bool multi = place == Place::MultiBasic;
        if (!ascii(c)) {
          i += escape(i);
          continue;
        }
        if (c == '\\') {
          if (i + 1 < size && !ascii(text[i + 1])) return refuse(kAfterBackslash, i + 1);
          // The escaped character goes with it, so that an escaped quote
          // ends nothing; in a string of one line, a line break ends the
          // string (an error) whatever stands before it.
          a += c;
          ++i;
          if (i < size && (multi || text[i] != '\n')) a += text[i++];
          continue;
        }
        if (c == '"' && multi) {
          const std::size_t quotes = std::min<std::size_t>(run(i, '"'), 5);
          a.append(quotes, '"');
          i += quotes;
          if (quotes >= 3) place = Place::Outside;
          continue;
        }
        if (c == '"' || (c == '\n' && !multi)) place = Place::Outside;
        break;
      }
    }
    a += c;
    ++i;
  }

  out.lines_.push_back(0);
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] == '\n') out.lines_.push_back(k + 1);
  return out;
}

std::size_t AsciiToml::offset(std::size_t line, std::size_t column) const {
  std::size_t at = ascii_.size();
  if (line >= 1 && line <= lines_.size()) at = std::min(lines_[line - 1] + (column > 0 ? column - 1 : 0), at);
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                      [](std::size_t x, const Piece& p) { return x < p.ascii_begin; });
  if (after == pieces_.begin()) return at;
  const Piece& p = *(after - 1);
  if (at < p.ascii_begin + p.ascii_length) return p.original_begin;
  return p.original_begin + p.original_length + (at - p.ascii_begin - p.ascii_length);
}

std::string AsciiToml::where(std::string_view original, std::size_t offset) {
  const std::size_t start = original.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  offset = std::clamp(offset, start, original.size());
  std::size_t line = 1, line_start = start;
  for (std::size_t k = start; k < offset; ++k) {
    if (original[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  // Every byte but a continuation byte starts a character.
  std::size_t column = 1;
  for (std::size_t k = line_start; k < offset; ++k)
    if ((static_cast<unsigned char>(original[k]) & 0xC0) != 0x80) ++column;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace zevaved_core::toml_reader
