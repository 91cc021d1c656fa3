#include "headless/change_schema.h"

#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "headless/change_stream_schema_text.h"

namespace tulva::headless {

namespace {

using Json = nlohmann::json;

// Where in the value a rule applies, written out only for a fault: every
// batch of every test goes through here, and most of them conform.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;

  Path member(std::string_view name) const { return {this, name, 0}; }
  Path item(std::size_t i) const { return {this, {}, i + 1}; }
  std::string text() const {
    if (parent == nullptr) return "";
    return parent->text() + "/" + (index > 0 ? std::to_string(index - 1) : std::string(key));
  }
};

class Validator {
 public:
  explicit Validator(const Json& document) : document_(document) {}

  std::optional<std::string> check(const Json& schema, const Json& value, const Path& where) const {
    if (schema.is_boolean()) {
      if (schema.get<bool>()) return std::nullopt;
      return fault(where, [] { return std::string("nothing is allowed here"); });
    }
    for (const auto& [keyword, rule] : schema.items()) {
      if (auto why = keywordFault(schema, keyword, rule, value, where)) return why;
    }
    return std::nullopt;
  }

 private:
  // While an "if" is being decided only the yes or no counts: no text.
  template <class Why>
  std::optional<std::string> fault(const Path& where, Why&& why) const {
    if (quiet_ > 0) return std::string();
    const std::string path = where.text();
    return (path.empty() ? std::string("/") : path) + ": " + why();
  }

  static bool hasType(const Json& value, std::string_view type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    if (type == "number") return value.is_number();
    if (type == "integer") {
      if (value.is_number_integer()) return true;
      return value.is_number_float() &&
             value.get<double>() ==
                 static_cast<double>(static_cast<long long>(value.get<double>()));
    }
    throw std::invalid_argument("unknown type " + std::string(type));
  }

  const Json& resolve(const std::string& ref) const {
    if (!ref.starts_with("#")) throw std::invalid_argument("only local $ref: " + ref);
    auto [it, added] = resolved_.try_emplace(ref, nullptr);
    if (added) it->second = &document_.at(Json::json_pointer(ref.substr(1)));
    return *it->second;
  }

  std::optional<std::string> keywordFault(const Json& schema, const std::string& keyword,
                                          const Json& rule, const Json& value,
                                          const Path& where) const {
    if (keyword == "$schema" || keyword == "$id" || keyword == "$defs" || keyword == "title" ||
        keyword == "description" || keyword == "then" || keyword == "else")
      return std::nullopt;
    if (keyword == "$ref") return check(resolve(rule.get_ref<const std::string&>()), value, where);
    if (keyword == "type") {
      if (hasType(value, rule.get_ref<const std::string&>())) return std::nullopt;
      return fault(where,
                   [&] { return "not of type " + rule.get<std::string>() + ": " + value.dump(); });
    }
    if (keyword == "enum") {
      for (const Json& allowed : rule) {
        if (allowed == value) return std::nullopt;
      }
      return fault(where, [&] { return value.dump() + " is none of " + rule.dump(); });
    }
    if (keyword == "const") {
      if (rule == value) return std::nullopt;
      return fault(where, [&] { return value.dump() + " is not " + rule.dump(); });
    }
    if (keyword == "minimum" || keyword == "maximum") {
      if (!value.is_number()) return std::nullopt;
      const double v = value.get<double>();
      const double bound = rule.get<double>();
      if (keyword == "minimum" ? v >= bound : v <= bound) return std::nullopt;
      return fault(where, [&] {
        return value.dump() + " is out of range (" + keyword + " " + rule.dump() + ")";
      });
    }
    if (keyword == "minItems" || keyword == "maxItems") {
      if (!value.is_array()) return std::nullopt;
      const std::size_t bound = rule.get<std::size_t>();
      if (keyword == "minItems" ? value.size() >= bound : value.size() <= bound)
        return std::nullopt;
      return fault(where, [&] {
        return "has " + std::to_string(value.size()) + " items (" + keyword + " " + rule.dump() +
               ")";
      });
    }
    if (keyword == "required") {
      if (!value.is_object()) return std::nullopt;
      for (const Json& name : rule) {
        const auto& key = name.get_ref<const std::string&>();
        if (!value.contains(key)) return fault(where, [&] { return "lacks " + key; });
      }
      return std::nullopt;
    }
    if (keyword == "properties") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [name, member] : value.items()) {
        if (auto it = rule.find(name); it != rule.end()) {
          if (auto why = check(*it, member, where.member(name))) return why;
        }
      }
      return std::nullopt;
    }
    if (keyword == "additionalProperties") {
      if (!value.is_object()) return std::nullopt;
      const auto named = schema.find("properties");
      for (const auto& [name, member] : value.items()) {
        if (named != schema.end() && named->contains(name)) continue;
        if (auto why = check(rule, member, where.member(name))) return why;
      }
      return std::nullopt;
    }
    if (keyword == "items" || keyword == "prefixItems") {
      if (!value.is_array()) return std::nullopt;
      const auto prefixItems = schema.find("prefixItems");
      const std::size_t prefix = prefixItems != schema.end() ? prefixItems->size() : 0;
      for (std::size_t i = 0; i < value.size(); ++i) {
        const bool inPrefix = i < prefix;
        if ((keyword == "prefixItems") != inPrefix) continue;
        const Json& itemSchema = inPrefix ? rule[i] : rule;
        if (auto why = check(itemSchema, value[i], where.item(i))) return why;
      }
      return std::nullopt;
    }
    if (keyword == "allOf") {
      for (const Json& part : rule) {
        if (auto why = check(part, value, where)) return why;
      }
      return std::nullopt;
    }
    if (keyword == "oneOf") {
      int matches = 0;
      std::string reasons;
      for (const Json& part : rule) {
        if (auto why = check(part, value, where)) {
          reasons += "\n  " + *why;
        } else {
          ++matches;
        }
      }
      if (matches == 1) return std::nullopt;
      if (matches == 0) return fault(where, [&] { return "matches no alternative:" + reasons; });
      return fault(where, [&] { return "matches " + std::to_string(matches) + " alternatives"; });
    }
    if (keyword == "if") {
      ++quiet_;
      const bool holds = !check(rule, value, where).has_value();
      --quiet_;
      const auto branch = schema.find(holds ? "then" : "else");
      if (branch != schema.end()) return check(*branch, value, where);
      return std::nullopt;
    }
    throw std::invalid_argument("the validator does not know the keyword " + keyword);
  }

  const Json& document_;
  mutable std::unordered_map<std::string, const Json*> resolved_;
  mutable int quiet_ = 0;
};

}  // namespace

std::optional<std::string> schemaFault(const nlohmann::json& schema, const nlohmann::json& value) {
  return Validator(schema).check(schema, value, Path{});
}

std::optional<std::string> changeStreamFault(const nlohmann::json& batch) {
  static const Json schema = Json::parse(kChangeStreamSchemaText);
  thread_local const Validator validator(schema);
  return validator.check(schema, batch, Path{});
}

}  // namespace tulva::headless
