/*
 * Keeps a single function-local static error and returns a reference to it, so repeated calls give
 * the same object, not fresh copies.
 */
#include "lib/tamber/pkg/protocol/http1/resp/errors.h"

#include <string>

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::http1::resp {

namespace errors = common::errors;

const base::Error& errTimeout() {
  static const base::Error e(errors::New(errors::ErrTimeout, errors::ErrorTypePublic,
                                         rtype::Any(std::string("read response header"))));
  return e;
}

}  // namespace tamber::pkg::protocol::http1::resp
