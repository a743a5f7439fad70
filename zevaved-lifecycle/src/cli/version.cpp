// The version report, from the one version source and the two facts fixed
// when the build was configured: its target triple and its commit.
#include "build_facts.h"
#include "zevaved_contracts/version.h"
#include "zevaved_lifecycle/cli.h"

namespace zevaved_lifecycle::cli {

namespace {

constexpr std::string_view TARGET = build_facts::kTargetTriple;
// The full 40-digit commit; zeros for a build outside a checkout.
constexpr std::string_view COMMIT = build_facts::kCommit;
constexpr std::size_t SHORT_COMMIT = 12;

}  // namespace

Report version_report() {
  Report report;
  report.text = "zevaved " + std::string(zevaved_contracts::kVersion) + " (" + std::string(TARGET) + ", commit " +
                std::string(COMMIT.substr(0, SHORT_COMMIT)) + ", preview)\n";
  report.json = zevaved_contracts::json::Value::object();
  report.json.add("commit", COMMIT)
      .add("preview", true)
      .add("target", TARGET)
      .add("version", zevaved_contracts::kVersion);
  return report;
}

}  // namespace zevaved_lifecycle::cli
