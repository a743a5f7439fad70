#pragma once
// The stand-in's accounts, token sets and device sessions: what GET
// "/account", POST "/auth/refresh", "/auth/upgrade", "/devices/{id}/revoke"
// and the device-code sign-in ("/auth/device-requests", "/auth/device-token")
// answer from.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

class AccountService {
 public:
  // The audience every token set names: the origin and the API base path.
  void set_audience(std::string audience);

  // The reply to an account, token or device request; none for other paths.
  std::optional<Reply> answer(const LoggedRequest& request);
  // The request carries a live access token.
  bool authorized(const LoggedRequest& request) const;
  // The account and device of the request's live access token.
  std::optional<std::pair<std::string, std::string>> identity(const LoggedRequest& request) const;
  // 401 "unauthorized".
  static Reply unauthorized();

  CloudStandIn::Minted mint(std::vector<std::string> scopes, std::string account_id);
  void set_account_status(const std::string& account_id, std::string status);
  void expire(const std::string& access_token);
  void rotate_wrongly(CloudStandIn::WrongRotation how);
  bool ended(const std::string& device_id) const;
  bool decide_device(const std::string& user_code, CloudStandIn::DeviceDecision decision, std::string account_id);
  void set_browser_decision(CloudStandIn::BrowserDecision decision, std::string account_id);
  // The page GET "/native/authorize?request=<id>": a redirect to the
  // request's callback with a code or the decline.
  Reply authorize_page(const LoggedRequest& request);

 private:
  struct Session {
    std::string account_id;
    std::vector<std::string> scopes;
    std::string family_expires_at;
    bool ended = false;
  };
  struct Account {
    std::string display_name;
    std::string status;
  };

  struct DeviceRequest {
    std::string device_code;
    std::vector<std::string> scopes;
    std::optional<CloudStandIn::DeviceDecision> decision;
    std::string account_id;  // the approving account; empty: a new one
    bool redeemed = false;
  };

  struct BrowserRequest {
    std::string redirect_uri;
    std::string state;
    std::string challenge;
    std::vector<std::string> scopes;
    bool upgrade = false;  // redeemed at "/auth/upgrade", not "/auth/token"
  };

  // The origin the audience names.
  std::string origin() const;
  // The mutex is held.
  Reply open_browser_request(const LoggedRequest& request);
  Reply exchange_code(const LoggedRequest& request);
  Reply open_upgrade_request(const LoggedRequest& request);
  Reply open_device_request(const LoggedRequest& request);
  Reply device_token(const LoggedRequest& request);
  CloudStandIn::Minted start_session(std::vector<std::string> scopes, std::string account_id);
  CloudStandIn::Minted issue(const std::string& device_id, bool rotation);
  std::optional<std::string> live_device(const LoggedRequest& request) const;
  Reply rotate(const LoggedRequest& request, bool widen);

  mutable std::mutex mutex_;
  std::string audience_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Session> sessions_;       // by device id
  std::map<std::string, std::string> access_;     // access token -> device id
  std::map<std::string, std::string> refresh_;    // refresh token -> device id
  std::set<std::string> spent_;                   // refresh tokens used once
  std::set<std::string> expired_;                 // access tokens refused
  std::optional<CloudStandIn::WrongRotation> wrong_;
  std::map<std::string, DeviceRequest> devices_;  // by user code
  std::map<std::string, BrowserRequest> browser_requests_;  // by request id
  std::map<std::string, std::string> codes_;                // unused code -> request id
  CloudStandIn::BrowserDecision browser_decision_ = CloudStandIn::BrowserDecision::Approve;
  std::string browser_account_;  // empty: an approval opens a new account
};

}  // namespace zevaved_testsupport::detail
