#pragma once
// Records and their JSON forms: one strict reader (from text or from a parsed
// value) and one writer (compact text in field order, or a value) for every
// record type, driven by a field table that the record declares.
//
// Declaring a record
// ------------------
//   struct Upload {
//     std::string upload_id;
//     std::uint64_t size = 0;
//     std::optional<std::string> url;              // absent or null: none
//     std::vector<std::string> parts;              // a default for the array form
//     std::optional<std::string> detail;           // left out when none
//
//     static constexpr std::string_view json_name = "Upload";  // "struct Upload"
//     static constexpr auto json_fields() {
//       using zevaved_contracts::json::field;
//       return std::tuple{
//           field("uploadId", &Upload::upload_id),
//           field("size", &Upload::size),
//           field("url", &Upload::url),
//           field("parts", &Upload::parts).or_default(),
//           field("detail", &Upload::detail).skip_if_none(),
//       };
//     }
//     // Optional: refuse keys the record does not know (records skip them
//     // otherwise).
//     // static constexpr bool json_deny_unknown = true;
//   };
//
//   auto up = json::read<Upload>(text);            // Result<Upload>, errors with position
//   auto up2 = json::from_value<Upload>(value);    // Result<Upload>, errors without position
//   auto text = json::to_text(*up);                // Result<std::string>, keys in field order
//   auto value = json::to_value(*up);              // Result<Value>, keys in ascending order
//
// A record type must be default-constructible; readers start from R{} and
// assign each field. Field order is the order of the table; it is the order
// of the array form and of the written keys. Reading from a value applies the
// same key rules; a value object that holds a known key twice (possible only
// for a value built by hand or by `json::parse`) is refused as a duplicate. A field's value kind follows from its C++ type:
//
//   std::string "a string"          bool "a boolean"
//   std::int64_t "i64"              std::uint16_t "u16", std::uint32_t "u32"
//   std::uint64_t "usize"           std::filesystem::path "path string"
//   std::vector<T> "a sequence"     std::map<std::string, T> "a map" (later key wins)
//   std::pair<A, B> "a tuple of size 2"
//   json::Value "any valid JSON value" (objects: each key once, ascending)
//   json::RawJson "raw value" (the exact bytes of one value)
//   json::Unit "unit"               std::optional<T> (null or absent: none)
//   an enumeration with json_variants "variant identifier"
//   another record "struct Name"
//
// Enumerations name their variants in a function found by argument-dependent
// lookup, in the order the refusal text lists them:
//
//   enum class Phase { Intent, Staged };
//   constexpr auto json_variants(Phase) {
//     using zevaved_contracts::json::Variant;
//     return std::array{Variant{Phase::Intent, "intent"}, Variant{Phase::Staged, "staged"}};
//   }
//
// A type that needs its own shape (a tagged union, a Base64 byte string)
// specializes `json::Codec<T>` with the same five members as below.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/json_reader.h"

namespace zevaved_contracts::json {

// The exact text of one JSON value, kept as it stood in the input.
struct RawJson {
  std::string text = "null";
  bool operator==(const RawJson&) const = default;
};

// The JSON `null` as a value kind of its own.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class E>
struct Variant {
  E value;
  std::string_view name;
};

inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// Output of the writers; the first failure (a path that is not UTF-8) stops
// the write.
struct Writer {
  std::string out;
  std::optional<Error> error;
  void fail(Error e) {
    if (!error) error = std::move(e);
  }
};

// How one kind of value is read and written:
//   static std::string expected();                 the expected-phrase
//   static Result<T> read(Reader&);                from text, at the value
//   static Result<T> from_value(const Value&);
//   static void write(Writer&, const T&);          compact text
//   static Value to_value(Writer&, const T&);
template <class T, class Enable = void>
struct Codec;

// ---------------------------------------------------------------------------
// Field tables

enum : unsigned {
  kFieldDefault = 1,     // absent key, or array form ended: the default value
  kFieldSkipIfNone = 2,  // writer leaves the key out when the value is none
};

template <class T>
T default_value() {
  return T{};
}

template <class R, class T>
struct Field {
  using value_type = T;
  std::string_view key;
  T R::*member;
  unsigned flags = 0;
  T (*make_default)() = nullptr;

