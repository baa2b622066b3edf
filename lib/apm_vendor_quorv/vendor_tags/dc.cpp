/*
 * Works out the data-centre name for the dc tag. GetDC takes the first explicit override from the
 * variables; failing that, it reads the edge file, then the host environment, and hands the result
 * with the pre-production flag to overwriteDCForPPE, which may replace it. The flag comes from
 * variables and marker files, asked in a fixed order.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include <re2/re2.h>

#include "lib/apm_vendor_quorv/vendor_tags/tags.h"
#include "lib/base/strings.h"
#include "lib/platform/env/host_file.h"

namespace apm_vendor_quorv::vendor_tags {

namespace {

constexpr const char* edgeConfPath = "/opt/tmp/metric/edge.conf";
constexpr const char* tessalOSPPEPath = "/opt/tmp/tessalos/ppe";
constexpr const char* dravikClusterPath = "/opt/tmp/dravik/cluster";
constexpr const char* dravikSubclusterPath = "/opt/tmp/dravik/subcluster";
constexpr size_t maxEdgeFileBytes = 1 << 20;

// Site data: the operator's data centres with their pre-production data centres. Six map to
// "ppe", six to the first regional name, one to the second, two to the third, one each to the
// fourth and fifth.
constexpr const char* ppeRegional[] = {"ppe-north", "ppe-east", "ppe-south", "ppe-west",
                                       "ppe-central"};

// The map is allocated once and never freed, so it stays usable while other static objects are
// destroyed at exit.
const std::map<std::string, std::string>& ppeTable() {
  static const auto* t = new std::map<std::string, std::string>{
      {"dcn1", "ppe"},       {"dcn2", "ppe"},       {"dcn3", "ppe"},       {"dce1", "ppe"},
      {"dce2", "ppe"},       {"dcs1", "ppe"},       {"dcn4", "ppe-north"}, {"dcn5", "ppe-north"},
      {"dcn6", "ppe-north"}, {"dcn7", "ppe-north"}, {"dcn8", "ppe-north"}, {"dcn9", "ppe-north"},
      {"dce3", "ppe-east"},  {"dcs2", "ppe-south"}, {"dcs3", "ppe-south"}, {"dcw1", "ppe-west"},
      {"dcc1", "ppe-central"},
  };
  return *t;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// True also when the status cannot be read for another reason than absence.
bool exists(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

}  // namespace

std::string readDCFromMetricsEdgeConf(const Host& h, const std::string& path) {
  std::string file = h.file(path);
  if (!exists(file)) return "";
  std::string content;
  if (!platform::env::readHostFile(file, maxEdgeFileBytes, &content)) content.clear();
  // Without multi-line mode ^ matches only the start of the content, so EDGE_MACHINE must be on
  // the first line. A name stops at a hyphen or white space: "edge-rack7-xy3" gives rack "rack7"
  // and dc "xy3".
  static const RE2* patterns[] = {
      new RE2(R"(^EDGE_MACHINE=edge-([^-\s]+)-([^-\s]+))"),
      new RE2(R"(^EDGE_MACHINE=external_edge-([^-\s]+)-([^-\s]+))"),
      new RE2(R"(^EDGE_MACHINE=internal_edge-([^-\s]+)-([^-\s]+))"),
  };
  for (const RE2* re : patterns) {
    std::string rack, dc;
    if (RE2::PartialMatch(content, *re, &rack, &dc) && !dc.empty()) return dc;
  }
  return "";
}

// Returns the first matching line in its original case and untrimmed; overwriteDCForPPE later
// compares it exactly.
std::string readPPEFlagFromFile(const Host& h, const std::string& path) {
  std::string file = h.file(path);
  if (!exists(file)) return "";
  std::string content;
  if (!platform::env::readHostFile(file, maxEdgeFileBytes, &content)) return "";
  // Only ended lines count: a last line without its newline is not looked at.
  for (size_t from = 0, nl; (nl = content.find('\n', from)) != std::string::npos; from = nl + 1) {
    std::string line = content.substr(from, nl - from);
    if (contains(base::ToLower(line), "ppe")) return line;
  }
  return "";
}

// The first two sources are reduced to plain "ppe", so DRAVIK_HOST_ENV="PPE-env" still counts as
// the general flag. The others return their own text, and a physical cluster containing "ppe" ends
// the search before either cluster file is read.
std::string getPPEFlag(const Host& h) {
  if (contains(base::ToLower(h.varOr("DRAVIK_HOST_ENV", "-")), "ppe") || exists(h.file(tessalOSPPEPath))) {
    return "ppe";
  }
  std::string physical = h.var("DRAVIK_PHYSICAL_CLUSTER");
  if (!physical.empty() && contains(base::ToLower(physical), "ppe")) return physical;
  if (std::string f = readPPEFlagFromFile(h, dravikClusterPath); !f.empty()) return f;
  return readPPEFlagFromFile(h, dravikSubclusterPath);
}

// With flag "ppe", dcn4 becomes "ppe-north" and an unlisted "other" becomes "ppe-other". The flags
// "ppe-south" and "ppe-north" replace the name whatever it was; a flag such as "xPPEx" leaves it
// unchanged.
std::string overwriteDCForPPE(const std::string& flag, const std::string& dc) {
  if (flag == "PPE" || flag == "ppe") {
    auto it = ppeTable().find(dc);
    return it != ppeTable().end() ? it->second : "ppe-" + dc;
  }
  if (flag == ppeRegional[2] || flag == ppeRegional[0]) return flag;
  return dc;
}

std::string GetDC(const Host& h) {
  // The three overrides return before the pre-production step, so an injected "q" stays "q" even
  // with DRAVIK_HOST_ENV=ppe.
  if (!h.var("METRICS_SANDBOX").empty()) return "fake_sandbox";
  if (std::string v = h.var("METRICS_CLOUD_DC"); !v.empty()) return v;
  if (std::string v = h.var("QUORV_INJECT_DC"); !v.empty()) return v;
  std::string dc = readDCFromMetricsEdgeConf(h, edgeConfPath);
  if (dc.empty()) dc = h.env->IDC();
  return overwriteDCForPPE(getPPEFlag(h), dc);
}

}  // namespace apm_vendor_quorv::vendor_tags
