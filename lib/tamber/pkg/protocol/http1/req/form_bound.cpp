#include "lib/tamber/pkg/protocol/http1/req/form_bound.h"

#include <string>

#include "lib/base/fmt.h"
#include "lib/tamber/internal/bytestr/bytestr.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol::http1::req {

namespace bytestr = ::tamber::internal::bytestr;

namespace {

// The shortest text that holds more than kMaxParsedArgs arguments: one byte each, separated.
constexpr size_t kShortestCutText = 2 * kMaxParsedArgs + 1;

// Only an urlencoded body read whole holds arguments to count: a multipart form (its files
// maybe spooled to disk) and a body still streaming are never touched. The arguments are
// counted, not parsed into the request, so a handler that replaces the body reads the new one.
bool bodyCut(Request& req) {
  if (!req.Header.ContentType().starts_with(bytestr::StrPostArgsContentType)) return false;
  if (req.IsBodyStream()) return false;
  const std::string_view body = req.BodyBytes();
  return body.size() >= kShortestCutText && ArgsTextCut(body);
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
