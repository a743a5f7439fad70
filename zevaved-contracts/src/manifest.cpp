// The bundle manifest: admission of entry lists, the canonical
// "zevaved.bundle.v1" serialisation, reading manifest text, and bundles.
#include "zevaved_contracts/manifest.h"

#include <algorithm>
#include <unordered_map>

#include "zevaved_contracts/canonical_manifest.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/record.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_contracts {

namespace {


// Manifest text as read, before conversion and admission. Both shapes refuse
// keys they do not know.
struct WireEntry {
  std::string path;
  json::RawJson size;  // checked for canonical integer form after reading
  std::string sha256;
  bool executable = false;

  static constexpr std::string_view json_name = "WireEntry";
  static constexpr bool json_deny_unknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("path", &WireEntry::path), field("size", &WireEntry::size),
                      field("sha256", &WireEntry::sha256), field("executable", &WireEntry::executable)};
  }
};

struct WireManifest {
  std::string format;
  std::vector<WireEntry> files;

  static constexpr std::string_view json_name = "WireManifest";
  static constexpr bool json_deny_unknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &WireManifest::format), field("files", &WireManifest::files)};
  }
};

std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Length of the canonical form, computed without writing it: a fixed 41
// bytes around the list, per entry 45 bytes of keys and punctuation plus its
// values, and a comma between entries.
std::size_t canonical_length(const std::vector<FileEntry>& entries) {
  std::size_t n = 41 + (entries.empty() ? 0 : entries.size() - 1);
  for (const auto& e : entries)
    n += 45 + e.path.size() + decimal_digits(e.size) + e.sha256.size() + (e.executable ? 4 : 5);
  return n;
}

bool lowercase_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "0", or a digit 1-9 followed by digits, within 64 bits.
std::optional<std::uint64_t> canonical_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text == "0") return 0;
  if (text[0] < '1' || text[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// What admission remembers of each path prefix it has seen, keyed by the
// prefix with ASCII letters lower-cased.
struct PrefixSeen {
  std::string_view spelling;
  bool directory;
};

bool collides(std::unordered_map<std::string, PrefixSeen>& seen, std::string_view path) {
  std::size_t end = 0;
  for (;;) {
    std::size_t slash = path.find('/', end);
    const bool directory = slash != std::string_view::npos;
    std::string_view prefix = path.substr(0, directory ? slash : path.size());
    std::string key(prefix);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto [it, fresh] = seen.try_emplace(std::move(key), PrefixSeen{prefix, directory});
    if (!fresh && !(it->second.spelling == prefix && it->second.directory && directory)) return true;
    if (!directory) return false;
    end = slash + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// AdmissionError

std::string AdmissionError::text() const {
  using K = Kind;
  switch (kind_) {
    case K::NotStrictJson: return "manifest is not strict v1 JSON: " + detail_;
    case K::WrongFormat: return "manifest format must be zevaved.bundle.v1";
    case K::FileCount: return "a bundle has 1 to 256 files";
    case K::Unsorted: return "paths must be unique and sorted by ASCII bytes at " + zevaved_contracts::utf8_lossy(detail_);
    case K::UnsupportedPath:
      return "unsupported path " + quote_path(detail_) + " (" +
             std::string(to_string(refusal_.value_or(PathRefusal::Syntax))) + ")";
    case K::Collision: return "case or file/directory collision at " + quote_path(detail_);
    case K::InvalidSha256: return "invalid sha256 for " + quote_path(detail_);
    case K::FileTooLarge: return quote_path(detail_) + " exceeds the per-file limit";
    case K::SkillMdSize: return "SKILL.md must be nonempty and within its byte limit";
    case K::MissingSkillMd: return "a bundle must contain a root SKILL.md";
    case K::TotalTooLarge: return "bundle exceeds the total byte limit";
    case K::ManifestTooLarge: return "canonical manifest exceeds its byte limit";
    case K::BytesMismatch: return "bytes for " + quote_path(detail_) + " do not match";
    case K::SkillMdNotUtf8: return "SKILL.md must be UTF-8";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Manifest

std::expected<Manifest, AdmissionError> Manifest::from_entries(std::vector<FileEntry> entries) {
  using K = AdmissionError::Kind;
  if (entries.empty() || entries.size() > kMaxFiles) return std::unexpected(AdmissionError(K::FileCount));

  std::unordered_map<std::string, PrefixSeen> seen;
  seen.reserve(entries.size() * 2);
  bool has_skill_md = false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    // std::string compares bytes as unsigned values, shorter prefix first.
    if (i > 0 && !(entries[i - 1].path < e.path)) return std::unexpected(AdmissionError(K::Unsorted, e.path));
    if (auto refusal = validate_path(e.path))
      return std::unexpected(AdmissionError(K::UnsupportedPath, e.path, refusal));
    if (collides(seen, e.path)) return std::unexpected(AdmissionError(K::Collision, e.path));
    if (!lowercase_hex_digest(e.sha256)) return std::unexpected(AdmissionError(K::InvalidSha256, e.path));
    if (e.size > kMaxFileBytes) return std::unexpected(AdmissionError(K::FileTooLarge, e.path));
    if (e.path == kSkillMd) {
      has_skill_md = true;
      if (e.size == 0 || e.size > kMaxSkillMdBytes) return std::unexpected(AdmissionError(K::SkillMdSize));
    }
    if (total + e.size > kMaxTotalBytes) return std::unexpected(AdmissionError(K::TotalTooLarge));
    total += e.size;
  }
  if (!has_skill_md) return std::unexpected(AdmissionError(K::MissingSkillMd));
  if (canonical_length(entries) > kMaxManifestBytes) return std::unexpected(AdmissionError(K::ManifestTooLarge));
  return Manifest(std::move(entries));
}

std::expected<Manifest, AdmissionError> Manifest::from_json(std::string_view bytes) {
  using K = AdmissionError::Kind;
  auto wire = json::read<WireManifest>(bytes);
  if (!wire) return std::unexpected(AdmissionError(K::NotStrictJson, wire.error().text()));
  if (wire->format != kBundleFormat) return std::unexpected(AdmissionError(K::WrongFormat));

  std::vector<FileEntry> entries;
  entries.reserve(std::min<std::size_t>(wire->files.size(), kMaxFiles + 1));
  for (auto& w : wire->files) {
    auto size = canonical_size(w.size.text);
    if (!size)
      return std::unexpected(AdmissionError(
          K::NotStrictJson, "size for " + quote_path(w.path) + " is not a canonical integer"));
    entries.push_back(FileEntry{std::move(w.path), *size, std::move(w.sha256), w.executable});
  }
  return from_entries(std::move(entries));
}

std::string canonical_bytes(std::span<const FileEntry> entries) {
  std::string out;
  out.reserve(64 + 128 * entries.size());
  out += R"({"format":")";
  out += kBundleFormat;
  out += R"(","files":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    if (i) out.push_back(',');
    // Admitted paths and digests hold nothing that JSON would escape.
    out += R"({"path":")";
    out += e.path;
    out += R"(","size":)";
    out += std::to_string(e.size);
    out += R"(,"sha256":")";
    out += e.sha256;
    out += R"(","executable":)";
    out += e.executable ? "true" : "false";
    out.push_back('}');
  }
  out += "]}";
  return out;
}

