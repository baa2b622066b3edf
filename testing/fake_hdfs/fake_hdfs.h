// Test harness of the fake HDFS cluster (fake_hdfs.py on /usr/bin/python3 with python3-protobuf):
// serves a directory the test fills, with the fault switches of the script, and ends with the
// handle. One test thread uses it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/peer/peer.h"

namespace testing_util {

class FakeHdfs {
 public:
  // A fresh, empty tree directory; call Start once it is filled.
  FakeHdfs() {
    char tmpl[] = "/tmp/fake_hdfs_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/tree");
  }
  ~FakeHdfs() {
    peer_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The local directory served as "/".
  std::string Tree() const { return dir_ + "/tree"; }
  // Writes a file of the tree (path relative to the root) with the given bytes.
  void Put(const std::string& path, const std::string& bytes) const {
    std::filesystem::path p = Tree() + "/" + path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Starts the fake with extra options (fault switches, --namenodes, --block-size, ...).
  bool Start(const std::vector<std::string>& options = {}, int lifetimeSeconds = 90) {
    std::vector<std::string> argv = {"/usr/bin/python3", FAKE_HDFS_SCRIPT, "--pb2", HDFS_PEER_PY_DIR,
                                     "--root", Tree(), "--ports-file", dir_ + "/ports.json",
                                     "--lifetime", std::to_string(lifetimeSeconds)};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string why;
    peer_ = Peer::Start(argv, true, &why);
    if (!peer_) return false;
    std::ifstream in(dir_ + "/ports.json");
    std::stringstream ss;
    ss << in.rdbuf();
    parsePorts(ss.str());
    return true;
  }

  // The fake's process id (0 before Start), for tests that stop and continue it.
  pid_t Pid() const { return peer_ ? peer_->pid() : 0; }
  std::vector<int> Namenodes() const { return namenodes_; }
  std::vector<int> Datanodes() const { return datanodes_; }
  int Plain() const { return plain_; }
  // "127.0.0.1:<port>" of NameNode i.
  std::string Namenode(size_t i = 0) const { return "127.0.0.1:" + std::to_string(namenodes_.at(i)); }

 private:
  static std::vector<int> numbers(const std::string& text, const std::string& key) {
    std::vector<int> out;
    size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return out;
    size_t open = text.find('[', at), close = text.find(']', at);
    std::stringstream ss(text.substr(open + 1, close - open - 1));
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
  }
  void parsePorts(const std::string& text) {
    namenodes_ = numbers(text, "namenodes");
    datanodes_ = numbers(text, "datanodes");
    size_t at = text.find("\"plain\":");
    if (at != std::string::npos) plain_ = std::stoi(text.substr(at + 8));
  }

  std::string dir_;
  std::unique_ptr<Peer> peer_;
  std::vector<int> namenodes_;
  std::vector<int> datanodes_;
  int plain_ = 0;
};

// Deterministic bytes of a test file.
inline std::string TestBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace testing_util
