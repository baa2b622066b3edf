// Test harness of the fake Workload API (fake_workload_api.py on /usr/bin/python3 with
// python3-grpcio): starts it on a Unix socket in a fresh temporary directory, lets the test
// rewrite its script and read its journal, and ends it with the handle. One test thread uses it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "testing/peer/peer.h"

namespace testing_util {

class FakeWorkloadAPI {
 public:
  // Starts the fake with the script text; ok() tells whether it is serving.
  FakeWorkloadAPI(const std::string& script, const std::string& script_path, const std::string& peer_dir,
                  int lifetime_seconds = 60) {
    char tmpl[] = "/tmp/fake_wlapi_XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = dir_ + "/agent.sock";
    SetScript(script);
    std::string why;
    peer_ = Peer::Start({"/usr/bin/python3", script_path, peer_dir, socket_, dir_ + "/script.json", Journal(),
                         std::to_string(lifetime_seconds)},
                        true, &why);
    if (peer_ == nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      return;
    }
    peer_->set_cleanup_dir(dir_);
  }

  bool ok() const { return peer_ != nullptr; }
  const std::string& Socket() const { return socket_; }
  void SetScript(const std::string& script) {
    std::string tmp = dir_ + "/script.json.tmp";
    std::ofstream(tmp) << script;
    std::filesystem::rename(tmp, dir_ + "/script.json");
  }
  std::string Journal() const { return dir_ + "/journal.jsonl"; }
  std::string JournalText() const {
    std::ifstream in(Journal());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
  std::string socket_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace testing_util
