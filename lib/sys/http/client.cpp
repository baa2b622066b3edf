#include "lib/sys/http/client.h"
#include "lib/sys/http/trace.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"
#include "lib/sys/http/ascii.h"
#include "lib/sys/http/header_check.h"
#include "lib/sys/http/header_lines.h"
#include "lib/sys/http/transport_error.h"
#include "lib/sys/http/wire.h"

namespace sys::http {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// A response body is buffered up to this many bytes before the transfer pauses.
constexpr size_t kBodyBufferCap = 256 * 1024;
// Handle pairs (each with its connection) kept for reuse, in all.
constexpr size_t kHandlePoolCap = 1024;
// For this long after its start an exchange looks at its context between waits no longer than
// what is left of it; one that lasts longer has the context wake it up. Most small exchanges end
// within it and never touch the context's list of wake-ups, which all exchanges of a task share.
constexpr auto kUnwatchedStart = std::chrono::milliseconds(2);
// The longest body read ahead whatever the options say: curl puts a body it holds into the
// write of the head only below 64 KiB (and asks for "100 Continue" before one above 1 MiB).
constexpr int64_t kInlineBodyCap = 64 * 1024 - 1;
// libcurl allocates its receive buffer for each transfer and frees it at the end. An exchange
// that sends a body gets a short answer: curl's default size keeps that buffer in the
// allocator's thread cache. Other exchanges may receive large bodies and read in larger steps.
constexpr long kReceiveBufferSmall = 16 * 1024;
constexpr long kReceiveBufferLarge = 64 * 1024;
// The answer header names a pair remembers in their canonical form (see Handles), and the
// longest name it remembers.
constexpr size_t kNameMemoCap = 32;
constexpr size_t kNameMemoLen = 64;
// The most recently used idle pairs a checkout looks through for one its own thread used last.
constexpr size_t kAffinityScan = 64;
// What one receive of a directly framed exchange takes off its socket at most.
constexpr size_t kDirectReceive = 64 * 1024;

// A token of the calling thread, the same for all its calls and distinct from every other
// running thread's.
const void* ThreadToken() {
  thread_local const char token = 0;
  return &token;
}

// OpenSSL frees a thread's random generators and error queue in a thread-exit destructor
// whose key its exit handler deletes; a thread still ending when the process exits would leave
// them behind. Our threads release them before they count as ended (base::AtThreadEnd).
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    base::AtThreadEnd(&OPENSSL_thread_stop);
  });
}

// What the names of a request's header tell the client, learnt in one walk over them.
struct RequestNames {
  bool expect = false;        // an "Expect" header is present
  bool accept = false;        // an "Accept" header is present
  bool content_type = false;  // a "Content-Type" header is present
};

// Whether name (any letter case) is one the client writes itself and skips in the request's
// header: "Host", "Content-Length" or "Transfer-Encoding"; notes the names of *seen on the way.
// Names are told apart by their length first, so most are never compared.
bool WrittenByClient(std::string_view name, RequestNames* seen) {
  switch (name.size()) {
    case 4:
      return EqualFold(name, "Host");
    case 6:
      if (EqualFold(name, "Expect")) seen->expect = true;
      if (EqualFold(name, "Accept")) seen->accept = true;
      return false;
    case 12:
      if (EqualFold(name, "Content-Type")) seen->content_type = true;
      return false;
    case 14:
      return EqualFold(name, "Content-Length");
    case 17:
      return EqualFold(name, "Transfer-Encoding");
    default:
      return false;
  }
}

// Whether a head without chunked coding gives more than one distinct Content-Length (in
// separate lines or as a list in one).
bool ConflictingLengths(const sys::http::Header& header) {
  const auto cl = header.find(std::string_view("Content-Length"));
  if (cl == header.end()) return false;
  const auto te = header.find(std::string_view("Transfer-Encoding"));
  if (te != header.end()) {
    // The rule FillResponse reads a length by.
    for (const auto& v : te->second) {
      if (EqualFold(v, "chunked")) return false;
    }
  }
  std::string_view first;
  for (const std::string& value : cl->second) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) {
        element.remove_prefix(1);
      }
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) {
        element.remove_suffix(1);
      }
      if (first.empty()) first = element;
      if (element != first) return true;
    }
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

int64_t Micros(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// A URL split for curl's parsed form: scheme and authority, the path from its "/", the query
// without its "?".
struct PlainURL {
  std::string_view base, path, query;
};

// Splits an http or https URL whose authority holds no user information and whose path and
// query are visible ASCII without a fragment or an escape with upper-case hex digits; false
// for any other URL.
bool SplitPlainURL(std::string_view url, PlainURL* out) {
  size_t scheme = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
  if (scheme == 0) return false;
  size_t slash = url.find('/', scheme);
  if (slash == std::string_view::npos || slash == scheme) return false;
  std::string_view authority = url.substr(scheme, slash - scheme);
  if (authority.find_first_of("@?#") != std::string_view::npos) return false;
  std::string_view rest = url.substr(slash);
  // curl writes the hex digits of a part's escapes in lower case, and parses an empty query
  // after "?" its own way: such a URL goes as text.
  if (!wire::PlainTarget(rest)) return false;
  size_t q = rest.find('?');
  out->base = url.substr(0, slash);
  out->path = rest.substr(0, q);
  out->query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  return true;
}

}  // namespace

// One generation of the client's pool: the name cache and TLS sessions shared by its handle
// pairs (each pair keeps its own connection: a shared connection cache would be locked by every
// exchange several times). Pairs remember their generation; CloseIdleConnections starts a new
// one, and pairs of an old one close their connections when their exchange is over.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

