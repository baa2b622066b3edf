/*
 * Turns environment variables into typed settings. The field builders pair a variable's name and
 * default text with a setter that parses text into the caller's variable, and ParseFromEnv runs
 * those setters in order. The setters hold references, so the targets must outlive the
 * descriptors. EnvSet and EnvIs are direct tests of one variable.
 */
#include "lib/metrics_core/config/providers/env.h"

#include <cstdlib>
#include <string>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace metrics_core::config::providers {

EnvField BoolField(std::string_view name, std::string_view env, std::string_view def, bool& dst) {
  return {name, "bool", env, def, [&dst](std::string_view v) -> base::Error {
            auto r = base::ParseBool(v);
            if (!r.ok()) return r.err();
            // Reached only after a successful parse, so a bad text leaves the target as it was.
            dst = *r;
            return nullptr;
          }};
}

EnvField IntField(std::string_view name, std::string_view env, std::string_view def, int64_t& dst) {
  return {name, "int", env, def, [&dst](std::string_view v) -> base::Error {
            // Limited to 32 bits although the target has 64: 3000000000 is a range error, not a
            // stored value.
            auto r = base::ParseInt(v, 10, 32);
            if (!r.ok()) return r.err();
            dst = *r;
            return nullptr;
          }};
}

EnvField FloatField(std::string_view name, std::string_view env, std::string_view def, double& dst) {
  return {name, "float64", env, def, [&dst](std::string_view v) -> base::Error {
            auto r = base::ParseFloat(v, 64);
            if (!r.ok()) return r.err();
            dst = *r;
            return nullptr;
          }};
}

EnvField StringField(std::string_view name, std::string_view env, std::string_view def,
                     std::string& dst, std::string_view typeName) {
  return {name, typeName, env, def, [&dst](std::string_view v) -> base::Error {
            dst = std::string(v);
            return nullptr;
          }};
}

// Goes through all fields even after a failure, but returns only the first error.
base::Error ParseFromEnv(std::span<const EnvField> fields) {
  base::Error first;
  for (const auto& f : fields) {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string env(f.env);
    const char* present = std::getenv(env.c_str());
    const std::string_view text = present != nullptr ? std::string_view(present) : f.def;
    // A present but empty variable stops here without trying the default, so the target keeps its
    // preset.
    if (text.empty()) continue;
    base::Error err = f.set(text);
    if (!err) continue;
    if (!first) {
      first = base::Errorf("env: parse error on field \"%s\" of type \"%s\": %v", f.name,
                           f.typeName, err);
    }
    // A bad value is replaced by the default: "yes" for a bool with default "false" records the
    // error, then stores false.
    if (!f.def.empty()) (void)f.set(f.def);
  }
  return first;
}

// A variable that is present but empty counts as not set.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The match is exact and case-sensitive, and an absent variable matches nothing, not even an empty
// value.
bool EnvIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == value;
}

}  // namespace metrics_core::config::providers
