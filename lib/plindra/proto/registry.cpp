/*
 * Holds one process-wide set of tables for enums, message types and schema files, with one mutex
 * guarding them all. Registering a type or a file first inflates and parses the compressed
 * descriptor, kept by the address of its bytes, so types of the same schema file share one parse.
 * A type's name is then checked by walking its index path through that parse, while a file is
 * built into the private pool. Failures split two ways: Fatal ends the process, and Conflict
 * follows the policy and may return, leaving the caller to settle the duplicate.
 */
#include "lib/plindra/proto/registry.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <google/protobuf/descriptor.pb.h>

namespace plindra::proto::registry {

namespace {

struct TypeEntry {
  DescriptorFn descriptor;
  Factory make;
};

struct State {
  std::mutex mu;
  // std::less<> lets the lookups search by string_view without building a string.
  std::map<std::string, std::map<std::string, int32_t>, std::less<>> enums;
  std::map<std::string, TypeEntry, std::less<>> types;
  std::vector<std::string> typeOrder;
  // Keyed by address, not content, so the compressed bytes must stay in place and unchanged while
  // the process runs.
  std::map<const uint8_t*, google::protobuf::FileDescriptorProto> inflated;
  google::protobuf::DescriptorPool pool;
};

State& state() {
  static State* s = new State();  // lives to the end of the process
  return *s;
}

// _Exit runs no exit handlers or static destructors, so the message is flushed by hand first.
[[noreturn]] void Fatal(const std::string& what) {
  std::fprintf(stderr, "panic: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// Returns under "warn" and "ignore", so callers must still handle the duplicate afterwards.
void Conflict(const std::string& what) {
  const std::string policy = ConflictPolicy();
  if (policy == "panic") Fatal(what);
  if (policy == "warn") std::fprintf(stderr, "WARNING: %s\n", what.c_str());
}

// The parsed descriptor behind compressed; stops the process when it does not inflate.
const google::protobuf::FileDescriptorProto& Inflated(State& s, std::span<const uint8_t> compressed) {
  auto it = s.inflated.find(compressed.data());
  if (it != s.inflated.end()) return it->second;
  std::string raw;
  google::protobuf::FileDescriptorProto fd;
  if (!Gunzip(compressed, raw) || !fd.ParseFromString(raw)) Fatal("invalid compressed file descriptor");
  // Map nodes do not move, so the returned reference outlasts later insertions.
  return s.inflated.emplace(compressed.data(), std::move(fd)).first->second;
}

// The full name of the message at path in fd, or empty when the path leads nowhere.
std::string NameAtPath(const google::protobuf::FileDescriptorProto& fd, const std::vector<int>& path) {
  // The first index picks a top-level message and each later one a message nested in it: {8, 0} in
  // api.proto gives "plindra.ScanRequest", then ".BatchOptions".
  if (path.empty() || path[0] < 0 || path[0] >= fd.message_type_size()) return "";
  const google::protobuf::DescriptorProto* m = &fd.message_type(path[0]);
  std::string name = fd.package() + "." + m->name();
  for (size_t k = 1; k < path.size(); ++k) {
    if (path[k] < 0 || path[k] >= m->nested_type_size()) return "";
    m = &m->nested_type(path[k]);
    name += "." + m->name();
  }
  return name;
}

}  // namespace

std::string ConflictPolicy() {
  const char* env = std::getenv("PLINDRA_PROTO_REGISTRATION_CONFLICT");
  if (env != nullptr) {
    const std::string v = env;
    if (v == "warn" || v == "ignore" || v == "panic") return v;
  }
  return "warn";
}

bool Gunzip(std::span<const uint8_t> in, std::string& out, size_t maxOut) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char buf[4096];
  int rc = Z_OK;
  // A truncated stream ends in Z_BUF_ERROR once no progress is possible, so it leaves the loop and
  // returns false.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after the append, so out may exceed maxOut by up to one buffer before the call
    // fails; even a finished stream fails here.
    if (out.size() > maxOut) rc = Z_DATA_ERROR;
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

void RegisterEnum(std::string_view fullName, const std::map<int32_t, std::string>&,
                  const std::map<std::string, int32_t>& values) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.enums.count(fullName) != 0) Fatal("proto: duplicate enum registered: " + std::string(fullName));
  s.enums.emplace(std::string(fullName), values);
}

void RegisterType(std::string_view fullName, DescriptorFn descriptor, Factory make) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Runs under the lock, which is not recursive, so descriptor must not call back into the
  // registry; the same holds for make in NewMessage.
  const DescriptorRef ref = descriptor();
  const std::string found = NameAtPath(Inflated(s, ref.compressed), ref.path);
  if (found != fullName) {
    Fatal("mismatching message name: got " + found + ", want " + std::string(fullName));
  }
  auto it = s.types.find(fullName);
  if (it != s.types.end()) {
    Conflict("proto: duplicate proto type registered: " + std::string(fullName));
    // The later registration wins, but the name keeps its first place in typeOrder.
    it->second = TypeEntry{descriptor, make};
    return;
  }
  s.types.emplace(std::string(fullName), TypeEntry{descriptor, make});
  s.typeOrder.emplace_back(fullName);
}

void RegisterFile(std::string_view path, std::span<const uint8_t> compressed) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const google::protobuf::FileDescriptorProto& fd = Inflated(s, compressed);
  if (s.pool.FindFileByName(std::string(path)) != nullptr) {
    Conflict("proto: file \"" + std::string(path) + "\" is already registered");
    return;
  }
  // A renamed copy goes to the pool, so the file is found under path and the cached parse stays as
  // it was.
  google::protobuf::FileDescriptorProto named = fd;
  named.set_name(std::string(path));
  // Building fails if an imported file is not in the pool yet, so api.proto must be registered
  // before proxy.proto.
  if (s.pool.BuildFile(named) == nullptr) {
    Conflict("proto: file \"" + std::string(path) + "\" conflicts with registered names");
  }
}

const std::map<std::string, int32_t>* EnumValueMap(std::string_view fullName) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.enums.find(fullName);
  // The pointer stays valid after the lock is released, because enum entries are never replaced or
  // removed.
  return it == s.enums.end() ? nullptr : &it->second;
}

std::unique_ptr<Message> NewMessage(std::string_view fullName) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.types.find(fullName);
  return it == s.types.end() ? nullptr : it->second.make();
}

std::vector<int> TypePath(std::string_view fullName) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.types.find(fullName);
  return it == s.types.end() ? std::vector<int>{} : it->second.descriptor().path;
}

const google::protobuf::FileDescriptor* FindFileByPath(std::string_view path) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.pool.FindFileByName(std::string(path));
}

size_t EnumCount() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.enums.size();
}

std::vector<std::string> TypeNames() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.typeOrder;
}

}  // namespace plindra::proto::registry
