#include <utility>

#include "lib/base/io.h"
#include "lib/sys/http/client.h"
#include "lib/sys/s3/escape.h"
#include "lib/sys/s3/sigv4.h"
#include "testing/s3rver/peers.h"

namespace testing_util::s3peers {

bool PutObject(int port, const std::string& bucket, const std::string& key,
               const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers,
               std::string* why) {
  static sys::http::Client client;
  sys::http::Request req;
  req.Method = "PUT";
  req.URL = "http://127.0.0.1:" + std::to_string(port) + "/" + bucket + "/" +
            sys::s3::UriEncode(key, true);
  for (const auto& [k, v] : headers) req.Header[k] = {v};
  sys::s3::Credentials creds{"S3RVER", "S3RVER", ""};
  if (base::Error e = sys::s3::SignV4(creds, "us-east-1", "s3", base::Now(), req.Method, req.URL,
                                      sys::s3::Sha256Hex(body), &req.Header)) {
    if (why) *why = e.Message();
    return false;
  }
  base::StringReader reader(body);
  req.Body = &reader;
  req.ContentLength = static_cast<int64_t>(body.size());
  base::Result<sys::http::Response> r = client.RoundTrip(base::Background(), req);
  if (!r.ok()) {
    if (why) *why = r.err().Message();
    return false;
  }
  std::string text;
  (void)base::ReadAllTo(*r->BodyStream, &text);
  r->BodyStream->Close();
  if (r->StatusCode != 200) {
    if (why) *why = "PUT status " + std::to_string(r->StatusCode) + ": " + text;
    return false;
  }
  return true;
}

std::string ScriptedJournal(int port) {
  static sys::http::Client client;
  sys::http::Request req;
  req.URL = "http://127.0.0.1:" + std::to_string(port) + "/__journal";
  base::Result<sys::http::Response> r = client.RoundTrip(base::Background(), req);
  if (!r.ok()) return "[]";
  std::string text;
  (void)base::ReadAllTo(*r->BodyStream, &text);
  r->BodyStream->Close();
  return text;
}

}  // namespace testing_util::s3peers
