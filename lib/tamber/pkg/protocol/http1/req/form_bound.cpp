#include "lib/tamber/pkg/protocol/http1/req/form_bound.h"

#include <string>

#include "lib/base/fmt.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol::http1::req {

namespace {

// The shortest text that holds more than kMaxParsedArgs arguments: one byte each, separated.
constexpr size_t kShortestCutText = 2 * kMaxParsedArgs + 1;

bool bodyCut(Request& req) {
  // The body's bytes are Body() but for a form sent as multipart parts: the usual short body
  // is told apart by its length alone.
  if (!req.OnlyMultipartForm() && req.BodyBytes().size() < kShortestCutText) return false;
  if (req.IsBodyStream() || req.Body().size() < kShortestCutText) return false;
  return req.PostArgs()->Cut();
}

}  // namespace

const base::Error& ErrFormTooLarge() {
  static const base::Error e(common::errors::NewPublic(
      base::Sprintf("form has more than %d arguments", static_cast<int>(kMaxParsedArgs))));
  return e;
}

base::Error RefuseCutForm(Request& req) {
  if (bodyCut(req)) return ErrFormTooLarge();
  return {};
}

}  // namespace tamber::pkg::protocol::http1::req
