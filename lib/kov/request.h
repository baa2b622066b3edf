// The plain records that the layers of the kov client hand each other: the Request as signed and
// sent, the raw Response, the RequestInfo head of every operation output, the round-tripper
// function type, the Logger interface with its standard-output logger, and small utilities.
// A Request or Response belongs to the one thread that runs the operation; stdLogger and the
// utilities may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sys/http/header.h"
#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace kov {

// Header names in canonical form to their values (names the signer returns are kept as given).
using Header = sys::http::Header;
// Query keys, kept as given, to their values.
using Values = std::map<std::string, std::vector<std::string>>;

// Sets key to the single value, replacing earlier values, under the canonical name.
void HeaderSet(Header& h, std::string_view key, std::string value);
// Appends value under the canonical name.
void HeaderAdd(Header& h, std::string_view key, std::string value);
// The first value under the canonical name, or "".
std::string HeaderGet(const Header& h, std::string_view key);
void HeaderDel(Header& h, std::string_view key);

// A header name put in canonical form once, for names looked up again and again (answers'
// headers): a look-up by it skips the canonicalisation. Immutable, so shareable by threads.
class HeaderKey {
 public:
  explicit HeaderKey(std::string_view name) : canonical_(sys::http::CanonicalHeaderKey(name)) {}
  const std::string& canonical() const { return canonical_; }

 private:
  std::string canonical_;
};
// The first value under key, or "".
std::string HeaderGet(const Header& h, const HeaderKey& key);
// The same without a copy: valid while h is not changed.
std::string_view HeaderValue(const Header& h, const HeaderKey& key);

struct Request {
  std::string Scheme;
  std::string Method;
  std::string Host;
  std::string Path;  // not escaped; always begins with "/"
  std::optional<int64_t> ContentLength;  // absent: unknown
  base::Reader* Content = nullptr;       // the body, not owned; null for none
  Values Query;
  kov::Header Header;
  bool enableSlowLog = false;
  base::Time RequestDate;
  std::string RequestHost;
  base::Reader* rawContent = nullptr;
  std::optional<int64_t> rawContentLen;

  // scheme://host, the path escaped as a URL path, and "?" with the form-encoded query (keys in
  // ascending byte order) when the query is not empty.
  std::string URL() const;
};

struct RequestInfo {
  std::string RequestID;
  std::string ID2;
  int StatusCode = 0;
  std::string EcCode;
  kov::Header Header;
};

struct Response {
  int StatusCode = 0;
  int64_t ContentLength = -1;
  kov::Header Header;
  std::unique_ptr<base::ReadCloser> Body;  // null when there is none
  std::string RequestUrl;

  // RequestID, ID2 and EcCode from "X-Kov-Request-Id", "X-Kov-Id-2" and "X-Kov-Ec".
  ::kov::RequestInfo RequestInfo() const;
  // The same, taking the headers over instead of copying them: Header is empty after it.
  ::kov::RequestInfo TakeRequestInfo();
  // Closes the body when there is one.
  base::Error Close();
};

using ResponsePtr = std::unique_ptr<Response>;

// Sends one built request and checks its status.
using roundTripper = std::function<base::Result<ResponsePtr>(const base::Context&, Request*)>;

// Where the client writes its log lines; every message is one text value.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(const std::string& msg) = 0;
  virtual void Error(const std::string& msg) = 0;
  virtual void Fatal(const std::string& msg) = 0;
  virtual void Info(const std::string& msg) = 0;
  virtual void Warn(const std::string& msg) = 0;
};

// Prints every line to standard output; Fatal does not end the process.
class stdLogger final : public Logger {
 public:
  void Debug(const std::string& msg) override;
  void Error(const std::string& msg) override;
  void Fatal(const std::string& msg) override;
  void Info(const std::string& msg) override;
  void Warn(const std::string& msg) override;
};

int64_t GetUnixTimeMs();
// Nanoseconds since the epoch divided by one million, truncated toward zero.
int64_t ToMillis(const base::Time& t);
std::shared_ptr<std::string> StringPtr(std::string_view input);
// True when a and b are equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);
// True when some element equals target without regard to ASCII letter case.
bool ContainsIgnoreCase(const std::vector<std::string>& arr, std::string_view target);

// Go's url.PathEscape-like path form: every byte but letters, digits, "-._~" and "$&+,/:;=@"
// as %XX; and the form encoding of query components ("+" for a blank).
std::string EscapePath(std::string_view path);
std::string QueryEscape(std::string_view s);
// The query in form encoding with keys in ascending byte order.
std::string EncodeValues(const Values& v);
// The URL with the value of a "X-Kov-Security-Token" query parameter masked, for error texts
// and logs.
std::string RedactURL(std::string url);

}  // namespace kov
