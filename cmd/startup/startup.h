// The ordered start-up of the libraries linked into the executable. main
// calls Run once, on its own thread, before any command runs; nothing here
// happens in static initialisers.
#pragma once

#include <string_view>

namespace cmd::startup {

// Runs the libraries' start-up steps in their fixed order:
//   1. the tracing interface (the tracer named after the executable and the
//      empty metric hook);
//   2. the Thrift codec: its COBBLE_* limits (a bad value ends the process
//      with status 2), then its protocol-object hooks and adapter;
//   3. the key-value store SDK: its metric hook module, then its helper
//      module (whose error values are constants).
// Libraries whose start-up is not linked into this build have no step yet.
void Run(std::string_view firstArg);

}  // namespace cmd::startup
