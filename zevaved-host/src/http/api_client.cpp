#include "zevaved_host/api_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/issuer.h"

namespace zevaved_host::http {

namespace {

using zevaved_contracts::ascii_iequals;
using zevaved_contracts::fill;

// Failure texts.
constexpr std::string_view kInvalidBearer = "invalid bearer";
constexpr std::string_view kInvalidHeaderValue = "invalid {} header value";
constexpr std::string_view kRedirected = "the service redirected; redirects are refused";
constexpr std::string_view kTooLarge = "response exceeds 6 MiB";
constexpr std::string_view kNotJson = "non-JSON response (HTTP {})";
constexpr std::string_view kHostNotFound = "host not found";
constexpr std::string_view kConnectionFailed = "connection failed";
constexpr std::string_view kTimedOut = "timed out ({})";
constexpr std::string_view kTlsFailed = "TLS failed: ";
constexpr std::string_view kRequestFailed = "request failed: ";
constexpr std::string_view kReadingResponse = "reading response: ";

constexpr std::string_view kAuthPrefix = "/auth/";
constexpr std::string_view kJsonType = "application/json";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Header values a peer may send and the map keeps: visible ASCII and tab.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

// A byte the HTTP library would send as is but that no header value may hold:
// a control byte other than tab, or DEL. A NUL would also cut the line short.
bool has_control_byte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

// Names under the reserved ".invalid" domain never resolve, so they fail
// without a lookup leaving the machine.
bool reserved_invalid_host(std::string_view issuer) {
  std::string_view host = issuer.substr(issuer.find("://") + 3);
  if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
  while (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view suffix = ".invalid";
  return ascii_iequals(host, "invalid") ||
         (host.size() > suffix.size() && ascii_iequals(host.substr(host.size() - suffix.size()), suffix));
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
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// What one exchange collects while the library runs it.
struct Exchange {
  CURL* handle = nullptr;
  std::map<std::string, std::string> headers;
  std::string body;
  bool connected = false;  // the connection (TLS included) was up or reused
  bool redirected = false;
  bool too_large = false;
};

long response_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer's headers do not carry over.
    exchange.headers.clear();
    return total;
  }
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return total;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return total;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  const std::string_view value = trim(line.substr(colon + 1));
  if (visible_ascii(value)) exchange.headers[std::move(name)] = std::string(value);
  return total;
}

int on_connected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  // A redirect's body is never read.
  if (is_redirect(response_status(exchange.handle))) {
    exchange.redirected = true;
    return 0;
  }
  // The cap holds as bytes arrive, whatever Content-Length claimed.
  if (total > MAX_RESPONSE_BYTES - exchange.body.size()) {
    exchange.too_large = true;
    return 0;
  }
  exchange.body.append(data, total);
  return total;
}

}  // namespace

struct ApiClient::Agent {
  std::string issuer;
  AgentConfig config;
  std::string trust_pem;
  bool plain_http = false;
  bool invalid_host = false;

  std::mutex mutex;
  // Each idle handle keeps at most one open connection.
  std::vector<Easy> idle;

  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy handle = std::move(idle.back());
        idle.pop_back();
        // Options go back to their defaults; the open connection stays.
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return Easy(curl_easy_init());
  }

  void give_back(Easy handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < config.idle_connections) idle.push_back(std::move(handle));
  }
};

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

namespace detail {

std::vector<std::string> header_lines(const HttpRequest& request, std::optional<std::string_view> bearer) {
  std::vector<std::string> lines{"X-Zevaved-Protocol: 1", "Accept: application/json"};
  if (bearer) lines.push_back("Authorization: Bearer " + std::string(*bearer));
  if (request.idempotency_key) lines.push_back("Idempotency-Key: " + *request.idempotency_key);
  lines.push_back(request.body ? "Content-Type: application/json; charset=utf-8" : "Content-Type:");
  lines.push_back("Expect:");
  return lines;
}

std::string request_url(std::string_view issuer, const HttpRequest& request) {
  std::string url(issuer);
  url += API_BASE_PATH;
  url += request.path;
  // std::map iterates in ascending byte order of the names.
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    url += separator;
    url += percent_encode(name);
    url += '=';
    url += percent_encode(value);
    separator = '&';
  }
  return url;
}

}  // namespace detail

