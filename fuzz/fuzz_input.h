#pragma once

// Turns the fuzzer's bytes into the things a page meets on a device: choices,
// texts, JSON values of every kind, and damaged copies of well-formed
// records. Everything is deterministic in the bytes, so a saved input replays
// the same run under any compiler.
//
// Reading past the end yields zeros, so every input, however short, is a
// complete (if dull) run.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tulva::fuzz {

using Json = nlohmann::json;

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint16_t u16() {
    const std::uint16_t hi = byte();
    return static_cast<std::uint16_t>(hi << 8 | byte());
  }
  // A choice among `n` (n > 0).
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }
  bool flag() { return (byte() & 1) != 0; }

  // Raw bytes of a length given by the input itself (up to `maxLength`):
  // may be anything, invalid UTF-8 included.
  std::string rawText(std::size_t maxLength) {
    std::size_t length = u16() % (maxLength + 1);
    if (length > remaining()) length = remaining();
    std::string out(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return out;
  }

  // Text as a decoder or a keyboard hands it over: always valid UTF-8, drawn
  // from an alphabet that mixes ASCII, Chinese, emoji and the characters that
  // trouble layouts and encoders.
  std::string text(std::size_t maxChars = 24) {
    static const char* const kPieces[] = {
        "a",  "Z",  "0",  "9",  " ",  "\n",     "\t",     "\"",   "\\",   "/",  "%",
        "&",  "=",  "+",  "-",  ".",  ",",      ":",      "{",    "}",    "[",  "]",
        "<",  ">",  "投", "票", "谜", "赞",     "萤",     "币",   "已",   "结", "束",
        "，", "。", "😀",  "👍",  "é",  "\u200b", "\u202e", "\x7f", "\x01",
    };
    constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
    const std::size_t length = pick(maxChars + 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kPieces[pick(kCount)];
    return out;
  }

  // A number as the network may send it: ordinary counts, zero, negatives,
  // fractions, the edges of the integer kinds and the floating-point extremes
  // (a JSON decoder turns 1e400 into infinity).
  Json number() {
    switch (pick(16)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return 2;
      case 3:
        return -1;
      case 4:
        return byte();
      case 5:
        return static_cast<std::int64_t>(u16()) * 1000;
      case 6:
        return 0.5;
      case 7:
        return -2.75;
      case 8:
        return std::numeric_limits<std::int64_t>::max();
      case 9:
        return std::numeric_limits<std::int64_t>::min();
      case 10:
        return std::numeric_limits<std::uint64_t>::max();
      case 11:
        return 1e18;
      case 12:
        return 1e300;
      case 13:
        return -1e300;
      case 14:
        return std::numeric_limits<double>::infinity();
      default:
        return static_cast<std::int64_t>(u16()) - 32768;
    }
  }

  // Any JSON value, nested at most `depth` deep.
  Json value(int depth = 2) {
    switch (pick(depth > 0 ? 10 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return flag();
      case 2:
      case 3:
        return number();
      case 4:
        return text();
      case 5: {
        // A number written as text, the way some replies carry counts.
        static const char* const kNumeric[] = {"0", "1", "2", "-1", "1e9", "3.5", "", " 7", "x"};
        return kNumeric[pick(sizeof kNumeric / sizeof kNumeric[0])];
      }
      case 6:
        return pick(2) == 0 ? Json::array() : Json::object();
      case 7:
      case 8: {
        Json list = Json::array();
        const std::size_t n = pick(6);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth - 1));
        return list;
      }
      default: {
        Json object = Json::object();
        const std::size_t n = pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          // Name first, then value: one read per statement replays alike
          // under every compiler.
          const std::string name = key();
          object[name] = value(depth - 1);
        }
        return object;
      }
    }
  }

  // Member names the pages read, so that random objects meet real readers.
  std::string key() {
    static const char* const kKeys[] = {
        "_id",
        "t",
        "ads",
        "title",
        "options",
        "count",
        "pic",
        "isDeleted",
        "status",
        "data",
        "msg",
        "type",
        "guessUserList",
        "rewardUserList",
        "winner",
        "nickname",
        "avatar",
        "riddleStatus",
        "guessCount",
        "riddleTips",
        "riddleAnswer",
        "likeImage",
        "likeMultiple",
        "optionDisplay",
        "isParticipated",
        "guessStatus",
        "rewardsTitle",
        "participatePrice",
        "cdn",
        "streamer_id",
        "participants",
        "participant",
        "list",
        "created",
        "voteMultiple",
    };
    return kKeys[pick(sizeof kKeys / sizeof kKeys[0])];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Damages one spot of `record`: walks down from the top (each step a choice
// of member or element, or "stop here"), then deletes, replaces, empties,
// duplicates or retypes what it stopped on. Well-formed records so damaged
// reach deep states that random JSON never would.
inline void mutate(Json& record, ByteReader& in) {
  Json* node = &record;
  Json* parent = nullptr;
  std::string memberName;
  std::size_t elementIndex = 0;
  for (int depth = 0; depth < 6; ++depth) {
    const bool descend = (node->is_object() || node->is_array()) && !node->empty() && in.flag();
    if (!descend) break;
    parent = node;
    if (node->is_object()) {
      auto it = node->begin();
      std::advance(it, static_cast<std::ptrdiff_t>(in.pick(node->size())));
      memberName = it.key();
      node = &it.value();
    } else {
      elementIndex = in.pick(node->size());
      node = &(*node)[elementIndex];
    }
  }
  switch (in.pick(8)) {
    case 0:  // delete it
      if (parent != nullptr && parent->is_object()) {
        parent->erase(memberName);
      } else if (parent != nullptr && parent->is_array()) {
        parent->erase(elementIndex);
      } else {
        *node = nullptr;
      }
      break;
    case 1:
    case 2:  // replace it with anything
      *node = in.value();
      break;
    case 3:  // empty it
      if (node->is_object()) {
        *node = Json::object();
      } else if (node->is_array()) {
        *node = Json::array();
      } else {
        *node = "";
      }
      break;
    case 4:  // make a list longer (or wrap a scalar in a list)
      if (node->is_array() && !node->empty()) {
        const std::size_t copies = 1 + in.pick(12);
        const Json first = node->front();
        for (std::size_t i = 0; i < copies; ++i) node->push_back(first);
      } else {
        *node = Json::array({*node});
      }
      break;
    case 5:  // the same value written as text
      *node = node->dump();
      break;
    case 6:  // add a member or element of any kind
      if (node->is_object()) {
        const std::string name = in.key();
        (*node)[name] = in.value();
      } else if (node->is_array()) {
        node->push_back(in.value());
      } else {
        *node = in.number();
      }
      break;
    default:  // a number of another size
      *node = in.number();
      break;
  }
}

}  // namespace tulva::fuzz
