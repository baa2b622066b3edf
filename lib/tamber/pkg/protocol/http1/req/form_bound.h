// The bound on a request's form arguments, checked before its handler runs: a urlencoded body
// holding more arguments than are kept is refused (a query cannot: the request line's bound is
// smaller). Callers own the request.
#pragma once

#include "lib/base/error.h"
#include "lib/tamber/pkg/protocol/request.h"

namespace tamber::pkg::protocol::http1::req {

// "form has more than 20000 arguments" (public: the client is answered 400).
const base::Error& ErrFormTooLarge();

// ErrFormTooLarge when the request's urlencoded body (read whole) holds more than
// kMaxParsedArgs arguments; a body too short to hold that many is not looked at. The arguments
// are counted only: the request's own are parsed when the handler asks, from the body it has
// then.
base::Error RefuseCutForm(Request& req);

}  // namespace tamber::pkg::protocol::http1::req
