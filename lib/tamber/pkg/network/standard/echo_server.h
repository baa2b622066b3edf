// For the standard transport's tests: a transport serving the line-echo handler on a thread of
// its own until the value goes; the first request of a connection is its first line.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "lib/tamber/pkg/network/echo_lines.h"
#include "lib/tamber/pkg/network/standard/transport.h"

namespace tamber::pkg::network::standard::testpeer {

struct EchoServer {
  // tls set makes every connection a TLS server; readTimeout 0 is none; maxConnections 0 no cap.
  EchoServer(const std::string& network, const std::string& addr, std::shared_ptr<TLSConfig> tls = nullptr,
             base::Duration readTimeout = base::Duration(0), int maxConnections = 0) {
    common::config::Options opts;
    opts.Network = network;
    opts.Addr = addr;
    opts.ReadTimeout = readTimeout;
    opts.MaxConnections = maxConnections;
    if (tls) opts.TLS = tls;
    t = std::make_unique<transport>(opts);
    t->SetFirstRequestReady([](std::string_view first) { return first.find('\n') != std::string_view::npos; });
    thread = std::thread([this] {
      result = t->ListenAndServe(network::testpeer::EchoLines);
      ended = true;
    });
    for (int i = 0; i < 2000 && !t->Listener() && !ended; ++i) usleep(1000);
  }
  ~EchoServer() {
    if (thread.joinable()) {
      (void)t->Close();
      thread.join();
    }
    // Handler threads use the transport until they end.
    for (int i = 0; i < 5000 && t->Active() != 0; ++i) usleep(1000);
  }
  std::string Address() { return t->Listener()->Address()->String(); }

  std::unique_ptr<transport> t;
  std::thread thread;
  std::atomic<bool> ended{false};
  base::Error result;  // ListenAndServe's, once ended
};

}  // namespace tamber::pkg::network::standard::testpeer