// An easy handle and the multi handle that drives it; the multi's connection cache holds the
// pair's one keep-alive connection between exchanges.
struct Client::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::shared_ptr<Client::Shared> gen;  // the pool generation the easy handle is attached to
  std::string route;                    // how the pooled connection was made (see Checkout)
  TimePoint last_used;                  // when the pair was last checked in
  const void* last_thread = nullptr;    // the thread that checked it in (see ThreadToken)
  char errbuf[CURL_ERROR_SIZE] = {};
  HeaderLines headers;                  // the request lines of the exchange holding the pair
  std::string inline_body;              // a short body read ahead (see ClientOptions), reused
  long receive_buffer = 0;              // the CURLOPT_BUFFERSIZE set last
  long connect_timeout_ms = -1;         // the CURLOPT_CONNECTTIMEOUT_MS set last
  bool direct = false;                  // the proxy options set last say "no proxy"
  // The CURLOPT_CUSTOMREQUEST set last (custom_set: one was set), kept as curl copies it.
  std::string custom_request;
  bool custom_set = false;
  // The header names of the pair's last answers, as received and in canonical form, by their
  // place in the answer (at most kNameMemoCap, none longer than kNameMemoLen): a peer answers
  // with the same names in the same order, so each is cased once rather than per answer.
  std::vector<std::pair<std::string, std::string>> answer_names;
  Exchange* exchange = nullptr;         // the exchange holding the pair: the callbacks' target
  // The URL handed to curl as parsed parts (see SetURL): parsed by curl once for the scheme and
  // authority in url_base, then only its path and query are replaced.
  CURLU* url = nullptr;
  std::string url_base;
  std::string url_part;  // a terminated copy of the part being set
  // The socket of the pair's open plain-http connection, kept by curl's cache between
  // exchanges, over which the next exchange may be framed by the client itself (see
  // Exchange::StartDirect); CURL_SOCKET_BAD when there is none. Taken from curl after an
  // exchange that ended cleanly over it, and forgotten when curl closes it (CloseSocketCb), so
  // it never names a socket curl no longer holds.
  curl_socket_t open_socket = CURL_SOCKET_BAD;
  std::string direct_head;  // the head of a directly framed request, reused
  bool fresh_set = false;   // CURLOPT_FRESH_CONNECT is on

  // Closes a socket curl is done with, and forgets it when it is the pair's open connection.
  static int CloseSocketCb(void* user, curl_socket_t fd) {
    auto* self = static_cast<Client::Handles*>(user);
    if (self->open_socket == fd) self->open_socket = CURL_SOCKET_BAD;
    return ::close(fd);
  }

  // Sets CURLOPT_FRESH_CONNECT when it differs from the value set last.
  void SetFreshConnect(bool on) {
    if (fresh_set == on) return;
    if (curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, on ? 1L : 0L) == CURLE_OK) fresh_set = on;
  }

  // Hands the exchange's URL to curl: as parts of the pair's parsed URL when its scheme and
  // authority are those parsed last and its path and query are plain, else as text.
  void SetURL(const std::string& text);

  // Sets CURLOPT_CUSTOMREQUEST (null: the method the other options imply) when it differs from
  // the one set last.
  void SetCustomRequest(const char* method) {
    if (method == nullptr ? !custom_set : custom_set && custom_request == method) return;
    if (curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method) != CURLE_OK) return;
    custom_set = method != nullptr;
    custom_request = method == nullptr ? "" : method;
  }

  // Sets curl's receive buffer size when it differs from the one set last.
  void SetReceiveBuffer(long size) {
    if (receive_buffer == size) return;
    if (curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, size) == CURLE_OK) receive_buffer = size;
  }

  // Sets the options every exchange over the pair shares; an exchange sets the rest itself.
  void Configure(const ClientOptions& o, const std::string& ca_file);

  ~Handles() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (url != nullptr) curl_url_cleanup(url);
  }
};

// One request and its response, driven on the calling thread through the multi handle of the
// pair it checked out; the pair and its connection go back to the client's pool at the end.
class Exchange {
 public:
  Exchange(Client* client, const base::Context& ctx, const Request& req)
      : client_(client), ctx_(ctx), method_(req.Method), body_(req.Body),
        declared_(req.Body ? req.ContentLength : 0) {
    display_url_ = req.DisplayURL.empty() ? req.URL : req.DisplayURL;
    is_head_ = method_ == "HEAD";
  }
  ~Exchange() { Release(); }

  // Sends req over h, the pair checked out for host; the exchange gives the pair back.
  base::Error Start(const Request& req, Client::Handles* h, std::string host);
  base::Error WaitHeaders();
  // After WaitHeaders failed: whether the exchange was framed directly over a pooled connection
  // the peer had closed before answering anything, so that it may go again over a fresh one.
  bool FoundConnectionClosed() const { return direct_ && stale_; }
  // Sends req again through curl over a fresh connection (after FoundConnectionClosed).
  base::Error Restart(const Request& req);
  void FillResponse(Response* resp);
  base::IoResult Read(uint8_t* p, size_t n);
  void Release();

 private:
  friend struct Client::Handles;  // installs the callbacks once per pair
  static size_t ReadCb(char* buf, size_t size, size_t nitems, void* user);
  static int SeekCb(void* user, curl_off_t offset, int origin);
  static size_t HeaderCb(char* buf, size_t size, size_t nitems, void* user);
  static size_t WriteCb(char* buf, size_t size, size_t nitems, void* user);
  static int ProgressCb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
  static int PrereqCb(void* user, char*, char*, int, int);
  // The exchange a callback is for: the callbacks' data is the pair, which names its exchange.
  static Exchange* Of(void* user) { return static_cast<Client::Handles*>(user)->exchange; }
  // Stamps a receipt: one clock reading serves all the callbacks of one curl_multi_perform.
  void StampRecv() {
    if (recv_stamped_) return;
    last_recv_ = SteadyClock::now();
    recv_stamped_ = true;
  }

  // The direct framing's sink: the parsed response goes where curl's callbacks put it.
  class DirectSink : public wire::ResponseParser::Sink {
   public:
    explicit DirectSink(Exchange* ex) : ex_(ex) {}
    void HeadLine(std::string_view line) override { ex_->HeaderLine(line); }
    void BodyBytes(const char* p, size_t n) override { ex_->TakeBody(p, n); }

   private:
    Exchange* ex_;
  };
  // What one step of a directly framed exchange came to.
  enum class Step { kProgress, kWait, kFailed, kStale };

  RequestNames ClassifyNames(const Request& req) const;
  // fresh: over a new connection, not the pooled one.
  base::Error StartCurl(const Request& req, const RequestNames& seen, bool fresh);
  bool StartDirect(const Request& req, const RequestNames& seen);
  base::Error DriveDirect(const std::function<bool()>& enough);
  Step SendDirect();
  Step ReceiveDirect();
  void WaitDirect(short events, long wait_ms);
  Step ConnectionLost(std::string_view what, int err);

  size_t PullBody(char* buf, size_t cap);
  // The body's next bytes: into the caller's buffer while a Read waits for them, the rest into
  // the exchange's own buffer.
  void TakeBody(const char* p, size_t n);
  base::Error ReadInlineBody(std::string* into);
  void HeaderLine(std::string_view line);
  void CanonicalName(std::string_view raw);
  base::Error Drive(const std::function<bool()>& enough);
  base::Error CheckTimers(TimePoint now, std::optional<TimePoint>* next);
  long WatchContext(long wait_ms);
  base::Error Fail(FailureKind kind, std::string detail, bool timeout, base::Error cause = {});
  base::Error CurlFailure();

  Client* client_;
  Client::Handles* h_ = nullptr;
  base::Context ctx_;
  base::CancelRegistration reg_;
  bool watching_ = false;  // a wake-up on ctx_ is registered, or ctx_ can never be done
  std::string method_;
  std::string display_url_;
  std::string host_key_;
  bool is_head_ = false;
  curl_slist* connect_to_ = nullptr;
  RequestNames seen_;  // what the request's header names told (see ClassifyNames)
  bool http_ = false;  // a plain http exchange without a proxy: its connection may go direct
  bool inline_read_ = false;  // the read-ahead body is in the pair's inline_body

  // Framed by the client itself over the pair's open connection (see StartDirect).
  bool direct_ = false;
  std::optional<wire::ResponseParser> parser_;
  size_t direct_sent_ = 0;  // bytes of the head and the read-ahead body sent so far
  bool direct_readable_ = false;  // a receive may find bytes without waiting first
  bool stale_ = false;  // the peer had closed the connection before answering anything
  bool trailing_ = false;  // the peer sent bytes after the response

