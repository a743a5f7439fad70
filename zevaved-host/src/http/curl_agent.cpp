#include "curl_agent.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <system_error>
#include <thread>

namespace zevaved_host::http::detail {

namespace {

constexpr std::string_view kHostNotFound = "host not found";
constexpr std::string_view kConnectionFailed = "connection failed";
constexpr std::string_view kTimedOut = "timed out (";
constexpr std::string_view kTlsFailed = "TLS failed: ";
constexpr std::string_view kRequestFailed = "request failed: ";

// libcurl's entry points, looked up the first time a request is made. Most
// commands never reach the network, and a linked libcurl would load it and
// its two dozen dependencies at every start of the program, a few
// milliseconds of every command.
struct CurlCalls {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

template <class F>
bool look_up(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

// Loads and initialises the library once; the handle is kept for the life
// of the process. The error is the loader's own text.
std::expected<CurlCalls, std::string> load_curl() {
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : std::string(kCurlLibrary) + ": cannot be loaded");
  }
  CurlCalls calls{};
  const bool found = look_up(library, "curl_global_init", calls.global_init) &&
                     look_up(library, "curl_easy_init", calls.easy_init) &&
                     look_up(library, "curl_easy_cleanup", calls.easy_cleanup) &&
                     look_up(library, "curl_easy_reset", calls.easy_reset) &&
                     look_up(library, "curl_easy_setopt", calls.easy_setopt) &&
                     look_up(library, "curl_easy_getinfo", calls.easy_getinfo) &&
                     look_up(library, "curl_easy_perform", calls.easy_perform) &&
                     look_up(library, "curl_easy_strerror", calls.easy_strerror) &&
                     look_up(library, "curl_slist_append", calls.slist_append) &&
                     look_up(library, "curl_slist_free_all", calls.slist_free_all);
  if (!found) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : std::string(kCurlLibrary) + ": an entry point is missing");
  }
  if (const CURLcode code = calls.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(std::string(kCurlLibrary) + ": " + calls.easy_strerror(code));
  return calls;
}

// The library is loaded on a thread of its own that ends at once:
// initialising it initialises OpenSSL, which keeps state for the thread
// that did it until that thread ends, and a request's thread may last as
// long as the process (its state then counts as lost memory at exit).
const std::expected<CurlCalls, std::string>& loaded_curl() {
  static const std::expected<CurlCalls, std::string> loaded = [] {
    std::optional<std::expected<CurlCalls, std::string>> out;
    try {
      std::thread([&out] { out = load_curl(); }).join();
    } catch (const std::system_error&) {
    }
    return out ? std::move(*out) : load_curl();
  }();
  return loaded;
}

// Set only once loaded_curl() succeeded; every handle and list below comes
// from a request that checked it.
const CurlCalls& curl() { return *loaded_curl(); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The category of an operating-system error as one UpperCamelCase word.
std::string_view error_category(long os_errno) {
  switch (os_errno) {
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENETDOWN: return "NetworkDown";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EADDRINUSE: return "AddrInUse";
    case EPIPE: return "BrokenPipe";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case EACCES:
    case EPERM: return "PermissionDenied";
    default: return "Other";
  }
}

// The library's text with nothing from " http" on, so no URL reaches a message.
std::string without_url(std::string description) {
  if (auto at = description.find(" http"); at != std::string::npos) description.resize(at);
  return description;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (list) curl().slist_free_all(list);
  }
  bool append(const std::string& line) {
    curl_slist* next = curl().slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// What one exchange collects while the library runs it.
struct Collector {
  CURL* handle = nullptr;
  const Exchange* exchange = nullptr;
  Outcome outcome;
  bool connected = false;  // the connection (TLS included) was up or reused
};

long response_status(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& collector = *static_cast<Collector*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer's headers do not carry over.
    collector.outcome.headers.clear();
    return total;
  }
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return total;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return total;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  const std::string_view value = trim(line.substr(colon + 1));
  if (visible_ascii(value)) collector.outcome.headers[std::move(name)] = std::string(value);
  return total;
}

int on_connected(void* user, char*, char*, int, int) {
  static_cast<Collector*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& collector = *static_cast<Collector*>(user);
  auto& outcome = collector.outcome;
  const std::size_t total = size * count;
  const long status = response_status(collector.handle);
  if (is_redirect(status) || (collector.exchange->body_only_for_ok && status != 200)) {
    outcome.body_skipped = true;
    return 0;
  }
  // The cap holds as bytes arrive, whatever Content-Length claimed.
  if (total > collector.exchange->body_limit - outcome.body.size()) {
    outcome.too_large = true;
    return 0;
  }
  outcome.body.append(data, total);
  return total;
}

Failure classify(CURLcode code, long status, long os_errno, bool connected, const TimeLimits& limits,
                 std::string description) {
  using Kind = Failure::Kind;
  description = without_url(std::move(description));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      std::string_view which = !connected ? "Connect" : limits.per_call <= limits.overall ? "PerCall" : "Global";
      return {Kind::Transport, std::string(kTimedOut) + std::string(which) + ")"};
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return {Kind::Transport, std::string(kHostNotFound)};
    case CURLE_COULDNT_CONNECT:
      if (os_errno == 0) return {Kind::Transport, std::string(kConnectionFailed)};
      return {Kind::Transport, std::string(kConnectionFailed) + " (" + std::string(error_category(os_errno)) + ")"};
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return {Kind::Request, description};
    case CURLE_NOT_BUILT_IN:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return {Kind::Transport, std::string(kTlsFailed) + description};
    default: break;
  }
  // The answer had begun: the failure is one of reading it.
  if (status != 0) return {Kind::Reading, description};
  switch (code) {
    case CURLE_GOT_NOTHING:
      return {Kind::Transport, std::string(kConnectionFailed) + " (UnexpectedEof)"};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return {Kind::Transport, std::string(kConnectionFailed) + " (" + std::string(error_category(os_errno)) + ")"};
    default:
      return {Kind::Transport, std::string(kRequestFailed) + description};
  }
}

Outcome request_failure(std::string text) {
  Outcome outcome;
  outcome.failure = Failure{Failure::Kind::Request, std::move(text)};
  return outcome;
}

}  // namespace

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

