#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tulva::service {

// Application outcomes travel in the JSON envelope with HTTP 200.
enum Status : int {
  kOk = 0,
  kNotEnoughCurrency = 1,
  kBadRequest = 400,
  kNotLoggedIn = 401,
  kForbidden = 403,
  kNotFound = 404,
  kConflict = 409,
  kRefused500 = 500,
  kRefused501 = 501,
  kInternal = 503,
};

struct Envelope {
  int status = kOk;
  nlohmann::json data = nlohmann::json::object();
  std::string msg;

  static Envelope ok(nlohmann::json data) { return {kOk, std::move(data), ""}; }
  static Envelope fail(int status, std::string msg) {
    return {status, nlohmann::json::object(), std::move(msg)};
  }
  bool succeeded() const { return status == kOk; }

  std::string body() const {
    nlohmann::json j = {{"status", status}, {"data", data}};
    if (!msg.empty()) j["msg"] = msg;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
};

}  // namespace tulva::service