  // Request body.
  base::Reader* body_;
  int64_t declared_;
  int64_t sent_ = 0;
  bool inline_ = false;  // the body was read ahead and goes out with the head
  std::optional<int64_t> seek_base_;
  bool body_eof_ = false;
  base::Error body_err_;

  // Response head and body.
  int status_ = 0;
  std::string proto_;
  sys::http::Header header_;
  std::string last_name_;
  size_t name_at_ = 0;  // header names so far in the answer being received
  bool headers_done_ = false;
  std::string buf_;
  size_t buf_off_ = 0;
  // While a Read waits with nothing buffered: where the body's bytes go first, the room left
  // there, and how many arrived.
  uint8_t* read_into_ = nullptr;
  size_t read_room_ = 0;
  size_t read_got_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  base::Error failure_;
  bool released_ = false;

  // Progress stamps.
  TimePoint start_ = SteadyClock::now();
  int64_t start_unix_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::optional<TimePoint> connected_at_;
  std::optional<TimePoint> sent_at_;
  std::optional<TimePoint> first_byte_at_;
  TimePoint last_send_ = start_;
  TimePoint last_recv_ = start_;
  TimePoint read_wait_from_ = start_;
  bool recv_stamped_ = false;  // last_recv_ was read during the current curl call
  curl_off_t last_dl_ = 0;
  curl_off_t last_ul_ = 0;
};

void Client::Handles::SetURL(const std::string& text) {
  PlainURL parts;
  bool parsed = false;
  if (SplitPlainURL(text, &parts)) {
    if (url != nullptr && parts.base == url_base) {
      url_part.assign(parts.path);
      parsed = curl_url_set(url, CURLUPART_PATH, url_part.c_str(), 0) == CURLUE_OK;
      if (parsed) {
        url_part.assign(parts.query);
        parsed = curl_url_set(url, CURLUPART_QUERY,
                              parts.query.empty() ? nullptr : url_part.c_str(), 0) == CURLUE_OK;
      }
    } else {
      if (url == nullptr) url = curl_url();
      // The flags curl itself parses a URL text with (the path kept as it is).
      parsed = url != nullptr && curl_url_set(url, CURLUPART_URL, text.c_str(),
                                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) ==
                                     CURLUE_OK;
    }
  }
  if (parsed) {
    url_base.assign(parts.base);
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
    return;
  }
  url_base.clear();
  curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(easy, CURLOPT_URL, text.c_str());
}

void Client::Handles::Configure(const ClientOptions& o, const std::string& ca_file) {
  CURL* e = easy;
  curl_easy_setopt(e, CURLOPT_SHARE, gen->share);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  SetReceiveBuffer(kReceiveBufferLarge);
  // Large bodies go out in 512 KiB reads and sends rather than libcurl's default 64 KiB: an
  // eighth of the reads through the body's reader chain, of the sends and of the waits between.
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
  if (o.KeepAlive > base::Duration()) {
    long secs = std::max<long>(1, static_cast<long>(o.KeepAlive.Milliseconds() / 1000));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, secs);
  }
  if (o.IdleConnTimeout > base::Duration()) {
    long secs = std::max<long>(1, static_cast<long>(o.IdleConnTimeout.Milliseconds() / 1000));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, secs);
  }
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(o.ExpectContinueTimeout.Milliseconds()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
  if (!o.UnixSocketPath.empty()) {
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, o.UnixSocketPath.c_str());
  }
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::ReadCb);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Exchange::SeekCb);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::HeaderCb);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::WriteCb);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Exchange::ProgressCb);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Exchange::PrereqCb);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Client::Handles::CloseSocketCb);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
}

base::Error Exchange::Start(const Request& req, Client::Handles* h, std::string host) {
  h_ = h;
  host_key_ = std::move(host);
  h_->errbuf[0] = '\0';
  seen_ = ClassifyNames(req);
  http_ = !req.UseProxy && req.URL.rfind("http://", 0) == 0;
  const ClientOptions& o = client_->opts_;
  inline_ = req.Body != nullptr && !is_head_ && !seen_.expect && declared_ > 0 &&
            declared_ <= std::min(o.InlineBodyLimit, kInlineBodyCap);
  if (inline_) {
    if (base::Error err = ReadInlineBody(&h_->inline_body)) return err;
    inline_read_ = true;
  }
  if (StartDirect(req, seen_)) return {};
  return StartCurl(req, seen_, /*fresh=*/false);
}

RequestNames Exchange::ClassifyNames(const Request& req) const {
  RequestNames seen;
  for (const auto& entry : req.Header) WrittenByClient(entry.first, &seen);
  return seen;
}

// Frames the exchange itself over the pair's open connection when curl would send nothing but
// a head and a body it holds: a plain http request without a proxy and without "Expect", with
// no body, an empty one or one read ahead. The head is written as curl writes it (see
// lib/sys/http/wire.h), so the peer sees the same bytes either way; false leaves it to curl.
bool Exchange::StartDirect(const Request& req, const RequestNames& seen) {
  if (h_->open_socket == CURL_SOCKET_BAD || !http_ || seen.expect) return false;
  const bool upload = method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
  int64_t length = -1;
  if (inline_) {
    length = declared_;
  } else if (req.Body != nullptr) {
    if (declared_ != 0 || is_head_) return false;
    length = 0;
  } else if (upload) {
    length = 0;
  }
  std::string host;
  std::string_view target;
  if (!wire::RequestTarget(req.URL, &host, &target)) return false;
  h_->direct_head.clear();
  wire::AppendRequestHead(method_, target, host, req.Header, length, &h_->direct_head);
  direct_ = true;
  parser_.emplace(is_head_);
  watching_ = !ctx_.CanBeDone();
  start_ = SteadyClock::now();
  connected_at_ = start_;
  last_send_ = last_recv_ = read_wait_from_ = start_;
  return true;
}

