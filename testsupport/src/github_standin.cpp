#include "zevaved_testsupport/github_standin.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"

namespace zevaved_testsupport {

namespace json = zevaved_contracts::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kRaw = "application/vnd.github.raw";
constexpr std::size_t kWorkers = 16;

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "%XX" as its byte; text that does not decode is taken as it is.
std::string percent_decode(std::string_view text) {
  return zevaved_contracts::percent_decode(text, zevaved_contracts::PlusSign::Literal).value_or(std::string(text));
}

std::string message_body(std::string_view message) {
  json::Value body = json::Value::object();
  body.add("message", message);
  return json::write(body);
}

void answer(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_content(body, type);
}

void not_found(httplib::Response& res) { answer(res, 404, message_body("Not Found"), kJson); }

struct Repository {
  bool is_private = false;
  std::map<std::string, std::string> refs;                    // ref -> commit
  std::string default_ref;                                    // the first ref committed to
  // commit -> entries; shared, so that a request copies no file
  std::map<std::string, std::shared_ptr<const std::vector<GitHubEntry>>> commits;
};

struct PendingFault {
  std::string path;
  int remaining = 0;
  Fault fault;
};

}  // namespace

GitHubEntry GitHubEntry::file(std::string path, std::string contents, bool executable) {
  return {std::move(path), std::move(contents), executable ? "100755" : "100644", "blob", std::nullopt};
}

GitHubEntry GitHubEntry::symlink(std::string path, std::string target) {
  return {std::move(path), std::move(target), "120000", "blob", std::nullopt};
}

GitHubEntry GitHubEntry::submodule(std::string path) { return {std::move(path), {}, "160000", "commit", std::nullopt}; }

struct GitHubStandIn::Impl {
  std::unique_ptr<httplib::Server> api;
  std::unique_ptr<httplib::Server> raw;
  int api_port = 0;
  int raw_port = 0;
  std::thread api_listener;
  std::thread raw_listener;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Repository> repositories;  // "owner/name"
  std::map<std::string, std::string> tokens;       // token -> login
  std::vector<PendingFault> faults;
  TreeListing listing = TreeListing::Complete;
  std::chrono::milliseconds file_delay{0};
  std::vector<LoggedRequest> api_log;
  std::vector<LoggedRequest> raw_log;
  int in_flight = 0;
  int peak = 0;
  std::uint64_t commits_made = 0;

