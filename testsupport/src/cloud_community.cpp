#include "cloud_community.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "cloud_writes.h"
#include "zevaved_contracts/json.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kSetupsPath = "/api/community/v1/setups";
constexpr std::string_view kSetupsPrefix = "/api/community/v1/setups/";
constexpr std::string_view kSkillsPath = "/api/community/v1/skills";
constexpr const char* kJson = "application/json";
// A search ends after this many pages, as the service's cursors allow.
constexpr std::size_t kLastPage = 20;

Reply ok(const json::Value& body) { return {200, kJson, {}, json::write(body)}; }

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && end == text.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> item(const LoggedRequest& r, std::string_view name) {
  auto raw = query_value(r.query, name);
  if (!raw) return std::nullopt;
  return decoded(*raw);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view text, std::string_view needle) {
  return lowered(text).find(lowered(needle)) != std::string::npos;
}

std::size_t number(std::string_view text, std::size_t fallback) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// The n-th made-up identifier of a family.
std::string made_id(unsigned family, std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012zu", family, n);
  return text;
}

json::Value setup_value(const std::string& origin, const CommunitySetupSeed& s) {
  const std::string url = origin + "/u/" + s.handle;
  json::Value v = json::Value::object();
  v.add("handle", s.handle)
      .add("displayName", s.display_name)
      .add("summary", s.summary)
      .add("revision", s.revision)
      .add("publishedAt", s.published_at)
      .add("url", url)
      .add("revisionURL", url + "?revision=" + std::to_string(s.revision));
  return v;
}