// Hands the exchange to curl: the options an exchange may change are set here, those that keep
// the value the pair's last exchange gave them only when they differ (the ones every exchange
// shares were set when the pair was made, Handles::Configure).
base::Error Exchange::StartCurl(const Request& req, const RequestNames& seen, bool fresh) {
  CURL* e = h_->easy;
  const ClientOptions& o = client_->opts_;
  // curl takes the connection over from here; it is offered for direct framing again only
  // once an exchange ended cleanly over it (Release).
  h_->open_socket = CURL_SOCKET_BAD;
  h_->SetFreshConnect(fresh);
  h_->SetURL(req.URL);
  bool https = req.URL.rfind("https://", 0) == 0;
  base::Duration connect = o.ConnectTimeout + (https ? o.TLSHandshakeTimeout : base::Duration());
  const long connectMs = connect > base::Duration() ? static_cast<long>(connect.Milliseconds()) : 0L;
  if (connectMs != h_->connect_timeout_ms) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    h_->connect_timeout_ms = connectMs;
  }
  if (req.UseProxy) {
    const char* proxyUser = nullptr;
    const char* proxyPassword = nullptr;
    if (!req.UseProxy->Username.empty()) {
      proxyUser = req.UseProxy->Username.c_str();
      proxyPassword = req.UseProxy->Password.c_str();
    }
    curl_easy_setopt(e, CURLOPT_PROXY, req.UseProxy->URL.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxyUser);
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyPassword);
    curl_easy_setopt(e, CURLOPT_NOPROXY, nullptr);
    h_->direct = false;
  } else if (!h_->direct) {
    // An empty proxy text keeps the environment's proxy variables out, and an empty no-proxy
    // list spares curl reading them on every transfer (no proxy is used either way).
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    h_->direct = true;
  }
  // The pair holds no address list between exchanges (Release takes it off).
  if (!req.ConnectTo.empty()) {
    std::string addr = req.ConnectTo.find(':') != std::string::npos
                           ? "[" + req.ConnectTo + "]"
                           : req.ConnectTo;
    connect_to_ = curl_slist_append(nullptr, ("::" + addr + ":").c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);
  }

  HeaderLines& lines = h_->headers;
  lines.Clear();
  RequestNames ignored;
  for (const auto& [name, values] : req.Header) {
    if (WrittenByClient(name, &ignored)) continue;
    for (const std::string& v : values) lines.Add(name, v);
  }
  const bool hasExpect = seen.expect;
  // curl asks for "100 Continue" before a streamed body; a short body it holds goes without.
  if (!hasExpect && !inline_) lines.AddRaw("Expect:");
  if (!seen.accept) lines.AddRaw("Accept:");

  // HTTPGET and UPLOAD each end what an earlier exchange of the pair chose (upload, no body).
  bool upload = req.Body != nullptr || method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
  const char* custom = nullptr;
  if (inline_) {
    // A short body goes out with the head: curl sends a body it holds in the same write (the
    // form of a POST, under the request's own method). Its default form content type is kept
    // out like Accept, so the lines on the wire are those of a streamed upload.
    if (!inline_read_) {
      if (base::Error err = ReadInlineBody(&h_->inline_body)) return err;
      inline_read_ = true;
    }
    if (!seen.content_type) lines.AddRaw("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(declared_));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, h_->inline_body.data());
    if (method_ != "POST") custom = method_.c_str();
  } else if (is_head_ && req.Body == nullptr) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (upload) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(declared_));
    if (method_ != "PUT") custom = method_.c_str();
    if (auto* s = dynamic_cast<base::Seeker*>(body_)) {
      base::Result<int64_t> off = s->Seek(0, base::SeekCurrent);
      if (off.ok()) seek_base_ = *off;
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (method_ != "GET") custom = method_.c_str();
  }
  h_->SetCustomRequest(custom);
  h_->SetReceiveBuffer(req.Body != nullptr ? kReceiveBufferSmall : kReceiveBufferLarge);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, lines.List());
  h_->exchange = this;

  CURLMcode mc = curl_multi_add_handle(h_->multi, e);
  if (mc != CURLM_OK) {
    return Fail(FailureKind::kOther, curl_multi_strerror(mc), false);
  }
  watching_ = !ctx_.CanBeDone();
  start_ = SteadyClock::now();
  last_send_ = last_recv_ = read_wait_from_ = start_;
  return {};
}

base::Error Exchange::Restart(const Request& req) {
  direct_ = false;
  stale_ = false;
  parser_.reset();
  direct_sent_ = 0;
  direct_readable_ = false;
  failure_ = {};
  header_.clear();
  last_name_.clear();
  name_at_ = 0;
  status_ = 0;
  buf_.clear();
  buf_off_ = 0;
  connected_at_.reset();
  sent_at_.reset();
  first_byte_at_.reset();
  return StartCurl(req, seen_, /*fresh=*/true);
}

size_t Exchange::ReadCb(char* buf, size_t size, size_t nitems, void* user) {
  Exchange* ex = Of(user);
  return ex->PullBody(buf, size * nitems);
}

size_t Exchange::PullBody(char* buf, size_t cap) {
  last_send_ = SteadyClock::now();
  if (body_ == nullptr || body_eof_) {
    if (!sent_at_) sent_at_ = last_send_;
    return 0;
  }
  if (declared_ >= 0) {
    int64_t left = declared_ - sent_;
    if (left <= 0) {
      if (!sent_at_) sent_at_ = last_send_;
      return 0;
    }
    cap = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(cap)));
  }
  for (int tries = 0; tries < 100; ++tries) {
    base::IoResult r = body_->Read(reinterpret_cast<uint8_t*>(buf), cap);
    sent_ += static_cast<int64_t>(r.n);
    if (r.err && r.err != base::ErrEOF) {
      body_err_ = r.err;
      return CURL_READFUNC_ABORT;
    }
    if (r.err == base::ErrEOF) {
      body_eof_ = true;
      if (declared_ >= 0 && sent_ < declared_) {
        body_err_ = base::New(base::Sprintf("http: ContentLength=%d with Body length %d",
                                            declared_, sent_));
        return CURL_READFUNC_ABORT;
      }
    }
    if (r.n > 0) {
      if (declared_ >= 0 && sent_ >= declared_ && !sent_at_) sent_at_ = SteadyClock::now();
      return r.n;
    }
    if (body_eof_) {
      if (!sent_at_) sent_at_ = SteadyClock::now();
      return 0;
    }
  }
  body_err_ = base::ErrNoProgress;
  return CURL_READFUNC_ABORT;
}

// Reads the whole declared body into *into before the request goes out, with the failures of a
// streamed body (a read error, a body shorter than declared).
base::Error Exchange::ReadInlineBody(std::string* into) {
  into->resize(static_cast<size_t>(declared_));
  size_t have = 0;
  while (have < into->size()) {
    size_t n = PullBody(into->data() + have, into->size() - have);
    if (n == CURL_READFUNC_ABORT) return Fail(FailureKind::kBody, body_err_.Message(), false, body_err_);
    if (n == 0) break;
    have += n;
  }
  // The body has been read, not sent: the send is stamped when curl reports it (ProgressCb).
  sent_at_.reset();
  return {};
}

int Exchange::SeekCb(void* user, curl_off_t offset, int origin) {
  Exchange* ex = Of(user);
  auto* s = dynamic_cast<base::Seeker*>(ex->body_);
  if (origin != SEEK_SET || s == nullptr || !ex->seek_base_) return CURL_SEEKFUNC_CANTSEEK;
  base::Result<int64_t> r = s->Seek(*ex->seek_base_ + offset, base::SeekStart);
  if (!r.ok()) return CURL_SEEKFUNC_FAIL;
  ex->sent_ = offset;
  ex->body_eof_ = false;
  ex->sent_at_.reset();
  return CURL_SEEKFUNC_OK;
}

size_t Exchange::HeaderCb(char* buf, size_t size, size_t nitems, void* user) {
  Exchange* ex = Of(user);
  size_t n = size * nitems;
  ex->StampRecv();
  if (!ex->first_byte_at_) ex->first_byte_at_ = ex->last_recv_;
  if (!ex->headers_done_) ex->HeaderLine(std::string_view(buf, n));
  return n;
}

