// The Hadoop configuration: the properties of core-site.xml and hdfs-site.xml in one directory,
// and the client options they give (the NameNodes of the default file system, HA nameservices
// included, and the data-transfer settings). Values are immutable once loaded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/client.h"

namespace sys::hdfs {

class HadoopConf {
 public:
  // Reads "core-site.xml" and then "hdfs-site.xml" of dir (later values win). A missing file is
  // skipped; an unreadable or malformed one is an error. Empty when neither exists.
  static base::Result<HadoopConf> Load(const std::string& dir);
  // Parses one configuration document into the properties (for tests and Load).
  base::Error AddDocument(const std::string& text, const std::string& name);

  bool Empty() const { return props_.empty(); }
  // The value of a property, or "" when it is not set.
  std::string Get(const std::string& key) const;
  // The NameNode addresses of the default file system ("fs.defaultFS"): the RPC addresses of
  // its HA NameNodes when it names a nameservice, else its host and port (8020 by default).
  std::vector<std::string> Namenodes() const;
  // The RPC addresses of the HA NameNodes of a nameservice; empty when it names none.
  std::vector<std::string> HaNamenodes(const std::string& nameservice) const;
  // The client options the configuration gives.
  ClientOptions Options() const;

 private:
  std::map<std::string, std::string> props_;
};

}  // namespace sys::hdfs
