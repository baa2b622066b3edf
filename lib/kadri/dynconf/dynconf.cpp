/*
 * Parses, stores and prints typed settings, and serves text commands that read, change and list
 * them or run named tasks. Handle picks a command; the command splits its arguments, finds
 * settings through getcfg and works on the variable behind each one, so a write passes from
 * cmdSetConfig through setStringValue to SetText and its hook. Built-in settings are sorted once
 * in the constructor and then read without a lock, while settings added by Register sit in a map
 * guarded by registerConfMutex_. The registry keeps plain pointers to its variables, so they must
 * outlive it.
 */
#include "lib/kadri/dynconf/dynconf.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/strconv.h"

namespace kadri::dynconf {
namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty input gives one empty part. The
// commands rely on this, since a request without arguments then fails on an empty name instead of
// succeeding with no work done. The parts are views into s and must not outlive its text.
std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool IsIdentifier(std::string_view s) {
  // The cast matters because the cctype functions are undefined for negative values, which a plain
  // char can hold for bytes above 127.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool FitsSigned(Kind k, int64_t v) {
  switch (k) {
    case Kind::Int8: return v >= INT8_MIN && v <= INT8_MAX;
    case Kind::Int16: return v >= INT16_MIN && v <= INT16_MAX;
    case Kind::Int32: return v >= INT32_MIN && v <= INT32_MAX;
    // Int64 needs no check here, since SetText has already parsed the text as a 64-bit number.
    default: return true;
  }
}

bool FitsUnsigned(Kind k, uint64_t v) {
  switch (k) {
    case Kind::Uint8: return v <= UINT8_MAX;
    case Kind::Uint16: return v <= UINT16_MAX;
    case Kind::Uint32: return v <= UINT32_MAX;
    default: return true;
  }
}

// Copies the bit pattern, not the numeric value, so that a double can live in the same 64-bit
// atomic as integers; Var::Float does the reverse.
uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof(b));
  return b;
}

}  // namespace

Var::Var(Kind kind, std::string initial) : kind_(kind) {
  if (kind_ == Kind::String) {
    str_ = std::move(initial);
    return;
  }
  // The hook is still empty during construction, so an initial value is parsed and range-checked
  // but does not trigger a change action. A hook set later by OnChange first runs on the next
  // SetText.
  base::Error err = SetText("", initial);
  if (err) base::ThrowPanic("dynconf: bad initial value: " + err.Message());
}

double Var::Float() const {
  uint64_t b = bits_.load();
  double d;
  std::memcpy(&d, &b, sizeof(d));
  return d;
}

std::string Var::Str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return str_;
}

std::string Var::Text() const {
  switch (kind_) {
    case Kind::Bool: return Bool() ? "true" : "false";
    case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
      return base::FormatInt(Int(), 10);
    case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64: case Kind::Uintptr:
      return base::FormatUint(Uint(), 10);
    // The value is held as a double, but formatting it with 32 bits gives the shortest text that
    // identifies the float, so a stored 0.1 does not print the extra digits of its widened form.
    case Kind::Float32: return base::FormatFloat(Float(), 'g', -1, 32);
    case Kind::Float64: return base::FormatFloat(Float(), 'g', -1, 64);
    case Kind::String: return Str();
  }
  return "";
}

base::Error Var::SetText(std::string_view name, std::string_view text) {
  // The old value is captured before any store so that a failing hook can be undone. Parse and
  // range errors return before their store and need no undo.
  const uint64_t previousBits = bits_.load();
  const std::string previousStr = kind_ == Kind::String ? Str() : std::string();
  switch (kind_) {
    case Kind::Bool: {
      auto b = base::ParseBool(text);
      if (!b.ok()) return b.err();
      bits_.store(*b ? 1 : 0);
      break;
    }
    case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64: {
      auto v = base::ParseInt(text, 10, 64);
      if (!v.ok()) return v.err();
      // Parsing at 64 bits first lets the range error quote the number: 4294967296 parses, but
      // exceeds the Int32 maximum of 2147483647 and is refused with the setting unchanged.
      if (!FitsSigned(kind_, *v)) {
        return base::Errorf("int overflow, skip setting %s=%d", std::string(name), *v);
      }
      // A negative number wraps to its unsigned form here and Int() casts it back, so -3 reads as
      // -3 again.
      bits_.store(static_cast<uint64_t>(*v));
      break;
    }
    case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64: case Kind::Uintptr: {
      auto v = base::ParseUint(text, 10, 64);
      if (!v.ok()) return v.err();
      if (!FitsUnsigned(kind_, *v)) {
        return base::Errorf("uint overflow, skip setting %s=%d", std::string(name), *v);
      }
      bits_.store(*v);
      break;
    }
    case Kind::Float32: case Kind::Float64: {
      auto v = base::ParseFloat(text, 64);
      if (!v.ok()) return v.err();
      // Infinity passes this check because only finite values count as overflow; 1e39 is refused,
      // being above the float maximum of about 3.4e38.
      if (kind_ == Kind::Float32 && std::isfinite(*v) &&
          std::fabs(*v) > std::numeric_limits<float>::max()) {
        return base::Errorf("float overflow, skip setting %s=%f", std::string(name), *v);
      }
      // Rounding to float before storing makes readers see the precision the kind promises, not
      // that of the typed text.
      double stored = kind_ == Kind::Float32 ? static_cast<double>(static_cast<float>(*v)) : *v;
      bits_.store(DoubleBits(stored));
      break;
    }
    case Kind::String: {
      // The lock ends with this block, before the hook runs. The hook may therefore call Str() or
      // Text(), which take the same non-recursive mutex and would otherwise deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      str_ = std::string(text);
      break;
    }
  }
  if (!hook_) return nullptr;
  // The hook reads the new value through the variable itself, so the store has to come first.
  // Until the hook returns, other threads can see a value that may still be rolled back.
  base::Error err = hook_(*this);
  if (err) {
    bits_.store(previousBits);
    if (kind_ == Kind::String) {
      std::lock_guard<std::mutex> lock(mu_);
      str_ = previousStr;
    }
  }
  return err;
}

