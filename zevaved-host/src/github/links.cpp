// Repository texts, skill links, folders and refs, checked before any of them
// reaches a GitHub URL or the download cache's key.
#include <algorithm>
#include <map>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_host/github.h"

namespace zevaved_host {

bool has_unsafe_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  });
}

}  // namespace zevaved_host

namespace zevaved_host::github {

using zevaved_contracts::fill;
namespace code = service::code;

namespace {

constexpr std::string_view kLinkPrefix = "zevaved://skill?";
constexpr std::size_t kMaxLinkBytes = 4096;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxFolderBytes = 1024;
constexpr std::size_t kMaxRefBytes = 128;
constexpr std::string_view kGitSuffix = ".git";

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// 1 to 100 name characters, and neither "." nor "..".
bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes && std::all_of(name.begin(), name.end(), name_char) &&
         name != "." && name != "..";
}

std::string web_prefix() { return std::string(web_origin()) + "/"; }

// The host name of the service's public web site: its production origin
// without the scheme and any port.
std::string_view service_host() {
  std::string_view origin = ZEVAVED_DEFAULT_ISSUER;
  if (auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return origin.substr(0, origin.find_first_of(":/"));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<SkillLink> read_link(std::string_view text) {
  if (text.size() > kMaxLinkBytes || !text.starts_with(kLinkPrefix)) return std::nullopt;
  const std::string_view query = text.substr(kLinkPrefix.size());
  if (query.find('#') != std::string_view::npos) return std::nullopt;

  std::map<std::string, std::string> values;
  for (std::string_view piece : split(query, '&')) {
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto value = zevaved_contracts::percent_decode(piece.substr(equals + 1), zevaved_contracts::PlusSign::Space);
    if (!value) return std::nullopt;
    if (!values.emplace(std::string(piece.substr(0, equals)), std::move(*value)).second) return std::nullopt;
  }
  if (values.size() != 4) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) keys.push_back(key);
  if (!has_link_keys(keys) || values["v"] != "1") return std::nullopt;

  std::string_view repository = values["repository"];
  const std::string prefix = web_prefix();
  if (!repository.starts_with(prefix)) return std::nullopt;
  const auto parts = split(repository.substr(prefix.size()), '/');
  if (parts.size() != 2) return std::nullopt;
  const std::string_view owner = parts[0], name = parts[1];
  if (owner.empty() || has_unsafe_char(owner)) return std::nullopt;
  if (!valid_name(name) || (name.size() > 3 && name.ends_with(kGitSuffix))) return std::nullopt;
  if (!valid_folder(values["folder"]) || !valid_ref(values["ref"])) return std::nullopt;
  return SkillLink{std::string(owner), std::string(name), values["folder"], values["ref"]};
}

}  // namespace

std::expected<Repository, RpcError> parse_repository(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const std::string prefix = web_prefix();
  if (text.starts_with(prefix)) {
    text.remove_prefix(prefix.size());
  } else if (text.find("://") != std::string_view::npos) {
    return std::unexpected(RpcError(code::INVALID_INPUT, fill(text::OTHER_SCHEME, {web_origin()})));
  }
  while (text.ends_with('/')) text.remove_suffix(1);
  const auto parts = split(text, '/');
  if (parts.size() != 2 || text.find_first_of("#?@") != std::string_view::npos)
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(text::REPOSITORY_ONLY)));
  const std::string_view owner = parts[0];
  std::string_view name = parts[1];
  if (name.size() >= kGitSuffix.size() && name.ends_with(kGitSuffix)) name.remove_suffix(kGitSuffix.size());
  if (!valid_name(owner) || !valid_name(name))
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(text::BAD_OWNER_OR_NAME)));
  return Repository{std::string(owner), std::string(name)};
}

std::expected<SkillLink, RpcError> parse_link(std::string_view text) {
  auto link = read_link(text);
  if (!link) return std::unexpected(unsupported_link());
  return std::move(*link);
}

bool valid_folder(std::string_view folder) {
  if (folder.empty()) return true;
  if (folder.size() > kMaxFolderBytes) return false;
  const auto parts = split(folder, '/');
  return std::all_of(parts.begin(), parts.end(), valid_name);
}

std::string_view trim_folder(std::string_view folder) {
  while (folder.starts_with('/')) folder.remove_prefix(1);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  return folder;
}

bool valid_ref(std::string_view ref) {
  if (ref.empty() || ref.size() > kMaxRefBytes) return false;
  const char first = ref.front();
  const bool alnum_first = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9');
  return alnum_first && std::all_of(ref.begin(), ref.end(), name_char) && ref.find("..") == std::string_view::npos;
}

RpcError non_portable_name(std::string_view path, zevaved_contracts::PathRefusal refusal) {
  return RpcError::with_reason(
      RpcError(code::INVALID_INPUT, fill(text::CANNOT_BE_IMPORTED,
                                         {zevaved_contracts::echoed(path), zevaved_contracts::to_string(refusal)})),
      "non_portable_name");
}

RpcError unsupported_link() { return RpcError(code::INVALID_INPUT, fill(text::UNSUPPORTED_LINK, {service_host()})); }

bool has_link_keys(const std::vector<std::string>& sorted_keys) {
  static const std::vector<std::string> kKeys{"folder", "ref", "repository", "v"};
  return sorted_keys == kKeys;
}

}  // namespace zevaved_host::github