json::Value directory_value(const std::string& origin, const DirectoryItemSeed& seed, std::size_t n) {
  json::Value v = json::Value::object();
  v.add("kind", seed.group ? "group" : "person")
      .add("title", seed.title)
      .add("summary", seed.summary)
      .add("publishedAt", static_cast<std::int64_t>(1'700'000'000 + n));
  if (!seed.group) {
    const std::string profile = origin + "/u/" + seed.owner;
    const std::string publication = made_id(0xa1a1a1a1, n);
    const std::string release = made_id(0xb2b2b2b2, n);
    v.add("url", profile + "/skills/skill-" + std::to_string(n));
    json::Value owner = json::Value::object();
    owner.add("handle", seed.owner)
        .add("displayName", seed.owner)
        .add("url", profile)
        .add("avatarUrl", origin + "/avatars/" + seed.owner + ".png");
    json::Value install = json::Value::object();
    install.add("publicationId", publication)
        .add("releaseId", release)
        .add("handoffUrl", "zevaved://hosted-skill?v=1&publicationId=" + publication + "&releaseId=" + release);
    v.add("owner", std::move(owner)).add("install", std::move(install));
    return v;
  }
  const std::string group_id = made_id(0xc3c3c3c3, n);
  const std::string group_url = origin + "/groups/" + group_id;
  v.add("url", group_url + "/skills/" + made_id(0xd4d4d4d4, n));
  json::Value sharer;
  if (seed.sharer_name) {
    sharer = json::Value::object();
    sharer.add("displayName", *seed.sharer_name)
        .add("handle", seed.sharer_handle ? json::Value(*seed.sharer_handle) : json::Value())
        .add("url", seed.sharer_handle ? json::Value(origin + "/u/" + *seed.sharer_handle) : json::Value());
  }
  json::Value owner = json::Value::object();
  owner.add("groupId", group_id).add("name", seed.owner).add("url", group_url).add("sharedBy", std::move(sharer));
  json::Value install = json::Value::object();
  install.add("groupId", group_id)
      .add("collectionId", made_id(0xe5e5e5e5, n))
      .add("releaseId", made_id(0xf6f6f6f6, n))
      .add("skillId", made_id(0xd4d4d4d4, n));
  v.add("owner", std::move(owner)).add("install", std::move(install));
  return v;
}

}  // namespace

bool CloudCommunity::serves(const LoggedRequest& r) {
  return r.method == "GET" && (r.path == kSetupsPath || r.path.starts_with(kSetupsPrefix) || r.path == kSkillsPath);
}

std::optional<Reply> CloudCommunity::answer(const LoggedRequest& r, const std::string& origin) {
  if (!serves(r)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (r.path == kSetupsPath) return setups_page(r, origin);
  if (r.path == kSkillsPath) return skills_page(r, origin);
  const auto parts = split_path(std::string_view(r.path).substr(kSetupsPrefix.size()));
  if (parts.size() == 2 && parts[1] == "references") return references(std::string(parts[0]), r, origin);
  return CloudStandIn::refusal(404, "not_found", "no such endpoint");
}

Reply CloudCommunity::setups_page(const LoggedRequest& r, const std::string& origin) const {
  const std::string query = item(r, "query").value_or("");
  std::vector<const CommunitySetupSeed*> found;
  for (const auto& s : setups_)
    if (contains(s.handle, query) || contains(s.display_name, query) || contains(s.summary, query)) found.push_back(&s);

  std::size_t pages = 0;
  std::size_t start = 0;
  if (auto cursor = item(r, "cursor")) {
    const auto first = cursor->find(':');
    const auto last = cursor->rfind(':');
    if (first == std::string::npos || last == first)
      return CloudStandIn::refusal(400, "invalid_cursor", "malformed cursor");
    pages = number(std::string_view(*cursor).substr(0, first), 0);
    const std::string handle = cursor->substr(last + 1);
    auto at = std::ranges::find_if(found, [&](const auto* s) { return s->handle == handle; });
    if (at == found.end()) return CloudStandIn::refusal(400, "invalid_cursor", "unknown cursor");
    start = static_cast<std::size_t>(at - found.begin()) + 1;
  }
  const std::size_t limit = std::min(setup_page_size_, number(item(r, "limit").value_or(""), setup_page_size_));
  const std::size_t end = std::min(found.size(), start + limit);

  json::Value list = json::Value::array();
  for (std::size_t i = start; i < end; ++i) list.push(setup_value(origin, *found[i]));
  json::Value page = json::Value::object();
  page.add("version", 1).add("setups", std::move(list));
  const bool more = end < found.size();
  const std::size_t delivered = pages + 1;
  if (more && end > start && delivered < kLastPage) {
    const auto& last = *found[end - 1];
    page.add("nextCursor", std::to_string(delivered) + ":" + std::to_string(last.published_at) + ":" + last.handle);
    page.add("truncated", false);
  } else {
    page.add("nextCursor", json::Value());
    page.add("truncated", more);
  }
  return ok(page);
}

Reply CloudCommunity::references(const std::string& handle, const LoggedRequest& r, const std::string& origin) const {
  const auto revision = static_cast<std::int64_t>(number(item(r, "revision").value_or(""), 0));
  const CommunitySetupSeed* setup = nullptr;
  for (const auto* list : {&setups_, &older_})
    for (const auto& s : *list)
      if (s.handle == handle && s.revision == revision) setup = &s;
  if (!setup) return CloudStandIn::refusal(404, "not_found", "no such setup revision");
  json::Value refs = json::Value::array();
  for (const auto& ref : setup->references) {
    json::Value v = json::Value::object();
    v.add("repository", ref.repository).add("folder", ref.folder).add("ref", ref.ref);
    refs.push(std::move(v));
  }
  json::Value body = json::Value::object();
  body.add("version", 1)
      .add("setup", setup_value(origin, *setup))
      .add("sourceHash", setup->source_hash)
      .add("references", std::move(refs))
      .add("truncated", false);
  return ok(body);
}

Reply CloudCommunity::skills_page(const LoggedRequest& r, const std::string& origin) const {
  const std::string q = item(r, "q").value_or("");
  const std::string from = item(r, "from").value_or("");
  std::vector<std::size_t> found;
  for (std::size_t n = 0; n < items_.size(); ++n) {
    const auto& i = items_[n];
    if ((from == "people" && i.group) || (from == "groups" && !i.group)) continue;
    if (contains(i.title, q)) found.push_back(n);
  }
  std::size_t start = 0;
  if (auto cursor = item(r, "cursor")) {
    if (!cursor->starts_with("at-")) return CloudStandIn::refusal(400, "invalid_cursor", "malformed cursor");
    start = std::min(found.size(), number(std::string_view(*cursor).substr(3), found.size()));
  }
  const std::size_t end = std::min(found.size(), start + number(item(r, "limit").value_or(""), 20));
  json::Value list = json::Value::array();
  for (std::size_t k = start; k < end; ++k) list.push(directory_value(origin, items_[found[k]], found[k]));
  json::Value page = json::Value::object();
  page.add("version", 1)
      .add("skills", std::move(list))
      .add("nextCursor", end < found.size() ? json::Value("at-" + std::to_string(end)) : json::Value());
  return ok(page);
}

void CloudCommunity::put_setup(CommunitySetupSeed setup) {
  std::lock_guard lock(mutex_);
  auto listed = std::ranges::find_if(setups_, [&](const auto& s) { return s.handle == setup.handle; });
  if (listed == setups_.end()) return setups_.push_back(std::move(setup));
  older_.push_back(std::move(*listed));
  *listed = std::move(setup);
}

void CloudCommunity::add_directory_item(DirectoryItemSeed item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

void CloudCommunity::set_setup_page_size(std::size_t setups) {
  std::lock_guard lock(mutex_);
  setup_page_size_ = setups;
}

std::string community_setup_json(const std::string& origin, const CommunitySetupSeed& setup) {
  return json::write(setup_value(origin, setup));
}

}  // namespace zevaved_testsupport::detail