std::string dyncfg::String() const {
  return base::Sprintf("config(%s): %s=%s", rw ? "rw" : "ro", name, v->Text());
}

// The read-only rule is enforced here and not in Var, so process code that holds the variable can
// still change a setting that operators may only read.
base::Error dyncfg::setStringValue(std::string_view text) const {
  if (!rw) return base::Errorf("config %s is readonly", name);
  return v->SetText(name, text);
}

Registry::Registry(std::vector<std::pair<std::string, Var*>> runtimeSettings,
                   std::map<std::string, Task> tasks)
    : taskMap_(std::move(tasks)) {
  for (auto& [key, var] : runtimeSettings) {
    std::vector<std::string_view> parts = SplitAll(key, ',');
    // A key must contain exactly one comma: "runtime.x" gives one part and "a,b,rw" three, and
    // both panic.
    if (parts.size() != 2) base::ThrowPanic("unexpected dynconf format: " + key);
    allConfigs_.push_back(dyncfg{std::string(parts[0]), parts[1] == "rw", var});
  }
  // getcfg does a binary search on this vector, so it must stay sorted by name.
  std::sort(allConfigs_.begin(), allConfigs_.end(),
            [](const dyncfg& a, const dyncfg& b) { return a.name < b.name; });
}

// Returns copies made under the lock, so the caller can format the values without holding it.
std::vector<dyncfg> Registry::getAllRegisterDynconf() const {
  std::lock_guard<std::mutex> lock(registerConfMutex_);
  std::vector<dyncfg> all;
  for (const auto& [ns, keys] : registered_) {
    for (const auto& [key, cfg] : keys) all.push_back(cfg);
  }
  std::sort(all.begin(), all.end(), [](const dyncfg& a, const dyncfg& b) { return a.name < b.name; });
  return all;
}

// Built-in settings are tried first, by binary search; a miss falls back to a linear scan of the
// registered ones, which the limits in Register keep to at most 200. Returns null when neither
// holds the name.
const dyncfg* Registry::getcfg(std::string_view name) const {
  auto it = std::lower_bound(allConfigs_.begin(), allConfigs_.end(), name,
                             [](const dyncfg& c, std::string_view n) { return c.name < n; });
  if (it != allConfigs_.end() && it->name == name) return &*it;
  std::lock_guard<std::mutex> lock(registerConfMutex_);
  for (const auto& [ns, keys] : registered_) {
    for (const auto& [key, cfg] : keys) {
      if (cfg.name == name) return &cfg;
    }
  }
  return nullptr;
}

base::Error Registry::Register(const std::string& ns, const std::string& key, bool rw, Var* v) {
  if (ns == "runtime" || ns == "kadri") return base::New("cannot register runtime and kadri namespace");
  // Identifiers cannot contain a dot, comma or equals sign, so a registered name has exactly one
  // dot and cannot be cut apart when commands split their arguments.
  if (!IsIdentifier(ns) || !IsIdentifier(key)) return base::New("namespace or key is not an identifier");
  std::lock_guard<std::mutex> lock(registerConfMutex_);
  // The limits apply to new entries alone: with 10 namespaces present, an eleventh is refused, but
  // a known one still accepts keys, and registering an existing key again replaces its entry.
  if (!registered_.count(ns) && registered_.size() >= 10) {
    return base::Errorf("number of namespaces exceeds the limit %d", 10);
  }
  auto& keys = registered_[ns];
  if (!keys.count(key) && keys.size() >= 20) {
    return base::Errorf("number of namespace configurations exceeds the limit %d", 20);
  }
  keys[key] = dyncfg{ns + "." + key, rw, v};
  return nullptr;
}