std::string Manifest::canonical_bytes() const { return zevaved_contracts::canonical_bytes(entries_); }

std::string Manifest::bundle_hash() const { return sha256_hex(canonical_bytes()); }

// ---------------------------------------------------------------------------
// Bundle

namespace {

std::expected<void, AdmissionError> check_skill_md(const Manifest& manifest,
                                                   const std::vector<std::string>& contents) {
  const auto& entries = manifest.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].path == kSkillMd && !zevaved_contracts::valid_utf8(contents[i]))
      return std::unexpected(AdmissionError(AdmissionError::Kind::SkillMdNotUtf8));
  return {};
}

}  // namespace

std::expected<Bundle, AdmissionError> Bundle::from_files(std::vector<BundleFile> files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
  std::vector<FileEntry> entries;
  std::vector<std::string> contents;
  entries.reserve(files.size());
  contents.reserve(files.size());
  for (auto& f : files) contents.push_back(std::move(f.contents));
  // Each content is hashed here and only here: the entries are made from the
  // contents, so they cannot disagree with them.
  auto digests = sha256_hex_each(contents);
  for (std::size_t i = 0; i < files.size(); ++i)
    entries.push_back(FileEntry{std::move(files[i].path), contents[i].size(), std::move(digests[i]), files[i].executable});
  auto manifest = Manifest::from_entries(std::move(entries));
  if (!manifest) return std::unexpected(std::move(manifest).error());
  if (auto utf8 = check_skill_md(*manifest, contents); !utf8) return std::unexpected(std::move(utf8).error());
  return Bundle(std::move(*manifest), std::move(contents));
}

std::expected<Bundle, AdmissionError> Bundle::make(Manifest manifest, std::vector<std::string> contents) {
  if (auto checked = check(manifest, contents); !checked) return std::unexpected(checked.error());
  return Bundle(std::move(manifest), std::move(contents));
}

std::expected<void, AdmissionError> Bundle::check(const Manifest& manifest, std::span<const std::string> contents) {
  using K = AdmissionError::Kind;
  const auto& entries = manifest.entries();
  if (contents.size() != entries.size()) return std::unexpected(AdmissionError(K::FileCount));
  const auto digests = sha256_hex_each(contents);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    if (contents[i].size() != e.size || digests[i] != e.sha256)
      return std::unexpected(AdmissionError(K::BytesMismatch, e.path));
    if (e.path == kSkillMd && !zevaved_contracts::valid_utf8(contents[i]))
      return std::unexpected(AdmissionError(K::SkillMdNotUtf8));
  }
  return {};
}

}  // namespace zevaved_contracts
