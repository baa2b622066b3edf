// Decoding of the XML bodies S3 answers with: the two listing results and the error document.
// Pure functions over a complete body; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/sys/s3/types.h"

namespace sys::s3 {

// The fields of an <Error> document; empty when the body holds none.
struct ErrorBody {
  std::string Code;
  std::string Message;
  std::string RequestID;
  std::string HostID;
};

base::Error ParseListObjects(std::string_view body, ListObjectsOutput* out);
base::Error ParseListObjectsV2(std::string_view body, ListObjectsV2Output* out);
// Never fails: a body that is no error document gives empty fields.
ErrorBody ParseErrorBody(std::string_view body);

// S3 time stamps ("2026-12-27T00:10:00.000Z"); none when the text does not parse.
std::optional<base::Time> ParseTimestamp(std::string_view text);

}  // namespace sys::s3
