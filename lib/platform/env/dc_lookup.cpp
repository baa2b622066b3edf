#include "lib/platform/env/dc_lookup.h"

#include <nlohmann/json.hpp>

#include "lib/platform/env/host_file.h"


namespace platform::env {
namespace {

// The IP-segment files of each family, read in this order.
constexpr const char* kIpv4Files[] = {"/opt/tmp/consul_agent/netsegment", "/opt/ostrel/mellic/netsegment"};
constexpr const char* kIpv6Files[] = {"/opt/tmp/consul_agent/netsegment6", "/opt/ostrel/mellic/netsegment6"};
constexpr const char* kRegionFile = "/opt/ostrel/mellic/region.json";
// A region file larger than this is not a region file (a few thousand data centres take a
// few hundred KiB; the parsed document costs several times its size).
constexpr size_t kRegionFileMax = 4 << 20;

// The region file: region name to its data centres, inverted. False when the file cannot be
// read or is not an object of arrays of texts.
bool ReadRegionFile(const std::string& file, std::map<std::string, std::string>* out) {
  std::string content;
  if (!readHostFile(file, kRegionFileMax, &content)) return false;
  nlohmann::json doc = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  std::map<std::string, std::string> idcRegion;
  for (const auto& [region, idcs] : doc.items()) {
    if (idcs.is_null()) continue;  // a region without data centres
    if (!idcs.is_array()) return false;
    for (const auto& idc : idcs) {
      if (!idc.is_string()) return false;
      idcRegion[idc.get<std::string>()] = region;
    }
  }
  *out = std::move(idcRegion);
  return true;
}

}  // namespace

DCLookup::DCLookup(std::string root, std::map<std::string, std::string> builtin)
    : root_(std::move(root)), builtin_(std::move(builtin)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

DCLookup::~DCLookup() { Stop(); }

std::string DCLookup::GetIDCFromHost(const std::string& ip) const {
  std::optional<net2::IP> addr = net2::ParseIP(ip);
  if (ip.find('.') != std::string::npos) {
    auto table = ipv4Segments_.load();
    return addr && table ? lookupIpv4(*table, *addr) : "-";
  }
  if (ip.find(':') != std::string::npos) {
    auto table = ipv6Segments_.load();
    return addr && table ? lookupIpv6(*table, *addr) : "-";
  }
  return "-";
}

std::string DCLookup::GetRegionFromIDC(const std::string& idc) const {
  if (auto it = builtin_.find(idc); it != builtin_.end()) return it->second;
  if (auto table = idcRegion_.load()) {
    if (auto it = table->find(idc); it != table->end()) return it->second;
  }
  return "-";
}

void DCLookup::refreshIDCs() {
  std::vector<std::string> v4Files, v6Files;
  for (const char* f : kIpv4Files) v4Files.push_back(path(f));
  for (const char* f : kIpv6Files) v6Files.push_back(path(f));

  std::vector<ipv4Segment> v4;
  readSegments("", v4Files, [&](const net2::IPNet& net, const std::string& idc) {
    ipv4Segment s;
    if (newIpv4Segment(net, idc, &s)) v4.push_back(std::move(s));
  });
  ipv4Segments_.store(std::make_shared<const std::vector<ipv4Segment>>(mergeIpv4Segment(std::move(v4))));

  std::vector<ipv6Segment> v6;
  readSegments("", v6Files, [&](const net2::IPNet& net, const std::string& idc) {
    ipv6Segment s;
    if (newIpv6Segment(net, idc, &s)) v6.push_back(std::move(s));
  });
  ipv6Segments_.store(std::make_shared<const std::vector<ipv6Segment>>(mergeIpv6Segment(std::move(v6))));
}

void DCLookup::refreshRegion() {
  std::map<std::string, std::string> table;
  if (!ReadRegionFile(path(kRegionFile), &table)) return;
  idcRegion_.store(std::make_shared<const std::map<std::string, std::string>>(std::move(table)));
}

base::Error DCLookup::StartRefresh(base::Duration interval) {
  const auto wait = std::chrono::nanoseconds(interval.Nanoseconds());
  return refresher_.Start(
      [this, wait] {
        while (!ctx_.WaitFor(wait)) {
          refreshIDCs();
          refreshRegion();
        }
      },
      {.name = "env_refresh"});
}

void DCLookup::Stop() {
  cancel_();
  refresher_.Join();
}

}  // namespace platform::env
