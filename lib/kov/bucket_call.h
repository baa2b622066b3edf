// The steps every bucket-setting call shares: the input and bucket-name checks,
// the builder of the bucket (or of the account's control endpoint), the body
// with its Content-MD5, the send with the status-code classifier and one
// expected status, and the reading of the answer. Stateless; each call works on
// its own builder and response, so calls may run at once on one client.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

// The body of one call: the bytes (none when null) and the Content-MD5 header
// ("" sends none).
struct callBody {
  const std::string* bytes = nullptr;
  std::string contentMD5;
};

// The body of a JSON document: compact bytes and the MD5 of exactly those
// bytes.
inline callBody jsonCallBody(const MarshalledInput& m) { return callBody{&m.body, m.contentMD5}; }

// Sends the builder's request with the status-code classifier: Content-MD5 when
// the body has one, the body rewound before each retry when rewind is set,
// expected (or alsoOk) as the good status.
base::Result<ResponsePtr> sendCall(const Client& c, const base::Context& ctx, requestBuilder& rb,
                                   const std::string& method, const callBody& body, bool rewind,
                                   int expected, std::vector<int> alsoOk = {});

// The same through the account's control endpoint, at the fixed path.
base::Result<ResponsePtr> sendControlCall(const Client& c, const base::Context& ctx,
                                          requestBuilder& rb, const std::string& method,
                                          const callBody& body, const std::string& path,
                                          int expected);

// The builder of a bucket call: the bucket (no key), the input's generic
// settings, the sub-resource key with an empty value, then the input's header
// fields when it has any.
template <class In>
requestBuilder settingBuilder(const Client& c, const In& in, std::string_view subresource) {
  requestBuilder rb = c.newBuilder(in.Bucket, "");
  rb.SetGeneric(in.GenericInput);
  if (!subresource.empty()) rb.WithQuery(std::string(subresource), "");
  if constexpr (requires(ParamWalker & w) { KovParams(w, in); }) rb.WithParams(in);
  return rb;
}

// A present input whose bucket name passes the client's rule.
template <class In>
base::Error checkBucketInput(const Client& c, const In* input) {
  if (input == nullptr) return InputIsNilClientError;
  return isValidBucketName(input->Bucket, c.isCustomDomain);
}

// An output holding only the answer's request information (the answer is
// closed).
template <class Out>
base::Result<Out> requestInfoOutput(base::Result<ResponsePtr> sent) {
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  Out out;
  out.RequestInfo = res.RequestInfo();
  return out;
}

// An output whose request information comes from the answer and whose fields
// come from its JSON document through read(doc, &out); the answer is closed on
// every way out.
template <class Out, class Read>
base::Result<Out> documentOutput(base::Result<ResponsePtr> sent, Read read) {
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  Out out;
  out.RequestInfo = res.RequestInfo();
  // Setting documents are small: a bounded read and parse (kSettingBodyLimit).
  base::Error e = marshalSettingJson(&res, [&](const nlohmann::json& doc) {
    return jsonDecode(doc, [&](const nlohmann::json& d) { read(d, &out); });
  });
  if (e) return e;
  return out;
}

// A put of a JSON document (with its Content-MD5) under the sub-resource key,
// the body rewound before each retry; the input's bucket is checked by the
// caller.
template <class Out, class In>
base::Result<Out> putSetting(const Client& c, const base::Context& ctx, const In& input,
                             const char* subresource, const nlohmann::ordered_json& doc,
                             int expected = 200) {
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  requestBuilder rb = settingBuilder(c, input, subresource);
  return requestInfoOutput<Out>(sendCall(c, ctx, rb, "PUT", jsonCallBody(*body), true, expected));
}

// A get of the setting's JSON document under the sub-resource key, 200
// expected, read into the output by read(doc, &out).
template <class Out, class In, class Read>
base::Result<Out> getSetting(const Client& c, const base::Context& ctx, const In* input,
                             const char* subresource, Read read) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, subresource);
  return documentOutput<Out>(sendCall(c, ctx, rb, "GET", {}, false, 200), read);
}

// A delete under the sub-resource key.
template <class Out, class In>
base::Result<Out> deleteSetting(const Client& c, const base::Context& ctx, const In* input,
                                const char* subresource, int expected = 204) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, subresource);
  return requestInfoOutput<Out>(sendCall(c, ctx, rb, "DELETE", {}, false, expected));
}

}  // namespace kov
