// File-instance texts and the witness that maps a tree's paths to them.
#include "ruroz_skill_core/group_sync/group_tree_witness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "../text_pieces.h"
#include "../unicode_text.h"

namespace ruroz {

namespace {

std::optional<std::uint32_t> unsigned32(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::string, SyncFailure> GroupTreeWitness::instance(const std::filesystem::path& at) {
  struct statx record {};
  // The system's reason is not kept: any place that cannot be looked at is
  // one the records will not trust.
  if (::statx(AT_FDCWD, at.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &record) != 0)
    return std::unexpected(SyncFailure::of(SyncFailure::Kind::unsafeFilesystem));
  return instance(record);
}

std::string GroupTreeWitness::instance(const struct ::statx& record) {
  // The device number as the other platforms' 32-bit signed field holds it,
  // so that texts keep one form wherever they were made.
  const auto device = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(makedev(record.stx_dev_major, record.stx_dev_minor)));
  const bool born = (record.stx_mask & STATX_BTIME) != 0;
  const std::int64_t seconds = born ? record.stx_btime.tv_sec : 0;
  const std::uint32_t nanoseconds = born ? record.stx_btime.tv_nsec : 0;
  return std::to_string(device) + ":" + std::to_string(record.stx_ino) + ":" + std::to_string(seconds) + ":" +
         std::to_string(nanoseconds) + ":" + std::to_string(record.stx_mode & S_IFMT);
}

std::expected<std::string, SyncFailure> GroupTreeWitness::instance(std::string_view text) {
  const auto fields = text_pieces::nonEmpty(text, ':');
  const auto mode = fields.size() == 5 ? unsigned32(fields[4]) : std::nullopt;
  if (!mode) return std::unexpected(SyncFailure::of(SyncFailure::Kind::recoveryRequired));
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) (out += fields[i]) += ':';
  return out + std::to_string(*mode & S_IFMT);
}

std::map<std::string, std::string> GroupTreeWitness::modes() const {
  std::map<std::string, std::string> out;
  for (const auto& [path, text] : items_) {
    const auto fields = text_pieces::nonEmpty(text, ':');
    // A text with no field at all is never made; it maps to the empty text.
    out.emplace(path, fields.empty() ? std::string() : std::string(fields.back()));
  }
  return out;
}

GroupTreeWitness GroupTreeWitness::excluding(const std::set<std::string>& names) const {
  if (names.empty()) return *this;
  Items kept;
  for (const auto& [path, text] : items_) {
    const auto components = text_pieces::nonEmpty(path, '/');
    if (components.empty() || !names.contains(unicode_text::lower(components.front()))) kept.emplace(path, text);
  }
  return GroupTreeWitness(std::move(kept));
}

JSONValue GroupTreeWitness::toJSONValue() const {
  JSONValue::Object items;
  for (const auto& [path, text] : items_) items.emplace(path, text);
  return JSONValue::object({{"items", JSONValue(std::move(items))}});
}

RecordResult<GroupTreeWitness> GroupTreeWitness::read(const JSONValue& value) {
  RecordReader r(value);
  auto items = r.member<Items>("items", [](const JSONValue& v) -> RecordResult<Items> {
    const auto* object = v.asObject();
    if (!object) return std::unexpected(RecordError{"(not an object)"});
    Items out;
    for (const auto& [path, text] : *object) {
      auto s = text.string();
      if (!s) return std::unexpected(RecordError{path});
      out.emplace(path, std::move(*s));
    }
    return out;
  });
  return r.finish(GroupTreeWitness(std::move(items)));
}

}  // namespace ruroz
