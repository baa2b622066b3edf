/*
 * Works out where the process runs and keeps the answer. The constructor loads the segment and
 * region tables, reads variables through opts_.getenv and settles the host addresses, in an order
 * that matters because the stage depends on the platform flag. The data centre and region are
 * resolved on first request, from a variable, a file or an address looked up in DCLookup, and then
 * cached, so later table refreshes do not change them. Init and Default share one process-wide
 * object, built under a mutex by whichever is called first.
 */
#include "lib/platform/env/env.h"

#include "lib/platform/env/host_file.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace platform::env {
namespace {

constexpr const char* kDatacenterFile = "/opt/tmp/consul_agent/datacenter";
// A larger file is refused whole, not cut: ReadSmallFile then gives "" and resolveIDC goes on to
// the host addresses.
constexpr size_t kDatacenterFileMax = 4096;

std::string ProcessEnv(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from a null pointer. Unset and empty variables look the same
  // to callers.
  return v != nullptr ? v : "";
}

// Neither unspecified, loopback, link-local, multicast nor the IPv4 broadcast address.
bool IsGlobalUnicast(const net2::IP& ip) {
  if (net2::IsV4IP(ip)) {
    // The last four bytes are the IPv4 address in the 4-byte form and in the 16-byte mapped form
    // alike.
    const uint8_t* b = ip.bytes.data() + ip.bytes.size() - 4;
    const bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    const bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    const bool multicast = b[0] >= 224 && b[0] <= 239;
    const bool linkLocal = b[0] == 169 && b[1] == 254;
    return !unspecified && !broadcast && !multicast && !linkLocal && b[0] != 127;
  }
  if (!net2::IsV6IP(ip)) return false;
  const std::vector<uint8_t>& b = ip.bytes;
  const bool zeroHead = std::all_of(b.begin(), b.end() - 1, [](uint8_t x) { return x == 0; });
  // zeroHead covers the first 15 bytes, so a last byte of 0 is "::" and 1 is "::1". Private ranges
  // such as fd00::/8 still count as global unicast here.
  const bool unspecifiedOrLoopback = zeroHead && b[15] <= 1;
  const bool multicast = b[0] == 0xff;
  // Matches fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf pass
  // the test and fec0 does not.
  const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  return !unspecifiedOrLoopback && !multicast && !linkLocal;
}

std::string TrimSpace(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  size_t from = s.find_first_not_of(ws);
  if (from == std::string::npos) return "";
  // For "  dcFile \n" the first kept index is 2 and the last is 7, giving a length of 6.
  return s.substr(from, s.find_last_not_of(ws) - from + 1);
}

std::string ReadSmallFile(const std::string& path) {
  std::string content;
  return readHostFile(path, kDatacenterFileMax, &content) ? content : "";
}

}  // namespace

Environment::Environment(Options opts) : opts_(std::move(opts)) {
  // The defaults go in before anything else, since firstEnv and setHostAddresses call these
  // functions unchecked. From here on opts_ is the one to use, as opts has been moved from.
  if (!opts_.getenv) opts_.getenv = ProcessEnv;
  if (!opts_.eth0Addrs) opts_.eth0Addrs = [] { return net2::InterfaceAddrs("eth0"); };
  lookup_ = std::make_unique<DCLookup>(opts_.root);
  env_ = firstEnv({"SERVICE_ENV", "DRAVIK_ENV"}, "prod");
  lookup_->refreshIDCs();
  setHostAddresses();
  lookup_->refreshRegion();
  if (opts_.refresh) lookup_->StartRefresh();
  brast_ = firstEnv({"LOAD_SERVICE_BRAST", "BRAST", "DRAVIK_BRAST"}, "-");
  cluster_ = firstEnv({"SERVICE_CLUSTER"}, "default");
  // inDRAVIK_ is set by setHostAddresses, so this must come after that call. Outside the platform
  // the stage stays "-" whatever the variable says.
  if (inDRAVIK_) {
    std::string stage = opts_.getenv("DRAVIK_STAGE");
    if (!stage.empty()) stage_ = stage;
  }
  podName_ = firstEnv({"MY_POD_NAME"}, "-");
  imageVersion_ = firstEnv({"CURRENT_VERSION"}, "-");
}

