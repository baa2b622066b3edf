// The log-ID package: its empty LogID record and the host's local address in hexadecimal, made
// once at start-up. Init runs on the start-up thread; the rest may be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "lib/platform/net2/net2.h"

namespace platform::logid {

struct LogID {};

// An empty LogID; it has no effect.
LogID NewLogID();

// The 32 lower-case hexadecimal digits of the address in its 16-byte form (an IPv4 address in
// its IPv4-mapped form); 32 "0" for no address.
std::string formatIP(const std::optional<net2::IP>& ip);

// The package's start-up: NewLogID, then the local address of net2::GetLocalIP() formatted.
void Init();

// The formatted local address Init made ("" before Init).
std::string localIP();

}  // namespace platform::logid
