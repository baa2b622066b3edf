// A host laid out for one test: environment variables in a map, host files under a temporary
// root, chosen local addresses and host name. Used from one test thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/apm_vendor_quorv/vendor_tags/host.h"
#include "lib/platform/env/env.h"

namespace apm_vendor_quorv::testutil {

class FakeHost {
 public:
  explicit FakeHost(std::map<std::string, std::string> vars = {},
                    std::vector<std::string> localIPs = {}, std::string hostname = "")
      : vars_(std::move(vars)), hostname_(std::move(hostname)) {
    char tmpl[] = "/tmp/monitoring_env_XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const auto& ip : localIPs) ips_.push_back(*platform::net2::ParseIP(ip));
  }
  ~FakeHost() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << content;
  }

  // The host as the monitoring environment sees it; files written later are seen too.
  const vendor_tags::Host& host() {
    if (!env_) {
      platform::env::Options o;
      o.root = root_;
      o.getenv = [this](const char* n) { return value(n); };
      o.localIPs = ips_;
      o.eth0Addrs = [] { return std::vector<platform::net2::IP>{}; };
      env_ = std::make_unique<platform::env::Environment>(o);
      host_ = vendor_tags::Host{env_.get(), [this](const char* n) { return value(n); }, root_,
                                [this] { return hostname_; }};
    }
    return host_;
  }

 private:
  std::string value(const char* n) const {
    auto it = vars_.find(n);
    return it == vars_.end() ? "" : it->second;
  }

  std::map<std::string, std::string> vars_;
  std::string hostname_;
  std::string root_;
  std::vector<platform::net2::IP> ips_;
  std::unique_ptr<platform::env::Environment> env_;
  vendor_tags::Host host_;
};

}  // namespace apm_vendor_quorv::testutil
