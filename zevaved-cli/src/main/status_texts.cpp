// The texts of a status snapshot and of a sync review. Both read host
// replies leniently: a member that is missing or of another type gives the
// stated default, so any JSON value renders.
#include "render.h"
#include "zevaved_cli/commands.h"

namespace zevaved_cli {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kNotSignedIn =
    "Not signed in. Your local library works without an account; run `zevaved auth login` to turn on Sync.\n";
constexpr std::string_view kSignInAgain = "Sign in again to reconnect; local files and pending changes are kept.\n";
constexpr std::string_view kDeviceRecovery =
    "Earlier sync state of this account needs review: zevaved sync recover-device\n";
constexpr std::string_view kSyncPaused = "Sync is paused.\n";
constexpr std::string_view kNotYetUploaded = "(not yet uploaded)";
constexpr std::string_view kPending = " change(s) queued or waiting for a decision (see --json for details)\n";
constexpr std::string_view kApplyWith = "Apply exactly this with: zevaved apply ";

// The member at a dotted path, or null when any step is missing.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (auto key : path) {
    cur = cur->is_object() ? cur->find(key) : nullptr;
    if (!cur) return nullptr;
  }
  return cur;
}

// A text member as a text line shows it (host replies carry outside names).
std::optional<std::string> text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = at(v, path);
  if (m && m->is_string()) return render::shown(m->as_string());
  return std::nullopt;
}

std::string text_or(const json::Value& v, std::initializer_list<std::string_view> path, std::string_view fallback) {
  auto t = text_at(v, path);
  return t ? *t : std::string(fallback);
}

bool is_true(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = at(v, path);
  return m && m->is_bool() && m->as_bool();
}

// Compact JSON of a member as a text line shows it, null when missing.
std::string json_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m ? render::json_shown(json::canonical(*m)) : "null";
}

const json::Value kNull;

// The display name of a synced skill: the first cloud listing with the same
// skillId decides, even when it has no name.
std::string cloud_name(const json::Value& snapshot, const json::Value& skill) {
  const json::Value* cloud = at(snapshot, {"sync", "cloud"});
  if (!cloud || !cloud->is_array()) return std::string(kNotYetUploaded);
  const json::Value* id = skill.is_object() ? skill.find("skillId") : nullptr;
  for (const auto& entry : cloud->as_array()) {
    const json::Value* entry_id = entry.is_object() ? entry.find("skillId") : nullptr;
    if ((entry_id ? *entry_id : kNull) != (id ? *id : kNull)) continue;
    return text_or(entry, {"displayName"}, kNotYetUploaded);
  }
  return std::string(kNotYetUploaded);
}

}  // namespace

std::string status_text(const json::Value& s) {
  std::string out = "Profile " + text_or(s, {"host", "profile"}, "") + " (" + text_or(s, {"host", "issuer"}, "") + ")\n";
  const bool signed_in = is_true(s, {"account", "signedIn"});
  if (signed_in)
    out += "Signed in as " + text_or(s, {"account", "account", "displayName"}, "?") + " (device " +
           text_or(s, {"account", "deviceId"}, "?") + ")\n";
  else if (is_true(s, {"account", "signInRequired"}))
    out += kSignInAgain;
  else
    out += kNotSignedIn;
  if (auto error = text_at(s, {"account", "vaultError"})) out += "Secure storage: " + *error + "\n";
  if (is_true(s, {"deviceRecoveryRequired"})) out += kDeviceRecovery;
  if (is_true(s, {"sync", "paused"}) && signed_in) out += kSyncPaused;
  if (auto code = text_at(s, {"sync", "failureCode"})) out += "Last sync stopped: " + *code + "\n";

  if (const json::Value* skills = at(s, {"sync", "skills"}); skills && skills->is_array()) {
    for (const auto& skill : skills->as_array()) {
      std::string location;
      if (auto root = text_at(skill, {"local", "root"}))
        location = " at " + *root + "/" + text_or(skill, {"local", "name"}, "");
      out += "  " + text_or(skill, {"skillId"}, "") + " " + render::padded(text_or(skill, {"status"}, ""), 16) + " " +
             cloud_name(s, skill) + location + "\n";
    }
  }
  if (const json::Value* pending = at(s, {"sync", "pending"}); pending && pending->is_array()) {
    std::size_t n = 0;
    for (const auto& op : pending->as_array())
      if (text_at(op, {"kind"}) != "ack") ++n;
    if (n >= 1) out += std::to_string(n) + std::string(kPending);
  }
  return out;
}

std::string review_text(const json::Value& r) {
  std::string out;
  const auto kind = text_at(r, {"kind"});
  if (kind == "enroll") {
    out += text_or(r, {"description"}, "") + "\n";
  } else if (kind == "install") {
    out += "Install revision " + text_or(r, {"revisionId"}, "") + " of \"" + text_or(r, {"displayName"}, "") +
           "\" into " + text_or(r, {"destination"}, "") + "\n";
  } else if (kind == "recoveryCopy") {
    out += "Install the preserved bytes as a NEW skill at " + text_or(r, {"destination"}, "") +
           " and queue its first upload\n";
  } else if (kind == "deviceRecovery") {
    out += "Adopt the state of earlier device " + text_or(r, {"previousDevice"}, "") + " for this device " +
           text_or(r, {"newDevice"}, "") + ": " + json_of(r, "preservedOperations") +
           " preserved operation(s) are kept without being resent, and " + json_of(r, "localSkills") +
           " local skill(s) need a fresh review each.\n";
  }
  if (const json::Value* files = at(r, {"files"}); files && files->is_array()) {
    out += "  bundle " + text_or(r, {"bundleHash"}, "") + "\n";
    for (const auto& file : files->as_array())
      out += "    " + text_or(file, {"path"}, "") + " (" + json_of(file, "size") + " bytes)" +
             (is_true(file, {"executable"}) ? " executable" : "") + "\n";
  }
  if (const json::Value* replaces = at(r, {"replaces"}); replaces && !replaces->is_null())
    out += "  replaces the local folder (bundle " + text_or(*replaces, {"bundleHash"}, "") +
           "); it is kept for recovery\n";
  out += std::string(kApplyWith) + text_or(r, {"reviewToken"}, "") + "\n";
  return out;
}

}  // namespace zevaved_cli
