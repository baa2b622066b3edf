/*
 * Wraps the missing-Host message as a public error and hands out one shared object by reference.
 */
#include "lib/tamber/pkg/protocol/http1/req/errors.h"

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::http1::req {

const base::Error& errRequestHostRequired() {
  static const base::Error e(
      common::errors::NewPublic("missing required Host header in request"));
  return e;
}

}  // namespace tamber::pkg::protocol::http1::req