  // The field takes T{} (or `make()`) when its key is absent or the array
  // form ends before it.
  constexpr Field or_default(T (*make)() = nullptr) const {
    Field f = *this;
    f.flags |= kFieldDefault;
    f.make_default = make ? make : &default_value<T>;
    return f;
  }
  // The writer leaves the key out when the optional is none.
  constexpr Field skip_if_none() const {
    Field f = *this;
    f.flags |= kFieldSkipIfNone;
    return f;
  }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, member};
}

template <class T>
concept RecordType = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  T::json_fields();
};

template <class E>
concept EnumType = std::is_enum_v<E> && requires(E e) { json_variants(e); };

// ---------------------------------------------------------------------------
// Entry points

template <class T>
Result<T> read(std::string_view text, ParseOptions options = {}) {
  Reader reader(text, options.max_depth);
  auto value = Codec<T>::read(reader);
  if (!value) return std::unexpected(reader.fix(std::move(value).error()));
  if (auto end = reader.end(); !end) return std::unexpected(std::move(end).error());
  return value;
}

template <class T>
Result<T> from_value(const Value& value) {
  return Codec<T>::from_value(value);
}

template <class T>
Result<std::string> to_text(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  if (w.error) return std::unexpected(std::move(*w.error));
  return std::move(w.out);
}

template <class T>
Result<Value> to_value(const T& value) {
  Writer w;
  Value v = Codec<T>::to_value(w, value);
  if (w.error) return std::unexpected(std::move(*w.error));
  return v;
}

// Writes a value with every object's keys in ascending byte order (a repeated
// key keeping its later value), whatever order the value holds them in.
void write_sorted_to(std::string& out, const Value& value);

// ---------------------------------------------------------------------------
// Implementation

namespace detail {

// An array or object read into a container: the opening bracket takes one
// level of the budget, the closing one is read even after a refusal inside,
// and a refusal without a position gets the position after that.
// (The brackets are handled out of line: only the visit is compiled per
// container type.)
Result<void> open_container(Reader& r, char open, const std::string& expected);
// `inner` is the refusal of the contents, if any; it wins over a refusal of
// the closing bracket.
Result<void> close_container(Reader& r, char open, Error* inner);

template <class F>
auto read_container(Reader& r, char open, const std::string& expected, F&& visit)
    -> decltype(visit()) {
  if (auto opened = open_container(r, open, expected); !opened) return std::unexpected(std::move(opened).error());
  auto result = visit();
  if (auto closed = close_container(r, open, result ? nullptr : &result.error()); !closed)
    return std::unexpected(std::move(closed).error());
  return result;
}

template <class T>
std::string integer_phrase() {
  if constexpr (std::is_signed_v<T>) return "i" + std::to_string(sizeof(T) * 8);
  else if constexpr (sizeof(T) == 8) return "usize";
  else return "u" + std::to_string(sizeof(T) * 8);
}

template <class T>
Result<T> integer_from(const ScannedNumber& n) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(L::max())) return static_cast<T>(n.u);
      break;
    case Number::Kind::Negative:
      if constexpr (std::is_signed_v<T>)
        if (n.i >= static_cast<std::int64_t>(L::min())) return static_cast<T>(n.i);
      break;
    case Number::Kind::Real:
      return std::unexpected(invalid_type(describe(n), integer_phrase<T>()));
  }
  return std::unexpected(invalid_value(describe(n), integer_phrase<T>()));
}

Result<void> expect_null(Reader& r, std::string_view expected);

// An enumeration's reading over its variants' names, giving the index of the
// variant named: a name as a string, or (when reading text) an object whose
// one member names the variant and holds null.
inline constexpr std::string_view kVariantExpected = "variant identifier";
Result<std::size_t> variant_named(std::string_view name, const std::string_view* names, std::size_t count);
Result<std::size_t> read_variant(Reader& r, const std::string_view* names, std::size_t count);
Result<std::size_t> variant_from_value(const Value& v, const std::string_view* names, std::size_t count);

}  // namespace detail

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Result<std::string> read(Reader& r);
  static Result<std::string> from_value(const Value& v);
  static void write(Writer& w, const std::string& s) { write_string(w.out, s); }
  static Value to_value(Writer&, const std::string& s) { return Value(s); }
};