CommandResult Registry::cmdGetConfig(std::string_view args) const {
  CommandResult r;
  for (std::string_view name : SplitAll(args, ',')) {
    const dyncfg* cfg = getcfg(name);
    if (cfg == nullptr) {
      r.err = base::Errorf("config \"%s\" does not exist", std::string(name));
      r.out += base::Sprintf("Failed: %v\n", r.err);
      return r;
    }
    // Texts are joined without a separator, so two settings come out on one line.
    r.out += cfg->String();
  }
  return r;
}

// Applies pairs from left to right and stops at the first failure, without undoing earlier pairs;
// the output then holds their success lines followed by the error.
CommandResult Registry::cmdSetConfig(std::string_view args) const {
  CommandResult r;
  for (std::string_view pair : SplitAll(args, ',')) {
    std::vector<std::string_view> kv = SplitAll(pair, '=');
    // "a=1=2" splits into three parts and is refused like an empty value, so a value set by
    // command can contain neither an equals sign nor a comma, and a string cannot be set to empty.
    if (kv.size() != 2 || kv[1].empty()) {
      r.out += "empty value to set";
      r.err = base::New("empty value to set");
      return r;
    }
    const dyncfg* cfg = getcfg(kv[0]);
    if (cfg == nullptr) {
      r.err = base::Errorf("config \"%s\" does not exist", std::string(kv[0]));
      r.out += base::Sprintf("Failed: %v\n", r.err);
      return r;
    }
    if (base::Error err = cfg->setStringValue(kv[1])) {
      r.err = err;
      r.out += base::Sprintf("Failed: %v\n", err);
      return r;
    }
    r.out += base::Sprintf("Successful: %s=%s\n", std::string(kv[0]), std::string(kv[1]));
  }
  return r;
}

CommandResult Registry::cmdListConfigs(std::string_view args) const {
  std::vector<std::string> lines;
  for (const dyncfg& c : allConfigs_) lines.push_back(c.String());
  for (const auto& [name, task] : taskMap_) lines.push_back("task: " + name);
  size_t eq = args.find('=');
  if (eq != std::string_view::npos && args.substr(0, eq) == "extern") {
    std::string_view value = args.substr(eq + 1);
    // The dot keeps "extern=agent" from also matching a namespace such as "agent2".
    std::string prefix = std::string(value) + ".";
    for (const dyncfg& c : getAllRegisterDynconf()) {
      if (value == "all" || c.name.compare(0, prefix.size(), prefix) == 0) lines.push_back(c.String());
    }
  }
  CommandResult r;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) r.out += "\n";
    r.out += lines[i];
  }
  return r;
}

CommandResult Registry::cmdRun(std::string_view args) const {
  CommandResult r;
  for (std::string_view name : SplitAll(args, ',')) {
    auto it = taskMap_.find(std::string(name));
    if (it == taskMap_.end()) {
      r.err = base::Errorf("task not found: %s", std::string(name));
      r.out += base::Sprintf("error %v\nFailed: %s", r.err, std::string(name));
      return r;
    }
    CommandResult t = it->second();
    // A task's output is added before its error is checked, so partial output of a failed task
    // still reaches the caller. Names after the failed one are not run.
    if (!t.out.empty()) r.out += t.out + "\n";
    if (t.err) {
      r.err = t.err;
      r.out += base::Sprintf("error %v\nFailed: %s", t.err, std::string(name));
      return r;
    }
    r.out += base::Sprintf("Successful: %s\n", std::string(name));
  }
  return r;
}

Reply Registry::Handle(std::string_view cmd, std::string_view args) const {
  Reply reply;
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  CommandResult r;
  if (cmd == "get") r = cmdGetConfig(args);
  else if (cmd == "set") r = cmdSetConfig(args);
  else if (cmd == "list") r = cmdListConfigs(args);
  else if (cmd == "run") r = cmdRun(args);
  else {
    reply.status = 404;
    reply.body = base::Sprintf("Invalid command \"%s\"\n", std::string(cmd)) + "\n";
    return reply;
  }
  if (r.err) {
    reply.status = 500;
    reply.body = "Request failed\n";
  }
  // Appending keeps whatever the command wrote before it failed, after the "Request failed" line.
  reply.body += r.out;
  return reply;
}

namespace {

Var& PgoSource() {
  static Var v(Kind::String, "none");
  return v;
}

Var& AllocatorNameVar() {
  // Allocated and not deleted, so the variable stays valid while the process shuts down.
  static Var* v = new Var(Kind::String, AllocatorName());
  return *v;
}

}  // namespace

const Registry& Default() {
  // Initialised once, even when several threads call first, and kept for the life of the process.
  static const Registry* registry = [] {
    std::vector<std::pair<std::string, Var*>> settings = {{"runtime.pgo,ro", &PgoSource()},
                                                          {"runtime.allocator,ro", &AllocatorNameVar()}};
    for (auto& s : ProcessAllocatorSettings()) settings.push_back(std::move(s));
    return new Registry(std::move(settings), {{"runtime.GC", ReleaseAllocatorMemory}});
  }();
  return *registry;
}

}  // namespace kadri::dynconf
