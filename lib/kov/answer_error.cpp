// Errors made from 200 answers of unfinished operations.
#include "lib/kov/answer_error.h"

#include "lib/kov/json_fields.h"

namespace kov {

void readAnswerError(const nlohmann::json& doc, ::kov::Error* out) {
  jsonGet(doc, "Code", &out->Code);
  jsonGet(doc, "Message", &out->Message);
  jsonGet(doc, "RequestId", &out->RequestID);
  jsonGet(doc, "HostId", &out->HostID);
  jsonGet(doc, "Resource", &out->Resource);
  jsonGet(doc, "EC", &out->EC);
}

base::Error unfinishedError(const Response& res, const ::kov::Error& answer) {
  auto e = std::make_shared<KovServerError>();
  e->RequestInfo = res.RequestInfo();
  e->KovError = newKovErr(answer.Message, res.RequestUrl, answer.EC, e->RequestInfo.RequestID);
  e->Code = answer.Code;
  e->HostID = answer.HostID;
  e->Resource = answer.Resource;
  e->EC = answer.EC;
  return base::Error(std::move(e));
}

}  // namespace kov
