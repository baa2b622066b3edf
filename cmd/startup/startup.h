// The ordered start-up of the libraries linked into the executable. main
// calls Run once, on its own thread, before any command runs; nothing here
// happens in static initialisers.
#pragma once

#include <string_view>

namespace cmd::startup {

// Runs the libraries' start-up steps in their fixed order:
//   1. the tracing interface (the tracer named after the executable and the
//      empty metric hook), and the protobuf runtime's messages into its log;
//   2. the host environment: its variables, addresses and host files, and the
//      task that re-reads the data-centre tables every 300 s (Shutdown ends it);
//   then the legacy metrics client (its default deprecated client, the default agent
//      address, the global tags of the environment and the 200 ms flush of every client;
//      Shutdown flushes a last time), then the metrics SDK (the first SDK with the no-op
//      configuration provider, then the facade's SDK from the vendor layer as the default, each
//      with its configuration refresh task) and the version-3 remnants' settings;
//   then the service-discovery client for the agent address found, and the
//      log-shipping package (its socket and debug switch; Shutdown flushes and
//      stops its senders);
//   then the identity-token helper: its counter client and its token task, whose first cycle
//      fetches nothing (Shutdown ends it), and the Workload API's protobuf messages;
//   then the core library's metric start-up tags;
//   3. the log-ID package, then the service logger: its default logger on
//      standard output and its liveness reporter (Shutdown ends both);
//   4. the Thrift codec: its COBBLE_* limits (a bad value ends the process
//      with status 2), then its protocol-object hooks and adapter, then the
//      slow-path report into the service logger;
//   5. the masking engine: its kind table, mask rules, pattern trees,
//      finder rules, match state and rule-document indexes;
//   6. the key-value store: its message package (the enum tables, then the
//      registration of "api.proto" and "proxy.proto"), its client's start-up
//      state (two shared metric clients and the client span tags), then the
//      SDK's metric hook module and its helper module (whose error values are
//      constants).
// Libraries whose start-up is not linked into this build have no step yet.
void Run(std::string_view firstArg);

// Sends the once-per-process slow-path warning of the records to the service logger at level
// Error (there is no metrics client for its counter yet).
void InitSlowPathReport();

// Ends the background tasks Run started; main calls it once the command returns.
void Shutdown();

}  // namespace cmd::startup