void Exchange::HeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    header_.clear();
    last_name_.clear();
    name_at_ = 0;
    size_t sp = line.find(' ');
    proto_ = std::string(line.substr(0, sp));
    status_ = 0;
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') break;
        status_ = status_ * 10 + (c - '0');
      }
    }
    return;
  }
  if (line.empty()) {
    if (status_ >= 200) headers_done_ = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !last_name_.empty()) {
    auto& values = header_[last_name_];
    if (!values.empty()) {
      values.back() += " ";
      values.back() += std::string(Trim(line));
    }
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  CanonicalName(Trim(line.substr(0, colon)));
  const std::string_view value = Trim(line.substr(colon + 1));
  // Found or placed with one walk of the map; a new name's values sized for the one they
  // almost always hold.
  auto it = header_.lower_bound(last_name_);
  if (it == header_.end() || it->first != last_name_) {
    it = header_.emplace_hint(it, last_name_, std::vector<std::string>());
    it->second.reserve(1);
  }
  it->second.emplace_back(value);
}

// The canonical form of the answer's next header name raw into last_name_, from the pair's
// memo when the name at the same place of its last answer was the same.
void Exchange::CanonicalName(std::string_view raw) {
  const size_t at = name_at_++;
  auto& memo = h_->answer_names;
  if (at < memo.size() && memo[at].first == raw) {
    last_name_ = memo[at].second;
    return;
  }
  sys::http::CanonicalHeaderKeyTo(raw, &last_name_);
  if (at >= kNameMemoCap || raw.size() > kNameMemoLen) return;
  if (at >= memo.size()) memo.resize(at + 1);
  memo[at].first.assign(raw);
  memo[at].second = last_name_;
}

size_t Exchange::WriteCb(char* buf, size_t size, size_t nitems, void* user) {
  Exchange* ex = Of(user);
  size_t n = size * nitems;
  if (ex->read_room_ == 0 && ex->buf_.size() - ex->buf_off_ >= kBodyBufferCap) {
    ex->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (ex->buf_off_ == ex->buf_.size()) {
    ex->buf_.clear();
    ex->buf_off_ = 0;
  }
  ex->TakeBody(buf, n);
  ex->StampRecv();
  return n;
}

void Exchange::TakeBody(const char* p, size_t n) {
  if (read_room_ > 0) {
    const size_t k = std::min(n, read_room_);
    std::memcpy(read_into_ + read_got_, p, k);
    read_got_ += k;
    read_room_ -= k;
    p += k;
    n -= k;
  }
  if (n > 0) buf_.append(p, n);
}

int Exchange::ProgressCb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  Exchange* ex = Of(user);
  if (dlnow != ex->last_dl_) {
    ex->last_dl_ = dlnow;
    ex->StampRecv();
  }
  if (ulnow != ex->last_ul_) {
    ex->last_ul_ = ulnow;
    ex->last_send_ = SteadyClock::now();
    if (ex->inline_ && !ex->sent_at_ && ulnow >= ex->declared_) ex->sent_at_ = ex->last_send_;
  }
  return 0;
}

int Exchange::PrereqCb(void* user, char*, char*, int, int) {
  Exchange* ex = Of(user);
  TimePoint now = SteadyClock::now();
  ex->connected_at_ = now;
  ex->last_send_ = now;
  if (ex->body_ == nullptr && ex->declared_ <= 0 && !ex->sent_at_) ex->sent_at_ = now;
  return CURL_PREREQFUNC_OK;
}

base::Error Exchange::Fail(FailureKind kind, std::string detail, bool timeout, base::Error cause) {
  if (!failure_) {
    failure_ = base::MakeError<TransportError>(kind, method_, display_url_, std::move(detail),
                                               timeout, std::move(cause));
  }
  return failure_;
}

base::Error Exchange::CurlFailure() {
  std::string detail = h_->errbuf[0] ? std::string(h_->errbuf) : curl_easy_strerror(result_);
  switch (result_) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Fail(FailureKind::kResolve, detail, false);
    case CURLE_COULDNT_CONNECT:
      return Fail(FailureKind::kConnect, detail, false);
    case CURLE_OPERATION_TIMEDOUT:
      return Fail(connected_at_ ? FailureKind::kReceive : FailureKind::kConnect, detail, true);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return Fail(FailureKind::kTls, detail, false);
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
      if (body_err_) return Fail(FailureKind::kBody, body_err_.Message(), false, body_err_);
      return Fail(FailureKind::kOther, detail, false);
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return Fail(FailureKind::kSend, detail, false);
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Fail(FailureKind::kReceive, detail, false);
    default:
      if (body_err_) return Fail(FailureKind::kBody, body_err_.Message(), false, body_err_);
      return Fail(FailureKind::kOther, detail, false);
  }
}

base::Error Exchange::CheckTimers(TimePoint now, std::optional<TimePoint>* next) {
  const ClientOptions& o = client_->opts_;
  auto consider = [&](TimePoint deadline) {
    if (!*next || deadline < **next) *next = deadline;
    return now >= deadline;
  };
  if (connected_at_ && !sent_at_ && o.WriteTimeout > base::Duration()) {
    TimePoint from = std::max(*connected_at_, last_send_);
    if (consider(from + o.WriteTimeout.chrono())) {
      return Fail(FailureKind::kSend, "write: i/o timeout", true);
    }
  }
  if (sent_at_ && !headers_done_) {
    if (o.ResponseHeaderTimeout > base::Duration() &&
        consider(*sent_at_ + o.ResponseHeaderTimeout.chrono())) {
      return Fail(FailureKind::kHeaderTimeout, "net/http: timeout awaiting response headers",
                  true);
    }
    if (o.ReadTimeout > base::Duration()) {
      bool got_bytes = first_byte_at_ && *first_byte_at_ >= *sent_at_;
      TimePoint deadline = got_bytes ? last_recv_ + o.ReadTimeout.chrono()
                                     : std::max(*sent_at_, last_send_) + 5 * o.ReadTimeout.chrono();
      if (consider(deadline)) return Fail(FailureKind::kReceive, "read: i/o timeout", true);
    }
  }
  if (headers_done_ && !done_ && o.ReadTimeout > base::Duration()) {
    TimePoint from = std::max(last_recv_, read_wait_from_);
    if (consider(from + o.ReadTimeout.chrono())) {
      return Fail(FailureKind::kReceive, "read: i/o timeout", true);
    }
  }
  return {};
}

