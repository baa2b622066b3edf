// The deployment the process runs in: environment name, data centre and region, service name
// and cluster, the container platform's stage, pod and image, and the host's addresses. Fixed
// at start-up from environment variables, host files and the local addresses; the data centre
// and region are worked out on first use and kept. Accessors may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/platform/env/dc_lookup.h"
#include "lib/platform/net2/net2.h"

namespace platform::env {

// The data centres of the offline test environment (site data).
const std::vector<std::string>& fallowIDCs();

struct Options {
  // Prefixes every host file path: "" on a real host, a temporary directory in tests.
  std::string root;
  // The value of an environment variable, "" when unset; the process environment when empty.
  std::function<std::string(const char*)> getenv;
  // The host's private addresses in interface order; net2::GetAllLocalIP() when absent.
  std::optional<std::vector<net2::IP>> localIPs;
  // The addresses of interface "eth0" in its order; the host's when empty.
  std::function<std::vector<net2::IP>()> eth0Addrs;
  // Whether to start the 300 s refresh of the data-centre tables.
  bool refresh = false;
};

class Environment {
 public:
  // Runs the start-up steps: the first load of the segment and region files (and the refresh
  // task when asked for), the environment variables and the host addresses.
  explicit Environment(Options opts = {});
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  std::string Env() const { return env_; }
  std::string IDC() const;
  std::string Region() const;
  bool IsFallow() const;
  std::string BRAST() const { return brast_; }
  std::string Cluster() const { return cluster_; }
  std::string Stage() const { return stage_; }
  bool InDRAVIK() const { return inDRAVIK_; }
  std::string PodName() const { return podName_; }
  std::string ImageVersion() const { return imageVersion_; }
  std::string HostIPV4() const { return inDRAVIK_ ? dravikIPV4Str_ : hostIPV4Str_; }
  std::string HostIPV6() const { return inDRAVIK_ ? dravikIPV6Str_ : hostIPV6Str_; }
  std::string HostIP() const;
  bool HasIPV4() const { return inDRAVIK_ ? dravikIPV4_.has_value() : hostIPV4_.has_value(); }
  bool HasIPV6() const { return inDRAVIK_ ? dravikIPV6_.has_value() : hostIPV6_.has_value(); }
  bool IsDualStack() const { return HasIPV4() && HasIPV6(); }
  bool IsIPV4Only() const { return HasIPV4() && !HasIPV6(); }
  bool IsIPV6Only() const { return !HasIPV4() && HasIPV6(); }

  std::string GetIDCFromHost(const std::string& ip) const { return lookup_->GetIDCFromHost(ip); }
  std::string GetRegionFromIDC(const std::string& idc) const { return lookup_->GetRegionFromIDC(idc); }
  DCLookup& Lookup() { return *lookup_; }

 private:
  std::string resolveIDC() const;
  std::string firstEnv(std::initializer_list<const char*> names, const char* fallback) const;
  void setHostAddresses();

  Options opts_;
  std::unique_ptr<DCLookup> lookup_;
  std::string env_;
  mutable base::AtomicSharedPtr<const std::string> idc_;
  mutable base::AtomicSharedPtr<const std::string> region_;
  bool inDRAVIK_ = false;
  std::optional<net2::IP> dravikIPV4_, dravikIPV6_, hostIPV4_, hostIPV6_;
  std::string dravikIPV4Str_, dravikIPV6Str_, hostIPV4Str_, hostIPV6Str_;
  std::string brast_, cluster_, stage_ = "-", podName_, imageVersion_;
};

// The process-wide environment: Init runs the start-up once (later calls do nothing); Default
// gives it, starting it with the host's own sources when Init was not called; Shutdown ends
// its refresh task.
void Init(Options opts);
Environment& Default();
void Shutdown();

}  // namespace platform::env
