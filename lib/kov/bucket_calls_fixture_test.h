// The fixture of the bucket-call tests: a fake store with one client, and a runner that makes
// each call of a table and compares the one request it sent with the expected method, query,
// body, Content-MD5 and headers. One fixture per test thread.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov::bucket_test {

using periph_test::JournalHeader;

// The standard Base64 of the MD5 of the bytes.
inline std::string Md5Base64(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, md, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len));
}

// The status in the RequestInfo of a server error, or -1 when err is no server error.
inline int ServerStatus(const base::Error& err) {
  const KovServerError* s = base::As<KovServerError>(err);
  return s == nullptr ? -1 : s->RequestInfo.StatusCode;
}

// One call and the request it must send (body "" for none; a JSON body, one not under "policy",
// must carry the Content-MD5 of exactly its bytes; a header value "<absent>" must be missing).
struct WireCase {
  const char* name;
  std::function<base::Error()> call;
  std::string method, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class KovBucketCalls : public periph_test::FakeStoreTest {
 protected:
  const base::Context& ctx() { return ctx_; }
  // Runs each case and checks its request.
  void ExpectOnTheWire(const std::vector<WireCase>& cases);
  // The next request of the method is answered with the status and this body (none when absent).
  void AnswerOnce(const std::string& method, int status,
                  const std::optional<std::string>& body = std::nullopt) {
    nlohmann::json action = {{"status", status}, {"body", body ? "raw" : "none"}};
    if (body) action["raw"] = *body;
    fake_->AddFault({{"method", method}, {"count", 1}, {"action", std::move(action)}});
  }
  base::Context ctx_ = base::Background();
};

// The error of a call's result.
template <class R>
base::Error Err(const R& r) {
  return r.err();
}

inline void KovBucketCalls::ExpectOnTheWire(const std::vector<WireCase>& cases) {
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearJournal();
    base::Error e = c.call();
    ASSERT_FALSE(e) << e.Message();
    auto sent = Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], c.method);
    EXPECT_EQ(sent[0]["query"], c.query);
    EXPECT_EQ(sent[0]["body_text"], c.body);
    EXPECT_EQ(JournalHeader(sent[0], "Content-Type"), "<absent>");
    bool json = !c.body.empty() && c.query != "policy=";
    EXPECT_EQ(JournalHeader(sent[0], "Content-MD5"), json ? Md5Base64(c.body) : "<absent>");
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(JournalHeader(sent[0], name), value) << name;
    }
  }
}

}  // namespace kov::bucket_test
