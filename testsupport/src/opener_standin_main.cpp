// The desktop's address opener as tests need it: built as `xdg-open` into a
// folder that tests put first on PATH, so that no real browser ever opens.
// Each run appends its arguments as one JSON array line to
// $HOME/.opener-standin/runs, then does what $HOME/.opener-standin/control.json
// says (a missing file is {}):
//   "follow": true  fetches the address (plain http), following redirects,
//                   as a browser would, and appends the final status and
//                   body as one JSON line to $HOME/.opener-standin/followed
//   "exit": n       exit code (default 0)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

#include "zevaved_contracts/json.h"

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

void follow(const std::string& address, const fs::path& folder) {
  const auto path_at = address.find('/', address.find("://") + 3);
  httplib::Client client(address.substr(0, path_at));
  client.set_follow_location(true);
  auto answer = client.Get(path_at == std::string::npos ? "/" : address.substr(path_at));
  json::Value line = json::Value::object();
  line.add("status", answer ? answer->status : 0).add("body", answer ? answer->body : std::string());
  std::ofstream(folder / "followed", std::ios::app) << json::write(line) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (!home) return 2;
  const fs::path folder = fs::path(home) / ".opener-standin";
  std::error_code ec;
  fs::create_directories(folder, ec);

  json::Value args = json::Value::array();
  for (int i = 1; i < argc; ++i) args.push(std::string(argv[i]));
  std::ofstream(folder / "runs", std::ios::app) << json::write(args) << "\n";

  std::ifstream control_file(folder / "control.json");
  std::stringstream text;
  text << control_file.rdbuf();
  auto control = json::parse(text.str());
  if (!control || !control->is_object()) return 0;
  const json::Value* follows = control->find("follow");
  if (follows && *follows == json::Value(true) && argc > 1) follow(argv[1], folder);
  const json::Value* exit_code = control->find("exit");
  if (exit_code && exit_code->is_number()) return static_cast<int>(exit_code->as_number().as_i64().value_or(1));
  return 0;
}
