// The client of the management service: every call is one HTTPS POST of a
// bare Thrift body, selected by the query parameters Action and Version,
// signed (see sign.h) and retried on transport errors and on 429 and 5xx
// answers. One Client is shared by every loop and engine of the agent; all
// its calls may run at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/cobble/codec.h"
#include "lib/kov-corelib/retrier/retrier.h"
#include "lib/rtype/tag.h"
#include "lib/rtype/type_of.h"
#include "lib/sys/http/client.h"
#include "migrator/agent/zelm_client.h"
#include "migrator/checkpoint_store.h"
#include "migrator/zelm/sign.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator::zelm {

inline constexpr std::string_view kVersion = "2025-01-01";
inline constexpr std::string_view kContentType = "application/x-thrift";
inline constexpr std::string_view kService = "zelm";
// Answers longer than this are refused rather than read into memory.
inline constexpr int64_t kMaxResponseBody = int64_t{64} << 20;
// The cap of the two checkout answers, which the agent decodes into records (up to 16 times
// their size): the largest real answer, the tasks of one agent with their configurations and
// a poll's assigned packs, takes a few hundred KiB.
inline constexpr int64_t kMaxCheckoutAnswer = int64_t{4} << 20;

// The pauses between attempts: at most three retries, four attempts.
const std::vector<base::Duration>& RetryInterval();

// No error succeeds; a cancelled context or a passed deadline fails at once;
// every other error is retried.
class RetryClass final : public kov_corelib::retrier::Classifier {
 public:
  kov_corelib::retrier::Action Classify(const base::Error& err) override;
};

// Settings for tests; the defaults are those of the agent.
struct ClientOptions {
  // The clock the pauses between attempts are slept on; null: the system clock.
  const base::Clock* RetryClock = nullptr;
  // CA bundle; empty: SSL_CERT_FILE when set, else the system's bundle.
  std::string CAFile;
  // The longest answer body read.
  int64_t MaxResponseBody = kMaxResponseBody;
};

// One answer that was not retried.
struct Reply {
  int StatusCode = 0;
  std::string Body;
};

// The bare Thrift binary form of a management record (no envelope, no length
// prefix); the codec's error and no bytes when the record cannot be encoded.
template <class T>
base::Result<std::string> Marshal(const T& v) {
  std::string buf(static_cast<size_t>(cobble::EncodedSize(v)), '\0');
  cobble::Written w =
      cobble::EncodeObject(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()), nullptr, v);
  if (w.err) return w.err;
  buf.resize(static_cast<size_t>(w.n));
  return buf;
}

// Whether the codec can fill *v: a record without fields, or one whose first
// field carries a "cobble" tag (every management record does).
template <class T>
bool cobbleAvailable(const T*) {
  const rtype::Type* t = rtype::TypeOf<T>();
  if (t->num_fields == 0) return true;
  return !rtype::GetTag(t->fields[0].tag, "cobble").empty();
}

// Decodes one struct from the start of data into *v; bytes after it are
// ignored. "unsupported struct" when the codec cannot fill *v.
template <class T>
base::Error Unmarshal(std::string_view data, T* v) {
  if (!cobbleAvailable(v)) return base::New("unsupported struct");
  std::span<const uint8_t> buf(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return cobble::DecodeObject(buf, v).err;
}

class Client final : public agent::ZELMClient, public CheckpointStore {
 public:
  // host may start with "http://" or "https://"; requests always go over https.
  Client(std::string host, Credentials cred, ClientOptions opts = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends body under action with retries and returns the last answer: one
  // whose status is neither 429 nor 5xx. Errors: the last transport error,
  // "http status code error, code:%d" when every attempt was refused, the
  // context's error, or the error of reading the body (a body longer than
  // MaxResponseBody included).
  base::Result<Reply> Do(const base::Context& ctx, std::string_view action, const std::string& body);

  // Do, then: the body of an answer with status 200 or below; for a status
  // above 200 an error whose text is the Thrift error record's message, else
  // the JSON error document's "code: %d, message: %s", else the Thrift
  // decoding error.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view action, const std::string& body);

  // The three calls of the service ("Ping", "CheckoutTask",
  // "CheckoutOperation"): the request record is encoded once, sent with Call
  // and the reply decoded into a new record.
  base::Result<std::shared_ptr<manage_api::PingResp>> Ping(const base::Context& ctx,
                                                           const manage_api::PingReq& req) override;
  base::Result<std::shared_ptr<manage_api::CheckoutTaskResp>> CheckoutTask(
      const base::Context& ctx, const manage_api::CheckoutTaskReq& req) override;
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context& ctx, const manage_api::CheckoutOperationReq& req) override;

  const std::string& host() const { return host_; }
  const std::string& schema() const { return schema_; }
  const std::string& version() const { return version_; }

 private:
  std::string buildUrl() const;
  // A fresh signed request carrying body.
  Request newRequest(std::string_view action, const std::string& body) const;

  sys::http::Client client_;
  const Credentials cred_;
  const std::string version_;
  std::string host_;
  const std::string schema_;
  const int64_t maxResponseBody_;
  std::unique_ptr<kov_corelib::retrier::Retrier> Retrier;
};

// The agent's one client, shared by its loops and every engine.
inline std::shared_ptr<Client> NewClient(std::string host, Credentials cred, ClientOptions opts = {}) {
  return std::make_shared<Client>(std::move(host), std::move(cred), std::move(opts));
}

// The error of an answer above 200 whose body is not the Thrift error record:
// "code: %d, message: %s" from a JSON error document (keys in any letter
// case), or decodeErr when the body is no such document.
base::Error handServerErr(std::string_view body, base::Error decodeErr);

}  // namespace migrator::zelm
