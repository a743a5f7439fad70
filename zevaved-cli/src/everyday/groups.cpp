// The `groups` commands, built from the host's replies alone: every change
// they lead to goes through a review that the user approves with
// `groups subscribe` or `apply`.
#include "zevaved_cli/groups.h"

#include <algorithm>

#include "../host/host_commands.h"
#include "../main/render.h"
#include "zevaved_cli/host.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/profile_record.h"

namespace zevaved_cli::everyday {

namespace json = zevaved_contracts::json;
using host::list_of;
using host::member;
using host::string_member;
using render::shown;
using zevaved_contracts::fill;
using zevaved_core::Error;

namespace {

// The member at a path of keys; none when any step is missing.
const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* current = &value;
  for (std::string_view key : keys)
    if (!(current = member(*current, key))) return nullptr;
  return current;
}

std::optional<std::string_view> string_at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* m = at(value, keys);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->as_string());
}

bool flag(const json::Value& value, std::string_view key) {
  const json::Value* m = member(value, key);
  return m && m->is_bool() && m->as_bool();
}

// A copy of a member; null when it is absent.
json::Value copy_of(const json::Value& value, std::string_view key) {
  const json::Value* m = member(value, key);
  return m ? *m : json::Value();
}

std::string_view plural(std::size_t count) { return count == 1 ? "" : "s"; }

bool non_empty(std::optional<std::string_view> text) { return text && !text->empty(); }

std::string group_name_or_id(const Membership& pair) {
  return std::string(string_at(pair.group, {"group", "name"}).value_or(string_member(pair.membership, "groupId").value_or("")));
}

std::string_view group_id(const Membership& pair) { return string_member(pair.membership, "groupId").value_or(""); }

// The params naming the chosen collection: copies of the membership's
// `groupId` and of the collection record's `collectionId`.
json::Value collection_params(const Membership& pair, const json::Value& collection) {
  json::Value params = json::Value::object();
  params.add("collectionId", copy_of(collection, "collectionId"));
  params.add("groupId", copy_of(pair.membership, "groupId"));
  return params;
}

// The chosen group and collection of a command's operands.
struct Chosen {
  std::vector<Membership> groups;
  const Membership* pair = nullptr;
  const json::Value* collection = nullptr;
};

std::expected<Chosen, Error> choose(host::Client& client, std::string_view group, std::string_view collection) {
  Chosen chosen{ZV_TRY(memberships(client))};
  chosen.pair = ZV_TRY(resolve_group(chosen.groups, group));
  chosen.collection = ZV_TRY(resolve_collection(chosen.pair->group, collection));
  return chosen;
}

// One collection's line in a listing: its name, else its id, else `fallback`.
std::string collection_name(const json::Value& collection, std::string_view fallback) {
  return std::string(string_member(collection, "name").value_or(string_member(collection, "collectionId").value_or(fallback)));
}

}  // namespace

// The lists the groups state pages.
const std::vector<std::string_view> kStatusLists[] = {{"collections"}, {"subscriptions"}};

std::expected<std::vector<Membership>, Error> memberships(host::Client& client) {
  // Only the account is read, and it is on the snapshot's first page.
  const json::Value snapshot = ZV_TRY(host::call(client, "status.snapshot", json::Value::object()));
  const json::Value* signed_in = at(snapshot, {"account", "signedIn"});
  if (!signed_in || *signed_in != json::Value(true))
    return std::unexpected(Error::sign_in_required(std::string(GROUPS_NEED_ACCOUNT_TEXT)));
  const json::Value reply = ZV_TRY(host::call(client, "groups.memberships", json::Value::object()));
  std::vector<Membership> out;
  for (const auto& record : list_of(reply, "memberships")) {
    const auto id = string_member(record, "groupId");
    if (!id) continue;
    json::Value params = json::Value::object();
    params.add("groupId", std::string(*id));
    json::Value group = ZV_TRY(host::call(client, "groups.group", std::move(params)));
    out.push_back(Membership{record, std::move(group)});
  }
  return out;
}

