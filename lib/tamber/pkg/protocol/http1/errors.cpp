/*
 * Keeps each error and the start time in a function-local static, which C++ initialises once on
 * the first call even when threads race, so the returned references stay valid and refer to the
 * same object on each call.
 */
#include "lib/tamber/pkg/protocol/http1/errors.h"

#include <string>

#include "lib/base/time.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::http1 {

namespace errors = common::errors;

const base::Error& errTimeout() {
  static const base::Error e(
      errors::New(errors::ErrTimeout, errors::ErrorTypePublic, rtype::Any(std::string("host client"))));
  return e;
}

const base::Error& errConnectionClosed() {
  static const base::Error e(errors::NewPublic(
      "the server closed connection before returning the first response byte. Make sure the "
      "server returns 'Connection: close' response header before closing the connection"));
  return e;
}

int64_t startTimeUnix() {
  static const int64_t t = base::Now().Unix();
  return t;
}

}  // namespace tamber::pkg::protocol::http1
