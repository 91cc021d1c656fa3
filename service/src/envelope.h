#pragma once

#include <nlohmann/json.hpp>
#include <optional>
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
  // Empty (null) stands for {}: an envelope is made for every request, and
  // most refusals carry no data, so none pays for an empty object.
  nlohmann::json data;
  std::string msg;
  // The data already written as JSON text, in place of `data`: the replies
  // to every vote and like are written where they are made, which costs less
  // than building an object there and dumping it where it is sent.
  std::string dataText;

  static Envelope ok(nlohmann::json data) { return {kOk, std::move(data), "", ""}; }
  static Envelope okText(std::string json) { return {kOk, nullptr, "", std::move(json)}; }
  static Envelope fail(int status, std::string msg) {
    return {status, nullptr, std::move(msg), ""};
  }
  bool succeeded() const { return status == kOk; }

  // {"data":...,"msg":"...","status":N}, written around the data rather than
  // copying it into an object of its own first.
  std::string body() const {
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    std::string out = "{\"data\":";
    if (!dataText.empty()) {
      out += dataText;
    } else if (data.is_null()) {
      out += "{}";
    } else {
      out += data.dump(-1, ' ', false, kReplace);
    }
    if (!msg.empty())
      out.append(",\"msg\":").append(nlohmann::json(msg).dump(-1, ' ', false, kReplace));
    out.append(",\"status\":").append(std::to_string(status)).append("}");
    return out;
  }
};

// A value, or the envelope the request is refused with when there is none:
// `if (!owner.ok()) return owner.refusal();`
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Envelope refusal) : refusal_(std::move(refusal)) {}

  bool ok() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Envelope& refusal() const { return refusal_; }

 private:
  std::optional<T> value_;
  Envelope refusal_;
};

}  // namespace tulva::service
