// The command line's side of a host conversation after the handshake:
// numbered requests, one reply each, host errors mapped to core errors.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>

#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/version.h"
#include "zevaved_core/error_text.h"
#include "zevaved_host/protocol.h"

namespace zevaved_cli::host {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;
using zevaved_core::ErrorKind;
using zevaved_host::IoError;

namespace {

constexpr std::string_view kHostConnection = "host connection: ";
constexpr std::string_view kOutOfOrder = "the host replied out of order";
// " (the running zevaved host is version {}, this command is {}: ...)"
constexpr std::string_view kRestartAdviceHead = " (the running zevaved host is version ";
constexpr std::string_view kRestartAdviceMiddle = ", this command is ";
constexpr std::string_view kRestartAdviceTail =
    ": restart the host with `zevaved service restart`, or quit the app, and try again)";

void set_receive_timeout(int socket, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Error connection_error(const IoError& error) { return Error::busy(std::string(kHostConnection) + error.text()); }

// Sends the length and the body, looping over partial and interrupted sends.
std::expected<void, IoError> send_frame(int socket, std::string_view body) {
  if (body.size() > zevaved_host::protocol::MAX_FRAME_BYTES)
    return std::unexpected(IoError::custom(zevaved_host::IoKind::InvalidInput,
                                           std::string(zevaved_host::protocol::FRAME_TOO_LARGE)));
  const auto n = static_cast<std::uint32_t>(body.size());
  const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  for (std::string_view part : {std::string_view(header, 4), body}) {
    while (!part.empty()) {
      ssize_t sent = ::send(socket, part.data(), part.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) return std::unexpected(IoError::from_errno(errno));
      if (sent == 0)
        return std::unexpected(IoError::custom(zevaved_host::IoKind::WriteZero,
                                               std::string(zevaved_host::protocol::WRITE_ZERO)));
      part.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  return {};
}

struct CodeRow {
  std::initializer_list<std::string_view> codes;
  ErrorKind kind;
};
// First matching row wins.
const std::array<CodeRow, 7> kNamedCodes = {{
    // not_found names a source the user gave that cannot be seen (a private
    // repository without a token, a folder or plugin that is not there): the
    // input's fault, like the token that unauthorized refuses. A folder that
    // cannot become a bundle (too large, an entry no bundle may hold) is the
    // user's input too, never a fault of the program.
    {{"invalid_input", "invalid_request", "unauthorized", "not_found", "already_signed_in", "protocol_violation",
      "unknown_method", "invalid_bundle", "unsupported_entry"},
     ErrorKind::InvalidInput},
    {{"review_stale", "base_mismatch", "local_conflict", "account_mismatch"}, ErrorKind::ReviewStale},
    {{"name_taken"}, ErrorKind::NameTaken},
    {{"recovery_required", "unsafe_filesystem"}, ErrorKind::RecoveryRequired},
    {{"unsupported"}, ErrorKind::Unsupported},
    {{"incompatible_state"}, ErrorKind::IncompatibleState},
    {{"sign_in_required", "account_required", "unauthenticated", "secure_storage"}, ErrorKind::SignInRequired},
}};
constexpr std::array<std::string_view, 4> kBusyCodes = {"busy", "paused", "unavailable", "transport_unavailable"};

Error from_host_error(const json::Value& error, std::string_view host_version) {
  const json::Value* code_member = error.find("code");
  const json::Value* message_member = error.find("message");
  const std::string code = code_member && code_member->is_string() ? code_member->as_string() : "internal";
  std::string message = message_member && message_member->is_string() ? message_member->as_string() : code;
  if (code == "unknown_method" && host_version != zevaved_contracts::kVersion)
    message += std::string(kRestartAdviceHead) + std::string(host_version) + std::string(kRestartAdviceMiddle) +
               std::string(zevaved_contracts::kVersion) + std::string(kRestartAdviceTail);
  // An engine error travels in its text form ("invalid input: ..."); the kind
  // the code maps to is printed in front of the message again, so that same
  // kind's text is taken off here.
  const auto own_kind = [&](ErrorKind kind) {
    const auto form = zevaved_core::read_text_form(message);
    if (form && form->kind == kind) message = std::string(form->message);
    return form && form->kind == kind;
  };
  for (const auto& row : kNamedCodes)
    if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
      own_kind(row.kind);
      return Error(row.kind, message);
    }
  const json::Value* retryable = error.find("retryable");
  if ((retryable && retryable->is_bool() && retryable->as_bool()) ||
      std::find(kBusyCodes.begin(), kBusyCodes.end(), code) != kBusyCodes.end()) {
    own_kind(ErrorKind::Busy);
    return Error::busy(message);
  }
  // The code names what the kind cannot, except the internal kind's own code.
  if (own_kind(ErrorKind::Internal) && code == zevaved_core::kind_code(ErrorKind::Internal))
    return Error::internal(message);
  return Error::internal(message + " (" + code + ")");
}

}  // namespace

std::expected<json::Value, IoError> read_frame(int socket) { return zevaved_host::read_frame(socket); }

namespace {

// The result of the reply to request `id`, or the host's error as a core one.
std::expected<json::Value, Error> result_of(Client& client, std::uint64_t id,
                                            std::expected<json::Value, IoError> reply) {
  if (!reply) return std::unexpected(connection_error(reply.error()));
  const json::Value* reply_id = reply->is_object() ? reply->find("id") : nullptr;
  if (!reply_id || !reply_id->is_number() || reply_id->as_number().as_u64() != id ||
      reply_id->as_number().kind != json::Number::Kind::Unsigned)
    return std::unexpected(Error::internal(std::string(kOutOfOrder)));
  const json::Value* error = reply->find("error");
  if (!error) {
    // The result is moved out of the reply: a page of a large listing is
    // megabytes of values, not worth a copy.
    json::Value* result = nullptr;
    for (auto& member : reply->as_object())
      if (member.key == "result") result = &member.value;
    return result ? std::move(*result) : json::Value();
  }
  LAST_HOST_ERROR.set(*error);
  return std::unexpected(from_host_error(*error, client.host_version));
}

// Sends one request; its id.
std::expected<std::uint64_t, Error> send_request(Client& client, std::string_view method, json::Value params) {
  const std::uint64_t id = client.next_id++;
  set_receive_timeout(client.socket.get(), REPLY_TIMEOUT_SECONDS);
  const std::string body = json::write(json::canonical(zevaved_host::protocol::request(id, method, std::move(params))));
  if (auto sent = send_frame(client.socket.get(), body); !sent) return std::unexpected(connection_error(sent.error()));
  return id;
}

}  // namespace

std::expected<json::Value, Error> host_error(Client& client, std::uint64_t id) {
  set_receive_timeout(client.socket.get(), REPLY_TIMEOUT_SECONDS);
  return result_of(client, id, read_frame(client.socket.get()));
}

std::expected<json::Value, Error> call(Client& client, std::string_view method, json::Value params) {
  const std::uint64_t id = ZV_TRY(send_request(client, method, std::move(params)));
  return host_error(client, id);
}

namespace {

json::Value* list_at(json::Value& reply, std::span<const std::string_view> path) {
  json::Value* at = &reply;
  for (const auto key : path) {
    if (!at->is_object()) return nullptr;
    auto& members = at->as_object();
    const auto found = std::ranges::find(members, key, &json::Member::key);
    if (found == members.end()) return nullptr;
    at = &found->value;
  }
  return at->is_array() ? at : nullptr;
}

}  // namespace

const std::vector<std::string_view> SNAPSHOT_LISTS[2] = {{"sync", "cloud"}, {"sync", "skills"}};

namespace {

// What a page's reply says before its items: its `next` (when a string),
// and whether it adds anything (an item in one of the lists).
struct PageStart {
  std::optional<std::string> next;
  bool adds = false;
};

enum class Walk { Go, Stop, Fail };

// Reads the object at the next byte, `at` being its path within the result
// (empty: the result itself), until the page's start is known: once `next`
// is read and is null, or a list holds an item. A reply writes "next" before
// the lists, so no item is read.
Walk walk_object(json::Reader& reader, std::span<const std::vector<std::string_view>> lists,
                 std::vector<std::string_view>& at, PageStart& start, bool& next_seen) {
  if (reader.peek_ws() != '{' || !reader.enter()) return Walk::Fail;
  bool first = true;
  while (true) {
    auto more = reader.next_key(first);
    if (!more) return Walk::Fail;
    if (!*more) {
      reader.leave();
      return reader.end_map() ? Walk::Go : Walk::Fail;
    }
    auto key = reader.key();
    if (!key || !reader.colon()) return Walk::Fail;
    if (at.empty() && *key == "next") {
      next_seen = true;
      if (reader.peek_ws() == '"') {
        auto text = reader.string();
        if (!text) return Walk::Fail;
        start.next = std::move(*text);
      } else if (!reader.skip()) {
        return Walk::Fail;
      }
      if (!start.next || start.adds) return Walk::Stop;
      continue;
    }
    at.push_back(*key);
    bool list = false, inside = false;
    for (const auto& path : lists) {
      if (path.size() < at.size() || !std::equal(at.begin(), at.end(), path.begin())) continue;
      (path.size() == at.size() ? list : inside) = true;
    }
    Walk step = Walk::Go;
    if (list && reader.peek_ws() == '[') {
      // A look past the bracket that leaves `reader` where it is.
      json::Reader inside_list = reader;
      inside_list.eat();
      if (const int c = inside_list.peek_ws(); c >= 0 && c != ']') start.adds = true;
      if (start.adds && next_seen)
        step = Walk::Stop;
      else if (!reader.skip())
        step = Walk::Fail;
    } else if (inside && reader.peek_ws() == '{') {
      step = walk_object(reader, lists, at, start, next_seen);
    } else if (!reader.skip()) {
      step = Walk::Fail;
    }
    at.pop_back();
    if (step != Walk::Go) return step;
  }
}

// Reads up to the member `key` of the object at the next byte; true once
// its value is next, false when the object has none or does not read.
bool find_member(json::Reader& reader, std::string_view key) {
  if (reader.peek_ws() != '{' || !reader.enter()) return false;
  for (bool first = true;;) {
    auto more = reader.next_key(first);
    if (!more || !*more) return false;
    auto name = reader.key();
    if (!name || !reader.colon()) return false;
    if (*name == key) return true;
    if (!reader.skip()) return false;
  }
}

// A page's start, read from its reply's text without reading its items;
// nothing when the text is no result (an error, or text that does not read,
// which reading the page then reports).
PageStart page_start(std::string_view text, std::span<const std::vector<std::string_view>> lists) {
  json::Reader reader(text, zevaved_host::protocol::MAX_NESTING);
  PageStart start;
  if (!find_member(reader, "result")) return start;
  std::vector<std::string_view> at;
  bool next_seen = false;
  if (walk_object(reader, lists, at, start, next_seen) == Walk::Fail) return PageStart{};
  return start;
}

// A page's reply as read: its value and, when one list is kept as written,
// that list's items as the host wrote them (the list left empty in `reply`).
struct ReadPage {
  json::Value reply;
  std::string items;
};

// Cuts the array `result.<list>` out of a reply's text: the text with the
// array emptied, and the text between its brackets. Nothing when the reply
// holds no such array where it reads (an error, or text that does not read).
std::optional<std::pair<std::string, std::string>> cut_list(std::string_view text, std::string_view list) {
  json::Reader reader(text, zevaved_host::protocol::MAX_NESTING);
  if (!find_member(reader, "result") || !find_member(reader, list) || reader.peek_ws() != '[') return std::nullopt;
  auto span = reader.raw();
  if (!span) return std::nullopt;
  const std::size_t begin = static_cast<std::size_t>(span->data() - text.data());
  std::string_view items = span->substr(1, span->size() - 2);
  constexpr std::string_view kSpace = " \t\n\r";
  const std::size_t first = items.find_first_not_of(kSpace);
  items = first == std::string_view::npos ? std::string_view()
                                          : items.substr(first, items.find_last_not_of(kSpace) - first + 1);
  std::string rest;
  rest.reserve(text.size() - span->size() + 2);
  rest.append(text.substr(0, begin)).append("[]").append(text.substr(begin + span->size()));
  return std::pair{std::move(rest), std::string(items)};
}

// Reads a page's text; with `written`, that top-level list is cut out
// first and kept as text. A reply it cannot be cut from is read whole, and
// the list's items, if it holds any, written as the printed result would
// write them.
std::expected<ReadPage, IoError> read_page(std::string text, std::optional<std::string_view> written) {
  if (!written) {
    auto reply = zevaved_host::parse_frame(text);
    if (!reply) return std::unexpected(reply.error());
    return ReadPage{std::move(*reply), {}};
  }
  auto cut = cut_list(text, *written);
  // Cut, the frame's text is not read again (parse_frame wipes what it reads).
  if (cut) ::explicit_bzero(text.data(), text.size());
  std::string& body = cut ? cut->first : text;
  auto reply = zevaved_host::parse_frame(body);
  if (!reply) return std::unexpected(reply.error());
  ReadPage page{std::move(*reply), cut ? std::move(cut->second) : std::string()};
  if (cut) return page;
  const std::string_view path[] = {"result", *written};
  if (json::Value* items = list_at(page.reply, path)) {
    for (const auto& item : items->as_array()) {
      if (!page.items.empty()) page.items.push_back(',');
      json::write_canonical_to(page.items, item);
    }
    items->as_array().clear();
  }
  return page;
}

// The result of a page read for request `id` (see result_of), its kept
// items moved to `items`.
std::expected<json::Value, Error> page_result(Client& client, std::uint64_t id, std::expected<ReadPage, IoError> read,
                                              std::string& items) {
  if (!read) return result_of(client, id, std::unexpected(read.error()));
  items = std::move(read->items);
  return result_of(client, id, std::move(read->reply));
}

// Every page after `first`, added to it in order (see read_later_pages);
// with `written`, that top-level list's items are kept as the host wrote
// them, `items` holding the first page's.
std::expected<json::Value, Error> read_pages(Client& client, std::string_view method, json::Value params,
                                             json::Value first, std::span<const std::vector<std::string_view>> lists,
                                             std::optional<std::string_view> written, std::string items) {
  if (!first.is_object()) return first;
  // A page is asked for as soon as the one before it is received: its `next`
  // is taken from its text, and the page itself is read on a helper thread
  // while the host cuts the following one. A few pages wait to be read at
  // most; they are added in their order.
  constexpr std::size_t kAhead = 4;
  struct Pending {
    std::uint64_t id;
    std::future<std::expected<ReadPage, IoError>> reply;
  };
  std::deque<Pending> pending;
  const json::Value* first_next = first.find("next");
  std::optional<std::string> next =
      first_next && first_next->is_string() ? std::optional<std::string>(first_next->as_string()) : std::nullopt;
  while (next || !pending.empty()) {
    if (next && pending.size() < kAhead) {
      json::Value later_params = params.is_object() ? params : json::Value::object();
      std::erase_if(later_params.as_object(), [](const json::Member& m) { return m.key == "after"; });
      later_params.add("after", std::move(*next));
      const std::uint64_t id = ZV_TRY(send_request(client, method, std::move(later_params)));
      auto text = zevaved_host::read_frame_text(client.socket.get());
      if (!text) return std::unexpected(connection_error(text.error()));
      // A page that adds nothing would never end the reply: none is asked for
      // after it.
      PageStart start = page_start(*text, lists);
      next = start.adds ? std::move(start.next) : std::nullopt;
      pending.push_back({id, std::async(std::launch::async, [body = std::move(*text), written]() mutable {
                           return read_page(std::move(body), written);
                         })});
      continue;
    }
    std::string page_items;
    auto page = ZV_TRY(page_result(client, pending.front().id, pending.front().reply.get(), page_items));
    pending.pop_front();
    bool added = !page_items.empty();
    if (added) {
      if (!items.empty()) items.push_back(',');
      items += page_items;
    }
    for (const auto& path : lists) {
      json::Value* from = list_at(page, path);
      json::Value* into = list_at(first, path);
      if (!from || !into) continue;
      for (auto& item : from->as_array()) into->push(std::move(item));
      added = added || !from->as_array().empty();
    }
    // A page that adds nothing ends the reply; a page asked for after it is dropped.
    if (!added || !page.is_object()) break;
  }
  std::erase_if(first.as_object(), [](const json::Member& m) { return m.key == "next"; });
  if (written && !items.empty()) {
    const std::string_view path[] = {*written};
    if (json::Value* list = list_at(first, path)) *list = json::Value::written("[" + items + "]");
  }
  return first;
}

}  // namespace

std::expected<json::Value, Error> read_later_pages(Client& client, std::string_view method, json::Value params,
                                                   json::Value first,
                                                   std::span<const std::vector<std::string_view>> lists) {
  return read_pages(client, method, std::move(params), std::move(first), lists, std::nullopt, {});
}

std::expected<json::Value, Error> call_every_page(Client& client, std::string_view method, json::Value params,
                                                  std::span<const std::vector<std::string_view>> lists) {
  auto first = call(client, method, params);
  if (!first) return std::unexpected(first.error());
  return read_later_pages(client, method, std::move(params), std::move(*first), lists);
}

std::expected<json::Value, Error> call_every_page_written(Client& client, std::string_view method, json::Value params,
                                                          std::string_view list) {
  const std::uint64_t id = ZV_TRY(send_request(client, method, params));
  auto text = zevaved_host::read_frame_text(client.socket.get());
  if (!text) return std::unexpected(connection_error(text.error()));
  std::string items;
  auto first = ZV_TRY(page_result(client, id, read_page(std::move(*text), list), items));
  const std::vector<std::string_view> lists[] = {{list}};
  return read_pages(client, method, std::move(params), std::move(first), lists, list, std::move(items));
}

std::expected<json::Value, Error> status_snapshot(Client& client) {
  return call_every_page(client, "status.snapshot", json::Value::object(), SNAPSHOT_LISTS);
}

std::expected<json::Value, Error> unlock_vault(Client& client, std::string_view passphrase, bool create) {
  const std::uint64_t id = client.next_id++;
  // Both buffers are sized up front so that no growth leaves a copy of the
  // passphrase behind in released memory.
  everyday::Secret quoted;
  quoted.bytes().reserve(passphrase.size() * 6 + 2);
  json::write_string(quoted.bytes(), passphrase);
  everyday::Secret request;
  request.bytes().reserve(quoted.bytes().size() + 96);
  request.bytes() += "{\"id\":" + std::to_string(id) + ",\"method\":\"vault.unlock\",\"params\":{\"create\":" +
                     (create ? "true" : "false") + ",\"passphrase\":";
  request.bytes() += quoted.bytes();
  request.bytes() += "}}";
  if (auto sent = send_frame(client.socket.get(), request.bytes()); !sent)
    return std::unexpected(connection_error(sent.error()));
  return host_error(client, id);
}

CommandResult call_with_message(Client& client, std::string_view method, json::Value params,
                                std::string_view message) {
  auto result = call(client, method, std::move(params));
  if (!result) return std::unexpected(result.error());
  return Output{std::string(message) + "\n", std::move(*result)};
}

}  // namespace zevaved_cli::host
