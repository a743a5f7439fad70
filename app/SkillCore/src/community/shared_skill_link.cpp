// The strict reading of a shared-skill link: its length, its parts split as
// written (no case folding of scheme or host), then the four query items.
#include "ruroz_skill_core/community/shared_skill_link.h"

#include <QRegularExpression>
#include <optional>
#include <set>
#include <vector>

#include "../text_pieces.h"
#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/build_environment.h"
#include "zevaved_contracts/text.h"

namespace ruroz {

namespace {

constexpr std::size_t kMaxLink = 4096;
constexpr std::size_t kMaxFolder = 1024;

struct Parts {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

// Characters a URL may hold as written; anything else, or a "%" without two
// hexadecimal digits, means the text is no URL at all.
bool urlText(std::string_view text) {
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && allowed.find(c) == std::string_view::npos) return false;
    if (c == '%' && (i + 2 >= text.size() || zevaved_contracts::hex_digit(text[i + 1]) < 0 ||
                     zevaved_contracts::hex_digit(text[i + 2]) < 0))
      return false;
  }
  return true;
}

// RFC 3986's split into scheme, authority, path, query and fragment.
std::optional<Parts> split(std::string_view text) {
  if (!urlText(text)) return std::nullopt;
  Parts parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos && text.find('/') > colon) {
    const auto scheme = text.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
    parts.scheme = scheme;
    text = text.substr(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    parts.authority = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

bool matches(const QRegularExpression& pattern, const std::string& text) {
  return pattern.match(QString::fromStdString(text)).hasMatch();
}

}  // namespace

std::string SharedSkillLink::refusal() {
  return "This skill link isn’t supported. Open its publisher’s SKILL.md on " +
         MacBuildEnvironment(MacBuildEnvironment::production).host() + " and try again.";
}

std::expected<SharedSkillLink, LibraryError> SharedSkillLink::fromURL(std::string_view url) {
  const auto refused = [] { return std::unexpected(LibraryError{refusal()}); };
  if (url.size() > kMaxLink) return refused();
  const auto parts = split(url);
  if (!parts) return refused();
  if (parts->scheme != "zevaved") return refused();
  // The authority is the host alone: user information or a port is refused.
  if (!parts->authority || *parts->authority != "skill") return refused();
  if (!parts->path.empty()) return refused();
  if (parts->fragment) return refused();

  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  if (parts->query) {
    std::string_view query = *parts->query;
    std::size_t start = 0;
    while (true) {
      const auto amp = query.find('&', start);
      const auto item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      const auto equals = item.find('=');
      auto name = zevaved_contracts::percent_decode(item.substr(0, equals), zevaved_contracts::PlusSign::Literal);
      if (!name) return refused();
      std::optional<std::string> value;
      if (equals != std::string_view::npos) {
        value = zevaved_contracts::percent_decode(item.substr(equals + 1), zevaved_contracts::PlusSign::Literal);
        if (!value) return refused();
      }
      items.emplace_back(std::move(*name), std::move(value));
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  const std::set<std::string> expected{"v", "repository", "folder", "ref"};
  std::set<std::string> names;
  for (const auto& item : items) names.insert(item.first);
  if (items.size() != 4 || names != expected) return refused();
  SharedSkillLink link;
  for (const auto& [name, value] : items) {
    if (!value) return refused();
    if (name == "v" && *value != "1") return refused();
    if (name == "repository") link.repository = *value;
    if (name == "folder") link.folder = *value;
    if (name == "ref") link.ref = *value;
  }

  std::string host = network::gitHubWebOrigin();
  if (const auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
  const QRegularExpression repository("^https://" + QRegularExpression::escape(QString::fromStdString(host)) +
                                      "/[A-Za-z0-9_-]+/[A-Za-z0-9_.-]+\\z");
  if (!matches(repository, link.repository)) return refused();
  const auto repositoryPieces = text_pieces::nonEmpty(link.repository, '/');
  const auto name = repositoryPieces.back();
  if (name == "." || name == ".." || name.ends_with(".git")) return refused();

  if (link.folder.size() > kMaxFolder) return refused();
  if (!link.folder.empty()) {
    static const QRegularExpression piece("^[A-Za-z0-9_.-]+\\z");
    for (const auto p : text_pieces::split(link.folder, '/'))
      if (p == "." || p == ".." || !matches(piece, std::string(p))) return refused();
  }
  static const QRegularExpression ref("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}\\z");
  if (!matches(ref, link.ref) || link.ref.find("..") != std::string::npos) return refused();
  return link;
}

}  // namespace ruroz
