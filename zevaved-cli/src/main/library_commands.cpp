// The local commands over library roots and recorded skills: `roots list`,
// `roots rebind`, and `library scan|rebind|adopt|export|set-executable`, each
// on the engine state directory named by --state. Each command opens the
// engine for its one call and drops it (releasing the lease) as soon as that
// call returns.
#include "zevaved_cli/commands.h"
#include "render.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_platform/error.h"

namespace zevaved_cli {

namespace {

namespace json = zevaved_contracts::json;
using render::optional_text;
using render::padded;
using render::path_text;
using render::shown;
using zevaved_core::Error;
using zevaved_core::library::ReportState;
using zevaved_core::library::RootStatus;
using zevaved_core::library::SkillReport;

constexpr std::string_view kPathRequired = "--path <dir> is required";
constexpr std::string_view kToRequired = "--to <dir> is required";
constexpr std::string_view kExpectedOnOff = "expected on or off, not ";
constexpr std::string_view kNoRoots = "No roots recorded.\n";
constexpr std::string_view kNoSkillFolders = "No skill folders.\n";
constexpr std::string_view kRenamedFrom = "renamed from ";
constexpr std::string_view kNotPortable = "(not portable)";
constexpr std::string_view kRebound = "Rebound ";
constexpr std::string_view kAdopted = "Adopted ";

}  // namespace

std::string root_status_text(const RootStatus& status) {
  switch (status.tag) {
    case RootStatus::Ok: return "ok";
    case RootStatus::Missing: return "missing";
    case RootStatus::Replaced: return "replaced";
    case RootStatus::Unsupported: return "unsupported: " + status.reason;
  }
  return "ok";
}

json::Value skill_report_json(const SkillReport& report) {
  auto files = json::Value::array();
  for (const auto& file : report.files) {
    auto item = json::Value::object();
    item.add("executable", file.executable)
        .add("path", file.path)
        .add("source", zevaved_core::library::source_text(file.source));
    files.push(std::move(item));
  }
  auto out = json::Value::object();
  out.add("bundleHash", optional_text(report.bundle_hash))
      .add("detail", optional_text(report.detail))
      .add("files", std::move(files))
      .add("localId", optional_text(report.local_id))
      .add("name", report.name)
      .add("recordedHash", optional_text(report.recorded_hash))
      .add("renamedFrom", report.state == ReportState::Renamed ? optional_text(report.renamed_from) : nullptr)
      .add("state", zevaved_core::library::state_text(report.state));
  return out;
}

std::string skill_report_text(const SkillReport& report) {
  const std::string state = report.state == ReportState::Renamed
                                ? std::string(kRenamedFrom) + shown(report.renamed_from.value_or(""))
                                : std::string(zevaved_core::library::state_text(report.state));
  std::string text = report.local_id.value_or("-") + " " + padded(state, 12) + " " + shown(report.name) + " " +
                     (report.bundle_hash ? *report.bundle_hash : std::string(kNotPortable)) + "\n";
  if (report.detail) text += "    " + shown(*report.detail) + "\n";
  for (const auto& file : report.files) {
    if (!file.executable) continue;
    text += "    " + shown(file.path) + " (executable, " + std::string(zevaved_core::library::source_text(file.source)) + ")\n";
  }
  return text;
}

// `roots list`: every recorded root with its health.
CommandResult roots_list_command(const Options& options) {
  auto roots = ZV_TRY(ZV_TRY(open_engine(options)).roots());
  Output out;
  auto list = json::Value::array();
  for (const auto& root : roots) {
    const std::string status = root_status_text(root.status);
    const std::string path = path_text(root.path);
    out.text += root.root_id + " " + padded(shown(status), 9) + " " + shown(path) + "\n";
    auto item = json::Value::object();
    item.add("path", path).add("rootId", root.root_id).add("status", status);
    list.push(std::move(item));
  }
  if (roots.empty()) out.text = kNoRoots;
  out.json = json::Value::object();
  out.json.add("roots", std::move(list));
  return out;
}

// `roots rebind <root-id> --path <dir> [--accept-replacement]`.
CommandResult roots_rebind_command(const Options& options) {
  if (!options.path) return std::unexpected(Error::invalid_input(std::string(kPathRequired)));
  const std::filesystem::path path(*options.path);
  auto lines = ZV_TRY(ZV_TRY(open_engine(options)).rebind_root(options.words.at(2), path, options.accept_replacement));
  Output out;
  auto list = json::Value::array();
  for (auto& line : lines) {
    out.text += shown(line) + "\n";
    list.push(std::move(line));
  }
  out.json = json::Value::object();
  out.json.add("outcomes", std::move(list));
  return out;
}

// `library scan <root>`.
CommandResult library_scan_command(const Options& options) {
  const std::filesystem::path root(options.words.at(2));
  auto reports = ZV_TRY(ZV_TRY(open_engine(options)).scan_library(root));
  Output out;
  auto list = json::Value::array();
  for (const auto& report : reports) {
    out.text += skill_report_text(report);
    list.push(skill_report_json(report));
  }
  if (reports.empty()) out.text = kNoSkillFolders;
  out.json = json::Value::object();
  out.json.add("skills", std::move(list));
  return out;
}

// `library rebind <skill-id>`.
CommandResult library_rebind_command(const Options& options) {
  auto report = ZV_TRY(ZV_TRY(open_engine(options)).rebind_skill(options.words.at(2)));
  return Output{std::string(kRebound) + skill_report_text(report), skill_report_json(report)};
}

// `library adopt <root> <folder>`.
CommandResult library_adopt_command(const Options& options) {
  const std::filesystem::path root(options.words.at(2));
  auto report = ZV_TRY(ZV_TRY(open_engine(options)).adopt(root, options.words.at(3)));
  return Output{std::string(kAdopted) + skill_report_text(report), skill_report_json(report)};
}

// `library export <root> <folder> --to <dir>`.
CommandResult library_export_command(const Options& options) {
  if (!options.to) return std::unexpected(Error::invalid_input(std::string(kToRequired)));
  const std::filesystem::path root(options.words.at(2)), to(*options.to);
  auto bundle = ZV_TRY(ZV_TRY(open_engine(options)).export_(root, options.words.at(3), to));
  const std::string hash = bundle.hash();
  const std::uint64_t files = bundle.manifest().entries().size();
  const std::string to_text = path_text(to);
  Output out;
  out.text = "Exported " + hash + " (" + std::to_string(files) + " files) to " + shown(to) + "\n";
  out.json = json::Value::object();
  out.json.add("bundleHash", hash).add("files", files).add("to", to_text);
  return out;
}

// `library set-executable <root> <folder> <path> on|off`.
CommandResult library_set_executable_command(const Options& options) {
  const std::string& word = options.words.at(5);
  if (word != "on" && word != "off") return std::unexpected(Error::invalid_input(std::string(kExpectedOnOff) + word));
  const bool on = word == "on";
  const std::filesystem::path root(options.words.at(2));
  const std::string& path = options.words.at(4);
  auto change = ZV_TRY(ZV_TRY(open_engine(options)).set_executable(root, options.words.at(3), path, on));
  Output out;
  out.text = shown(path) + " executable " + word + "\nbundle hash " + change.before + " -> " + change.after + "\n";
  out.json = json::Value::object();
  out.json.add("bundleHashAfter", change.after)
      .add("bundleHashBefore", change.before)
      .add("executable", on)
      .add("path", path);
  return out;
}

}  // namespace zevaved_cli