std::expected<ApiClient, std::string> ApiClient::create(std::string_view issuer, bool allow_loopback,
                                                        TimeLimits limits, std::string trust_pem) {
  auto origin = ZV_TRY(validate_issuer(issuer, allow_loopback));
  init_curl_once();
  auto agent = std::make_shared<Agent>();
  agent->plain_http = origin.starts_with("http://");
  agent->invalid_host = reserved_invalid_host(origin);
  agent->config.limits = limits;
  agent->config.idle_connections = agent->plain_http ? 0 : 3;
  agent->config = with_user_agent(std::move(agent->config));
  agent->trust_pem = std::move(trust_pem);
  agent->issuer = std::move(origin);
  return ApiClient(std::move(agent));
}

const std::string& ApiClient::issuer() const { return agent_->issuer; }

std::expected<HttpResponse, SyncError> ApiClient::send(const HttpRequest& request,
                                                       std::optional<std::string_view> bearer) const {
  ZV_TRY(request.validate());
  if (bearer && bearer->find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(SyncError::protocol(std::string(kInvalidBearer)));
  if (bearer && has_control_byte(*bearer))
    return std::unexpected(SyncError::protocol(fill(kInvalidHeaderValue, {"Authorization"})));
  if (request.idempotency_key && has_control_byte(*request.idempotency_key))
    return std::unexpected(SyncError::protocol(fill(kInvalidHeaderValue, {"Idempotency-Key"})));
  if (agent_->invalid_host) return std::unexpected(SyncError::transport(std::string(kHostNotFound)));

  const Agent& agent = *agent_;
  const TimeLimits& limits = agent.config.limits;
  const std::string url = detail::request_url(agent.issuer, request);
  HeaderList headers;
  for (const auto& line : detail::header_lines(request, bearer))
    if (!headers.append(line)) return std::unexpected(SyncError::protocol("out of memory forming the request"));

  Easy handle = agent_->take();
  if (!handle) return std::unexpected(SyncError::protocol("the HTTP library could not start a request"));
  CURL* h = handle.get();
  Exchange exchange;
  exchange.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};

  const auto per_call = std::min(limits.per_call, limits.overall);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, agent.plain_http ? "http" : "https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy disables every proxy, those named by the environment too.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(per_call.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.config.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  if (agent.plain_http) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // The library resends a request silently when a reused connection turns
  // out dead; a sign-in call has no idempotency key and must never go twice.
  if (agent.plain_http || request.path.starts_with(kAuthPrefix)) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (!agent.trust_pem.empty()) {
    curl_blob blob{const_cast<char*>(agent.trust_pem.data()), agent.trust_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // No body: an empty one of length 0, never the library's read callback.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  const long status = response_status(h);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  agent_->give_back(std::move(handle));

  if (exchange.redirected || (code == CURLE_OK && is_redirect(status)))
    return std::unexpected(SyncError::protocol(std::string(kRedirected)));
  if (exchange.too_large) return std::unexpected(SyncError::protocol(std::string(kTooLarge)));
  if (code != CURLE_OK) {
    std::string description = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    description = without_url(std::move(description));
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        std::string_view which = !exchange.connected ? "Connect" : limits.per_call <= limits.overall ? "PerCall" : "Global";
        return std::unexpected(SyncError::transport(fill(kTimedOut, {which})));
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        return std::unexpected(SyncError::transport(std::string(kHostNotFound)));
      case CURLE_COULDNT_CONNECT:
        if (os_errno == 0) return std::unexpected(SyncError::transport(std::string(kConnectionFailed)));
        return std::unexpected(SyncError::transport(std::string(kConnectionFailed) + " (" +
                                                    std::string(error_category(os_errno)) + ")"));
      case CURLE_URL_MALFORMAT:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return std::unexpected(SyncError::protocol(description));
      case CURLE_NOT_BUILT_IN:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CRL_BADFILE:
        return std::unexpected(SyncError::transport(std::string(kTlsFailed) + description));
      default: break;
    }
    // The answer had begun: the failure is one of reading it.
    if (status != 0) return std::unexpected(SyncError::transport(std::string(kReadingResponse) + description));
    switch (code) {
      case CURLE_GOT_NOTHING:
        return std::unexpected(SyncError::transport(std::string(kConnectionFailed) + " (UnexpectedEof)"));
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return std::unexpected(SyncError::transport(std::string(kConnectionFailed) + " (" +
                                                    std::string(error_category(os_errno)) + ")"));
      default:
        return std::unexpected(SyncError::transport(std::string(kRequestFailed) + description));
    }
  }

  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  const auto type = response.headers.find("content-type");
  const bool json = type != response.headers.end() &&
                    ascii_iequals(trim(std::string_view(type->second).substr(0, type->second.find(';'))), kJsonType);
  if (json || status == 429 || (status >= 500 && status <= 599)) return response;
  return std::unexpected(SyncError::protocol(fill(kNotJson, {std::to_string(status)})));
}

}  // namespace zevaved_host::http