template <>
struct Codec<std::filesystem::path> {
  static std::string expected() { return "path string"; }
  static Result<std::filesystem::path> read(Reader& r);
  static Result<std::filesystem::path> from_value(const Value& v);
  static void write(Writer& w, const std::filesystem::path& p);
  static Value to_value(Writer& w, const std::filesystem::path& p);
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<bool> read(Reader& r);
  static Result<bool> from_value(const Value& v);
  static void write(Writer& w, bool b) { w.out += b ? "true" : "false"; }
  static Value to_value(Writer&, bool b) { return Value(b); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>>> {
  static std::string expected();
  static Result<T> read(Reader& r);
  static Result<T> from_value(const Value& v);
  static void write(Writer& w, T n);
  static Value to_value(Writer&, T n);
};

template <class T>
std::string Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                      !std::is_same_v<T, char>>>::expected() {
  return detail::integer_phrase<T>();
}

template <class T>
Result<T> Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                    !std::is_same_v<T, char>>>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(expected()));
  auto n = r.number();
  if (!n) return std::unexpected(std::move(n).error());
  auto v = detail::integer_from<T>(*n);
  if (!v) return std::unexpected(r.fix(std::move(v).error()));
  return v;
}

template <class T>
Result<T> Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                    !std::is_same_v<T, char>>>::from_value(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(describe(v), expected()));
  return detail::integer_from<T>(scanned(v.as_number()));
}

template <class T>
void Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                               !std::is_same_v<T, char>>>::write(Writer& w, T n) {
  w.out += std::to_string(n);
}

template <class T>
Value Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                !std::is_same_v<T, char>>>::to_value(Writer&, T n) {
  if constexpr (std::is_signed_v<T>) return Value(static_cast<std::int64_t>(n));
  else return Value(static_cast<std::uint64_t>(n));
}

// The integer widths are compiled once, in record.cpp.
extern template struct Codec<signed char>;
extern template struct Codec<unsigned char>;
extern template struct Codec<short>;
extern template struct Codec<unsigned short>;
extern template struct Codec<int>;
extern template struct Codec<unsigned>;
extern template struct Codec<long>;
extern template struct Codec<unsigned long>;
extern template struct Codec<long long>;
extern template struct Codec<unsigned long long>;

template <>
struct Codec<Unit> {
  static std::string expected() { return "unit"; }
  static Result<Unit> read(Reader& r);
  static Result<Unit> from_value(const Value& v);
  static void write(Writer& w, Unit) { w.out += "null"; }
  static Value to_value(Writer&, Unit) { return Value(); }
};

template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<Value> read(Reader& r) { return r.value(true); }
  static Result<Value> from_value(const Value& v) { return canonical(v); }
  static void write(Writer& w, const Value& v) { write_sorted_to(w.out, v); }
  static Value to_value(Writer&, const Value& v) { return canonical(v); }
};

