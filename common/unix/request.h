// Requests of the control socket API: "http://unix" plus a route path, for a client whose
// connections all go to one Unix-domain socket. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/sys/http/client.h"

namespace common::unix_socket {

// The route paths of the control API.
inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kClosePath = "/close";
inline constexpr std::string_view kStopPath = "/stop";

// A request for "http://unix" + path. The control API carries no bodies: a non-empty body is
// refused, as is a path that does not start with "/" or holds a space or control byte.
base::Result<sys::http::Request> NewRequest(std::string_view method, std::string_view path,
                                            std::string_view body = "");

}  // namespace common::unix_socket
