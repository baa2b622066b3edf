// The data centre of a host address and the region of a data centre, from the host's IP-segment
// files and region file (re-read every 300 s on the named task "env_refresh") and a built-in
// table. Lookups may be called from any thread; a refresh publishes whole tables.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/thread.h"
#include "lib/platform/env/segments.h"

namespace platform::env {

inline constexpr base::Duration idcRefreshDur = 300 * base::Second;
inline constexpr base::Duration regionRefreshDur = 300 * base::Second;

// The deployment's built-in data-centre short names and their regions.
const std::map<std::string, std::string>& dcToRegionMap();

class DCLookup {
 public:
  // root prefixes every host file path ("" on a real host; a temporary directory in tests).
  explicit DCLookup(std::string root = "", std::map<std::string, std::string> builtin = dcToRegionMap());
  ~DCLookup();  // stops the refresh task
  DCLookup(const DCLookup&) = delete;
  DCLookup& operator=(const DCLookup&) = delete;

  // The data centre of an address text: "." goes to the IPv4 table, else ":" to the IPv6 one;
  // "-" when it is in neither or does not parse.
  std::string GetIDCFromHost(const std::string& ip) const;
  // The built-in region of idc, else the region file's, else "-".
  std::string GetRegionFromIDC(const std::string& idc) const;

  // Re-reads the segment files and replaces both tables (also by empty ones).
  void refreshIDCs();
  // Re-reads the region file; a missing or undecodable file keeps the current table.
  void refreshRegion();

  // Starts the task that runs both refreshes every interval until Stop; once only.
  base::Error StartRefresh(base::Duration interval = idcRefreshDur);
  // Ends the refresh task and waits for it; any number of calls.
  void Stop();

  // The current merged tables (tests and diagnostics).
  std::shared_ptr<const std::vector<ipv4Segment>> ipv4Table() const { return ipv4Segments_.load(); }
  std::shared_ptr<const std::vector<ipv6Segment>> ipv6Table() const { return ipv6Segments_.load(); }

 private:
  std::string path(const char* file) const { return root_ + file; }

  std::string root_;
  const std::map<std::string, std::string> builtin_;
  base::AtomicSharedPtr<const std::vector<ipv4Segment>> ipv4Segments_;
  base::AtomicSharedPtr<const std::vector<ipv6Segment>> ipv6Segments_;
  base::AtomicSharedPtr<const std::map<std::string, std::string>> idcRegion_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Thread refresher_;
};

}  // namespace platform::env
