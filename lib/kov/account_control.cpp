// QoS policy and multi-region access-point calls of the account's control endpoint.
#include "lib/kov/account_control.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kQosPath = "/qospolicy";
constexpr const char* kMrapPath = "/mrap";

// Shared by the get call, which passes the whole document, and the list call, which passes each
// element of AccessPoints, so a field added here shows up in both.
void readAccessPoint(const nlohmann::json& o, MultiRegionAccessPoint* p) {
  jsonGet(o, "Name", &p->Name);
  jsonGet(o, "Alias", &p->Alias);
  jsonGet(o, "Status", &p->Status);
  jsonGet(o, "CreatedAt", &p->CreatedAt);
  jsonGetList(o, "Regions", &p->Regions, [](const nlohmann::json& e, RegionBucket* r) {
    jsonGet(e, "Bucket", &r->BucketAccount.Bucket);
    jsonGet(e, "BucketAccountId", &r->BucketAccount.BucketAccountID);
    jsonGet(e, "Region", &r->Region);
  });
}

// The builder of a QoS call: the account's control host, then the generic overrides.
template <class In>
requestBuilder qosBuilder(const Client& c, const In& in) {
  // No error is checked here: a bad account id, such as an empty one, comes back as the error of
  // the send that uses this builder.
  requestBuilder rb = c.newControlBuilder(in.AccountID);
  rb.SetGeneric(in.GenericInput);
  return rb;
}

// The builder of an access-point call naming one point.
template <class In>
requestBuilder namedBuilder(const Client& c, const In& in) {
  requestBuilder rb = c.newControlBuilder(in.AccountID);
  rb.WithQuery("name", in.Name);
  return rb;
}

}  // namespace

base::Result<PutQosPolicyOutput> PutQosPolicy(const ClientV2& c, const base::Context& ctx,
                                              const PutQosPolicyInput* input) {
  // Checked before the builder, which dereferences the input.
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = qosBuilder(c, *input);
  // The body points at the caller's string rather than a copy, so the input must stay alive and
  // unchanged until the call returns.
  return requestInfoOutput<PutQosPolicyOutput>(
      sendControlCall(c, ctx, rb, "PUT", callBody{&input->Policy, ""}, kQosPath, 204));
}

base::Result<GetQosPolicyOutput> GetQosPolicy(const ClientV2& c, const base::Context& ctx,
                                              const GetQosPolicyInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = qosBuilder(c, *input);
  // Unlike the access-point calls, the answer is plain text and not JSON, so the response is read
  // by hand here instead of through documentOutput.
  auto sent = sendControlCall(c, ctx, rb, "GET", {}, kQosPath, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  // Placed after the error check, since there is a response to close from here on, and before the
  // read, so that a failed read closes it too.
  responseCloser closing(res);
  auto policy = readWholeBody(res, kSettingBodyLimit);
  if (!policy.ok()) return policy.err();
  return GetQosPolicyOutput{res.RequestInfo(), std::move(*policy)};
}

base::Result<DeleteQosPolicyOutput> DeleteQosPolicy(const ClientV2& c, const base::Context& ctx,
                                                    const DeleteQosPolicyInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = qosBuilder(c, *input);
  return requestInfoOutput<DeleteQosPolicyOutput>(
      sendControlCall(c, ctx, rb, "DELETE", {}, kQosPath, 204));
}

base::Result<CreateMultiRegionAccessPointOutput> CreateMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const CreateMultiRegionAccessPointInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  // ordered_json keeps the order of insertion, so the order of these statements is the order of
  // the keys in the body.
  ojson doc = ojson::object();
  doc["Name"] = input->Name;
  putList(doc, "Regions", input->Regions, [](const BucketAccount& b) {
    // Each inner pair starts with a string, which makes the JSON library build an object here,
    // such as {"Bucket":"b1","BucketAccountId":"owner"}, and not an array of arrays.
    return ojson{{"Bucket", b.Bucket}, {"BucketAccountId", b.BucketAccountID}};
  });
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  requestBuilder rb = namedBuilder(c, *input);
  return requestInfoOutput<CreateMultiRegionAccessPointOutput>(
      sendControlCall(c, ctx, rb, "POST", jsonCallBody(*body), kMrapPath, 200));
}

base::Result<GetMultiRegionAccessPointOutput> GetMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const GetMultiRegionAccessPointInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = namedBuilder(c, *input);
  return documentOutput<GetMultiRegionAccessPointOutput>(
      sendControlCall(c, ctx, rb, "GET", {}, kMrapPath, 200),
      [](const nlohmann::json& o, GetMultiRegionAccessPointOutput* out) {
        readAccessPoint(o, &out->MultiRegionAccessPoint);
      });
}

base::Result<DeleteMultiRegionAccessPointOutput> DeleteMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const DeleteMultiRegionAccessPointInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = namedBuilder(c, *input);
  return requestInfoOutput<DeleteMultiRegionAccessPointOutput>(
      sendControlCall(c, ctx, rb, "DELETE", {}, kMrapPath, 204));
}

base::Result<ListMultiRegionAccessPointsOutput> ListMultiRegionAccessPoints(
    const ClientV2& c, const base::Context& ctx, const ListMultiRegionAccessPointsInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  // The list names no point, so it takes the control builder directly; namedBuilder would add a
  // name parameter.
  requestBuilder rb = c.newControlBuilder(input->AccountID);
  if (!input->NextToken.empty()) rb.WithQuery("nextToken", input->NextToken);
  // Zero means unset, and other values go out as they are, even negative ones: -3 becomes
  // maxResults=-3.
  if (input->MaxResults != 0) rb.WithQuery("maxResults", std::to_string(input->MaxResults));
  return documentOutput<ListMultiRegionAccessPointsOutput>(
      sendControlCall(c, ctx, rb, "GET", {}, kMrapPath, 200),
      [](const nlohmann::json& o, ListMultiRegionAccessPointsOutput* out) {
        jsonGetList(o, "AccessPoints", &out->AccessPoints, readAccessPoint);
        // An answer holds one page. The caller passes this token back as the next input's
        // NextToken to go on.
        jsonGet(o, "NextToken", &out->NextToken);
      });
}

}  // namespace kov