std::expected<const Membership*, Error> resolve_group(const std::vector<Membership>& groups, std::string_view operand) {
  std::vector<const Membership*> matches;
  for (const auto& pair : groups) {
    const auto name = string_at(pair.group, {"group", "name"});
    if (string_member(pair.membership, "groupId") == operand ||
        (name && zevaved_contracts::ascii_iequals(*name, operand)))
      matches.push_back(&pair);
  }
  if (matches.empty()) return std::unexpected(Error::invalid_input(fill(NO_GROUP_CALLED_TEXT, {operand})));
  if (matches.size() > 1) return std::unexpected(Error::invalid_input(fill(SEVERAL_GROUPS_TEXT, {operand})));
  return matches.front();
}

std::expected<const json::Value*, Error> resolve_collection(const json::Value& group_reply, std::string_view operand) {
  std::vector<const json::Value*> matches;
  for (const auto& collection : list_of(group_reply, "collections")) {
    const auto name = string_member(collection, "name");
    if (string_member(collection, "collectionId") == operand ||
        (name && zevaved_contracts::ascii_iequals(*name, operand)))
      matches.push_back(&collection);
  }
  if (matches.empty()) return std::unexpected(Error::invalid_input(fill(NO_COLLECTION_CALLED_TEXT, {operand})));
  if (matches.size() > 1) return std::unexpected(Error::invalid_input(fill(SEVERAL_COLLECTIONS_TEXT, {operand})));
  return matches.front();
}

std::expected<json::Value, Error> parse_agents(std::string_view choice) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= choice.size()) {
    const std::size_t comma = std::min(choice.find(',', start), choice.size());
    const std::string_view piece = zevaved_core::manage::text::trim(choice.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece == "both") {
      names.insert(names.end(), {"claude", "codex"});
    } else if (piece == "claude" || piece == "codex") {
      names.push_back(piece);
    } else if (piece != "none") {
      return std::unexpected(Error::invalid_input(fill(UNKNOWN_AGENT_TEXT, {piece})));
    }
  }
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (i == 0 || names[i] != names[i - 1]) out.push(names[i]);
  return out;
}

bool same_collection(const json::Value& object, std::string_view group_id, std::string_view collection_id) {
  return string_member(object, "groupId") == group_id && string_member(object, "collectionId") == collection_id;
}

std::string collection_state(const json::Value& status, std::string_view group_id, std::string_view collection_id) {
  const auto& subscriptions = list_of(status, "subscriptions");
  const bool subscribed = std::ranges::any_of(
      subscriptions, [&](const json::Value& s) { return same_collection(s, group_id, collection_id); });
  const json::Value* entry = nullptr;
  for (const auto& candidate : list_of(status, "collections")) {
    const json::Value* key = member(candidate, "key");
    if (key && same_collection(*key, group_id, collection_id)) {
      entry = &candidate;
      break;
    }
  }
  if (!entry || !flag(*entry, "approved")) return std::string(subscribed ? RECEIVED_TEXT : NOT_RECEIVED_TEXT);

  const std::string destination = shown(string_member(*entry, "destination").value_or("?"));
  const auto desired = string_at(*entry, {"subscription", "desiredReleaseId"});
  const auto applied = string_member(*entry, "appliedReleaseId");
  if (desired && applied != desired) return fill(UPDATE_ARRIVES_TEXT, {destination});

  std::string state = "in " + destination + " (" + shown(string_member(*entry, "status").value_or("up to date")) + ")";
  if (const json::Value* connect = member(*entry, "connect"); connect && connect->is_object())
    state += ", connected to " + connected_label(*connect);
  if (const json::Value* connection = member(*entry, "connection"))
    for (const auto& item : list_of(*connection, "notConnected"))
      if (item.is_string()) state += "\n    " + shown(item.as_string());
  return state;
}

std::string connected_label(const json::Value& connect) {
  const bool claude = flag(connect, "claude"), codex = flag(connect, "codex");
  if (claude && codex) return "Claude and Codex";
  if (claude) return "Claude";
  if (codex) return "Codex";
  return "no agent";
}