base::Error Exchange::Drive(const std::function<bool()>& enough) {
  if (failure_) return failure_;
  if (direct_) return DriveDirect(enough);
  while (true) {
    if (enough()) return {};
    if (done_) {
      if (result_ != CURLE_OK) return CurlFailure();
      return {};
    }
    if (ctx_.IsDone()) {
      return Fail(FailureKind::kCanceled, ctx_.Err().Message(), false, ctx_.Err());
    }
    std::optional<TimePoint> next;
    if (base::Error e = CheckTimers(SteadyClock::now(), &next)) return e;
    int running = 0;
    recv_stamped_ = false;
    CURLMcode mc = curl_multi_perform(h_->multi, &running);
    if (mc != CURLM_OK) return Fail(FailureKind::kOther, curl_multi_strerror(mc), false);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(h_->multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (done_ || enough()) continue;
    if (paused_ && headers_done_) return {};  // the buffer is full: the caller reads first
    long wait_ms = 1000;
    long curl_ms = -1;
    curl_multi_timeout(h_->multi, &curl_ms);
    if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
    if (next) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*next - SteadyClock::now());
      wait_ms = std::min<long>(wait_ms, std::max<long>(1, static_cast<long>(d.count()) + 1));
    }
    if (!watching_) wait_ms = WatchContext(wait_ms);
    if (wait_ms > 0) curl_multi_poll(h_->multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

// Drives a directly framed exchange: sends the head and the read-ahead body, then receives and
// parses the response until enough() holds or the response is complete, waiting on the socket
// (and on the context's wake-up) between steps, with the same time-outs as a curl exchange.
base::Error Exchange::DriveDirect(const std::function<bool()>& enough) {
  while (true) {
    if (enough() || done_) return {};
    if (ctx_.IsDone()) {
      return Fail(FailureKind::kCanceled, ctx_.Err().Message(), false, ctx_.Err());
    }
    std::optional<TimePoint> next;
    if (base::Error e = CheckTimers(SteadyClock::now(), &next)) return e;
    const bool sending = !sent_at_;
    Step step = sending ? SendDirect() : ReceiveDirect();
    // A failure after the head is the body's: the head and what came of the body before it
    // are the caller's first, as with curl.
    if (step == Step::kFailed) return enough() ? base::Error() : failure_;
    if (step == Step::kStale) return base::New("http: pooled connection closed by the peer");
    if (step == Step::kProgress) continue;
    long wait_ms = 1000;
    if (next) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*next - SteadyClock::now());
      wait_ms = std::min<long>(wait_ms, std::max<long>(1, static_cast<long>(d.count()) + 1));
    }
    if (!watching_) wait_ms = WatchContext(wait_ms);
    if (wait_ms > 0) WaitDirect(sending ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN, wait_ms);
    direct_readable_ = true;
  }
}

Exchange::Step Exchange::SendDirect() {
  const std::string& head = h_->direct_head;
  const size_t body = inline_ ? static_cast<size_t>(declared_) : 0;
  const size_t total = head.size() + body;
  iovec iov[2];
  int count = 0;
  if (direct_sent_ < head.size()) {
    iov[count++] = {const_cast<char*>(head.data()) + direct_sent_, head.size() - direct_sent_};
  }
  const size_t body_at = direct_sent_ > head.size() ? direct_sent_ - head.size() : 0;
  if (body > body_at) iov[count++] = {h_->inline_body.data() + body_at, body - body_at};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t n = ::sendmsg(h_->open_socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR) return Step::kProgress;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::kWait;
    return ConnectionLost("send", errno);
  }
  direct_sent_ += static_cast<size_t>(n);
  last_send_ = SteadyClock::now();
  if (direct_sent_ < total) return Step::kProgress;
  sent_at_ = last_send_;
  // The answer cannot be there yet: the next step waits for it before receiving.
  direct_readable_ = false;
  return Step::kProgress;
}

Exchange::Step Exchange::ReceiveDirect() {
  if (!direct_readable_) return Step::kWait;
  thread_local char in[kDirectReceive];
  ssize_t n = ::recv(h_->open_socket, in, sizeof in, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR) return Step::kProgress;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      direct_readable_ = false;
      return Step::kWait;
    }
    return ConnectionLost("recv", errno);
  }
  if (n == 0) {
    if (!first_byte_at_) return ConnectionLost("recv", 0);
    if (base::Error err = parser_->Closed()) {
      Fail(FailureKind::kReceive, err.Message(), false);
      return Step::kFailed;
    }
    done_ = true;
    return Step::kProgress;
  }
  last_recv_ = SteadyClock::now();
  if (!first_byte_at_) first_byte_at_ = last_recv_;
  // A short read took all the socket had: the next one waits first.
  if (static_cast<size_t>(n) < sizeof in) direct_readable_ = false;
  DirectSink sink(this);
  base::Result<size_t> used = parser_->Feed(in, static_cast<size_t>(n), &sink);
  if (!used.ok()) {
    // A head curl cannot read ends in an error of its own kind, a body gone wrong in a
    // receive failure.
    const FailureKind kind = parser_->HeadDone() ? FailureKind::kReceive : FailureKind::kOther;
    Fail(kind, used.err().Message(), false);
    return Step::kFailed;
  }
  if (*used < static_cast<size_t>(n)) trailing_ = true;
  if (parser_->Done()) done_ = true;
  return Step::kProgress;
}

// The connection failed (err, or 0: the peer closed it). Before any byte of an answer came, the
// peer may have closed the pooled connection while it was idle: the exchange may go again
// over a fresh one (FoundConnectionClosed), as curl retries a reused connection that died.
Exchange::Step Exchange::ConnectionLost(std::string_view what, int err) {
  if (!first_byte_at_ && (err == 0 || err == EPIPE || err == ECONNRESET)) {
    stale_ = true;
    return Step::kStale;
  }
  std::string detail = err == 0 ? "connection closed by the peer before the response ended"
                                : std::string(what) + ": " + std::strerror(err);
  Fail(what == "send" ? FailureKind::kSend : FailureKind::kReceive, std::move(detail), false);
  return Step::kFailed;
}

// Waits until the socket is ready for events, the context's wake-up comes, or wait_ms passed.
void Exchange::WaitDirect(short events, long wait_ms) {
  curl_waitfd fd{h_->open_socket, events, 0};
  curl_multi_poll(h_->multi, &fd, 1, static_cast<int>(wait_ms), nullptr);
}

// The wait before the exchange looks at its context again: early on, at most what is left of the
// unwatched start; after it, the context's end wakes the exchange (registered here, once).
long Exchange::WatchContext(long wait_ms) {
  const auto left = kUnwatchedStart - (SteadyClock::now() - start_);
  if (left > SteadyClock::duration::zero()) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return std::min<long>(wait_ms, static_cast<long>(ms));
  }
  CURLM* multi = h_->multi;
  reg_ = ctx_.OnDone([multi] { curl_multi_wakeup(multi); });
  watching_ = true;
  // Ended while unwatched (the callback ran at once): no wait, the loop sees it.
  return ctx_.IsDone() ? 0 : wait_ms;
}

base::Error Exchange::WaitHeaders() {
  base::Error err = Drive([this] { return headers_done_; });
  if (err) return err;
  if (!headers_done_) {
    return Fail(FailureKind::kReceive, "malformed HTTP response: no final status", false);
  }
  // curl reads a body by the last of several lengths; which one the peer meant cannot be
  // known, so such an answer is refused (the direct framing's parser refuses it too).
  if (!direct_ && ConflictingLengths(header_)) {
    return Fail(FailureKind::kOther, "malformed HTTP response: bad Content-Length", false);
  }
  return {};
}