template <>
struct Codec<RawJson> {
  static std::string expected() { return "raw value"; }
  static Result<RawJson> read(Reader& r);
  static Result<RawJson> from_value(const Value& v);
  static void write(Writer& w, const RawJson& raw) { w.out += raw.text; }
  static Value to_value(Writer& w, const RawJson& raw);
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Result<std::optional<T>> read(Reader& r) {
    if (r.peek_ws() == 'n') {
      r.eat();
      if (auto id = r.ident("ull"); !id) return std::unexpected(std::move(id).error());
      return std::optional<T>();
    }
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
  static Result<std::optional<T>> from_value(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Codec<T>::from_value(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.out += "null";
  }
  static Value to_value(Writer& w, const std::optional<T>& v) {
    return v ? Codec<T>::to_value(w, *v) : Value();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<std::vector<T>> read(Reader& r) {
    return detail::read_container(r, '[', expected(), [&]() -> Result<std::vector<T>> {
      std::vector<T> out;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return out;
        auto element = Codec<T>::read(r);
        if (!element) return std::unexpected(std::move(element).error());
        out.push_back(std::move(*element));
      }
    });
  }
  static Result<std::vector<T>> from_value(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(describe(v), expected()));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      auto element = Codec<T>::from_value(e);
      if (!element) return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) w.out.push_back(',');
      Codec<T>::write(w, v[i]);
    }
    w.out.push_back(']');
  }
  static Value to_value(Writer& w, const std::vector<T>& v) {
    Array out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Codec<T>::to_value(w, e));
    return Value(std::move(out));
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static std::string expected() { return "a map"; }
  static Result<Map> read(Reader& r) {
    return detail::read_container(r, '{', expected(), [&]() -> Result<Map> {
      Map out;
      bool first = true;
      for (;;) {
        auto more = r.next_key(first);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return out;
        auto key = r.key();
        if (!key) return std::unexpected(std::move(key).error());
        if (auto c = r.colon(); !c) return std::unexpected(std::move(c).error());
        auto value = Codec<T>::read(r);
        if (!value) return std::unexpected(std::move(value).error());
        out.insert_or_assign(std::move(*key), std::move(*value));
      }
    });
  }
  static Result<Map> from_value(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(describe(v), expected()));
    Map out;
    for (const auto& m : v.as_object()) {
      auto value = Codec<T>::from_value(m.value);
      if (!value) return std::unexpected(std::move(value).error());
      out.insert_or_assign(m.key, std::move(*value));
    }
    return out;
  }
  static void write(Writer& w, const Map& m) {
    w.out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) w.out.push_back(',');
      first = false;
      write_string(w.out, k);
      w.out.push_back(':');
      Codec<T>::write(w, v);
    }
    w.out.push_back('}');
  }
  static Value to_value(Writer& w, const Map& m) {
    Object out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) out.push_back(Member{k, Codec<T>::to_value(w, v)});
    return Value(std::move(out));
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  using Pair = std::pair<A, B>;
  static std::string expected() { return "a tuple of size 2"; }
  static Result<Pair> read(Reader& r) {
    return detail::read_container(r, '[', expected(), [&]() -> Result<Pair> {
      bool first = true;
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return std::unexpected(invalid_length(0, expected()));
      auto a = Codec<A>::read(r);
      if (!a) return std::unexpected(std::move(a).error());
      more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return std::unexpected(invalid_length(1, expected()));
      auto b = Codec<B>::read(r);
      if (!b) return std::unexpected(std::move(b).error());
      return Pair(std::move(*a), std::move(*b));
    });
  }
  static Result<Pair> from_value(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(describe(v), expected()));
    const auto& e = v.as_array();
    if (e.size() < 2) return std::unexpected(invalid_length(e.size(), expected()));
    auto a = Codec<A>::from_value(e[0]);
    if (!a) return std::unexpected(std::move(a).error());
    auto b = Codec<B>::from_value(e[1]);
    if (!b) return std::unexpected(std::move(b).error());
    if (e.size() > 2) return std::unexpected(invalid_length(e.size(), "fewer elements in array"));
    return Pair(std::move(*a), std::move(*b));
  }
  static void write(Writer& w, const Pair& p) {
    w.out.push_back('[');
    Codec<A>::write(w, p.first);
    w.out.push_back(',');
    Codec<B>::write(w, p.second);
    w.out.push_back(']');
  }
  static Value to_value(Writer& w, const Pair& p) {
    return Value(Array{Codec<A>::to_value(w, p.first), Codec<B>::to_value(w, p.second)});
  }
};

// Enumerations: a variant's name as a string, or (when reading text) an
// object whose one member names the variant and holds null.
template <EnumType E>
struct Codec<E> {
  static constexpr auto variants = json_variants(E{});
  static constexpr auto names = [] {
    std::array<std::string_view, variants.size()> out{};
    for (std::size_t i = 0; i < variants.size(); ++i) out[i] = variants[i].name;
    return out;
  }();

  static std::string expected() { return std::string(detail::kVariantExpected); }

  static Result<E> named(std::string_view name) {
    return variant(detail::variant_named(name, names.data(), names.size()));
  }
  static Result<E> read(Reader& r) { return variant(detail::read_variant(r, names.data(), names.size())); }
  static Result<E> from_value(const Value& v) {
    return variant(detail::variant_from_value(v, names.data(), names.size()));
  }
  static std::string_view name(E e) {
    for (const auto& v : variants)
      if (v.value == e) return v.name;
    return {};
  }
  static void write(Writer& w, E e) { write_string(w.out, name(e)); }
  static Value to_value(Writer&, E e) { return Value(name(e)); }

 private:
  static Result<E> variant(Result<std::size_t> index) {
    if (!index) return std::unexpected(std::move(index).error());
    return variants[*index].value;
  }
};

