// The bridge from the service logger's agent provider to the log-shipping senders: installed by
// the start-up before the service logger starts. Call from the main thread.
#pragma once

namespace cmd::startup {

// Makes the per-task log-shipping senders the service logger's shipping client.
void InstallLogShipping();

}  // namespace cmd::startup