std::string skill_lines(const json::Value& review) {
  std::string out;
  for (const auto& skill : list_of(review, "skills")) {
    const std::size_t files = list_of(skill, "files").size();
    out += "  " + shown(string_member(skill, "installName").value_or("?")) + " (" + std::to_string(files) +
           " file" + std::string(plural(files)) + ")\n";
  }
  return out;
}

std::vector<std::string> unmanaged_names(const json::Value& review) {
  std::vector<std::string> out;
  for (const auto& element : list_of(review, "unmanaged")) {
    if (auto name = string_member(element, "installName")) out.emplace_back(*name);
    else if (auto nested = string_at(element, {"entry", "installName"})) out.emplace_back(*nested);
  }
  return out;
}

std::expected<std::string, Error> groups_page(const ProfileArgs& args) {
  const auto profile = ZV_TRY(resolve_profile(args));
  auto issuer = zevaved_host::profile::resolve_issuer(profile, args.issuer);
  if (!issuer) return std::unexpected(Error::invalid_input(issuer.error()));
  return *issuer + "/groups";
}

CommandResult groups_list(host::Client& client, std::string_view groups_page) {
  const std::vector<Membership> groups = ZV_TRY(memberships(client));
  json::Value status = ZV_TRY(host::call_every_page(client, "groups.status", json::Value::object(), kStatusLists));

  json::Value listed = json::Value::array();
  if (groups.empty()) {
    json::Value out = json::Value::object();
    out.add("groups", std::move(listed)).add("status", std::move(status));
    return Output{fill(NO_GROUPS_TEXT, {shown(groups_page)}), std::move(out)};
  }
  std::string text;
  for (const auto& pair : groups) {
    text += shown(group_name_or_id(pair)) + " (" + shown(string_member(pair.membership, "role").value_or("member")) +
            ")\n";
    const auto& collections = list_of(pair.group, "collections");
    for (const auto& collection : collections)
      text += "  " + shown(collection_name(collection, "")) + ": " +
              collection_state(status, group_id(pair), string_member(collection, "collectionId").value_or("")) + "\n";
    if (collections.empty()) text += NO_COLLECTIONS_LINE;

    json::Value entry = json::Value::object();
    entry.add("collections", copy_of(pair.group, "collections"))
        .add("group", copy_of(pair.group, "group"))
        .add("membership", pair.membership);
    listed.push(std::move(entry));
  }
  text += "\n";
  text += REVIEW_HINT_LINE;
  json::Value out = json::Value::object();
  out.add("groups", std::move(listed)).add("status", std::move(status));
  return Output{std::move(text), std::move(out)};
}

CommandResult groups_collections(host::Client& client, std::string_view group) {
  const std::vector<Membership> groups = ZV_TRY(memberships(client));
  const Membership& pair = *ZV_TRY(resolve_group(groups, group));
  json::Value status = ZV_TRY(host::call_every_page(client, "groups.status", json::Value::object(), kStatusLists));

  std::string text = shown(group_name_or_id(pair)) + "\n";
  if (const auto description = string_at(pair.group, {"group", "description"}); non_empty(description))
    text += shown(*description) + "\n";
  text += "\n";
  for (const auto& collection : list_of(pair.group, "collections")) {
    const std::string_view id = string_member(collection, "collectionId").value_or("");
    text += shown(collection_name(collection, "")) + " (" + shown(id) + ")\n";
    if (const auto description = string_member(collection, "description"); non_empty(description))
      text += "  " + shown(*description) + "\n";
    text += "  " + collection_state(status, group_id(pair), id) + "\n";
  }
  text += "\n";
  text += REVIEW_HINT_LINE;

  json::Value out = json::Value::object();
  out.add("collections", copy_of(pair.group, "collections"))
      .add("group", copy_of(pair.group, "group"))
      .add("status", std::move(status));
  return Output{std::move(text), std::move(out)};
}

