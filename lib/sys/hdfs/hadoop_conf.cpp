#include "lib/sys/hdfs/hadoop_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <sstream>

#include <pugixml.hpp>

#include "lib/base/regular_file.h"
#include "lib/base/strings.h"


namespace sys::hdfs {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

constexpr off_t kMaxConfFile = 16 << 20;

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  std::stringstream ss(s);
  while (std::getline(ss, cur, ',')) {
    cur = trimmed(cur);
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

// "hdfs://host:port/path" → "host:port" (the authority), or "" for another scheme.
std::string authority(const std::string& uri) {
  const std::string scheme = "hdfs://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return "";
  std::string rest = uri.substr(scheme.size());
  size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

}  // namespace

base::Error HadoopConf::AddDocument(const std::string& text, const std::string& name) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
  if (!r) return base::New("hadoop configuration " + name + ": " + r.description());
  pugi::xml_node root = doc.child("configuration");
  if (!root) return base::New("hadoop configuration " + name + ": no <configuration> element");
  for (pugi::xml_node p : root.children("property")) {
    std::string key = trimmed(p.child_value("name"));
    if (key.empty()) continue;
    props_[key] = trimmed(p.child_value("value"));
  }
  return nullptr;
}

base::Result<HadoopConf> HadoopConf::Load(const std::string& dir) {
  HadoopConf conf;
  for (const char* file : {"core-site.xml", "hdfs-site.xml"}) {
    const std::string path = dir + "/" + file;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxConfFile) {
      return base::New("hadoop configuration " + path + ": not a regular file of at most 16 MiB");
    }
    // Opened as a regular file again: what the path names may change after the stat.
    base::Result<int> fd = base::OpenRegularFile(path, O_RDONLY, {.followFinalLink = true});
    if (!fd.ok()) return base::New("hadoop configuration " + path + ": cannot be read");
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = ::read(*fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxConfFile)) {
        ::close(*fd);
        return base::New("hadoop configuration " + path + ": cannot be read");
      }
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(*fd);
    if (base::Error err = conf.AddDocument(text, path)) return err;
  }
  return conf;
}

std::string HadoopConf::Get(const std::string& key) const {
  auto it = props_.find(key);
  return it == props_.end() ? "" : it->second;
}

std::vector<std::string> HadoopConf::Namenodes() const {
  std::vector<std::string> out;
  const std::string fs = authority(Get("fs.defaultFS").empty() ? Get("fs.default.name") : Get("fs.defaultFS"));
  if (fs.empty()) return out;
  out = HaNamenodes(fs);
  if (!out.empty()) return out;
  const std::string single = Get("dfs.namenode.rpc-address." + fs);
  if (!single.empty()) return {single};
  return {fs.find(':') == std::string::npos ? fs + ":8020" : fs};
}

std::vector<std::string> HadoopConf::HaNamenodes(const std::string& nameservice) const {
  std::vector<std::string> out;
  for (const std::string& nn : splitList(Get("dfs.ha.namenodes." + nameservice))) {
    const std::string addr = Get("dfs.namenode.rpc-address." + nameservice + "." + nn);
    if (!addr.empty()) out.push_back(addr);
  }
  return out;
}

ClientOptions HadoopConf::Options() const {
  ClientOptions o;
  o.Addresses = Namenodes();
  o.UseDatanodeHostname = Get("dfs.client.use.datanode.hostname") == "true";
  o.DataTransferProtection = Get("dfs.data.transfer.protection");
  o.KerberosServicePrincipleName = Get("dfs.namenode.kerberos.principal");
  return o;
}

}  // namespace sys::hdfs