void Exchange::FillResponse(Response* resp) {
  resp->StatusCode = status_;
  resp->Proto = proto_;
  int64_t len = -1;
  static const std::string kContentLength = "Content-Length";
  static const std::string kTransferEncoding = "Transfer-Encoding";
  auto cl = header_.find(kContentLength);
  bool chunked = false;
  auto te = header_.find(kTransferEncoding);
  if (te != header_.end()) {
    for (const auto& v : te->second) chunked = chunked || EqualFold(v, "chunked");
  }
  if (cl != header_.end() && !cl->second.empty() && !chunked) {
    const std::string& v = cl->second.front();
    char* end = nullptr;
    long long parsed = std::strtoll(v.c_str(), &end, 10);
    if (!v.empty() && end && *end == '\0' && parsed >= 0) len = parsed;
  }
  if (status_ == 204 || status_ == 304) len = 0;
  resp->ContentLength = len;
  // The head is complete (later header lines, trailers, are not kept): it moves to the response.
  resp->Header = std::move(header_);

  Timing& t = resp->Times;
  t.StartUnixMs = start_unix_ms_;
  if (direct_) {
    // Over the pair's open connection, timed by the exchange itself.
    t.Reused = true;
    if (first_byte_at_) t.FirstByte = Micros(start_, *first_byte_at_);
    if (sent_at_) t.RequestSent = Micros(start_, *sent_at_);
    return;
  }
  curl_off_t dns = 0, conn = 0, tls = 0, first = 0;
  long connects = 0;
  curl_easy_getinfo(h_->easy, CURLINFO_NAMELOOKUP_TIME_T, &dns);
  curl_easy_getinfo(h_->easy, CURLINFO_CONNECT_TIME_T, &conn);
  curl_easy_getinfo(h_->easy, CURLINFO_APPCONNECT_TIME_T, &tls);
  curl_easy_getinfo(h_->easy, CURLINFO_STARTTRANSFER_TIME_T, &first);
  curl_easy_getinfo(h_->easy, CURLINFO_NUM_CONNECTS, &connects);
  t.Reused = connects == 0;
  if (!t.Reused) {
    client_->connects_.fetch_add(connects, std::memory_order_relaxed);
    t.DNS = dns;
    t.Connect = conn;
    t.TLS = tls > 0 ? tls : -1;
  }
  t.FirstByte = first > 0 ? first : (first_byte_at_ ? Micros(start_, *first_byte_at_) : -1);
  if (sent_at_) t.RequestSent = Micros(start_, *sent_at_);
}

base::IoResult Exchange::Read(uint8_t* p, size_t n) {
  if (n == 0) return {0, {}};
  if (released_) return {0, base::ErrClosedPipe};
  if (is_head_) return {0, base::ErrEOF};
  if (buf_off_ == buf_.size()) {
    // All that was buffered has been read: the next bytes start the buffer again, so that it
    // holds at most what one step of the transfer brings (it kept growing by the whole body
    // when the exchange was framed directly).
    buf_.clear();
    buf_off_ = 0;
    read_wait_from_ = SteadyClock::now();
    // What arrives while the caller waits goes straight into its buffer (a paused transfer
    // may deliver what it held as it resumes).
    read_into_ = p;
    read_room_ = n;
    read_got_ = 0;
    if (paused_) {
      paused_ = false;
      recv_stamped_ = false;
      curl_easy_pause(h_->easy, CURLPAUSE_CONT);
    }
    base::Error err = Drive([this] { return read_got_ > 0 || buf_off_ < buf_.size(); });
    const size_t got = read_got_;
    read_into_ = nullptr;
    read_room_ = 0;
    read_got_ = 0;
    // Bytes that came before a failure are the caller's first; the failure comes next.
    if (got > 0) return {got, {}};
    if (buf_off_ == buf_.size()) {
      if (err) return {0, err};
      if (done_) return {0, base::ErrEOF};
      return {0, base::ErrNoProgress};
    }
  }
  size_t take = std::min(n, buf_.size() - buf_off_);
  std::memcpy(p, buf_.data() + buf_off_, take);
  buf_off_ += take;
  return {take, {}};
}

void Exchange::Release() {
  if (released_) return;
  released_ = true;
  reg_.Stop();
  if (h_ != nullptr) {
    bool keep = true;
    if (direct_) {
      // The connection carries another exchange only after a whole answer that leaves it open
      // and nothing after it; any other end closes it with the pair.
      keep = done_ && !failure_ && !trailing_ && parser_->KeepAlive();
      if (!keep) h_->open_socket = CURL_SOCKET_BAD;
    } else {
      // A plain connection curl kept after a clean exchange may carry the next one directly;
      // curl still holds it (a socket it has closed is no longer its active one).
      curl_socket_t open = CURL_SOCKET_BAD;
      if (http_ && done_ && result_ == CURLE_OK) {
        if (curl_easy_getinfo(h_->easy, CURLINFO_ACTIVESOCKET, &open) != CURLE_OK) {
          open = CURL_SOCKET_BAD;
        }
      }
      curl_multi_remove_handle(h_->multi, h_->easy);
      h_->open_socket = open;
      h_->exchange = nullptr;
      // The pooled pair keeps its options: none may point at this exchange's list.
      if (connect_to_ != nullptr) curl_easy_setopt(h_->easy, CURLOPT_CONNECT_TO, nullptr);
    }
    client_->Checkin(h_, host_key_, keep);
    h_ = nullptr;
  }
  curl_slist_free_all(connect_to_);
  connect_to_ = nullptr;
}

Body::~Body() { Close(); }

base::IoResult Body::Read(uint8_t* p, size_t n) {
  if (!ex_) return {0, base::ErrClosedPipe};
  return ex_->Read(p, n);
}

base::Error Body::Close() {
  if (ex_) {
    ex_->Release();
    ex_.reset();
  }
  return {};
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
  GlobalInit();
  ca_file_ = opts_.CAFile;
  if (ca_file_.empty()) {
    if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr) ca_file_ = env;
  }
  idle_cap_ = std::min(kHandlePoolCap, static_cast<size_t>(std::max(1, opts_.MaxIdleConns)));
  shared_ = std::make_shared<Shared>();
}

Client::~Client() {
  for (auto& [host, pool] : hosts_) {
    for (Handles* h : pool.idle) delete h;
  }
  hosts_.clear();
}

base::Result<Client::Handles*> Client::Checkout(const base::Context& ctx, const std::string& host,
                                                const std::string& route) {
  std::unique_lock<std::mutex> lk(pool_mu_);
  HostPool* pool = &hosts_[host];
  if (opts_.MaxConnsPerHost > 0 && pool->busy >= opts_.MaxConnsPerHost) {
    // The wake-up on cancellation is set up only when there is a wait; it takes pool_mu_, so
    // it is registered (and may run at once) outside the lock.
    ++pool->waiting;
    lk.unlock();
    base::CancelRegistration reg;
    if (ctx.CanBeDone()) {
      reg = ctx.OnDone([this] {
        std::lock_guard<std::mutex> g(pool_mu_);
        slot_cv_.notify_all();
      });
    }
    lk.lock();
    pool = &hosts_[host];
    while (pool->busy >= opts_.MaxConnsPerHost && !ctx.IsDone()) slot_cv_.wait(lk);
    --pool->waiting;
    if (pool->busy >= opts_.MaxConnsPerHost) {
      // Cancelled: the entry may be empty now; Checkin removes empty entries.
      if (pool->busy == 0 && pool->waiting == 0 && pool->idle.empty()) hosts_.erase(host);
      lk.unlock();
      return ctx.Err();
    }
    lk.unlock();
    reg.Stop();
    lk.lock();
    pool = &hosts_[host];
  }
  ++pool->busy;
  // The most recently used idle pair of the route, or among the latest few the one this thread
  // used last: its curl state and connection are still in this core's caches.
  const void* me = ThreadToken();
  size_t pick = pool->idle.size();
  for (size_t i = pool->idle.size(), seen = 0; i-- > 0; ++seen) {
    if (seen >= kAffinityScan && pick < pool->idle.size()) break;
    Handles* h = pool->idle[i];
    if (h->route != route) continue;
    if (pick == pool->idle.size()) pick = i;
    if (h->last_thread == me) {
      pick = i;
      break;
    }
  }
  if (pick < pool->idle.size()) {
    Handles* h = pool->idle[pick];
    pool->idle.erase(pool->idle.begin() + static_cast<long>(pick));
    --idle_count_;
    return h;
  }
  std::shared_ptr<Shared> gen = shared_;
  lk.unlock();
  auto* h = new Handles();
  h->multi = curl_multi_init();
  curl_multi_setopt(h->multi, CURLMOPT_MAXCONNECTS, 1L);
  h->easy = curl_easy_init();
  h->gen = std::move(gen);
  h->route = route;
  h->Configure(opts_, ca_file_);
  return h;
}

