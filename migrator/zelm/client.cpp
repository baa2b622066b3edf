#include "migrator/zelm/client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/trace/log/logger.h"

namespace migrator::zelm {

namespace {

sys::http::ClientOptions TransportOptions(const ClientOptions& opts) {
  sys::http::ClientOptions t;
  t.ConnectTimeout = 10 * base::Second;
  t.KeepAlive = 30 * base::Second;
  t.MaxIdleConns = 1024;
  t.MaxConnsPerHost = 1024;
  t.IdleConnTimeout = 60 * base::Second;
  t.TLSHandshakeTimeout = 10 * base::Second;
  t.ResponseHeaderTimeout = 60 * base::Second;
  t.ExpectContinueTimeout = 3 * base::Second;
  t.CAFile = opts.CAFile;
  return t;
}

std::string TrimScheme(std::string host) {
  for (std::string_view prefix : {"http://", "https://"}) {
    if (host.rfind(prefix, 0) == 0) host.erase(0, prefix.size());
  }
  return host;
}

// Reads at most limit bytes; a longer body is an error.
base::Result<std::string> ReadCapped(base::Reader& r, int64_t limit) {
  std::string out;
  uint8_t buf[32 * 1024];
  for (;;) {
    base::IoResult res = r.Read(buf, sizeof buf);
    if (res.n > 0) {
      if (static_cast<int64_t>(out.size() + res.n) > limit) {
        return base::New(base::Sprintf("response body exceeds %d bytes", limit));
      }
      out.append(reinterpret_cast<const char*>(buf), res.n);
    }
    if (res.err) {
      if (res.err == base::ErrEOF) return out;
      return res.err;
    }
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The JSON error document, decoded as the platform's decoder does: keys in
// any letter case, unknown keys ignored, a value of the wrong type an error.
struct ServerErr {
  int64_t CodeN = 0;
  std::string Message;
};

bool DecodeString(const nlohmann::json& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

bool DecodeInt(const nlohmann::json& v, int64_t* out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return true;
  }
  return false;  // floats, unsigned values beyond int64 and other kinds
}

bool DecodeServerErr(const nlohmann::json& doc, ServerErr* out) {
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  for (const auto& [key, meta] : doc.items()) {
    if (!EqualFold(key, "ResponseMetadata")) continue;
    if (meta.is_null()) continue;
    if (!meta.is_object()) return false;
    for (const auto& [mkey, mval] : meta.items()) {
      std::string ignored;
      if (EqualFold(mkey, "RequestId") || EqualFold(mkey, "Action") || EqualFold(mkey, "Version") ||
          EqualFold(mkey, "Service") || EqualFold(mkey, "Region")) {
        if (!DecodeString(mval, &ignored)) return false;
      } else if (EqualFold(mkey, "Error")) {
        if (mval.is_null()) continue;
        if (!mval.is_object()) return false;
        for (const auto& [ekey, eval] : mval.items()) {
          if (EqualFold(ekey, "CodeN")) {
            if (!DecodeInt(eval, &out->CodeN)) return false;
          } else if (EqualFold(ekey, "Code")) {
            if (!DecodeString(eval, &ignored)) return false;
          } else if (EqualFold(ekey, "Message")) {
            if (!DecodeString(eval, &out->Message)) return false;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

const std::vector<base::Duration>& RetryInterval() {
  static const std::vector<base::Duration> intervals = {100 * base::Millisecond, 200 * base::Millisecond,
                                                        400 * base::Millisecond};
  return intervals;
}

kov_corelib::retrier::Action RetryClass::Classify(const base::Error& err) {
  if (!err) return kov_corelib::retrier::Succeed;
  if (base::Is(err, base::Canceled) || base::Is(err, base::DeadlineExceeded)) {
    return kov_corelib::retrier::Fail;
  }
  return kov_corelib::retrier::Retry;
}

Client::Client(std::string host, Credentials cred, ClientOptions opts)
    : client_(TransportOptions(opts)),
      cred_(std::move(cred)),
      version_(kVersion),
      host_(TrimScheme(std::move(host))),
      schema_("https"),
      maxResponseBody_(opts.MaxResponseBody),
      Retrier(kov_corelib::retrier::New(RetryInterval(), std::make_shared<RetryClass>())) {
  if (opts.RetryClock) Retrier->WithClock(*opts.RetryClock);
}

std::string Client::buildUrl() const { return schema_ + "://" + host_; }

Request Client::newRequest(std::string_view action, const std::string& body) const {
  Request r;
  r.Method = "POST";
  r.Scheme = schema_;
  r.Host = host_;
  r.RawQuery = "Action=" + detail::QueryEscape(action) + "&Version=" + detail::QueryEscape(version_);
  r.SetHeader("Content-Type", std::string(kContentType));
  r.Body = body;
  return Sign(r, cred_);
}

base::Result<Reply> Client::Do(const base::Context& ctx, std::string_view action, const std::string& body) {
  std::optional<sys::http::Response> answer;
  base::Error err = Retrier->Run([&]() -> base::Error {
    answer.reset();
    Request signedReq = newRequest(action, body);
    sys::http::Request req;
    req.Method = signedReq.Method;
    req.URL = signedReq.URL();
    for (const auto& [name, values] : signedReq.Header) {
      if (name != "Host") req.Header[name] = values;
    }
    base::StringReader content(*signedReq.Body);
    req.Body = &content;
    req.ContentLength = static_cast<int64_t>(signedReq.Body->size());
    base::Result<sys::http::Response> resp = client_.RoundTrip(ctx, req);
    if (!resp.ok()) return resp.err();
    const int code = resp->StatusCode;
    if (code >= 500 || code == 429) {
      resp->BodyStream->Close();
      return base::Errorf("http status code error, code:%d", code);
    }
    answer = std::move(*resp);
    return {};
  });
  if (err) return err;
  Reply reply;
  reply.StatusCode = answer->StatusCode;
  int64_t cap = maxResponseBody_;
  if (action == "CheckoutTask" || action == "CheckoutOperation") {
    cap = std::min(cap, kMaxCheckoutAnswer);
  }
  base::Result<std::string> data = ReadCapped(*answer->BodyStream, cap);
  answer->BodyStream->Close();
  if (!data.ok()) return data.err();
  reply.Body = std::move(*data);
  return reply;
}

base::Result<std::string> Client::Call(const base::Context& ctx, std::string_view action, const std::string& body) {
  base::Result<Reply> reply = Do(ctx, action, body);
  if (!reply.ok()) return reply.err();
  if (reply->StatusCode > 200) {
    manage_api::Error record;
    if (base::Error decodeErr = Unmarshal(reply->Body, &record)) return handServerErr(reply->Body, decodeErr);
    return base::New(record.GetMessage());
  }
  return std::move(reply->Body);
}

namespace {

// Decodes the body of a good answer into reply.
template <class T>
base::Result<std::shared_ptr<T>> DecodeReply(const std::string& body, std::shared_ptr<T> reply) {
  if (base::Error err = Unmarshal(body, reply.get())) return err;
  return reply;
}

// The log lines of a progress report: one per finished file pack of the first
// executing action.
void LogFinishedFilePacks(const manage_api::CheckoutOperationReq& req) {
  if (!req.ExecutingActions || req.ExecutingActions->empty()) return;
  const manage_api::ExecutingAction& first = req.ExecutingActions->front();
  if (!first.FinishedFilePacks || first.FinishedFilePacks->empty()) return;
  const int64_t executing = static_cast<int64_t>(req.ExecutingActions->size());
  for (const auto& [level, orders] : *first.FinishedFilePacks) {
    for (const auto& entry : orders) {
      trace::log::Debugf(
          "checkout operation req, agent id:%d, agent lease id:%s, executing action:%d, level:%d, order:%d",
          req.AgentId, req.LeaseId, executing, level, entry.first);
    }
  }
}

}  // namespace

base::Result<std::shared_ptr<manage_api::PingResp>> Client::Ping(const base::Context& ctx,
                                                                 const manage_api::PingReq& req) {
  trace::log::Debugf("ping req, agent id:%d, agent version:%d, agent lease:%s", req.AgentId, req.AgentVersion,
                     req.LeaseId);
  base::Result<std::string> body = Marshal(req);
  if (!body.ok()) return body.err();
  base::Result<std::string> data = Call(ctx, "Ping", *body);
  if (!data.ok()) return data.err();
  return DecodeReply(*data, manage_api::NewPingResp());
}

base::Result<std::shared_ptr<manage_api::CheckoutTaskResp>> Client::CheckoutTask(
    const base::Context& ctx, const manage_api::CheckoutTaskReq& req) {
  base::Result<std::string> body = Marshal(req);
  if (!body.ok()) return body.err();
  const int64_t statuses = req.ExecutingStatuses ? static_cast<int64_t>(req.ExecutingStatuses->size()) : 0;
  trace::log::Debugf("checkout task req, agent id:%d, lease id:%s, executing statuses:%d", req.AgentId, req.LeaseId,
                     statuses);
  base::Result<std::string> data = Call(ctx, "CheckoutTask", *body);
  if (!data.ok()) return data.err();
  base::Result<std::shared_ptr<manage_api::CheckoutTaskResp>> resp =
      DecodeReply(*data, std::make_shared<manage_api::CheckoutTaskResp>());
  if (!resp.ok()) return resp;
  if ((*resp)->RunningConfigs) {
    for (const auto& cfg : *(*resp)->RunningConfigs) {
      trace::log::Debugf("checkout task Concurrency: %d, task id:%d", cfg.Concurrency, cfg.TaskId);
    }
  }
  return resp;
}

base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> Client::CheckoutOperation(
    const base::Context& ctx, const manage_api::CheckoutOperationReq& req) {
  LogFinishedFilePacks(req);
  base::Result<std::string> body = Marshal(req);
  if (!body.ok()) return body.err();
  base::Result<std::string> data = Call(ctx, "CheckoutOperation", *body);
  if (!data.ok()) return data.err();
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> resp =
      DecodeReply(*data, std::make_shared<manage_api::CheckoutOperationResp>());
  if (!resp.ok()) return resp;
  const int64_t assigned = (*resp)->AssignedActions ? static_cast<int64_t>((*resp)->AssignedActions->size()) : 0;
  trace::log::Debugf("checkout operation resp assigned action: %d", assigned);
  return resp;
}

base::Error handServerErr(std::string_view body, base::Error decodeErr) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  ServerErr se;
  if (doc.is_discarded() || !DecodeServerErr(doc, &se)) return decodeErr;
  return base::New(base::Sprintf("code: %d, message: %s", se.CodeN, se.Message));
}

}  // namespace migrator::zelm
