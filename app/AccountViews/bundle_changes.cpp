// What the inspector computes from the bundles: the header, the content
// text of one file, and the change list with each path's line changes.
#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "bundle_inspector.h"
#include "bundle_words.h"
#include "ruroz_skill_core/line_diff.h"
#include "zevaved_contracts/utf8.h"

namespace ruroz {

namespace {

constexpr std::string_view kFilesAnd = " files \u00b7 ";
constexpr std::string_view kBytes = " bytes";
constexpr std::string_view kAdded = " \u00b7 added";
constexpr std::string_view kRemoved = " \u00b7 removed";
constexpr std::string_view kChanged = " \u00b7 changed";
constexpr std::string_view kExecutable = "Executable: ";
constexpr std::string_view kArrow = " \u2192 ";
// A removal starts with the minus sign U+2212, not a hyphen.
constexpr std::string_view kRemoval = "\u2212 ";
constexpr std::string_view kInsertion = "+ ";
constexpr std::string_view kNumberEnd = ": ";
constexpr std::string_view kBinaryBreak = "\n\n";
constexpr std::string_view kBase64Break = "\r\n";
constexpr std::size_t kBase64Line = 64;

// A file of a bundle as the inspector reads it: the first manifest entry with
// its path, and that entry's bytes. An entry without content (a bundle whose
// contents are fewer than its entries) counts as no file at all.
struct File {
  const SyncFileEntry* entry = nullptr;
  std::string_view bytes;
};

std::optional<File> fileAt(const SyncBundle& bundle, std::size_t index) {
  if (index >= bundle.contents.size()) return std::nullopt;
  return File{&bundle.manifest.files[index], bundle.contents[index]};
}

std::optional<std::size_t> firstIndex(const SyncBundle& bundle, std::string_view path) {
  const auto& files = bundle.manifest.files;
  const auto it = std::find_if(files.begin(), files.end(), [path](const SyncFileEntry& e) { return e.path == path; });
  if (it == files.end()) return std::nullopt;
  return static_cast<std::size_t>(it - files.begin());
}

std::optional<File> findFile(const SyncBundle& bundle, std::string_view path) {
  const auto index = firstIndex(bundle, path);
  return index ? fileAt(bundle, *index) : std::nullopt;
}

// The index of the first entry of each path, ascending by path. std::string
// compares as unsigned bytes, and UTF-8 byte order is Unicode scalar order.
std::vector<std::size_t> firstEntriesByPath(const SyncBundle& bundle) {
  const auto& files = bundle.manifest.files;
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&files](std::size_t a, std::size_t b) { return files[a].path < files[b].path; });
  const auto last = std::unique(order.begin(), order.end(),
                                [&files](std::size_t a, std::size_t b) { return files[a].path == files[b].path; });
  order.erase(last, order.end());
  return order;
}

void appendNumber(std::string& out, std::size_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Every line of the text, split at line feeds only: a final line feed leaves
// an empty last line, and an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  lines.reserve(count);
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string lineChangesOf(std::string_view oldText, std::string_view newText) {
  if (!zevaved_contracts::valid_utf8(oldText) || !zevaved_contracts::valid_utf8(newText))
    return BundleInspector::kBinaryChanged;
  const std::size_t oldCount = static_cast<std::size_t>(std::count(oldText.begin(), oldText.end(), '\n')) + 1;
  const std::size_t newCount = static_cast<std::size_t>(std::count(newText.begin(), newText.end(), '\n')) + 1;
  if (oldCount + newCount > BundleInspector::kLineLimit) return BundleInspector::kLargeChanged;
  if (oldText == newText) return {};

  const auto oldLines = splitLines(oldText, oldCount);
  const auto newLines = splitLines(newText, newCount);
  // One number per distinct line, so that the edit script compares integers.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  numbers.reserve(oldCount + newCount);
  const auto numbered = [&numbers](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines)
      out.push_back(numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second);
    return out;
  };
  const auto a = numbered(oldLines);
  const auto b = numbered(newLines);
  const EditScript script = shortestEditScript(a, b);

  std::string out;
  const auto entry = [&out](std::string_view mark, std::size_t number, std::string_view line) {
    if (!out.empty()) out += '\n';
    out += mark;
    appendNumber(out, number);
    out += kNumberEnd;
    out += line;
  };
  for (std::size_t i = oldLines.size(); i-- > 0;)
    if (script.removed[i]) entry(kRemoval, i + 1, oldLines[i]);
  for (std::size_t i = 0; i < newLines.size(); ++i)
    if (script.inserted[i]) entry(kInsertion, i + 1, newLines[i]);
  return out;
}

