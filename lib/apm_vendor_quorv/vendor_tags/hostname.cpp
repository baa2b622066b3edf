/*
 * Finds the host name and a few service facts for the tags. GetHost accepts a name from the
 * variables or the system only if isQuorvHostname knows its prefix; otherwise HostIPToHost builds
 * a name from the host address, by separate IPv4 and IPv6 rules. An address with a dot or colon
 * that fits no rule is passed through as it stands, and "-" means that there is no answer.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/apm_vendor_quorv/vendor_tags/tags.h"

namespace apm_vendor_quorv::vendor_tags {

namespace {

// Empty parts are kept, so "fdbd:dc02::" gives four parts, and even an empty text gives one;
// ipV6ToHost can therefore read p[0] unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// "%03s": left-filled with "0" to three characters; longer texts unchanged.
std::string pad3(const std::string& s) { return s.size() >= 3 ? s : std::string(3 - s.size(), '0') + s; }

std::string ipV4ToHost(const std::string& ip) {
  std::vector<std::string> p = split(ip, '.');
  bool four = p.size() == 4;
  if (ip.rfind("10.", 0) == 0 && four) return "n" + p[1] + "-" + pad3(p[2]) + "-" + pad3(p[3]);
  if (ip.rfind("33.", 0) == 0 && four) return "p" + p[1] + "-" + pad3(p[2]) + "-" + pad3(p[3]);
  if (four) return "n" + pad3(p[0]) + "-" + pad3(p[1]) + "-" + pad3(p[2]) + "-" + pad3(p[3]);
  return ip;
}

// Parsing first expands "::" to zero groups. The first group is left out and the others lose their
// leading zeros: "fdbd:dc02:1:2:3:4:5:6" becomes "dc02-p1-2-3-4-5-6".
std::string ipv6ToHostName(const std::string& ip) {
  unsigned char b[16];
  if (inet_pton(AF_INET6, ip.c_str(), b) != 1) return ip;
  std::string out;
  for (int g = 1; g < 8; g++) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", (b[2 * g] << 8) | b[2 * g + 1]);
    if (g > 1) out += '-';
    if (g == 2) out += 'p';
    out += hex;
  }
  return out;
}

std::string ipV6ToHost(const std::string& ip) {
  std::vector<std::string> p = split(ip, ':');
  if (p[0] != "fdbd" || p.size() < 5) return ip;
  std::vector<std::string> nonEmpty;
  for (const auto& s : p) {
    if (!s.empty()) nonEmpty.push_back(s);
  }
  // Five non-empty groups take the short form: "fdbd:dc01:ff:100::a" becomes "dc01-pff-t100-n00a".
  if (nonEmpty.size() == 5) {
    return nonEmpty[1] + "-p" + nonEmpty[2] + "-t" + nonEmpty[3] + "-n" + pad3(nonEmpty[4]);
  }
  return ipv6ToHostName(ip);
}

}  // namespace

bool isQuorvHostname(const std::string& name) {
  for (const char* p : {"n", "p", "dc", "g"}) {
    if (name.rfind(p, 0) == 0) return true;
  }
  return false;
}

std::string HostIPToHost(const std::string& ip) {
  std::string host;
  if (ip.find('.') != std::string::npos) {
    host = ipV4ToHost(ip);
  } else if (ip.find(':') != std::string::npos) {
    host = ipV6ToHost(ip);
  }
  return host.empty() ? "-" : host;
}

std::string GetHost(const Host& h) {
  if (std::string v = h.var("HOSTNAME"); isQuorvHostname(v)) return v;
  // hostname may be an empty function, and calling that would throw.
  if (std::string v = h.hostname ? h.hostname() : ""; isQuorvHostname(v)) return v;
  return HostIPToHost(h.env->HostIP());
}

std::string GetPodIP(const Host& h) { return h.varOr("MY_POD_IP", h.varOr("MY_POD_IPv6", "-")); }

std::string GetPhysicalCluster(const Host& h) { return h.varOr("DRAVIK_PHYSICAL_CLUSTER", "-"); }

bool IsSidecar(const Host& h) {
  std::string v = h.var("DRAVIK_IS_INJECTED");
  // tolower is undefined for negative char values, hence the unsigned char parameter.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "true";
}

std::string GetPrimaryBrast(const Host& h) {
  if (!IsSidecar(h)) return h.env->BRAST();
  return h.varOr("DRAVIK_PRIMARY_BRAST_IN_SIDECAR", "-");
}

}  // namespace apm_vendor_quorv::vendor_tags