std::string Environment::firstEnv(std::initializer_list<const char*> names, const char* fallback) const {
  for (const char* n : names) {
    std::string v = opts_.getenv(n);
    // An empty value counts as unset: SERVICE_ENV="" with DRAVIK_ENV="boxed" gives "boxed".
    if (!v.empty()) return v;
  }
  return fallback;
}

void Environment::setHostAddresses() {
  if (opts_.getenv("IS_DRAVIK_DOCKER_ENV") == "1") {
    inDRAVIK_ = true;
    dravikIPV4Str_ = opts_.getenv("MY_HOST_IP");
    // The text is kept even when it does not parse: "host-a" makes HostIPV4() return "host-a"
    // while HasIPV4() is false.
    if (!dravikIPV4Str_.empty()) dravikIPV4_ = net2::ParseIP(dravikIPV4Str_);
    dravikIPV6Str_ = opts_.getenv("MY_HOST_IPV6");
    if (!dravikIPV6Str_.empty()) dravikIPV6_ = net2::ParseIP(dravikIPV6Str_);
    return;
  }
  const std::vector<net2::IP>& local = opts_.localIPs ? *opts_.localIPs : net2::GetAllLocalIP();
  for (const net2::IP& ip : local) {
    if (!hostIPV4_ && net2::IsV4IP(ip)) {
      hostIPV4_ = ip;
      hostIPV4Str_ = ip.String();
    } else if (!hostIPV6_ && net2::IsV6IP(ip)) {
      hostIPV6_ = ip;
      hostIPV6Str_ = ip.String();
    }
  }
}

std::string Environment::HostIP() const {
  std::string v4 = HostIPV4();
  return v4.empty() ? HostIPV6() : v4;
}

std::string Environment::IDC() const {
  // No lock is held, so threads that arrive together may each resolve the name, and the last store
  // stays. A result of "-" is cached like any other.
  if (auto cached = idc_.load()) return *cached;
  std::string idc = resolveIDC();
  idc_.store(std::make_shared<const std::string>(idc));
  return idc;
}

std::string Environment::resolveIDC() const {
  std::string named = opts_.getenv("RUNTIME_IDC_NAME");
  if (!named.empty()) return named;
  std::string fromFile = TrimSpace(ReadSmallFile(opts_.root + kDatacenterFile));
  if (!fromFile.empty()) return fromFile;
  // Once one of these variables is set, its lookup is final: an address outside all segments gives
  // "-" without trying eth0.
  std::string host = firstEnv({"QUORV_HOST_IP", "QUORV_HOST_IPV6"}, "");
  if (host.empty()) {
    for (const net2::IP& ip : opts_.eth0Addrs()) {
      if (IsGlobalUnicast(ip)) {
        host = ip.String();
        break;
      }
    }
  }
  if (!host.empty()) return lookup_->GetIDCFromHost(host);
  return "-";
}

std::string Environment::Region() const {
  if (auto cached = region_.load()) return *cached;
  // Calling IDC() here also fixes the data centre for the life of the object.
  std::string region = lookup_->GetRegionFromIDC(IDC());
  region_.store(std::make_shared<const std::string>(region));
  return region;
}

bool Environment::IsFallow() const {
  const std::vector<std::string>& names = fallowIDCs();
  return std::find(names.begin(), names.end(), IDC()) != names.end();
}

namespace {

std::mutex processMu;
Environment* process = nullptr;  // never destroyed: read until the process ends

}  // namespace

void Init(Options opts) {
  std::lock_guard<std::mutex> g(processMu);
  // Options given after the object exists are dropped, also when Default() built it. Construction
  // runs under the lock, so other callers wait for a complete object.
  if (process == nullptr) process = new Environment(std::move(opts));
}

Environment& Default() {
  std::lock_guard<std::mutex> g(processMu);
  if (process == nullptr) process = new Environment();
  return *process;
}

void Shutdown() {
  std::lock_guard<std::mutex> g(processMu);
  // Nothing is built merely to be stopped, and the object stays readable afterwards.
  if (process != nullptr) process->Lookup().Stop();
}

}  // namespace platform::env
