// Discovery of the host metrics agent's local socket: the fixed candidate paths in order, each
// dialled up to three times; a socket file owned by neither root nor this process's user is
// never used. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace metrics {

// True when METRICSERVER2_SIDECAR is exactly "1".
bool isAgentSidecar();
// The candidate socket paths, in the order they are tried.
std::vector<std::string> socketCandidates();
// The path of a reachable agent socket, or "blackhole".
std::string getSocketPath();

// Tests replace the candidate list (nullopt restores the fixed paths) and count the dials.
void SetSocketCandidatesForTest(std::optional<std::vector<std::string>> paths);
uint64_t DialsForTest();

}  // namespace metrics