CommandResult groups_review(host::Client& client, std::string_view group, std::string_view collection) {
  const Chosen chosen = ZV_TRY(choose(client, group, collection));
  json::Value review = ZV_TRY(host::call(client, "groups.review", collection_params(*chosen.pair, *chosen.collection)));

  const json::Value* sequence = at(review, {"release", "sequence"});
  std::string text = fill(RELEASE_HEADING_TEXT, {shown(string_member(*chosen.collection, "name").value_or("Collection")),
                                                 shown(string_at(chosen.pair->group, {"group", "name"}).value_or("your group")),
                                                 shown(json::write(sequence ? *sequence : json::Value()))});
  if (const auto notes = string_at(review, {"release", "notes"}); non_empty(notes)) text += shown(*notes) + "\n";
  text += skill_lines(review);
  text += fill(SUBSCRIBE_HINT_TEXT, {shown(string_member(review, "reviewToken").value_or(""))});
  return Output{std::move(text), std::move(review)};
}

CommandResult groups_subscribe(host::Client& client, std::string_view review_token) {
  json::Value reply = ZV_TRY(host::call(client, "groups.subscribe", host::params_of({{"reviewToken", review_token}})));
  return Output{std::string(SUBSCRIBED_TEXT), std::move(reply)};
}

CommandResult groups_place(host::Client& client, std::string_view group, std::string_view collection,
                           const std::optional<std::string>& into, const std::optional<std::string>& agents) {
  if (!into) return std::unexpected(Error::invalid_input(std::string(INTO_REQUIRED_TEXT)));
  auto destination = absolute_path(*into);
  if (!destination) return std::unexpected(Error::invalid_input(destination.error().message()));
  const Chosen chosen = ZV_TRY(choose(client, group, collection));

  json::Value params = collection_params(*chosen.pair, *chosen.collection);
  if (agents) params.add("connect", ZV_TRY(parse_agents(*agents)));
  params.add("destination", std::move(*destination));
  json::Value review = ZV_TRY(host::call(client, "review.groupPlacement", std::move(params)));

  std::string text = (flag(review, "update") ? "Update " : "Place ") +
                     shown(string_member(*chosen.collection, "name").value_or("the collection")) + " in " +
                     shown(string_member(review, "destination").value_or("")) + "\n";
  text += skill_lines(review);
  if (const auto names = unmanaged_names(review); !names.empty()) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + shown(name);
    text += fill(NO_LONGER_IN_RELEASE_TEXT, {joined});
  }
  const json::Value* connect = member(review, "connect");
  if (connect && (flag(*connect, "claude") || flag(*connect, "codex"))) {
    const std::size_t skills = list_of(review, "skills").size();
    text += fill(CONNECTS_TEXT, {std::to_string(skills), plural(skills), connected_label(*connect)});
  } else {
    text += FILES_ONLY_TEXT;
  }
  text += fill(APPROVE_WITH_TEXT, {shown(string_member(review, "reviewToken").value_or(""))});
  return Output{std::move(text), std::move(review)};
}

CommandResult groups_agents(host::Client& client, std::string_view group, std::string_view collection,
                            std::string_view choice) {
  const Chosen chosen = ZV_TRY(choose(client, group, collection));
  json::Value params = collection_params(*chosen.pair, *chosen.collection);
  params.add("agents", ZV_TRY(parse_agents(choice)));
  // The reply is the first page of the groups state; the status gives the rest.
  json::Value first = ZV_TRY(host::call(client, "groups.agents.set", std::move(params)));
  json::Value reply =
      ZV_TRY(host::read_later_pages(client, "groups.status", json::Value::object(), std::move(first), kStatusLists));

  const std::optional<json::Value> entry = find_collection(member(reply, "collections"), *chosen.collection);
  const json::Value none;
  const json::Value& found = entry ? *entry : none;
  const json::Value* connect = member(found, "connect");
  std::string text = fill(CONNECTED_TO_TEXT, {shown(string_member(*chosen.collection, "name").value_or("The collection")),
                                              connected_label(connect ? *connect : none)});
  if (const json::Value* connection = member(found, "connection"))
    for (const auto& item : list_of(*connection, "notConnected"))
      if (item.is_string()) text += fill(NOT_CONNECTED_TEXT, {shown(item.as_string())});
  return Output{std::move(text), std::move(reply)};
}

}  // namespace zevaved_cli::everyday