  // Waits out a delay; a stopping stand-in ends it early.
  void wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  std::optional<Fault> take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto& f : faults) {
      if (f.remaining > 0 && f.path == path) {
        --f.remaining;
        return f.fault;
      }
    }
    return std::nullopt;
  }

  // Counts a file request in flight for as long as it lives.
  struct FileRequest {
    Impl& impl;
    explicit FileRequest(Impl& impl) : impl(impl) {
      std::lock_guard lock(impl.mutex);
      impl.peak = std::max(impl.peak, ++impl.in_flight);
    }
    ~FileRequest() {
      std::lock_guard lock(impl.mutex);
      --impl.in_flight;
    }
  };

  static LoggedRequest logged_of(const httplib::Request& req) {
    LoggedRequest logged;
    logged.method = req.method;
    const std::string target = req.target.empty() ? req.path : req.target;
    const auto question = target.find('?');
    logged.path = target.substr(0, question);
    if (question != std::string::npos) logged.query = target.substr(question + 1);
    logged.target = target;
    for (const auto& [name, value] : req.headers)
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
        logged.headers.emplace_back(name, value);
    logged.peer_port = req.remote_port;
    return logged;
  }

  void handle(bool api_side, const httplib::Request& req, httplib::Response& res) {
    const LoggedRequest logged = logged_of(req);
    {
      std::lock_guard lock(mutex);
      (api_side ? api_log : raw_log).push_back(logged);
    }
    if (auto fault = take_fault(logged.path)) {
      if (fault->kind == Fault::Kind::Delay) {
        wait(fault->delay);
      } else if (fault->kind == Fault::Kind::Answer) {
        res.status = fault->reply.status;
        for (const auto& [name, value] : fault->reply.headers) res.set_header(name, value);
        if (!fault->reply.content_type.empty())
          res.set_content(fault->reply.body, fault->reply.content_type.c_str());
        else
          res.body = fault->reply.body;
        return;
      }
    }
    if (api_side)
      api_endpoint(logged, res);
    else
      raw_endpoint(logged, res);
  }

  // The token's login; none without an Authorization header. `valid` is
  // false for a header that names no known token.
  std::optional<std::string> login_of(const LoggedRequest& r, bool& valid) const {
    valid = true;
    auto header = r.header("Authorization");
    if (!header) return std::nullopt;
    constexpr std::string_view bearer = "Bearer ";
    std::lock_guard lock(mutex);
    if (header->starts_with(bearer))
      if (auto it = tokens.find(header->substr(bearer.size())); it != tokens.end()) return it->second;
    valid = false;
    return std::nullopt;
  }

  // The repository when the caller may read it; copies, so the lock is not
  // held while answering.
  std::optional<Repository> readable(const std::string& owner, const std::string& name, bool has_token) const {
    std::lock_guard lock(mutex);
    auto it = repositories.find(owner + "/" + name);
    if (it == repositories.end() || (it->second.is_private && !has_token)) return std::nullopt;
    return it->second;
  }

  void api_endpoint(const LoggedRequest& r, httplib::Response& res) {
    bool valid_token = true;
    const auto login = login_of(r, valid_token);
    if (!valid_token) return answer(res, 401, message_body("Bad credentials"), kJson);
    if (r.path == "/user") {
      if (!login) return answer(res, 401, message_body("Requires authentication"), kJson);
      json::Value body = json::Value::object();
      body.add("login", *login);
      body.add("id", 1);
      return answer(res, 200, json::write(body), kJson);
    }
    const auto parts = split(r.path, '/');
    // "", "repos", owner, name, what, ...
    if (parts.size() < 6 || parts[1] != "repos") return not_found(res);
    auto repository = readable(parts[2], parts[3], login.has_value());
    if (!repository) return not_found(res);
    const std::string what = parts[4];
    if (what == "commits" && parts.size() == 6) return commit_answer(*repository, percent_decode(parts[5]), res);
    if (what == "git" && parts.size() == 7 && parts[5] == "trees") return tree_answer(*repository, parts[6], res);
    if (what == "contents") {
      std::string path = percent_decode(r.path.substr(("/repos/" + parts[2] + "/" + parts[3] + "/contents/").size()));
      constexpr std::string_view ref = "ref=";
      const std::string commit = r.query.starts_with(ref) ? percent_decode(r.query.substr(ref.size())) : "";
      return file_answer(*repository, commit, path, res);
    }
    not_found(res);
  }

  void raw_endpoint(const LoggedRequest& r, httplib::Response& res) {
    const auto parts = split(r.path, '/');
    // "", owner, name, commit, path...
    if (parts.size() < 5) return not_found(res);
    // The raw origin never reads a private repository: tokens go to the API.
    auto repository = readable(parts[1], parts[2], false);
    if (!repository) return not_found(res);
    const std::string path = percent_decode(r.path.substr(("/" + parts[1] + "/" + parts[2] + "/" + parts[3] + "/").size()));
    file_answer(*repository, parts[3], path, res);
  }

  void commit_answer(const Repository& repository, std::string ref, httplib::Response& res) {
    // "HEAD" names the default branch's commit, as the tree listing reads it.
    if (ref == "HEAD" && !repository.refs.contains(ref)) ref = repository.default_ref;
    std::string sha;
    if (auto it = repository.refs.find(ref); it != repository.refs.end())
      sha = it->second;
    else if (repository.commits.contains(ref))
      sha = ref;
    else
      return answer(res, 422, message_body("No commit found for SHA: " + ref), kJson);
    json::Value body = json::Value::object();
    body.add("sha", sha);
    json::Value commit = json::Value::object();
    commit.add("message", "a commit");
    body.add("commit", std::move(commit));
    answer(res, 200, json::write(body), kJson);
  }

  void tree_answer(const Repository& repository, std::string sha, httplib::Response& res) {
    // "HEAD" lists the default branch's commit, and names that commit.
    if (sha == "HEAD")
      if (auto head = repository.refs.find(repository.default_ref); head != repository.refs.end()) sha = head->second;
    auto it = repository.commits.find(sha);
    if (it == repository.commits.end()) return not_found(res);
    json::Value tree = json::Value::array();
    std::set<std::string> folders;
    for (const auto& entry : *it->second) {
      // Each folder once, before its first entry, as GitHub lists them.
      for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
        const std::string folder = entry.path.substr(0, slash);
        if (!folders.insert(folder).second) continue;
        json::Value item = json::Value::object();
        item.add("path", folder);
        item.add("mode", "040000");
        item.add("type", "tree");
        item.add("sha", zevaved_contracts::sha256_hex(folder).substr(0, 40));
        tree.push(std::move(item));
      }
      json::Value item = json::Value::object();
      item.add("path", entry.path);
      item.add("mode", entry.mode);
      item.add("type", entry.type);
      item.add("sha", zevaved_contracts::sha256_hex(entry.contents).substr(0, 40));
      if (entry.type == "blob")
        item.add("size", entry.listed_size ? json::parse(*entry.listed_size).value()
                                           : json::Value(static_cast<std::uint64_t>(entry.contents.size())));
      tree.push(std::move(item));
    }
    json::Value body = json::Value::object();
    body.add("sha", sha);
    body.add("tree", std::move(tree));
    TreeListing how;
    {
      std::lock_guard lock(mutex);
      how = listing;
    }
    if (how != TreeListing::WithoutFlag) body.add("truncated", how == TreeListing::Truncated);
    answer(res, 200, json::write(body), kJson);
  }

  void file_answer(const Repository& repository, const std::string& commit, const std::string& path,
                   httplib::Response& res) {
    FileRequest counted(*this);
    {
      // Lowering the delay to none lets a waiting file answer at once.
      std::unique_lock lock(mutex);
      const auto delay = file_delay;
      if (delay.count() > 0)
        stopping_cv.wait_for(lock, delay, [&] { return stopping || file_delay.count() == 0; });
    }
    auto it = repository.commits.find(commit);
    if (it == repository.commits.end()) return not_found(res);
    for (const auto& entry : *it->second)
      if (entry.path == path && entry.type == "blob") return answer(res, 200, entry.contents, kRaw);
    not_found(res);
  }
};