std::string_view executableState(const std::optional<File>& file) {
  return file && file->entry->executable ? kBundleExecutableYes : kBundleExecutableNo;
}

}  // namespace

std::string BundleInspector::Change::title() const {
  std::string out = path;
  out += kind == Kind::added ? kAdded : kind == Kind::removed ? kRemoved : kChanged;
  return out;
}

std::string BundleInspector::header(const SyncBundle& displayed) {
  std::int64_t bytes = 0;
  for (const auto& entry : displayed.manifest.files) bytes += entry.size;
  std::string out;
  appendNumber(out, displayed.manifest.files.size());
  out += kFilesAnd;
  out += std::to_string(bytes);
  out += kBytes;
  return out;
}

std::string BundleInspector::content(const SyncBundle& displayed, const std::optional<std::string>& selected) {
  const auto file = selected ? findFile(displayed, *selected) : std::nullopt;
  if (!file) return kChooseFile;
  if (zevaved_contracts::valid_utf8(file->bytes)) return std::string(file->bytes);
  const QByteArray encoded =
      QByteArray::fromRawData(file->bytes.data(), static_cast<qsizetype>(file->bytes.size())).toBase64();
  const std::string_view base64(encoded.constData(), static_cast<std::size_t>(encoded.size()));
  std::string out = kBinaryFile;
  out.reserve(out.size() + kBinaryBreak.size() + base64.size() + base64.size() / kBase64Line * kBase64Break.size());
  out += kBinaryBreak;
  for (std::size_t at = 0; at < base64.size(); at += kBase64Line) {
    if (at > 0) out += kBase64Break;
    out += base64.substr(at, kBase64Line);
  }
  return out;
}

std::vector<BundleInspector::Change> BundleInspector::changes(const SyncBundle& reviewed, const SyncBundle& current) {
  const auto newOrder = firstEntriesByPath(reviewed);
  const auto oldOrder = firstEntriesByPath(current);
  std::vector<Change> out;
  // Both path lists are sorted: one merge walk visits the union in order.
  std::size_t n = 0, o = 0;
  while (n < newOrder.size() || o < oldOrder.size()) {
    const std::string* newPath = n < newOrder.size() ? &reviewed.manifest.files[newOrder[n]].path : nullptr;
    const std::string* oldPath = o < oldOrder.size() ? &current.manifest.files[oldOrder[o]].path : nullptr;
    const bool takeNew = newPath && (!oldPath || *newPath <= *oldPath);
    const bool takeOld = oldPath && (!newPath || *oldPath <= *newPath);
    const std::string& path = takeNew ? *newPath : *oldPath;
    const auto newFile = takeNew ? fileAt(reviewed, newOrder[n++]) : std::nullopt;
    const auto oldFile = takeOld ? fileAt(current, oldOrder[o++]) : std::nullopt;
    if (!newFile && !oldFile) continue;
    if (newFile && oldFile && *newFile->entry == *oldFile->entry) continue;

    Change change;
    change.path = path;
    change.kind = !oldFile ? Change::Kind::added : !newFile ? Change::Kind::removed : Change::Kind::changed;
    // A missing entry is a third state, different from both bits.
    const bool executableDiffers = !newFile || !oldFile || newFile->entry->executable != oldFile->entry->executable;
    if (executableDiffers) {
      std::string line(kExecutable);
      line += executableState(oldFile);
      line += kArrow;
      line += executableState(newFile);
      change.executable = std::move(line);
    }
    change.lines =
        lineChangesOf(oldFile ? oldFile->bytes : std::string_view{}, newFile ? newFile->bytes : std::string_view{});
    out.push_back(std::move(change));
  }
  return out;
}

std::string BundleInspector::lineChanges(const std::string& path, const SyncBundle& reviewed,
                                         const SyncBundle& current) {
  const auto oldFile = findFile(current, path);
  const auto newFile = findFile(reviewed, path);
  return lineChangesOf(oldFile ? oldFile->bytes : std::string_view{}, newFile ? newFile->bytes : std::string_view{});
}

}  // namespace ruroz