namespace detail {

// The record codec's work is done here, once for every record type, over a
// runtime description of the record; each record type adds only one small
// function per field and operation (read one field, write one field, ...),
// reached through tables of pointers. A record used to compile as a few
// functions that inlined every field's codec, which made the sanitized
// build spend minutes on the largest records.

// Set in a field's description only: the field's type has a none (an
// optional), so an absent key leaves it none.
inline constexpr unsigned kFieldNoneWhenAbsent = 4;

using ReadField = Result<void> (*)(Reader&, void* rec);
using FieldFromValue = Result<void> (*)(const Value&, void* rec);
using WriteField = void (*)(Writer&, const void* rec);
using FieldToValue = Value (*)(Writer&, const void* rec);
using SetDefault = void (*)(void* rec);
using IsNone = bool (*)(const void* rec);

struct RecordShape {
  std::string_view name;
  const std::string_view* keys;
  const unsigned* flags;  // kFieldDefault, kFieldSkipIfNone (optionals only), kFieldNoneWhenAbsent
  std::size_t count;
  bool deny_unknown;
  // Per field, null where the field never takes a default (readers only).
  const SetDefault* set_default;
  // Per field, null where the writer never leaves the key out (writers only).
  const IsNone* is_none;
};

std::string record_expected(std::string_view name);
std::string record_length_phrase(std::string_view name, std::size_t count);
// `seen` has room for one flag per field, all false.
Result<void> read_record(Reader& r, const RecordShape& shape, const ReadField* fields, void* rec, bool* seen);
Result<void> record_from_value(const Value& v, const RecordShape& shape, const FieldFromValue* fields, void* rec,
                               bool* seen);
void write_record(Writer& w, const RecordShape& shape, const WriteField* fields, const void* rec);
Value record_to_value(Writer& w, const RecordShape& shape, const FieldToValue* fields, const void* rec);

template <class T>
concept HasNone = requires(const T& value) { value.has_value(); };

}  // namespace detail

// Records: an object keyed by the field table, or an array of the field
// values in field order. (Selected with enable_if rather than a constrained
// partial specialization: g++ 12 gives every member of the constrained form
// internal linkage, so each file kept a private copy of every codec it used
// and no file could compile one for the others.)
template <class R>
struct Codec<R, std::enable_if_t<RecordType<R>>> {
  using Fields = decltype(R::json_fields());
  static constexpr Fields fields = R::json_fields();
  static constexpr std::size_t N = std::tuple_size_v<Fields>;

 private:
  template <std::size_t I>
  using member_t = typename std::tuple_element_t<I, Fields>::value_type;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> key_array(std::index_sequence<I...>) {
    return {std::get<I>(fields).key...};
  }

  template <std::size_t I>
  static constexpr unsigned flags_of() {
    unsigned flags = std::get<I>(fields).flags & kFieldDefault;
    if constexpr (detail::HasNone<member_t<I>>) {
      flags |= detail::kFieldNoneWhenAbsent;
      flags |= std::get<I>(fields).flags & kFieldSkipIfNone;
    }
    return flags;
  }

  template <std::size_t... I>
  static constexpr std::array<unsigned, N> flag_array(std::index_sequence<I...>) {
    return {flags_of<I>()...};
  }

 public:
  static constexpr std::array<std::string_view, N> keys = key_array(std::make_index_sequence<N>{});
  static constexpr bool deny_unknown = [] {
    if constexpr (requires { R::json_deny_unknown; }) return bool(R::json_deny_unknown);
    else return false;
  }();

  static std::string expected() { return detail::record_expected(R::json_name); }
  static std::string length_phrase() { return detail::record_length_phrase(R::json_name, N); }

  static Result<R> read(Reader& r);
  static Result<R> from_value(const Value& v);
  static void write(Writer& w, const R& rec);
  static Value to_value(Writer& w, const R& rec);

 private:
  static constexpr std::array<unsigned, N> field_flags = flag_array(std::make_index_sequence<N>{});

  template <std::size_t I>
  static Result<void> read_one(Reader& r, void* rec) {
    auto value = Codec<member_t<I>>::read(r);
    if (!value) return std::unexpected(std::move(value).error());
    static_cast<R*>(rec)->*(std::get<I>(fields).member) = std::move(*value);
    return {};
  }

  template <std::size_t I>
  static Result<void> from_value_one(const Value& v, void* rec) {
    auto value = Codec<member_t<I>>::from_value(v);
    if (!value) return std::unexpected(std::move(value).error());
    static_cast<R*>(rec)->*(std::get<I>(fields).member) = std::move(*value);
    return {};
  }

  template <std::size_t I>
  static void write_one(Writer& w, const void* rec) {
    Codec<member_t<I>>::write(w, static_cast<const R*>(rec)->*(std::get<I>(fields).member));
  }

