#pragma once
// The pull reader under `json::parse` and the record codec: a cursor over one
// JSON text that reads one token or one value at a time.
//
// Positions and messages follow one convention throughout: a fault found on a
// byte that was only looked at ("peeked") is reported including that byte; a
// fault found after a byte was taken is reported at the offset after it. Errors
// raised by a value's meaning rather than its syntax ("invalid type",
// "missing field", ...) are made without a position and get the cursor's
// position when they leave the innermost value reader that can place them
// (`Reader::fix`), exactly like the containers below do.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"

namespace zevaved_contracts::json {

template <class T>
using Result = std::expected<T, Error>;

// Fixed texts of the syntax faults.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// A number as the reader scanned it.
struct ScannedNumber {
  Number::Kind kind = Number::Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double d = 0;         // Real
  std::string_view text;
};

// The numeric reading of a value-model number.
ScannedNumber scanned(const Number& number);

// "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence", "map": what a refusal says it found.
std::string describe(const Value& value);
std::string describe(const ScannedNumber& number);
std::string describe_string(std::string_view text);
// Shortest text that reads back as the same double; integral values keep ".0"
// and large or small magnitudes use an exponent ("1e16", "1.5e-7").
std::string format_double(double value);
// How a quoted text writes NUL: "\0" in the debug notation of most messages,
// "\u{0}" like every other non-printable character in the bundle refusals.
enum class NulForm { Short, CodePoint };
// Text quoted the way refusals show strings and paths: `"` and `\` escaped,
// \t \n \r, NUL as `nul` says, other non-printable characters (combining
// marks included) as \u{hex}; invalid UTF-8 is shown as U+FFFD.
std::string debug_quote(std::string_view text, NulForm nul = NulForm::Short);
// The same escapes without the quotes (and with `"` and `\` as they are, and
// combining marks kept): how a text line shows a name or path that came from
// outside, so that no control character reaches the terminal. JSON output
// never goes through it.
std::string display_text(std::string_view text);
// The columns a terminal gives a text that `display_text` produced, for
// lining up a table: East Asian wide and full-width characters take two,
// combining marks and format characters none, every other character (and
// each byte of ill-formed UTF-8, which shows as U+FFFD) one.
std::size_t display_width(std::string_view text);
// Which characters of written JSON `terminal_json` writes as \u escapes:
// those a terminal acts on or that reorder what it shows (DEL, the C1
// controls, the bidirectional controls) and the line and paragraph
// separators, or every character `display_text` would escape.
enum class TerminalEscapes { Controls, Unprintable };
// Written JSON as a terminal may be given it: the chosen characters (which
// written JSON holds only inside strings) as \u escapes, so that it reads
// as the same value; the writer has escaped the C0 controls already.
// Ill-formed UTF-8 reads as U+FFFD.
std::string terminal_json(std::string_view written, TerminalEscapes escapes);

// "invalid type: <found>, expected <expected>" and its siblings.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected ..." / "unknown field `x`, expected ...".
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
Error unknown_field(std::string_view name, const std::string_view* names, std::size_t count);

class Reader {
 public:
  explicit Reader(std::string_view text, int max_depth = 128)
      : text_(text), depth_(max_depth) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // The next byte, or -1 at the end; nothing is consumed.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Skips whitespace (space, tab, line feed, carriage return), then peeks.
  int peek_ws();
  void eat() { ++pos_; }

  Position position() const { return position_of(pos_); }
  Position peek_position() const { return position_of(pos_ < text_.size() ? pos_ + 1 : pos_); }
  Position position_of(std::size_t offset) const;
  Error error(std::string_view message) const { return Error{std::string(message), position()}; }
  Error peek_error(std::string_view message) const {
    return Error{std::string(message), peek_position()};
  }
  // Gives an error that has no position yet the current one.
  Error fix(Error e) const;

  // Nesting budget: called with the opening bracket peeked; refuses when only
  // one level is left, otherwise takes a level and consumes the bracket.
  Result<void> enter();
  void leave() { ++depth_; }

  // Array elements: true when another element starts at the next byte.
  Result<bool> next_element(bool& first);
  // Object members: true when a key string starts at the next byte.
  Result<bool> next_key(bool& first);
  // Reads the member key (the next byte is its opening quote).
  Result<std::string> key() { return string(); }
  Result<void> colon();
  // Closing brackets, after a container's contents were read (or refused).
  Result<void> end_seq();
  Result<void> end_map();
  // Only whitespace may follow the top-level value.
  Result<void> end();

  // The rest of a literal whose first byte was consumed.
  Result<void> ident(std::string_view rest);
  // A string; the next byte is its opening quote. Escapes are decoded and the
  // result must be UTF-8.
  Result<std::string> string();
  // A number; the next byte is '-' or a digit.
  Result<ScannedNumber> number();
  // Reads one complete value and drops it, without using the nesting budget.
  Result<void> skip();
  // Reads one complete value as `value` would, with the same refusals at the
  // same positions and the same nesting budget, and keeps nothing of it: a
  // reader that needs one member of a large document still refuses the
  // document exactly when reading it whole would.
  Result<void> check();
  // Skips whitespace, then one complete value; returns the bytes it spans.
  Result<std::string_view> raw();
  // A whole value into the value model (uses the nesting budget). With
  // `canonical`, objects keep each key once (the later value) in ascending
  // byte order; otherwise every member in read order.
  Result<Value> value(bool canonical = false);
  // The refusal of a value of the wrong kind at the next byte: scalars are
  // consumed and reported after them, arrays and objects before their
  // opening bracket.
  Error invalid_type(std::string_view expected);

 private:
  Result<void> skip_string();
  // string() without keeping the text.
  Result<void> check_string();
  Result<void> escape(std::string* out);
  Result<std::uint16_t> hex4();
  Result<void> skip_number();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_;
  // The elements and members of the containers `value` is reading, nested
  // ones above outer ones: each container is then made once at its size.
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

}  // namespace zevaved_contracts::json