GitHubStandIn::GitHubStandIn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<GitHubStandIn>, std::string> GitHubStandIn::start() {
  // A client that goes away while a reply is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  for (bool api_side : {true, false}) {
    auto server = std::make_unique<httplib::Server>();
    if (!server->is_valid()) return std::unexpected("the GitHub stand-in could not be set up");
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server->Get(".*", [raw, api_side](const httplib::Request& req, httplib::Response& res) {
      raw->handle(api_side, req, res);
    });
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected("the GitHub stand-in could not listen on 127.0.0.1");
    (api_side ? raw->api_port : raw->raw_port) = port;
    (api_side ? raw->api : raw->raw) = std::move(server);
  }
  raw->api_listener = std::thread([raw] { raw->api->listen_after_bind(); });
  raw->raw_listener = std::thread([raw] { raw->raw->listen_after_bind(); });
  // A stop before a listener runs would be lost and its thread never end.
  while (!raw->api->is_running() || !raw->raw->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<GitHubStandIn>(new GitHubStandIn(std::move(impl)));
}

GitHubStandIn::~GitHubStandIn() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->api->stop();
  impl_->raw->stop();
  if (impl_->api_listener.joinable()) impl_->api_listener.join();
  if (impl_->raw_listener.joinable()) impl_->raw_listener.join();
}

std::string GitHubStandIn::api_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->api_port); }
std::string GitHubStandIn::raw_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->raw_port); }

void GitHubStandIn::add_repository(std::string owner, std::string name, bool is_private) {
  std::lock_guard lock(impl_->mutex);
  impl_->repositories[owner + "/" + name].is_private = is_private;
}

std::string GitHubStandIn::commit(std::string_view owner, std::string_view name, std::string_view ref,
                                  std::vector<GitHubEntry> entries) {
  std::lock_guard lock(impl_->mutex);
  const std::string key = std::string(owner) + "/" + std::string(name);
  const std::string sha = zevaved_contracts::sha256_hex(key + "#" + std::to_string(++impl_->commits_made)).substr(0, 40);
  Repository& repository = impl_->repositories[key];
  repository.commits[sha] = std::make_shared<const std::vector<GitHubEntry>>(std::move(entries));
  repository.refs[std::string(ref)] = sha;
  if (repository.default_ref.empty()) repository.default_ref = ref;
  return sha;
}

void GitHubStandIn::add_token(std::string token, std::string login) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[std::move(token)] = std::move(login);
}

void GitHubStandIn::add_fault(std::string path, int count, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back({std::move(path), count, std::move(fault)});
}

void GitHubStandIn::set_listing(TreeListing listing) {
  std::lock_guard lock(impl_->mutex);
  impl_->listing = listing;
}

void GitHubStandIn::set_file_delay(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->file_delay = delay;
  }
  impl_->stopping_cv.notify_all();
}

std::vector<LoggedRequest> GitHubStandIn::api_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->api_log;
}

std::vector<LoggedRequest> GitHubStandIn::raw_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->raw_log;
}

int GitHubStandIn::peak_file_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

void GitHubStandIn::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->api_log.clear();
  impl_->raw_log.clear();
  impl_->peak = 0;
}

}  // namespace zevaved_testsupport
