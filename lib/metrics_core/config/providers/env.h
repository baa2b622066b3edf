// Fills a record from environment variables named on its fields: a descriptor table, one entry
// per field in declaration order, with the variable, its default and the conversion. Reading
// is done on the start-up thread; the functions keep no state.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace metrics_core::config::providers {

// One field of a record: its name and type name for error texts, its variable and default, and
// the store that converts a non-empty text into the field.
struct EnvField {
  std::string_view name;
  std::string_view typeName;
  std::string_view env;
  std::string_view def;
  std::function<base::Error(std::string_view)> set;
};

EnvField BoolField(std::string_view name, std::string_view env, std::string_view def, bool& dst);
// A signed integer within the 32-bit range.
EnvField IntField(std::string_view name, std::string_view env, std::string_view def, int64_t& dst);
EnvField FloatField(std::string_view name, std::string_view env, std::string_view def, double& dst);
EnvField StringField(std::string_view name, std::string_view env, std::string_view def,
                     std::string& dst, std::string_view typeName = "string");

// For each field in order: a variable present in the environment is taken as it is, even empty;
// an absent one gives the default; an empty text leaves the field at its preset. A text that
// cannot be converted gives the error
//   env: parse error on field "<name>" of type "<type>": <reason>
// and the field takes its default (when that converts) instead; reading goes on with the next
// field, so one bad variable changes no other field. The first such error is returned.
base::Error ParseFromEnv(std::span<const EnvField> fields);

// Whether the variable is present with a non-empty value; with `value`, with exactly that value.
bool EnvSet(const char* name);
bool EnvIs(const char* name, std::string_view value);

}  // namespace metrics_core::config::providers
