// The presigned operations of the kov client (declared in client.h and presign.h).
#include <openssl/evp.h>

#include "lib/base/fmt.h"
#include "lib/kov/client.h"
#include "lib/kov/error.h"

namespace kov {
namespace {

// EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL. Five bytes give
// 4 * ((5 + 2) / 3) = 8 characters, and the NUL falls on the string's own terminator, so the
// buffer needs no extra byte.
std::string Base64(std::string_view data) {
  std::string out;
  out.resize(4 * ((data.size() + 2) / 3));
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Prints the fields of t as they stand and puts Z after them, so t has to be in UTC already. The
// result has 20 characters, such as 2024-01-02T03:04:05Z.
std::string Iso8601(const base::Time& t) {
  return base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", t.Year(), t.Month(), t.Day(), t.Hour(),
                       t.Minute(), t.Second());
}

// The leading & lets the result go straight after a signature query: b = "x y" and a = "1" give
// &a=1&b=x+y. An empty map gives an empty string, so no stray & is left behind.
std::string ExtraQuery(const std::map<std::string, std::string>& additional) {
  Values v;
  for (const auto& [k, val] : additional) v[k] = {val};
  std::string q = EncodeValues(v);
  return q.empty() ? q : "&" + q;
}

}  // namespace

std::string Client::PreSignedURL(const std::string& httpMethod, const std::string& bucket,
                                 const std::string& objectKey, base::Duration ttl,
                                 const std::vector<Option>& options) const {
  requestBuilder b = newBuilder(bucket, objectKey, options);
  return b.PreSignedURL(httpMethod, ttl);
}

// Works on a builder of its own, so the endpoint and custom domain of the input hold for this URL
// alone. The input is written to: an Expires of 0 becomes 3600 and stays so for the caller.
base::Result<PreSignedURLOutput> ClientV2::PreSignedURL(PreSignedURLInput* input) const {
  requestBuilder b = newBuilder(input->Bucket, input->Key);
  // When unset, the value that newBuilder gave the builder stands; an explicit false overrides it
  // just as true does.
  if (input->IsCustomDomain) b.IsCustomDomain = *input->IsCustomDomain;
  if (!input->AlternativeEndpoint.empty()) {
    SchemeHost sh = schemeHost(input->AlternativeEndpoint);
    b.Scheme = sh.scheme;
    b.Host = sh.host;
  }
  for (const auto& [k, v] : input->Header) b.WithHeader(k, v);
  for (const auto& [k, v] : input->Query) b.WithQuery(k, v);
  if (input->Expires == 0) input->Expires = defaultPreSignedURLExpires;
  PreSignedURLOutput out;
  out.SignedUrl = b.PreSignedURL(input->HTTPMethod, base::Duration(input->Expires * base::Second));
  // Taken from the builder after signing, not from input->Header, so it reports what the builder
  // holds by then. A name with several values is reported with its first.
  for (const auto& [name, values] : b.Header) {
    if (!values.empty()) out.SignedHeader[name] = values.front();
  }
  return out;
}

// Builds the policy JSON, turns it into base64 and signs that text with a key derived for the day
// and region. An Expires of 0 is replaced in the caller's input.
base::Result<PreSingedPostSignatureOutput> ClientV2::PreSignedPostSignature(
    const base::Context&, PreSingedPostSignatureInput* input) const {
  if (!credentials) return newKovClientError("kov: a POST signature needs credentials");
  Credential cred = credentials->Credential();
  const std::string& region = config.Region;
  // One reading of the clock serves both the stamp and the expiration. With two readings, the
  // lifetime could differ from Expires by a second, or the dates could fall on either side of
  // midnight.
  base::Time now = UTCNow();
  if (input->Expires == 0) input->Expires = defaultPreSignedURLExpires;
  std::string stamp = TimeStamp(now);
  // The stamp looks like 20240102T030405Z, so its first eight characters are the day, 20240102,
  // used in the scope and the signing key.
  std::string date = stamp.substr(0, 8);
  std::string scope = CredentialScope(cred, date, region);

  // ordered_json keeps the order of insertion, so the text comes out the same way for the same
  // input: conditions first, then expiration.
  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  conditions.push_back({{"x-kov-algorithm", std::string(kAlgorithm)}});
  conditions.push_back({{"x-kov-credential", scope}});
  conditions.push_back({{"x-kov-date", stamp}});
  if (!cred.SecurityToken.empty()) {
    conditions.push_back({{"x-kov-security-token", cred.SecurityToken}});
  }
  // An empty Bucket or Key adds no condition, and the policy then says nothing about it.
  if (!input->Bucket.empty()) conditions.push_back({{"bucket", input->Bucket}});
  if (!input->Key.empty()) conditions.push_back({{"key", input->Key}});
  for (const PostSignatureCondition& c : input->Conditions) {
    // With an operator the condition is a three-element array such as
    // ["starts-with","$key","dir/"]; without one it is an object such as {"acl":"private"}. The
    // operator is passed on unchecked here, unlike in PreSignedPolicyURL.
    if (c.Operator) {
      conditions.push_back(nlohmann::ordered_json::array({*c.Operator, "$" + c.Key, c.Value}));
    } else {
      nlohmann::ordered_json one = nlohmann::ordered_json::object();
      one[c.Key] = c.Value;
      conditions.push_back(one);
    }
  }
  if (input->ContentLengthRange) {
    conditions.push_back(nlohmann::ordered_json::array(
        {"content-length-range", input->ContentLengthRange->RangeStart,
         input->ContentLengthRange->RangeEnd}));
  }
  nlohmann::ordered_json policy = nlohmann::ordered_json::object();
  policy["conditions"] = std::move(conditions);
  policy["expiration"] = Iso8601(now.Add(base::Duration(input->Expires * base::Second)));
  base::Result<MarshalledInput> text = marshalInputJson(policy);
  if (!text.ok()) return InvalidMarshal;

  SigningKeyInfo info{date, region, &cred};
  PreSingedPostSignatureOutput out;
  out.OriginPolicy = text->body;
  out.Policy = Base64(text->body);
  out.Algorithm = std::string(kAlgorithm);
  out.Credential = scope;
  out.Date = stamp;
  // The signature covers the base64 text, not the JSON, so Policy has to reach the form exactly as
  // returned.
  out.Signature = hexEncode(hmacSHA256(SigningKey(info), out.Policy));
  return out;
}

base::Result<PreSingedPolicyURLOutput> ClientV2::PreSignedPolicyURL(
    const base::Context&, PreSingedPolicyURLInput* input) const {
  if (base::Error e = isValidBucketName(input->Bucket, input->IsCustomDomain)) return e;
  if (input->Expires == 0) input->Expires = defaultPreSignedURLExpires;
  PreSingedPolicyURLOutput out;
  out.scheme = scheme;
  out.host = host;
  if (!input->AlternativeEndpoint.empty()) {
    SchemeHost sh = schemeHost(input->AlternativeEndpoint);
    out.scheme = sh.scheme;
    out.host = sh.host;
  }
  out.bucket = input->Bucket;
  out.isCustomDomain = input->IsCustomDomain;
  // Without credentials the output still carries scheme, host and bucket, and its empty
  // SignatureQuery marks it as unsigned. The conditions have not been checked at this point.
  if (!credentials) return out;

  Credential cred = credentials->Credential();
  const std::string& region = config.Region;
  std::string stamp = TimeStamp(UTCNow());
  std::string date = stamp.substr(0, 8);
  Values params;
  params["X-Kov-Expires"] = {std::to_string(input->Expires)};
  params["X-Kov-Algorithm"] = {std::string(kAlgorithm)};
  params["X-Kov-Date"] = {stamp};
  params["X-Kov-Credential"] = {CredentialScope(cred, date, region)};
  if (!cred.SecurityToken.empty()) params["X-Kov-Security-Token"] = {cred.SecurityToken};

  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  for (const PolicySignatureCondition& c : input->Conditions) {
    // A policy URL takes conditions on the object key alone, and the operator is compared with
    // regard to case: "eq" passes, "EQ" is refused.
    if (c.Key != "key") return InvalidPreSignedConditions;
    if (c.Operator && *c.Operator != "eq" && *c.Operator != "starts-with") {
      return InvalidPreSignedConditions;
    }
    if (c.Operator) {
      conditions.push_back(nlohmann::ordered_json::array({*c.Operator, "$key", c.Value}));
    } else {
      conditions.push_back({{"key", c.Value}});
    }
  }
  // The bucket comes last and is added even when there are no other conditions, so the signed
  // policy names it.
  conditions.push_back({{"bucket", input->Bucket}});
  nlohmann::ordered_json policy = nlohmann::ordered_json::object();
  policy["conditions"] = std::move(conditions);
  base::Result<MarshalledInput> text = marshalInputJson(policy);
  if (!text.ok()) return InvalidMarshal;
  params["X-Kov-Policy"] = {Base64(text->body)};

  // The canonical text is made before X-Kov-Signature joins params, because a signature cannot
  // cover itself. params is a std::map, so the names arrive here in ascending byte order.
  KVs kvs;
  for (const auto& [k, v] : params) kvs.push_back(KV{k, v});
  std::string canonical;
  canonical.reserve(512);
  canonical += encodeQuery(kvs);
  canonical += "\nUNSIGNED-PAYLOAD";
  std::string sts;
  sts.reserve(144);
  sts += std::string(kAlgorithm) + "\n" + stamp + "\n" + date + "/" + region + "/kov/request\n" +
         sha256Hex(canonical);
  SigningKeyInfo info{date, region, &cred};
  params["X-Kov-Signature"] = {hexEncode(hmacSHA256(SigningKey(info), sts))};
  out.SignatureQuery = EncodeValues(params);
  return out;
}

std::string PreSingedPolicyURLOutput::GetSignedURLForGetOrHead(
    const std::string& key, const std::map<std::string, std::string>& additionalQuery) const {
  // A custom domain stands for the bucket by itself; otherwise bucket bkt and host kov.example.com
  // give bkt.kov.example.com.
  std::string domain = isCustomDomain ? host : bucket + "." + host;
  // Without a signature the additional query is dropped as well. With one, it follows the signed
  // parameters and is not covered by the signature.
  if (SignatureQuery.empty()) return scheme + "://" + domain + "/" + key;
  return scheme + "://" + domain + "/" + key + "?" + SignatureQuery + ExtraQuery(additionalQuery);
}

std::string PreSingedPolicyURLOutput::GetSignedURLForList(
    const std::map<std::string, std::string>& additionalQuery) const {
  std::string domain = isCustomDomain ? host : bucket + "." + host;
  return scheme + "://" + domain + "/?" + SignatureQuery + ExtraQuery(additionalQuery);
}

}  // namespace kov
