#include "headless/change_schema.h"

#include <stdexcept>
#include <string_view>

#include "headless/change_stream_schema_text.h"

namespace tulva::headless {

namespace {

using Json = nlohmann::json;

class Validator {
 public:
  explicit Validator(const Json& document) : document_(document) {}

  std::optional<std::string> check(const Json& schema, const Json& value,
                                   const std::string& where) const {
    if (schema.is_boolean()) {
      if (schema.get<bool>()) return std::nullopt;
      return fault(where, "nothing is allowed here");
    }
    for (const auto& [keyword, rule] : schema.items()) {
      if (auto why = keywordFault(schema, keyword, rule, value, where)) return why;
    }
    return std::nullopt;
  }

 private:
  static std::optional<std::string> fault(const std::string& where, const std::string& why) {
    return (where.empty() ? std::string("/") : where) + ": " + why;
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
    return document_.at(Json::json_pointer(ref.substr(1)));
  }

  std::optional<std::string> keywordFault(const Json& schema, const std::string& keyword,
                                          const Json& rule, const Json& value,
                                          const std::string& where) const {
    if (keyword == "$schema" || keyword == "$id" || keyword == "$defs" || keyword == "title" ||
        keyword == "description" || keyword == "then" || keyword == "else")
      return std::nullopt;
    if (keyword == "$ref") return check(resolve(rule.get<std::string>()), value, where);
    if (keyword == "type") {
      if (hasType(value, rule.get<std::string>())) return std::nullopt;
      return fault(where, "not of type " + rule.get<std::string>() + ": " + value.dump());
    }
    if (keyword == "enum") {
      for (const Json& allowed : rule) {
        if (allowed == value) return std::nullopt;
      }
      return fault(where, value.dump() + " is none of " + rule.dump());
    }
    if (keyword == "const") {
      if (rule == value) return std::nullopt;
      return fault(where, value.dump() + " is not " + rule.dump());
    }
    if (keyword == "minimum" || keyword == "maximum") {
      if (!value.is_number()) return std::nullopt;
      const double v = value.get<double>();
      const double bound = rule.get<double>();
      if (keyword == "minimum" ? v >= bound : v <= bound) return std::nullopt;
      return fault(where, value.dump() + " is out of range (" + keyword + " " + rule.dump() + ")");
    }
    if (keyword == "minItems" || keyword == "maxItems") {
      if (!value.is_array()) return std::nullopt;
      const std::size_t bound = rule.get<std::size_t>();
      if (keyword == "minItems" ? value.size() >= bound : value.size() <= bound)
        return std::nullopt;
      return fault(where, "has " + std::to_string(value.size()) + " items (" + keyword + " " +
                              rule.dump() + ")");
    }
    if (keyword == "required") {
      if (!value.is_object()) return std::nullopt;
      for (const Json& name : rule) {
        if (!value.contains(name.get<std::string>()))
          return fault(where, "lacks " + name.get<std::string>());
      }
      return std::nullopt;
    }
    if (keyword == "properties") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [name, member] : value.items()) {
        if (auto it = rule.find(name); it != rule.end()) {
          if (auto why = check(*it, member, where + "/" + name)) return why;
        }
      }
      return std::nullopt;
    }
    if (keyword == "additionalProperties") {
      if (!value.is_object()) return std::nullopt;
      const Json& named = schema.contains("properties") ? schema["properties"] : Json::object();
      for (const auto& [name, member] : value.items()) {
        if (named.contains(name)) continue;
        if (auto why = check(rule, member, where + "/" + name)) return why;
      }
      return std::nullopt;
    }
    if (keyword == "items" || keyword == "prefixItems") {
      if (!value.is_array()) return std::nullopt;
      const std::size_t prefix =
          schema.contains("prefixItems") ? schema["prefixItems"].size() : std::size_t{0};
      for (std::size_t i = 0; i < value.size(); ++i) {
        const bool inPrefix = i < prefix;
        if ((keyword == "prefixItems") != inPrefix) continue;
        const Json& itemSchema = inPrefix ? rule[i] : rule;
        if (auto why = check(itemSchema, value[i], where + "/" + std::to_string(i))) return why;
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
      if (matches == 0) return fault(where, "matches no alternative:" + reasons);
      return fault(where, "matches " + std::to_string(matches) + " alternatives");
    }
    if (keyword == "if") {
      const bool holds = !check(rule, value, where).has_value();
      const char* branch = holds ? "then" : "else";
      if (schema.contains(branch)) return check(schema[branch], value, where);
      return std::nullopt;
    }
    throw std::invalid_argument("the validator does not know the keyword " + keyword);
  }

  const Json& document_;
};

}  // namespace

std::optional<std::string> schemaFault(const nlohmann::json& schema, const nlohmann::json& value) {
  return Validator(schema).check(schema, value, "");
}

std::optional<std::string> changeStreamFault(const nlohmann::json& batch) {
  static const Json schema = Json::parse(kChangeStreamSchemaText);
  return schemaFault(schema, batch);
}

}  // namespace tulva::headless