void Client::TakeExpiredLocked(TimePoint now, std::vector<Handles*>* out) {
  if (opts_.IdleConnTimeout <= base::Duration() || now < next_expiry_check_) return;
  next_expiry_check_ = now + std::chrono::seconds(1);
  const TimePoint cutoff = now - opts_.IdleConnTimeout.chrono();
  for (auto it = hosts_.begin(); it != hosts_.end();) {
    std::vector<Handles*>& idle = it->second.idle;
    size_t old = 0;
    while (old < idle.size() && idle[old]->last_used <= cutoff) ++old;
    out->insert(out->end(), idle.begin(), idle.begin() + static_cast<long>(old));
    idle.erase(idle.begin(), idle.begin() + static_cast<long>(old));
    idle_count_ -= old;
    if (it->second.busy == 0 && it->second.waiting == 0 && idle.empty()) {
      it = hosts_.erase(it);
    } else {
      ++it;
    }
  }
}

void Client::Checkin(Handles* h, const std::string& host, bool keep) {
  const TimePoint now = SteadyClock::now();
  h->last_used = now;
  h->last_thread = ThreadToken();
  std::vector<Handles*> drop;
  {
    std::lock_guard<std::mutex> g(pool_mu_);
    auto it = hosts_.find(host);
    HostPool& pool = it->second;
    --pool.busy;
    bool hostRoom = opts_.MaxIdleConnsPerHost <= 0 ||
                    pool.idle.size() < static_cast<size_t>(opts_.MaxIdleConnsPerHost);
    if (keep && h->gen == shared_ && idle_count_ < idle_cap_ && hostRoom) {
      pool.idle.push_back(h);
      ++idle_count_;
    } else {
      drop.push_back(h);
    }
    if (pool.waiting > 0) slot_cv_.notify_all();
    if (pool.busy == 0 && pool.waiting == 0 && pool.idle.empty()) hosts_.erase(it);
    TakeExpiredLocked(now, &drop);
  }
  for (Handles* d : drop) delete d;
}

// Reports the exchange's connection and first-byte events to the hooks attached to ctx.
static void FireTraces(const base::Context& ctx, base::MonoTime asked, base::MonoTime started,
                       const Timing* t) {
  auto list = ClientTraceList(ctx);
  if (!list) return;
  const auto& hooks = *list;
  for (const auto& h : hooks) {
    if (h->GetConn) h->GetConn(asked);
  }
  if (t == nullptr) return;
  int64_t got = t->Reused ? 0 : std::max<int64_t>(0, std::max(t->Connect, t->TLS));
  for (const auto& h : hooks) {
    if (h->GotConn) h->GotConn(t->Reused, started + std::chrono::microseconds(got));
  }
  if (t->FirstByte < 0) return;
  for (const auto& h : hooks) {
    if (h->GotFirstResponseByte) {
      h->GotFirstResponseByte(started + std::chrono::microseconds(t->FirstByte));
    }
  }
}

base::Result<Response> Client::RoundTrip(const base::Context& ctx, const Request& req) {
  const base::MonoTime asked = base::MonoNow();
  const std::string& shown = req.DisplayURL.empty() ? req.URL : req.DisplayURL;
  if (req.URL.rfind("http://", 0) != 0 && req.URL.rfind("https://", 0) != 0) {
    return base::MakeError<RequestError>(
        base::Sprintf("%s %q: unsupported protocol scheme", MethodWord(req.Method), shown));
  }
  if (!ValidHeaderName(req.Method)) {
    return base::MakeError<RequestError>(base::Sprintf("net/http: invalid method %q", req.Method));
  }
  if (base::Error e = CheckHeader(req.Header)) return e;
  if (ctx.IsDone()) {
    return base::MakeError<TransportError>(FailureKind::kCanceled, req.Method, shown,
                                           ctx.Err().Message(), false, ctx.Err());
  }
  std::string host = HostKey(req.URL);
  std::string route = req.ConnectTo;
  if (req.UseProxy) route += " via " + req.UseProxy->URL + " " + req.UseProxy->Username;
  base::Result<Handles*> h = Checkout(ctx, host, route);
  if (!h.ok()) {
    return base::MakeError<TransportError>(FailureKind::kCanceled, req.Method, shown,
                                           h.err().Message(), false, h.err());
  }
  auto ex = std::make_shared<Exchange>(this, ctx, req);
  if (base::Error e = ex->Start(req, *h, std::move(host))) return e;
  const base::MonoTime started = base::MonoNow();
  base::Error e = ex->WaitHeaders();
  if (e && ex->FoundConnectionClosed()) {
    e = ex->Restart(req);
    if (!e) e = ex->WaitHeaders();
  }
  if (e) {
    ex->Release();
    FireTraces(ctx, asked, started, nullptr);
    return e;
  }
  Response resp;
  ex->FillResponse(&resp);
  FireTraces(ctx, asked, started, &resp.Times);
  resp.BodyStream = std::make_unique<Body>(std::move(ex));
  return resp;
}

void Client::CloseIdleConnections() {
  std::vector<Handles*> old;
  {
    std::lock_guard<std::mutex> g(pool_mu_);
    for (auto it = hosts_.begin(); it != hosts_.end();) {
      old.insert(old.end(), it->second.idle.begin(), it->second.idle.end());
      it->second.idle.clear();
      if (it->second.busy == 0 && it->second.waiting == 0) {
        it = hosts_.erase(it);
      } else {
        ++it;
      }
    }
    idle_count_ = 0;
    shared_ = std::make_shared<Shared>();
  }
  for (Handles* h : old) delete h;
}

int64_t Client::ConnectionsOpened() const {
  return connects_.load(std::memory_order_relaxed);
}

std::string HostKey(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos) return url;
  const std::string_view whole(url);
  const std::string_view scheme = whole.substr(0, p);
  size_t start = p + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      whole.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  size_t close = authority.rfind(']');
  size_t colon = authority.rfind(':');
  bool has_port = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
  std::string_view port;
  if (!has_port) port = scheme == "https" ? ":443" : ":80";
  std::string key;
  key.reserve(scheme.size() + 3 + authority.size() + port.size());
  key.append(scheme);
  key += "://";
  key.append(authority);
  key.append(port);
  return key;
}

}  // namespace sys::http
