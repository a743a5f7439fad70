// The checked download of one repository folder at one resolved commit:
//   1. resolve the ref to a commit (on every call, so a moved branch is seen);
//   2. answer from the cache when this folder was fetched at that commit in
//      the last five minutes;
//   3. list the commit's whole tree once and refuse a truncated listing;
//   4-5. pick the entries under the folder and refuse links, submodules,
//      unportable names, case-only twins and files over 20 MB;
//   6. refuse an empty folder, one of more than 1,000 files and, with the
//      bundle rules, one whose listing already breaks the bundle's limits;
//   7. download in batches of six threads, stopping when the host stops or
//      the total passes 20 MB;
//   8. remember the result.
// Nothing is written to disk.
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "zevaved_contracts/json_number.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_host/github.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::github {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
namespace code = service::code;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxFiles = 1000;
constexpr std::uint64_t kMaxFileBytes = 20'000'000;
constexpr std::uint64_t kMaxTotalBytes = 20'000'000;
constexpr std::size_t kBatch = 6;
constexpr std::size_t kCacheEntries = 16;
constexpr auto kCacheLifetime = std::chrono::seconds(300);

constexpr std::string_view kReasonNonPortable = "non_portable_name";
constexpr std::string_view kReasonLink = "link";
constexpr std::string_view kReasonTooLarge = "too_large";

// The process-wide cache of finished downloads. Its lock is held for the
// lookup with its sweep and for the store, never during a request.
struct Cache {
  struct Entry {
    SteadyClock::time_point stored;
    std::string key;
    Fetched fetched;
  };
  std::mutex mutex;
  std::deque<Entry> entries;  // oldest first
  std::function<SteadyClock::time_point()> clock;

  SteadyClock::time_point now() const { return clock ? clock() : SteadyClock::now(); }
};

Cache& cache() {
  static Cache instance;
  return instance;
}

std::optional<Fetched> cached(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const auto now = c.now();
  std::erase_if(c.entries, [&](const Cache::Entry& e) { return now - e.stored >= kCacheLifetime; });
  for (const auto& e : c.entries)
    if (e.key == key) return e.fetched;
  return std::nullopt;
}

void store(std::string key, const Fetched& fetched) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  std::erase_if(c.entries, [&](const Cache::Entry& e) { return e.key == key; });
  if (c.entries.size() >= kCacheEntries) c.entries.pop_front();
  c.entries.push_back({c.now(), std::move(key), fetched});
}

RpcError refusal(std::string message, std::string_view reason) {
  return RpcError::with_reason(RpcError(code::INVALID_INPUT, std::move(message)), reason);
}

bool is_hex40(const json::Value* sha) {
  if (!sha || !sha->is_string() || sha->as_string().size() != 40) return false;
  return std::all_of(sha->as_string().begin(), sha->as_string().end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

struct Selected {
  std::string full;  // the repository path
  std::string rel;   // the path below the folder
  bool executable = false;
  std::uint64_t listed_bytes = 0;  // the listing's size; 0 when it gives none
};

// The size the listing gives a blob. Without one only the download can tell,
// and the downloaded bytes are checked again.
std::uint64_t listed_bytes(const json::Value& entry) {
  const json::Value* size = entry.find("size");
  if (!size || !size->is_number()) return 0;
  return size->as_number().as_u64().value_or(0);
}

// A skill's bundle admits fewer files and bytes than a GitHub folder may
// hold. A folder whose listing already breaks those limits can never become
// a bundle, so it is refused before anything is downloaded, with the text the
// bundle's admission gives.
std::optional<RpcError> beyond_bundle_limits(const std::vector<Selected>& selected) {
  using zevaved_contracts::AdmissionError;
  std::optional<AdmissionError> refused;
  if (selected.size() > zevaved_contracts::kMaxFiles) {
    refused = AdmissionError(AdmissionError::Kind::FileCount);
  } else {
    // At most 256 sizes of at most 20 MB each: the sum cannot overflow.
    std::uint64_t total = 0;
    for (const auto& file : selected) total += file.listed_bytes;
    if (total > zevaved_contracts::kMaxTotalBytes) refused = AdmissionError(AdmissionError::Kind::TotalTooLarge);
  }
  if (!refused) return std::nullopt;
  return refusal(fill(service::text::CANNOT_IMPORT, {refused->text()}), kReasonTooLarge);
}

// Step 5 for one listed entry: nothing when it is accepted or skipped, the
// refusal otherwise.
std::optional<RpcError> check_entry(const json::Value& entry, std::string_view prefix, bool bundle_rules,
                                    std::unordered_set<std::string>& lowered, std::vector<Selected>& selected,
                                    std::vector<std::string>& ignored) {
  const std::string path = text_member(entry, "path");
  const std::string type = text_member(entry, "type");
  const std::string mode = text_member(entry, "mode");
  if (!path.starts_with(prefix) || type == "tree") return std::nullopt;
  std::string rel = path.substr(prefix.size());
  const auto parts = parts_of(rel);

  if (bundle_rules && std::any_of(parts.begin(), parts.end(), zevaved_contracts::ignored_entry)) {
    ignored.push_back(std::move(rel));
    return std::nullopt;
  }
  if (rel.empty() || rel.starts_with('/') ||
      std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p == "." || p == ".."; }))
    return refusal(fill(text::NOT_PORTABLE_PATH, {rel}), kReasonNonPortable);
  if (type != "blob" || (mode != "100644" && mode != "100755")) return refusal(std::string(text::LINK), kReasonLink);
  if (const json::Value* size = entry.find("size"); size && size->is_number())
    if (auto bytes = json::saturated_u64(size->as_number()); bytes && *bytes > kMaxFileBytes)
      return refusal(std::string(text::FILE_TOO_LARGE), kReasonTooLarge);
  if (bundle_rules) {
    if (auto refused = zevaved_contracts::validate_path(rel)) return non_portable_name(rel, *refused);
  } else if (!std::all_of(parts.begin(), parts.end(), zevaved_core::manage::updates::portable_name)) {
    return refusal(fill(text::NOT_PORTABLE_NAME, {rel}), kReasonNonPortable);
  }
  if (!lowered.insert(ascii_lower(rel)).second) return refusal(fill(text::CASE_DUPLICATE, {rel}), kReasonNonPortable);
  selected.push_back({path, std::move(rel), mode == "100755", listed_bytes(entry)});
  return std::nullopt;
}

}  // namespace

