// Path admission: which relative paths a bundle may hold, and which folder
// entries bundle readers pass over.
#include <array>
#include <string>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"

namespace zevaved_contracts {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool segment_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

constexpr std::array<std::string_view, 4> kReservedStems = {"con", "prn", "aux", "nul"};
constexpr std::array<std::string_view, 2> kExcluded = {"vendor", "node_modules"};
constexpr std::array<std::string_view, 5> kCredentialNames = {"id_rsa", "id_ed25519", "credentials",
                                                              "secrets.json", "credentials.json"};
constexpr std::array<std::string_view, 4> kCredentialSuffixes = {".pem", ".key", ".p12", ".pfx"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  for (auto x : set)
    if (s == x) return true;
  return false;
}

}  // namespace

std::string_view to_string(PathRefusal r) {
  switch (r) {
    case PathRefusal::Syntax: return "Syntax";
    case PathRefusal::TooLong: return "TooLong";
    case PathRefusal::TooDeep: return "TooDeep";
    case PathRefusal::Reserved: return "Reserved";
    case PathRefusal::ExcludedDirectory: return "ExcludedDirectory";
    case PathRefusal::CredentialName: return "CredentialName";
  }
  return "";
}

std::string quote_path(std::string_view path) { return json::debug_quote(path, json::NulForm::CodePoint); }

bool ignored_entry(std::string_view name) {
  if (name.size() < 2) return false;
  if (name[0] == '.' && name[1] == '_') return true;
  std::string l = lowered(name);
  return l == ".git" || l == ".ds_store";
}

std::optional<PathRefusal> validate_segment(std::string_view name) {
  if (name.empty() || name.size() > kMaxSegmentBytes || name.front() == '.' || name.back() == '.')
    return PathRefusal::Syntax;
  for (char c : name)
    if (!segment_byte(c)) return PathRefusal::Syntax;

  // Names that Windows reserves, whatever their extension.
  const std::string l = lowered(name);
  const std::string_view stem = std::string_view(l).substr(0, l.find('.'));
  if (one_of(stem, kReservedStems)) return PathRefusal::Reserved;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
      stem[3] <= '9')
    return PathRefusal::Reserved;

  if (one_of(l, kExcluded)) return PathRefusal::ExcludedDirectory;
  if (one_of(l, kCredentialNames)) return PathRefusal::CredentialName;
  if (l.size() >= 4 && one_of(std::string_view(l).substr(l.size() - 4), kCredentialSuffixes))
    return PathRefusal::CredentialName;
  return std::nullopt;
}

std::optional<PathRefusal> validate_path(std::string_view path) {
  if (path.size() > kMaxPathBytes) return PathRefusal::TooLong;
  std::size_t segments = 1;
  for (char c : path)
    if (c == '/') ++segments;
  if (segments > kMaxSegments) return PathRefusal::TooDeep;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    auto refusal = validate_segment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (refusal) return refusal;
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

}  // namespace zevaved_contracts
