// A skill's content: reading and saving SKILL.md, new skills from the
// template, windows of any file, saving supporting files, and SKILL.md's
// saved earlier versions.
#include <map>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;
using service::RpcError;
using Result = std::expected<json::Value, RpcError>;

namespace {

const json::Value* member(const json::Value& params, std::string_view name) {
  return params.is_object() ? params.find(name) : nullptr;
}

const std::string* string_member(const json::Value& params, std::string_view name) {
  const json::Value* v = member(params, name);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Refuses a SKILL.md text of more than DOCUMENT_LIMIT bytes.
std::expected<void, RpcError> within_document_limit(std::string_view text) {
  if (text.size() <= DOCUMENT_LIMIT) return {};
  RpcError refused(service::code::TOO_LARGE,
                   zevaved_contracts::fill(DOCUMENT_TOO_LARGE_TEXT,
                                           {std::to_string(text.size()), std::to_string(DOCUMENT_LIMIT)}));
  json::Value data = json::Value::object();
  data.add("limit", DOCUMENT_LIMIT).add("size", static_cast<std::uint64_t>(text.size()));
  refused.data = std::move(data);
  return std::unexpected(std::move(refused));
}

// The document view of one skill's folder: the engine's reading with the
// record's `id` and `managed`, members in key order.
Result document_view(const Library& library, const fs::path& folder, const std::string& id,
                     const std::string& managed) {
  json::Value view = ZV_TRY(library.engine().read_skill(folder));
  ZV_TRY(within_document_limit(view.find("text")->as_string()));
  view.add("id", id).add("managed", managed);
  auto& members = view.as_object();
  std::ranges::stable_sort(members, {}, &json::Member::key);
  return view;
}

// A client opening a library reads every skill's text: the user's own
// skills are found by their local id, so that each read costs the same
// however large the library is. Any other skill is looked up in the listing,
// and so is an own skill whose recorded SKILL.md does not read as a file
// (gone, or a link, a pipe or a folder in its place): the listing decides
// what it is, as it does for every skill, and a skill it leaves out is read
// by no route.
Result read_one(const Library& library, std::string_view id) {
  if (auto own = ZV_TRY(library.engine().own_skill_folder(manage::Layout(library.home()), library.projects(), id)))
    if (auto view = document_view(library, *own, std::string(id), std::string(manage::kKindNone))) return view;
  auto skill = ZV_TRY(library.find(id));
  return document_view(library, skill.folder, skill.id, skill.managed);
}

// `ids`: the texts of many skills in one request, for a client that opens
// the library: per skill its `id`, `managed`, `revision` and `text` as a
// read of it alone gives them (not its other files), in the order asked and
// as many as fit in one reply (always the first): the client asks again for
// the rest. A skill that cannot be read holds its refusal (`error` with
// `code`, `message` and any `data`) beside its `id`, and the others are read
// all the same; so does one whose SKILL.md is not UTF-8 (invalid_bundle),
// whose text a client would otherwise edit with replacement characters. The user's own skills are found by their local ids with the
// library's folders resolved once; the others are looked up in one listing
// for the whole request, not one each. The texts are read on several
// threads, a chunk at a time, so that no more is read than the reply holds.
Result read_many(const Library& library, const json::Value& ids) {
  if (!ids.is_array() || ids.as_array().empty() || ids.as_array().size() > service::PAGE_LIMIT_MAX)
    return std::unexpected(RpcError::invalid_input(READ_IDS_TEXT));
  std::vector<std::string> asked;
  asked.reserve(ids.as_array().size());
  for (const auto& id : ids.as_array()) {
    if (!id.is_string()) return std::unexpected(RpcError::invalid_input(READ_IDS_TEXT));
    asked.push_back(id.as_string());
  }

  const manage::Layout layout(library.home());
  struct Target {
    fs::path folder;
    std::string id;
    std::string managed;
  };
  std::vector<std::expected<Target, RpcError>> targets;
  targets.reserve(asked.size());
  std::optional<std::map<std::string, manage::Skill, std::less<>>> listed;
  // The skill the listing holds under the id, the listing made once for the
  // whole request.
  const auto listed_target = [&](const std::string& id) -> std::expected<Target, RpcError> {
    if (!listed) {
      auto listing = ZV_TRY(library.engine().list_library(layout, library.projects()));
      listed.emplace();
      for (auto& skill : listing.skills) listed->try_emplace(skill.id, std::move(skill));
    }
    const auto found = listed->find(id);
    if (found == listed->end()) return std::unexpected(RpcError(zevaved_core::Engine::no_skill(id)));
    return Target{found->second.folder, found->second.id, found->second.managed};
  };
  auto own = ZV_TRY(library.engine().own_skill_folders(layout, library.projects(), asked));
  std::vector<bool> recorded(asked.size(), false);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (own[i]) {
      recorded[i] = true;
      targets.push_back(Target{std::move(*own[i]), asked[i], std::string(manage::kKindNone)});
      continue;
    }
    auto target = listed_target(asked[i]);
    // A listing that failed fails the request, as before any text is read.
    if (!target && !listed) return std::unexpected(std::move(target.error()));
    targets.push_back(std::move(target));
  }

  constexpr std::size_t kChunk = 1024;
  constexpr std::size_t kReaders = 8;
  std::size_t bytes = std::string_view(R"({"skills":[]})").size();
  std::string text = "[";
  bool full = false;
  for (std::size_t begin = 0; begin < targets.size() && !full; begin += kChunk) {
    const std::size_t end = std::min(targets.size(), begin + kChunk);
    std::vector<std::string> written(end - begin);
    // Recorded folders whose SKILL.md did not read as a file: each is read
    // again as the listing finds it (or refused as the listing does).
    std::vector<char> unread(end - begin, 0);
    const auto write_item = [&](std::size_t k) {
      const auto& target = targets[begin + k];
      const bool by_record = recorded[begin + k];
      auto read = [&]() -> std::expected<zevaved_core::Engine::SkillText, RpcError> {
        if (!target) return std::unexpected(target.error());
        auto text = zevaved_core::Engine::read_skill_text(target->folder);
        if (!text && by_record) unread[k] = 1;
        auto got = ZV_TRY(std::move(text));
        // An editor given the replaced text would write the replacement
        // characters back over the bytes it could not show.
        if (!got.utf8) {
          using zevaved_contracts::AdmissionError;
          return std::unexpected(
              RpcError(service::code::INVALID_BUNDLE, AdmissionError(AdmissionError::Kind::SkillMdNotUtf8).text()));
        }
        ZV_TRY(within_document_limit(got.text));
        return got;
      }();
      json::Value item = json::Value::object();
      if (read) {
        item.add("id", target->id)
            .add("managed", target->managed)
            .add("revision", std::move(read->revision))
            .add("text", std::move(read->text));
      } else {
        item.add("error", service::error_json(read.error())).add("id", asked[begin + k]);
      }
      written[k] = json::write(item);
    };
    zevaved_contracts::spread(end - begin, zevaved_contracts::spread_threads(kReaders), write_item);
    for (std::size_t k = 0; k < unread.size(); ++k) {
      if (!unread[k]) continue;
      recorded[begin + k] = false;
      targets[begin + k] = listed_target(asked[begin + k]);
      write_item(k);
    }
    for (auto& item : written) {
      if (text.size() > 1 && bytes + text.size() + item.size() + 1 > service::PAGE_BUDGET_BYTES) {
        full = true;
        break;
      }
      if (text.size() > 1) text.push_back(',');
      text += item;
    }
  }
  text.push_back(']');
  json::Value out = json::Value::object();
  out.add("skills", json::Value::written(std::move(text)));
  return out;
}

Result read(const Request& request) {
  const json::Value* ids = member(request.params, "ids");
  if (ids && member(request.params, "id")) return std::unexpected(RpcError::invalid_input(READ_IDS_TEXT));
  if (ids) return read_many(request.library, *ids);
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  return read_one(request.library, id);
}

json::Value revision_reply(std::string revision) {
  json::Value out = json::Value::object();
  out.add("revision", std::move(revision));
  return out;
}

// The skill a save of `id` writes to. A recorded skill the listing no
// longer finds went from outside (its folder renamed or removed, or it or
// its SKILL.md swapped for a link) after the client last listed it: the
// engine says which, as it does when it finds that itself.
std::expected<EditableSkill, RpcError> saved_skill(const Request& request, std::string_view id) {
  auto found = request.library.editable_skill(id);
  if (!found) {
    if (auto gone = request.library.engine().moved_or_removed(id)) return std::unexpected(RpcError(std::move(*gone)));
  }
  return found;
}

Result save(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(saved_skill(request, id));
  const auto text = ZV_TRY(service::required_str(request.params, "text"));
  ZV_TRY(within_document_limit(text));
  const auto expected = ZV_TRY(service::required_str(request.params, "expectedRevision"));
  return revision_reply(ZV_TRY(request.library.engine().save_skill(editable.local_id, text, expected)));
}

Result create(const Request& request) {
  const auto name = ZV_TRY(service::required_str(request.params, "name"));
  std::string document;
  if (const std::string* text = string_member(request.params, "text")) {
    document = *text;
  } else {
    const std::string* description = string_member(request.params, "description");
    document = skill_template(name, description ? std::string_view(*description) : std::string_view());
  }
  const auto agents = ZV_TRY(agents_param(request.params));
  manage::NewSkill skill{manage::origin::Document{}, name, std::move(document), std::nullopt, std::nullopt, agents};
  const Library& library = request.library;
  const auto installed = ZV_TRY(library.engine().install_skill_in(library.home(), request.scope_root, std::move(skill)));
  json::Value out = json::Value::object();
  out.add("folder", profile::path_text(installed.folder)).add("id", installed.local_id);
  return out;
}

Result read_file(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto path = ZV_TRY(service::required_str(request.params, "path"));
  const auto skill = ZV_TRY(request.library.find(id));
  return read_skill_file(skill.folder, path, request.params);
}

Result save_file(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(saved_skill(request, id));

  const std::string* text = string_member(request.params, "text");
  const std::string* encoded = string_member(request.params, "base64");
  if ((text != nullptr) == (encoded != nullptr)) return std::unexpected(RpcError::invalid_input(ONE_CONTENT_TEXT));
  std::string bytes;
  if (text) {
    bytes = *text;
  } else {
    auto decoded = zevaved_core::sync::base64::decode(*encoded);
    if (!decoded) return std::unexpected(RpcError::invalid_input(BAD_BASE64_TEXT));
    bytes = std::move(*decoded);
  }

  std::optional<std::string_view> expected;
  if (const json::Value* revision = member(request.params, "expectedRevision"); revision && !revision->is_null()) {
    if (!revision->is_string()) return std::unexpected(RpcError::invalid_input(EXPECTED_REVISION_TEXT));
    expected = revision->as_string();
  }
  const auto path = ZV_TRY(service::required_str(request.params, "path"));
  return revision_reply(ZV_TRY(request.library.engine().save_skill_file(editable.local_id, path, bytes, expected)));
}

Result revisions(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  json::Value list = json::Value::array();
  for (auto& revision : request.library.engine().skill_revisions(editable.local_id)) list.push(std::move(revision));
  json::Value out = json::Value::object();
  out.add("revisions", std::move(list));
  return out;
}

Result revision_read(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto revision_id = ZV_TRY(service::required_str(request.params, "revisionId"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  json::Value out = json::Value::object();
  out.add("text", ZV_TRY(request.library.engine().skill_revision(editable.local_id, revision_id)));
  return out;
}

}  // namespace

std::optional<Result> documents_method(const Request& request, std::string_view method) {
  if (method == "library.read") return read(request);
  if (method == "library.save") return save(request);
  if (method == "library.create") return create(request);
  if (method == "library.readFile") return read_file(request);
  if (method == "library.saveFile") return save_file(request);
  if (method == "library.revisions") return revisions(request);
  if (method == "library.revision.read") return revision_read(request);
  return std::nullopt;
}

}  // namespace zevaved_host::library