bool has_control_byte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

struct CurlAgent::Pool {
  std::mutex mutex;
  // Each idle handle keeps at most one open connection.
  std::vector<Easy> idle;
};

CurlAgent::CurlAgent(AgentConfig config, std::string trust_pem)
    : config_(std::move(config)), trust_pem_(std::move(trust_pem)), pool_(std::make_unique<Pool>()) {}

CurlAgent::~CurlAgent() = default;

Outcome CurlAgent::perform(const Exchange& exchange) const {
  if (const auto& loaded = loaded_curl(); !loaded)
    return request_failure("the HTTP library could not be loaded: " + loaded.error());
  const TimeLimits& limits = config_.limits;
  HeaderList headers;
  for (const auto& line : exchange.header_lines)
    if (!headers.append(line)) return request_failure("out of memory forming the request");

  Easy handle;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      handle = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (handle) {
    // Options go back to their defaults; the open connection stays.
    curl().easy_reset(handle.get());
  } else {
    handle.reset(curl().easy_init());
  }
  if (!handle) return request_failure("the HTTP library could not start a request");
  CURL* h = handle.get();
  Collector collector;
  collector.handle = h;
  collector.exchange = &exchange;
  char error_buffer[CURL_ERROR_SIZE] = {};

  const auto per_call = std::min(limits.per_call, limits.overall);
  curl().easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, exchange.plain_http ? "http" : "https");
  curl().easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy disables every proxy, those named by the environment too.
  curl().easy_setopt(h, CURLOPT_PROXY, "");
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(per_call.count()));
  curl().easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &collector);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &collector);
  curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl().easy_setopt(h, CURLOPT_PREREQDATA, &collector);
  curl().easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  if (exchange.plain_http) curl().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (exchange.plain_http || exchange.fresh_connection) curl().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (!trust_pem_.empty()) {
    curl_blob blob{const_cast<char*>(trust_pem_.data()), trust_pem_.size(), CURL_BLOB_COPY};
    curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (exchange.body) {
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body->data());
    curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  } else if (exchange.method == "GET") {
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // No body: an empty one of length 0, never the library's read callback.
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }

  const CURLcode code = curl().easy_perform(h);
  Outcome outcome = std::move(collector.outcome);
  outcome.status = response_status(h);
  long os_errno = 0;
  curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->idle.size() < config_.idle_connections) pool_->idle.push_back(std::move(handle));
  }
  handle.reset();

  if (code != CURLE_OK && !outcome.body_skipped && !outcome.too_large) {
    std::string description = error_buffer[0] ? std::string(error_buffer) : std::string(curl().easy_strerror(code));
    outcome.failure = classify(code, outcome.status, os_errno, collector.connected, limits, std::move(description));
    // The library calls the pre-request hook once the connection (TLS
    // included) is ready and before a byte of the request is written.
    outcome.failure->maybe_sent = collector.connected;
  }
  return outcome;
}

}  // namespace zevaved_host::http::detail
