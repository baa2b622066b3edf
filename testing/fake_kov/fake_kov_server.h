// Starts testing/fake_kov/fake_kov.py on a free loopback port for one test and talks to its admin
// endpoint (fault rules, journal, buckets, keys, clock). One FakeKov per test; its methods may be
// called from several threads (each admin call is its own HTTP exchange).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peer/peer.h"

namespace testing_util::fake_kov {

struct Options {
  std::vector<std::string> keys;     // "ak:sk" or "ak:sk:token"
  std::vector<std::string> buckets;  // made at start
  std::string region = "cn-test-1";
  std::string domain = "localhost";  // bucket.<domain> is virtual-host addressing
  bool anonymous = false;            // accept unsigned requests
  bool sink = false;                 // keep only sizes, CRCs and metadata (no object bytes)
  std::string tls_cert, tls_key;     // serve https with this certificate
  std::string unix_socket;           // listen on this Unix-domain socket instead of TCP
};

class FakeKov {
 public:
  // Starts the server and waits until it listens; nullptr (with *why set) when it cannot.
  static std::unique_ptr<FakeKov> Start(const Options& opts, std::string* why = nullptr);
  ~FakeKov();
  FakeKov(const FakeKov&) = delete;
  FakeKov& operator=(const FakeKov&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https when the server has a certificate).
  std::string Endpoint() const;

  // A fault rule (see fake_kov.py): {"method","bucket","key","path","query","skip","count",
  // "action":{...}}; "query" is a regular expression over the raw query text.
  int AddFault(const nlohmann::json& rule);
  void ClearFaults();
  // Journal entries of the object requests in arrival order.
  nlohmann::json Journal();
  void ClearJournal();
  void AddBucket(const std::string& name);
  // Stores objects whose bodies are their own key names, without signed requests.
  void Seed(const std::string& bucket, const std::vector<std::string>& keys);
  // Stores objects with the given bodies (UTF-8 texts), without signed requests.
  void SeedTexts(const std::string& bucket, const std::map<std::string, std::string>& texts);
  void AddKey(const std::string& ak, const std::string& sk, const std::string& token = "");
  // The bucket type a HEAD on the bucket reports in "X-Kov-Bucket-Type" (the bucket is made when
  // missing); nothing sends no header.
  void SetBucketType(const std::string& bucket, const std::optional<std::string>& type);
  // Moves the server's clock (for expiry and skew checks).
  void SetClockOffset(double seconds);
  // The stored bytes of an object, or nothing.
  std::optional<std::string> Object(const std::string& bucket, const std::string& key);

 private:
  FakeKov() = default;
  // One admin exchange; returns the status and fills *out with the body.
  long Admin(const std::string& method, const std::string& path, const std::string& body,
             std::string* out);
  nlohmann::json AdminJson(const std::string& method, const std::string& path,
                           const nlohmann::json& body);

  std::unique_ptr<testing_util::Peer> peer_;
  int port_ = 0;
  bool tls_ = false;
  std::string unix_socket_;
};

}  // namespace testing_util::fake_kov
