/*
 * Runs a Python metrics agent as a child process and reads back what it received. Commands go to
 * the child as text lines through the peer; results come back in a JSON-lines file in a fresh
 * temporary directory. Records builds on Datagrams, which asks for a sync mark and polls the file
 * until that mark shows up.
 */
#include "testing/fake_metrics_agent/fake_metrics_agent.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace testing_util::fake_metrics_agent {

std::unique_ptr<FakeMetricsAgent> FakeMetricsAgent::Start(const Options& opts, std::string* why) {
  char tmpl[] = "/tmp/fake_metrics_agent_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    if (why) *why = "mkdtemp failed";
    return nullptr;
  }
  std::unique_ptr<FakeMetricsAgent> a(new FakeMetricsAgent());
  a->out_ = std::string(tmpl) + "/datagrams.jsonl";
  std::vector<std::string> args = {
      "/usr/bin/python3", std::string(ZELM_SOURCE_DIR) + "/testing/fake_metrics_agent/fake_metrics_agent.py",
      "--out", a->out_, "--lifetime", std::to_string(opts.lifetimeSeconds)};
  if (!opts.unixgram.empty()) args.insert(args.end(), {"--unixgram", opts.unixgram});
  if (!opts.seqpacket.empty()) args.insert(args.end(), {"--seqpacket", opts.seqpacket});
  if (opts.udp) args.push_back("--udp");
  a->peer_ = Peer::Start(args, true, why);
  if (!a->peer_) return nullptr;
  a->peer_->set_cleanup_dir(tmpl);
  return a;
}

void FakeMetricsAgent::Stall() { peer_->WriteLine("stall"); }
void FakeMetricsAgent::Resume() { peer_->WriteLine("resume"); }

std::vector<nlohmann::json> FakeMetricsAgent::Datagrams() {
  // A new number per call, so marks left by earlier calls don't count: the second call waits for
  // "2" and passes over "1".
  std::string token = std::to_string(++syncs_);
  peer_->WriteLine("sync " + token);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each round rereads the file from its start into a new list, so no entry is returned twice.
    std::ifstream in(out_);
    std::vector<nlohmann::json> got;
    std::string l;
    bool synced = false;
    while (std::getline(in, l)) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_discarded()) break;  // a line still being written
      if (j.contains("sync")) {
        if (j["sync"] == token) synced = true;
        continue;
      }
      got.push_back(std::move(j));
    }
    if (synced) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No mark within 10 s gives an empty list, just as when no datagram came.
  return {};
}

std::vector<std::vector<std::string>> FakeMetricsAgent::Records() {
  std::vector<std::vector<std::string>> out;
  for (const auto& d : Datagrams()) {
    // Entries without records are skipped here, though Datagrams returns them.
    if (!d.contains("records")) continue;
    for (const auto& r : d["records"]) out.push_back(r.get<std::vector<std::string>>());
  }
  return out;
}

}  // namespace testing_util::fake_metrics_agent
