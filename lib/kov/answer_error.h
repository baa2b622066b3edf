// The failure of a call that the store answered with 200 and a JSON document that lacks the
// value of a finished operation (a copy or a fetch without ETag): the document's error members
// become a KovServerError with status 200. Pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/kov/error.h"
#include "lib/kov/request.h"

namespace kov {

// Reads "Code", "Message", "RequestId", "HostId", "Resource" and "EC" of an answer (case-blind);
// throws jsonFieldError for a member of the wrong kind.
void readAnswerError(const nlohmann::json& doc, ::kov::Error* out);

// A KovServerError: message and EC from the answer, the response's request id and RequestInfo,
// the request URL, and Code, HostID, Resource and EC from the answer.
base::Error unfinishedError(const Response& res, const ::kov::Error& answer);

}  // namespace kov
