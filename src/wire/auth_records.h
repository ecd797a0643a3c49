// The bodies of the sign-in, user and first-run routes, and the answers of sign-in, identity
// and first-run setup (the user list and the roster are in wire/views.h). Records deliver
// texts exactly as sent; trimming, case and PIN checks are the handlers'.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace zelmor::wire {

// POST /api/auth/login.
struct LoginReq {
  std::string username;
  std::string pin;

  static constexpr auto kJsonRecord =
      json::record("LoginReq", json::required<&LoginReq::username>("username"),
                   json::required<&LoginReq::pin>("pin"));
};

// POST /api/auth/login-pin.
struct PinLoginReq {
  std::string pin;

  static constexpr auto kJsonRecord =
      json::record("PinLoginReq", json::required<&PinLoginReq::pin>("pin"));
};

// POST /api/bootstrap. `giro` and `branch` may be left off, also in the array form, but the
// array form must still reach `admin_name` and `admin_pin` after them.
struct BootstrapReq {
  std::string business_name;
  std::optional<std::string> giro;
  std::optional<std::string> branch;
  std::string admin_name;
  std::string admin_pin;

  static constexpr auto kJsonRecord =
      json::record("BootstrapReq", json::required<&BootstrapReq::business_name>("business_name"),
                   json::defaulted<&BootstrapReq::giro>("giro"),
                   json::defaulted<&BootstrapReq::branch>("branch"),
                   json::required<&BootstrapReq::admin_name>("admin_name"),
                   json::required<&BootstrapReq::admin_pin>("admin_pin"));
};

// POST /api/users. A missing `role` is "cajero"; a null one is refused.
struct NewUserReq {
  std::string name;
  std::string username;
  std::string pin;
  std::string role = "cajero";

  static constexpr auto kJsonRecord = json::record(
      "NewUserReq", json::required<&NewUserReq::name>("name"),
      json::required<&NewUserReq::username>("username"), json::required<&NewUserReq::pin>("pin"),
      json::defaulted<&NewUserReq::role>("role"));
};

// PUT /api/users/:id. A missing or null `pin` keeps the stored PIN.
struct EditUserReq {
  std::string name;
  std::string role;
  bool active = true;
  std::optional<std::string> pin;

  static constexpr auto kJsonRecord = json::record(
      "EditUserReq", json::required<&EditUserReq::name>("name"),
      json::required<&EditUserReq::role>("role"), json::required<&EditUserReq::active>("active"),
      json::defaulted<&EditUserReq::pin>("pin"));
};

// The signed-in user inside sign-in answers and GET /api/auth/me (keys in byte order).
struct SignedInUserView {
  std::string id;
  std::string name;
  std::string role;

  static constexpr auto kJsonRecord = json::record(
      "SignedInUserView", json::field<&SignedInUserView::id>("id"),
      json::field<&SignedInUserView::name>("name"), json::field<&SignedInUserView::role>("role"));
};

// The answer of both sign-in routes: the new session token and its user.
struct LoginView {
  std::string token;
  SignedInUserView user;

  static constexpr auto kJsonRecord = json::record(
      "LoginView", json::field<&LoginView::token>("token"), json::field<&LoginView::user>("user"));
};

// The administrator made by first-run setup, with its user name.
struct SetupUserView {
  std::string id;
  std::string name;
  std::string role;
  std::string username;

  static constexpr auto kJsonRecord = json::record(
      "SetupUserView", json::field<&SetupUserView::id>("id"),
      json::field<&SetupUserView::name>("name"), json::field<&SetupUserView::role>("role"),
      json::field<&SetupUserView::username>("username"));
};

// The answer of POST /api/bootstrap.
struct SetupView {
  std::string token;
  SetupUserView user;

  static constexpr auto kJsonRecord = json::record(
      "SetupView", json::field<&SetupView::token>("token"), json::field<&SetupView::user>("user"));
};

}  // namespace zelmor::wire
