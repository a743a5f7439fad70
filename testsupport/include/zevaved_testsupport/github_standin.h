#pragma once
// A loopback stand-in for GitHub, for tests: two plain-http listeners on
// 127.0.0.1, one for the REST API and one for raw file contents, over an
// in-memory model of repositories, refs, commits, files and tokens.
//
// API origin: GET /user, /repos/{o}/{r}/commits/{ref},
// /repos/{o}/{r}/git/trees/{sha}?recursive=1 ("HEAD" for the default
// branch, the first ref committed to) and
// /repos/{o}/{r}/contents/{path}?ref={sha} (the file's raw bytes).
// Raw origin: GET /{o}/{r}/{commit}/{path}.
// A private repository answers 404 unless the request carries a known token;
// an unknown token gets 401 everywhere, as GitHub answers it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport {

// One entry of a commit's tree. Folders are listed by the stand-in itself.
struct GitHubEntry {
  std::string path;
  std::string contents;
  std::string mode = "100644";  // "100755" executable, "120000" a symbolic link
  std::string type = "blob";    // "commit" for a submodule (mode "160000")
  // The size the listing shows, as the number's JSON text (so that it may
  // be larger than 64 bits); the contents' size when absent.
  std::optional<std::string> listed_size;

  static GitHubEntry file(std::string path, std::string contents, bool executable = false);
  static GitHubEntry symlink(std::string path, std::string target);
  static GitHubEntry submodule(std::string path);
};

// How the tree listing reports completeness.
enum class TreeListing { Complete, Truncated, WithoutFlag };

class GitHubStandIn {
 public:
  static std::expected<std::unique_ptr<GitHubStandIn>, std::string> start();
  ~GitHubStandIn();
  GitHubStandIn(const GitHubStandIn&) = delete;
  GitHubStandIn& operator=(const GitHubStandIn&) = delete;

  // "http://127.0.0.1:<port>" of each listener.
  std::string api_origin() const;
  std::string raw_origin() const;

  void add_repository(std::string owner, std::string name, bool is_private = false);
  // A new commit of exactly these entries, with `ref` moved to it (a moved
  // branch when the ref pointed elsewhere). Returns the commit's 40 lowercase
  // hexadecimal characters.
  std::string commit(std::string_view owner, std::string_view name, std::string_view ref,
                     std::vector<GitHubEntry> entries);
  // A token that GitHub accepts, for the account `login`.
  void add_token(std::string token, std::string login);

  // The next `count` GET requests with exactly this path (as sent, without
  // the query; on either origin) meet the fault instead: a status with any
  // headers (rate limits, 3xx), a body that is not JSON or too large, a
  // commit answer with a bad "sha", a stall.
  void add_fault(std::string path, int count, Fault fault);
  void set_listing(TreeListing listing);
  // Every file request (contents or raw) waits this long before answering;
  // setting no delay ends the waits under way.
  void set_file_delay(std::chrono::milliseconds delay);

  std::vector<LoggedRequest> api_requests() const;
  std::vector<LoggedRequest> raw_requests() const;
  // The most file requests that were in flight at once since the last clear.
  int peak_file_requests() const;
  // Empties both logs and the peak.
  void clear_log();

  struct Impl;

 private:
  explicit GitHubStandIn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zevaved_testsupport
