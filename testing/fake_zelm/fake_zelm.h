// Starts testing/fake_zelm/fake_zelm.py (the fake management service) on a free loopback port
// with a test CA made for the test, and drives its admin endpoint: scripted replies, fault
// rules, the request log and the accepted keys. One FakeZelm per test; its methods may be called
// from several threads (each admin call is its own exchange).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peer/peer.h"

namespace testing_util::fake_zelm {

// A CA and a server certificate for 127.0.0.1 and localhost, made with openssl in dir.
struct TestCA {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
bool MakeTestCA(const std::string& dir, TestCA* out, std::string* why);

struct Options {
  std::vector<std::string> keys;  // "ak:sk" or "ak:sk:token"
  std::string region = "cn-test-1";
  std::string service = "zelm";
  TestCA ca;
  // The python3-thrift module manage_peer: requests are decoded and replies built with it.
  std::string peerDir = FAKE_ZELM_PEER_DIR;
};

class FakeZelm {
 public:
  // Starts the server and waits until it listens; nullptr (with *why set) when it cannot.
  static std::unique_ptr<FakeZelm> Start(const Options& opts, std::string* why = nullptr);
  ~FakeZelm();
  FakeZelm(const FakeZelm&) = delete;
  FakeZelm& operator=(const FakeZelm&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", the form the agent's api_config.endpoint takes.
  std::string Host() const;

  // Appends replies to the action's queue; `fallback` (when not null) answers once it is empty.
  void Script(const std::string& action, const nlohmann::json& replies,
              const nlohmann::json& fallback = nullptr);
  // Drops every scripted reply and fallback.
  void ClearScript();
  // A fault rule (see fake_zelm.py); returns its id.
  int AddFault(const nlohmann::json& rule);
  void ClearFaults();
  // The recorded requests in arrival order.
  nlohmann::json Log();
  void ClearLog();
  void AddKey(const std::string& ak, const std::string& sk, const std::string& token = "");

  // Sets up the operation machine of one task (see TaskMachine in fake_zelm.py):
  // {"task_id": n, "prepare": b, "list": b, "transfer": b, "resume": {..},
  //  "prepare_checkpoint": {..}, "assign_file_packs": {"level": [orders]}}.
  void SetTask(const nlohmann::json& task);
  // The machines' states by task id: status, failed, list_finished, prepare_finished,
  // file_packs and folder_packs ([level, order] in report order), finished, checkpoints,
  // list_reports, open_file_packs.
  nlohmann::json Tasks();
  void ClearTasks();

 private:
  FakeZelm() = default;
  nlohmann::json Admin(const std::string& method, const std::string& path, const nlohmann::json& body);

  std::unique_ptr<testing_util::Peer> peer_;
  int port_ = 0;
  std::string caFile_;
};

}  // namespace testing_util::fake_zelm
