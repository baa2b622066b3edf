// Small helpers the agent, the migration engine and the storage backends
// share: the server start time, the version text, directory-key and pointer
// helpers, and an atomic maximum. All are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace common {

// The agent's version number in its heartbeat.
inline constexpr int64_t AgentVersion = 1;

// The start time the management service hands out; 0 at program start, -1
// once the entry point ran, and the service's value after a task checkout.
int64_t GetServerStartTime();
void SetServerStartTime(int64_t v);

// The value of HOME, read once on first use (empty when unset).
const std::string& HomeDir();

// "v1.0.13\noperating system: linux, arch: amd64" for this build.
std::string GetVersion();

// "" stays ""; a text ending with "/" is unchanged; any other gets a "/".
std::string WrapDir(std::string_view dir);
// "" stays ""; one trailing "/" is removed when present.
std::string UnWrapDir(std::string_view dir);

// A new error "<string2>, err: <err text>" that does not wrap err.
base::Error WrapErrMsg(const base::Error& err, std::string_view string2);

// Values behind optional references: the empty text, 0 or the zero time for none.
template <class P>
std::string StringFromPtr(const P& p) {
  return p ? std::string(*p) : std::string();
}
template <class P>
int64_t Int64FromPtr(const P& p) {
  return p ? static_cast<int64_t>(*p) : 0;
}
template <class P>
base::Time TimeFromPtr(const P& p) {
  return p ? base::Time(*p) : base::Time();
}

// References to new copies of a value.
inline std::shared_ptr<std::string> StringPtr(std::string v) {
  return std::make_shared<std::string>(std::move(v));
}
inline std::shared_ptr<int64_t> Int64Ptr(int64_t v) { return std::make_shared<int64_t>(v); }
inline std::shared_ptr<bool> BoolPtr(bool v) { return std::make_shared<bool>(v); }
// None for the empty text, else a reference to a new copy.
inline std::shared_ptr<std::string> StringToPtr(std::string_view s) {
  return s.empty() ? nullptr : std::make_shared<std::string>(s);
}

inline int64_t Min(int64_t num1, int64_t num2) { return num1 < num2 ? num1 : num2; }
inline int64_t Max(int64_t num1, int64_t num2) { return num1 > num2 ? num1 : num2; }

// Raises the cell to newValue unless it already holds as much; lock-free.
void AtomicSetMaxInt64(std::atomic<int64_t>* addr, int64_t newValue);

}  // namespace common
