/*
 * Each accessor keeps its error in a function-local static, which the language initialises once
 * even when first calls race, so later calls return the same object. Only the time-out wraps a
 * sentinel and carries metadata.
 */
#include "lib/tamber/pkg/protocol/client/errors.h"

#include <string>

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::client {

namespace errors = common::errors;

const base::Error& errTimeout() {
  static const base::Error e(
      errors::New(errors::ErrTimeout, errors::ErrorTypePublic, rtype::Any(std::string("host client"))));
  return e;
}

const base::Error& errMissingLocation() {
  static const base::Error e(errors::NewPublic("missing Location header for http redirect"));
  return e;
}

const base::Error& errTooManyRedirects() {
  static const base::Error e(
      errors::NewPublic("too many redirects detected when doing the request"));
  return e;
}

}  // namespace tamber::pkg::protocol::client
