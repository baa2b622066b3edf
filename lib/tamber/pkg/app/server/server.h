// The server facade: New builds the settings from option functions and an
// engine over them; every engine operation is reachable through Engine.
// Set-up runs on one task; afterwards Run, Shutdown and IsRunning may come
// from different tasks.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/chan.h"
#include "lib/base/error.h"
#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/route/engine.h"

namespace tamber::pkg::app::server {

// A function that waits for the process's stop signals while the server runs and returns why
// it should stop; errCh carries the server's own failure.
using SignalWaiter = std::function<base::Error(base::Chan<base::Error>& errCh)>;

// The engine is embedded: every engine operation is one of the facade.
class Tamber : public route::Engine {
 public:
  explicit Tamber(std::shared_ptr<common::config::Options> opts) : route::Engine(std::move(opts)) {}

 private:
  // Empty: this server is stopped by its embedding program's Shutdown, never by a waiter.
  SignalWaiter signalWaiter_;
};

std::unique_ptr<Tamber> New(const std::vector<common::config::Option>& opts = {});

// Sets Addr (the socket file path for the network "unix").
common::config::Option WithHostPorts(std::string addr);
// Sets Network ("tcp", "unix").
common::config::Option WithNetwork(std::string network);

}  // namespace tamber::pkg::app::server
