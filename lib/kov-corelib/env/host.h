// Host facts of the storage core library: the host name and the host's
// default-route address as text. Safe to call from any thread.
#pragma once

#include <string>

namespace kov_corelib::env {

// The operating system's host name, or "unknown_host" when it cannot be read.
std::string GetHostName();

// The default-route IPv4 address in dotted form; else the default IPv6
// address in its standard text form; else the empty text.
std::string GetHostIPToB();

}  // namespace kov_corelib::env
