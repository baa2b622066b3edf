#include "lib/kov/error.h"

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "lib/base/utf8.h"

namespace kov {
namespace {

base::Error Shared(std::string message) { return newKovClientError(std::move(message)); }

// Reads at most limit bytes; *failed when the read ended with an error other than EOF.
std::string ReadLimited(base::Reader& r, int64_t limit, bool* failed) {
  base::LimitedReader lr(r, limit);
  std::string out;
  base::Error err = base::ReadAllTo(lr, &out);
  *failed = static_cast<bool>(err);
  return out;
}

std::string JoinCodes(const std::vector<int>& codes) {
  std::string s = "[";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(codes[i]);
  }
  return s + "]";
}

// The text with each byte that is not valid UTF-8 replaced by U+FFFD, as a store's error body
// is read: one stray byte in a message must not lose its code and message.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRuneInString(text);
    if (r.rune == base::kRuneError && r.size == 1) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

}  // namespace

std::string KovError::Error() const {
  return base::Sprintf("kov: request error:  Message=%s, RequestID=%s, EC=%s", Message, ReqID,
                       EcCode);
}

KovError newKovErr(std::string msg, std::string url, std::string ecCode, std::string requestId) {
  return KovError{std::move(msg), std::move(url), std::move(ecCode), std::move(requestId)};
}

std::string Error::Text() const {
  return base::Sprintf(
      "kov: request error: StatusCode=%d, Code=%s, Message=%q, RequestID=%s, HostID=%s, EC=%s",
      StatusCode, Code, Message, RequestID, HostID, EC);
}

bool DecodeErrorBody(std::string_view text, Error* out) {
  std::string repaired;
  if (!base::ValidString(text)) {
    repaired = validUTF8(text);
    text = repaired;
  }
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return false;
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  struct Field {
    std::string_view key;
    std::string* dst;
  } fields[] = {{"Code", &out->Code},         {"Message", &out->Message},
                {"RequestId", &out->RequestID}, {"HostId", &out->HostID},
                {"Resource", &out->Resource}, {"EC", &out->EC}};
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    Field* match = nullptr;
    for (Field& f : fields) {
      if (it.key() == f.key) match = &f;
    }
    if (match == nullptr) {
      for (Field& f : fields) {
        if (EqualFold(it.key(), f.key)) match = &f;
      }
    }
    if (match == nullptr || it->is_null()) continue;
    if (!it->is_string()) return false;
    *match->dst = it->get<std::string>();
  }
  return true;
}

UnexpectedStatusCodeError NewUnexpectedStatusCodeError(int statusCode, int expectedCode,
                                                       std::vector<int> expectedCodes) {
  std::vector<int> all;
  all.reserve(expectedCodes.size() + 1);
  all.push_back(expectedCode);
  all.insert(all.end(), expectedCodes.begin(), expectedCodes.end());
  return UnexpectedStatusCodeError(statusCode, std::move(all));
}

UnexpectedStatusCodeError& UnexpectedStatusCodeError::WithRequestBody(Response* res) {
  if (res->Body == nullptr) return *this;
  bool failed = false;
  std::string data = ReadLimited(*res->Body, kErrorBodyLimit, &failed);
  if (failed || data.empty()) return *this;
  responseMsg = data;
  ::kov::Error decoded;
  decoded.StatusCode = res->StatusCode;
  if (DecodeErrorBody(data, &decoded)) err = decoded;
  return *this;
}

UnexpectedStatusCodeError& UnexpectedStatusCodeError::WithRequestID(std::string requestID) {
  RequestID = std::move(requestID);
  return *this;
}

UnexpectedStatusCodeError& UnexpectedStatusCodeError::WithEC(std::string ec) {
  err.EC = std::move(ec);
  return *this;
}

std::string UnexpectedStatusCodeError::Error() const {
  if (!responseMsg.empty()) {
    return base::Sprintf(
        "kov: unexpected status code error: StatusCode=%d, ExpectedCodes=%s, RequestID=%s, "
        "ResponseErr:%s",
        StatusCode, JoinCodes(ExpectedCodes), RequestID, responseMsg);
  }
  return base::Sprintf(
      "kov: unexpected status code error: StatusCode=%d, ExpectedCodes=%s, RequestID=%s",
      StatusCode, JoinCodes(ExpectedCodes), RequestID);
}

base::Error newKovClientError(std::string message, base::Error cause) {
  return base::MakeError<KovClientError>(newKovErr(std::move(message), "", "", ""),
                                         std::move(cause));
}

base::Error withCause(const base::Error& e, base::Error cause) {
  const auto* ce = dynamic_cast<const KovClientError*>(e.get());
  if (ce == nullptr) return e;
  return base::MakeError<KovClientError>(ce->KovError, std::move(cause));
}

base::Error withUrl(const base::Error& e, std::string requestUrl) {
  const auto* ce = dynamic_cast<const KovClientError*>(e.get());
  if (ce == nullptr) return e;
  ::kov::KovError k = ce->KovError;
  k.RequestUrl = std::move(requestUrl);
  return base::MakeError<KovClientError>(std::move(k), ce->Cause);
}

