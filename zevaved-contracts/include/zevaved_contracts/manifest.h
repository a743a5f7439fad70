#pragma once
// The bundle contract: a skill folder's files as an admitted manifest
// ("zevaved.bundle.v1"), its canonical bytes and bundle hash, and the path and
// size admission rules every manifest and bundle passes before use.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevaved_contracts {

inline constexpr std::string_view kBundleFormat = "zevaved.bundle.v1";
// The skill's document, at the top of every bundle and skill folder.
inline constexpr std::string_view kSkillMd = "SKILL.md";
inline constexpr std::size_t kMaxFiles = 256;
inline constexpr std::size_t kMaxPathBytes = 240;
inline constexpr std::size_t kMaxSegments = 8;
inline constexpr std::size_t kMaxSegmentBytes = 64;
inline constexpr std::uint64_t kMaxFileBytes = 4'194'304;
inline constexpr std::uint64_t kMaxSkillMdBytes = 262'144;
inline constexpr std::uint64_t kMaxTotalBytes = 16'777'216;
inline constexpr std::size_t kMaxManifestBytes = 65'536;

// SHA-256 as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// The SHA-256 of each of `contents`, in order. Many bytes are hashed by a few
// threads side by side.
std::vector<std::string> sha256_hex_each(std::span<const std::string> contents);

// Incremental SHA-256 for data that arrives in pieces (file reads, tree digests).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::string finish_hex();  // the object is spent afterwards

 private:
  void* ctx_;
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
  bool operator==(const FileEntry&) const = default;
};

enum class PathRefusal { Syntax, TooLong, TooDeep, Reserved, ExcludedDirectory, CredentialName };
std::string_view to_string(PathRefusal r);  // the variant name, such as "Syntax"

class AdmissionError {
 public:
  enum class Kind {
    NotStrictJson, WrongFormat, FileCount, Unsorted, UnsupportedPath, Collision,
    InvalidSha256, FileTooLarge, SkillMdSize, MissingSkillMd, TotalTooLarge,
    ManifestTooLarge, BytesMismatch, SkillMdNotUtf8,
  };
  AdmissionError(Kind kind, std::string detail = {}, std::optional<PathRefusal> refusal = {})
      : kind_(kind), detail_(std::move(detail)), refusal_(refusal) {}

  Kind kind() const { return kind_; }
  // The path (or, for NotStrictJson, the message) the refusal carries.
  const std::string& detail() const { return detail_; }
  std::optional<PathRefusal> refusal() const { return refusal_; }
  // The fixed English text users see.
  std::string text() const;
  bool operator==(const AdmissionError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
  std::optional<PathRefusal> refusal_;
};

// A path written quoted, as the refusal texts show it: `"` and `\` escaped,
// \t \n \r, other non-printable characters, NUL included, as \u{hex}.
std::string quote_path(std::string_view path);

bool ignored_entry(std::string_view name);
std::optional<PathRefusal> validate_segment(std::string_view name);
std::optional<PathRefusal> validate_path(std::string_view path);

class Manifest {
 public:
  static std::expected<Manifest, AdmissionError> from_entries(std::vector<FileEntry> entries);
  static std::expected<Manifest, AdmissionError> from_json(std::string_view bytes);

  const std::vector<FileEntry>& entries() const { return entries_; }
  std::string canonical_bytes() const;
  std::string bundle_hash() const;
  bool operator==(const Manifest&) const = default;

 private:
  explicit Manifest(std::vector<FileEntry> entries) : entries_(std::move(entries)) {}
  std::vector<FileEntry> entries_;
};

struct BundleFile {
  std::string path;
  std::string contents;
  bool executable = false;
};

class Bundle {
 public:
  static std::expected<Bundle, AdmissionError> from_files(std::vector<BundleFile> files);
  static std::expected<Bundle, AdmissionError> make(Manifest manifest, std::vector<std::string> contents);
  // Whether the contents are the manifest's files, in its order, without
  // making a bundle of them.
  static std::expected<void, AdmissionError> check(const Manifest& manifest, std::span<const std::string> contents);

  const Manifest& manifest() const { return manifest_; }
  // Contents in manifest order, one buffer per entry.
  const std::vector<std::string>& contents() const { return contents_; }
  std::string hash() const { return manifest_.bundle_hash(); }

 private:
  Bundle(Manifest m, std::vector<std::string> c) : manifest_(std::move(m)), contents_(std::move(c)) {}
  Manifest manifest_;
  std::vector<std::string> contents_;
};

}  // namespace zevaved_contracts
