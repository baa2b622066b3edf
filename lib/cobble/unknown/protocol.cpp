// The adapter's package values: the empty context, the type-name text and the verdict cache.
#include "lib/cobble/unknown/protocol.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace cobble::unknown {

// The context is built once, on the first call, and never deleted, so the reference stays valid
// until the program ends and its address can be compared.
const base::Context& ctx() {
  static const base::Context* c = new base::Context(base::Background());
  return *c;
}

namespace detail {
namespace {

struct Cache {
  std::mutex mu;
  std::map<std::type_index, base::Error> verdicts;
};
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

}  // namespace

std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  // A name that cannot be demangled is returned as it stands. The text is copied here because s is
  // freed next.
  std::string out = status == 0 && s != nullptr ? s : t.name();
  std::free(s);
  return out;
}

bool LookupVerdict(std::type_index t, base::Error* verdict) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.verdicts.find(t);
  if (it == c.verdicts.end()) return false;
  *verdict = it->second;
  return true;
}

void StoreVerdict(std::type_index t, const base::Error& verdict) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  // emplace leaves an existing entry alone, so when two threads both miss in LookupVerdict, the
  // first verdict stored stays.
  c.verdicts.emplace(t, verdict);
}

}  // namespace detail
}  // namespace cobble::unknown