  template <std::size_t I>
  static Value to_value_one(Writer& w, const void* rec) {
    return Codec<member_t<I>>::to_value(w, static_cast<const R*>(rec)->*(std::get<I>(fields).member));
  }

  template <std::size_t I>
  static void set_default_one(void* rec) {
    constexpr const auto& f = std::get<I>(fields);
    if constexpr ((f.flags & kFieldDefault) != 0) static_cast<R*>(rec)->*(f.member) = f.make_default();
    else static_cast<R*>(rec)->*(f.member) = member_t<I>{};
  }

  template <std::size_t I>
  static bool is_none_one(const void* rec) {
    return !(static_cast<const R*>(rec)->*(std::get<I>(fields).member)).has_value();
  }

  template <std::size_t I>
  static constexpr detail::SetDefault default_of() {
    if constexpr ((field_flags[I] & (kFieldDefault | detail::kFieldNoneWhenAbsent)) != 0) return &set_default_one<I>;
    else return nullptr;
  }

  template <std::size_t... I>
  static constexpr std::array<detail::SetDefault, N> default_array(std::index_sequence<I...>) {
    return {default_of<I>()...};
  }

  template <std::size_t I>
  static constexpr detail::IsNone is_none_of() {
    if constexpr ((field_flags[I] & kFieldSkipIfNone) != 0) return &is_none_one<I>;
    else return nullptr;
  }

  template <std::size_t... I>
  static constexpr std::array<detail::IsNone, N> none_array(std::index_sequence<I...>) {
    return {is_none_of<I>()...};
  }

  static constexpr detail::RecordShape shape(const detail::SetDefault* set_default, const detail::IsNone* is_none) {
    return {R::json_name, keys.data(), field_flags.data(), N, deny_unknown, set_default, is_none};
  }
};

// The record codec's entry points, defined outside the class so that a
// record's codec can be compiled once, in one file of its library: a header
// declares `extern template struct json::Codec<Record>;` after the record and
// one source file holds `template struct json::Codec<Record>;`. Every other
// file that reads or writes the record then calls those functions instead of
// compiling the whole codec (and every codec nested in it) again.

template <class R>
Result<R> Codec<R, std::enable_if_t<RecordType<R>>>::read(Reader& r) {
  static constexpr auto defaults = default_array(std::make_index_sequence<N>{});
  static constexpr auto reads = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<detail::ReadField, N>{&read_one<I>...};
  }(std::make_index_sequence<N>{});
  static constexpr detail::RecordShape kShape = shape(defaults.data(), nullptr);
  R rec{};
  std::array<bool, N> seen{};
  if (auto read = detail::read_record(r, kShape, reads.data(), &rec, seen.data()); !read)
    return std::unexpected(std::move(read).error());
  return rec;
}

template <class R>
Result<R> Codec<R, std::enable_if_t<RecordType<R>>>::from_value(const Value& v) {
  static constexpr auto defaults = default_array(std::make_index_sequence<N>{});
  static constexpr auto converts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<detail::FieldFromValue, N>{&from_value_one<I>...};
  }(std::make_index_sequence<N>{});
  static constexpr detail::RecordShape kShape = shape(defaults.data(), nullptr);
  R rec{};
  std::array<bool, N> seen{};
  if (auto read = detail::record_from_value(v, kShape, converts.data(), &rec, seen.data()); !read)
    return std::unexpected(std::move(read).error());
  return rec;
}

template <class R>
void Codec<R, std::enable_if_t<RecordType<R>>>::write(Writer& w, const R& rec) {
  static constexpr auto none = none_array(std::make_index_sequence<N>{});
  static constexpr auto writes = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<detail::WriteField, N>{&write_one<I>...};
  }(std::make_index_sequence<N>{});
  static constexpr detail::RecordShape kShape = shape(nullptr, none.data());
  detail::write_record(w, kShape, writes.data(), &rec);
}

template <class R>
Value Codec<R, std::enable_if_t<RecordType<R>>>::to_value(Writer& w, const R& rec) {
  static constexpr auto none = none_array(std::make_index_sequence<N>{});
  static constexpr auto converts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<detail::FieldToValue, N>{&to_value_one<I>...};
  }(std::make_index_sequence<N>{});
  static constexpr detail::RecordShape kShape = shape(nullptr, none.data());
  return detail::record_to_value(w, kShape, converts.data(), &rec);
}

}  // namespace zevaved_contracts::json