std::expected<Fetched, RpcError> GitHub::fetch_checked(std::string_view owner, std::string_view repository,
                                                       std::string_view folder, std::string_view ref,
                                                       std::optional<std::string_view> token,
                                                       bool bundle_rules) const {
  const std::string repo_path = "/repos/" + std::string(owner) + "/" + std::string(repository);

  auto head = fetch_json(*this, repo_path + "/commits/" + encode_segment(ref), token);
  if (!head) return std::unexpected(std::move(head).error());
  const json::Value* sha = head->find("sha");
  if (!is_hex40(sha)) return std::unexpected(RpcError(code::PROTOCOL_VIOLATION, std::string(text::NO_COMMIT)));
  const std::string commit = sha->as_string();

  std::string key = std::string(web_origin()) + "/" + std::string(owner) + "/" + std::string(repository);
  for (std::string_view field : {std::string_view(commit), folder, std::string_view(token ? "true" : "false"),
                                 std::string_view(bundle_rules ? "true" : "false")}) {
    key += '\0';
    key += field;
  }
  if (auto hit = cached(key)) return std::move(*hit);

  auto tree = fetch_json(*this, repo_path + "/git/trees/" + commit + "?recursive=1", token);
  if (!tree) return std::unexpected(std::move(tree).error());
  const json::Value* truncated = tree->find("truncated");
  if (!truncated || !truncated->is_bool() || truncated->as_bool())
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(text::TRUNCATED)));

  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  Fetched fetched;
  fetched.commit = commit;
  std::vector<Selected> selected;
  std::unordered_set<std::string> lowered;
  if (const json::Value* entries = tree->find("tree"); entries && entries->is_array())
    for (const auto& entry : entries->as_array())
      if (auto refused = check_entry(entry, prefix, bundle_rules, lowered, selected, fetched.ignored))
        return std::unexpected(std::move(*refused));

  if (selected.empty()) return std::unexpected(RpcError(code::NOT_FOUND, std::string(text::EMPTY_FOLDER)));
  if (bundle_rules)
    if (auto refused = beyond_bundle_limits(selected)) return std::unexpected(std::move(*refused));
  if (selected.size() > kMaxFiles) return std::unexpected(refusal(std::string(text::TOO_MANY_FILES), kReasonTooLarge));

  // With a token every file comes from the API origin, so the token never
  // travels anywhere else; without one from the raw-content origin.
  auto url_of = [&](const Selected& file) {
    if (token) return api_ + repo_path + "/contents/" + encode_path(file.full) + "?ref=" + commit;
    return raw_ + "/" + std::string(owner) + "/" + std::string(repository) + "/" + commit + "/" + encode_path(file.full);
  };
  const RpcError failed(code::INTERNAL, std::string(text::DOWNLOAD_FAILED));
  std::uint64_t total = 0;
  for (std::size_t first = 0; first < selected.size(); first += kBatch) {
    if (service::stop_requested()) return std::unexpected(RpcError(code::BUSY, std::string(text::STOPPING)));
    const std::size_t count = std::min(kBatch, selected.size() - first);
    std::vector<std::optional<std::expected<std::string, RpcError>>> results(count);
    std::vector<std::thread> threads;
    bool abnormal = false;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads.emplace_back([this, url = url_of(selected[first + i]), token, &slot = results[i]]() noexcept {
          try {
            slot = download(url, token);
          } catch (...) {
            slot.reset();  // an empty slot marks the thread's abnormal end
          }
        });
      } catch (...) {
        // The system refused another thread: the ones started still finish.
        abnormal = true;
        break;
      }
    }
    for (auto& thread : threads) thread.join();
    if (abnormal || std::any_of(results.begin(), results.end(), [](const auto& r) { return !r.has_value(); }))
      return std::unexpected(failed);
    for (std::size_t i = 0; i < count; ++i) {
      auto& result = *results[i];
      if (!result) return std::unexpected(std::move(result).error());
      total += result->size();
      if (total > kMaxTotalBytes) return std::unexpected(refusal(std::string(text::SKILL_TOO_LARGE), kReasonTooLarge));
      const Selected& file = selected[first + i];
      fetched.files.push_back({file.rel, std::move(*result), file.executable});
    }
  }

  store(std::move(key), fetched);
  return fetched;
}

namespace detail {

void set_cache_clock(std::function<SteadyClock::time_point()> clock) {
  std::lock_guard lock(cache().mutex);
  cache().clock = std::move(clock);
}

void clear_cache() {
  std::lock_guard lock(cache().mutex);
  cache().entries.clear();
}

}  // namespace detail

}  // namespace zevaved_host::github