base::Error newKovServerError(Response* res) {
  ::kov::RequestInfo info = res->RequestInfo();
  auto make = [&](std::string message) {
    auto e = std::make_shared<KovServerError>();
    e->KovError = newKovErr(std::move(message), res->RequestUrl, info.EcCode, info.RequestID);
    e->RequestInfo = info;
    return e;
  };
  bool failed = false;
  std::string data;
  if (res->Body != nullptr) data = ReadLimited(*res->Body, kErrorBodyLimit, &failed);
  if ((failed || res->Body == nullptr) && data.empty()) {
    return base::Error(make("kov: server returned an empty body"));
  }
  ::kov::Error body;
  body.StatusCode = res->StatusCode;
  if (data.empty() || !DecodeErrorBody(data, &body)) {
    return base::Error(make("kov: server returned an invalid body"));
  }
  auto e = make(body.Message);
  e->Code = body.Code;
  e->HostID = body.HostID;
  e->Resource = body.Resource;
  e->EC = body.EC;
  return base::Error(e);
}

base::Error checkError(Response* res, bool readBody, int okCode, const std::vector<int>& okCodes) {
  if (res->StatusCode == okCode) return {};
  for (int c : okCodes) {
    if (res->StatusCode == c) return {};
  }
  struct Closer {
    Response* r;
    ~Closer() { r->Close(); }
  } closer{res};
  if (readBody && res->StatusCode >= 400 && res->Body != nullptr) return newKovServerError(res);

  ::kov::RequestInfo info = res->RequestInfo();
  UnexpectedStatusCodeError use = NewUnexpectedStatusCodeError(res->StatusCode, okCode, okCodes);
  use.WithRequestID(info.RequestID).WithEC(HeaderGet(res->Header, "X-Kov-Ec"));
  if (readBody && res->Body != nullptr) use.WithRequestBody(res);
  auto e = std::make_shared<KovServerError>();
  e->KovError = newKovErr(use.Error(), res->RequestUrl, info.EcCode, info.RequestID);
  e->RequestInfo = std::move(info);
  e->Code = use.err.Code;
  e->HostID = use.err.HostID;
  e->Resource = use.err.Resource;
  e->EC = use.err.EC;
  return base::Error(e);
}

int StatusCode(const base::Error& err) {
  if (const auto* s = dynamic_cast<const KovServerError*>(err.get())) return s->RequestInfo.StatusCode;
  if (const auto* u = dynamic_cast<const UnexpectedStatusCodeError*>(err.get())) {
    return u->StatusCode;
  }
  return 0;
}

const base::Error ErrETagMissMatch = base::New("kov: ETag miss match");
const base::Error InputIsNilClientError = Shared("input is nil. ");
const base::Error InputInvalidClientError = Shared("input data is invalid. ");
const base::Error InvalidPartNumber = Shared("input part number is invalid. ");
const base::Error InvalidUploadID = Shared("input upload id is invalid. ");
const base::Error InvalidBucketNameLength =
    Shared("invalid bucket name, the length must be [3, 63]");
const base::Error InvalidBucketNameCharacter =
    Shared("invalid bucket name, the character set is illegal");
const base::Error InvalidBucketNameStartingOrEnding = Shared(
    "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");
const base::Error InvalidObjectNameLength =
    Shared("invalid object name, the length must be [1, 696]");
const base::Error InvalidObjectNameStartingOrEnding =
    Shared("invalid object name, the object name can not start with '\\'");
const base::Error InvalidObjectNameCharacterSet =
    Shared("invalid object name, the character set is illegal");
const base::Error InvalidACL = Shared("invalid acl type");
const base::Error InvalidStorageClass = Shared("invalid storage class");
const base::Error InvalidGrantee = Shared("invalid grantee type");
const base::Error InvalidCanned = Shared("invalid canned type");
const base::Error InvalidAzRedundancy = Shared("invalid az redundancy type");
const base::Error InvalidMetadataDirective = Shared("invalid metadata directive type");
const base::Error InvalidPermission = Shared("invalid permission type");
const base::Error InvalidSSECAlgorithm = Shared("invalid encryption-decryption algorithm");
const base::Error InvalidPartSize =
    Shared("invalid part size, the size must be [5242880, 5368709120]");
const base::Error InvalidSrcFilePath = Shared("invalid file path, the file does not exist");
const base::Error InvalidFilePartNum = Shared("unsupported part number, the maximum is 10000");
const base::Error InvalidMarshal = Shared("unable to do serialization/deserialization");
const base::Error InvalidPreSignedURLExpires =
    Shared("invalid pre signed url expires, the time must be less 604800 seconds.");
const base::Error InvalidPreSignedConditions = Shared("invalid pre signed url conditions.");
const base::Error InvalidFilePath = Shared("invalid file path");
const base::Error InvalidCheckpointFilePath = Shared("invalid checkpoint file path");
const base::Error CrcCheckFail = Shared("crc check not equal");
const base::Error InvalidS3Endpoint = Shared("do not support s3 endpoint, please use kov endpoint");
const base::Error NotSupportSeek = Shared("reader not support seek");
const base::Error NotSupportSeekEnd = Shared("reader not support seek end action");
const base::Error ProxyNotSupportHttps = Shared("proxy not support https");
const base::Error ProxyUrlInvalid = Shared("proxy url invalid");
const base::Error NotificationConfigurationsInvalid = Shared("Notification Configurations invalid");
const base::Error InvalidCompleteAllPartsLength =
    Shared("Should not specify both complete all and Parts");
const base::Error InvalidPartsLength = Shared("You must specify at least one part");
const base::Error InvlidDeleteMultiObjectsLength = Shared("You must specify at least one object");

}  // namespace kov
