/*
 * Runs the HTTP client against servers on the loopback interface and checks both what the caller
 * gets back and what reached the peer. Tests that need a store start a fake one through StartFake,
 * may script its behaviour with AddFault, send through Client::RoundTrip and then read the fake's
 * journal, which lists requests in order of arrival. Where the exact answer bytes or the identity
 * of a connection matter, CannedAnswer and ConnectionTagger speak HTTP over plain sockets from a
 * thread of their own. Closing a response's body stream gives its connection back to the pool, so
 * the connection counts depend on closing one exchange before starting the next. Failures are told
 * apart by error type, by failure kind and by the Timeout flag.
 */
#include "lib/sys/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "lib/sys/http/loopback_test_util.h"
#include "lib/sys/http/transport_error.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace sys::http {
namespace {

using testing_util::fake_kov::FakeKov;
using Clock = std::chrono::steady_clock;

// Forces anonymous access, since the requests here carry no credentials, and falls back to one
// bucket "b", the first path segment of the test URLs. A failed start is reported with EXPECT
// because the ASSERT macros need a function returning void; callers therefore check the pointer
// themselves before using it.
std::unique_ptr<FakeKov> StartFake(testing_util::fake_kov::Options opts = {}) {
  opts.anonymous = true;
  if (opts.buckets.empty()) opts.buckets = {"b"};
  std::string why;
  auto fk = FakeKov::Start(opts, &why);
  EXPECT_NE(fk, nullptr) << why;
  return fk;
}

// Drains the stream but does not close it, so the caller still has to call Close. A read error is
// recorded as a test failure and gives an empty string.
std::string ReadAllBody(Response& r) {
  base::Result<std::string> all = base::ReadAll(*r.BodyStream);
  EXPECT_TRUE(all.ok()) << all.err().Message();
  return all.ok() ? *all : "";
}

// The header of a journal entry by exact name, or "<absent>".
std::string JournalHeader(const nlohmann::json& entry, const std::string& name) {
  // Headers are a list of name and value pairs, so the case and repeats of the wire are kept. The
  // comparison is case-sensitive and the first match wins: for X-Two sent as "a" and "b" this
  // returns "a", which is why repeated lines are counted by hand. A header present with an empty
  // value gives "", distinct from "<absent>".
  for (const auto& kv : entry["headers"]) {
    if (kv[0] == name) return kv[1];
  }
  return "<absent>";
}

// Gives null when the error is not a transport failure, so tests assert on the pointer before they
// read its kind.
const TransportError* AsTransport(const base::Error& e) { return base::As<TransportError>(e); }

// A reader of n bytes of a repeating pattern, optionally failing after some bytes.
class PatternReader : public base::Reader {
 public:
  // A negative fail_at turns failing off. PatternReader(100000, 5000) hands out 5000 good bytes
  // and then fails, though 95000 are still left.
  explicit PatternReader(int64_t n, int64_t fail_at = -1) : left_(n), fail_at_(fail_at) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    // The failure is tested before the end of data, so a fail_at equal to n ends in the error and
    // not in EOF.
    if (fail_at_ >= 0 && done_ >= fail_at_) return {0, base::New("disk on fire")};
    if (left_ == 0) return {0, base::ErrEOF};
    int64_t most = std::min<int64_t>(left_, static_cast<int64_t>(n));
    // Stop at the failing offset whatever the caller's buffer size: the next read fails there.
    if (fail_at_ >= 0) most = std::min(most, fail_at_ - done_);
    size_t take = static_cast<size_t>(most);
    // Each byte depends on its offset in the whole stream, not in this read: offset 0 is 'a', 25
    // is 'z', 26 is 'a' again. The content is thus the same however the caller slices its reads.
    for (size_t i = 0; i < take; ++i) p[i] = static_cast<uint8_t>('a' + (done_ + i) % 26);
    // left_ and done_ move together, so their sum stays at the size given to the constructor.
    left_ -= static_cast<int64_t>(take);
    done_ += static_cast<int64_t>(take);
    return {take, {}};
  }

 private:
  int64_t left_;
  int64_t fail_at_;
  int64_t done_ = 0;
};

TEST(HttpClient, PutGetRoundTripKeepsHeaderCaseAndPoolsTheConnection) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  base::StringReader body("hello world");
  Request put;
  put.Method = "PUT";
  put.URL = fk->Endpoint() + "/b/greeting.txt";
  put.Header["x-lower-case"] = {"v1"};
  put.Header["X-Two"] = {"a", "b"};
  // curl drops a header line given as a name and a colon with nothing after it, so an empty value
  // needs its own treatment in the client. The journal check below expects the line to arrive with
  // an empty value.
  put.Header["X-Kov-Meta-Empty"] = {""};
  put.Body = &body;
  put.ContentLength = 11;
  auto r1 = client.RoundTrip(base::Background(), put);
  ASSERT_TRUE(r1.ok()) << r1.err().Message();
  EXPECT_EQ(r1->StatusCode, 200);
  EXPECT_FALSE(r1->Header["X-Kov-Request-Id"].empty());
  // The first exchange has to dial, so Connect carries a time. A phase that did not take place is
  // reported as -1, as TLS is here on a plain http URL.
  EXPECT_FALSE(r1->Times.Reused);
  EXPECT_GE(r1->Times.Connect, 0);
  EXPECT_EQ(r1->Times.TLS, -1);
  // The next request can only reuse this connection once the body stream is closed.
  r1->BodyStream->Close();

  Request get;
  // Method stays unset, which the client sends as a GET.
  get.URL = fk->Endpoint() + "/b/greeting.txt";
  auto r2 = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  EXPECT_EQ(r2->StatusCode, 200);
  EXPECT_EQ(r2->ContentLength, 11);
  EXPECT_EQ(ReadAllBody(*r2), "hello world");
  // A reused connection needs neither a name lookup nor a dial, so both phases read -1 while
  // FirstByte is still measured.
  EXPECT_TRUE(r2->Times.Reused);
  EXPECT_EQ(r2->Times.DNS, -1);
  EXPECT_EQ(r2->Times.Connect, -1);
  EXPECT_GE(r2->Times.FirstByte, 0);
  r2->BodyStream->Close();
  EXPECT_EQ(client.ConnectionsOpened(), 1);

  auto journal = fk->Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(JournalHeader(journal[0], "x-lower-case"), "v1");
  EXPECT_EQ(JournalHeader(journal[0], "X-Kov-Meta-Empty"), "");
  EXPECT_EQ(JournalHeader(journal[0], "Content-Length"), "11");
  EXPECT_EQ(JournalHeader(journal[0], "Expect"), "<absent>");
  EXPECT_EQ(JournalHeader(journal[0], "Accept"), "<absent>");
  // Two values under one name must go out as two separate lines, not joined into one;
  // JournalHeader would show only the first.
  int twos = 0;
  for (const auto& kv : journal[0]["headers"]) twos += kv[0] == "X-Two";
  EXPECT_EQ(twos, 2);
  // The pooled pair's second exchange sends its own lines only.
  EXPECT_EQ(JournalHeader(journal[1], "x-lower-case"), "<absent>");
  EXPECT_EQ(JournalHeader(journal[1], "X-Two"), "<absent>");
}

// A pooled pair keeps its options between exchanges: each exchange must still go out with its

// A short body is read ahead and sent with the head; what reaches the peer (method, the header
// lines in their order, the body) must be what the streamed form sends, whatever the size,
// method and lines. Seeded cases, each sent once read ahead and once streamed.
TEST(HttpClient, ReadAheadBodyGoesOutLikeAStreamedOne) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client ahead;  // the default limit reads bodies of up to 16 KiB ahead
  ClientOptions streamed_opts;
  // A limit of 0 turns reading ahead off, so this client streams bodies of every size.
  streamed_opts.InlineBodyLimit = 0;
  Client streamed(streamed_opts);
  std::mt19937 rng(20261228);
  const char* methods[] = {"PUT", "POST", "PATCH"};
  // The last two sizes sit on either side of the default limit: 16384 bytes is the largest body
  // read ahead, 16385 the smallest one streamed. The first six rounds take these sizes in turn;
  // later rounds draw from 1 to 20480, which falls on both sides as well.
  const int64_t sizes[] = {1, 2, 100, 4096, 16 * 1024, 16 * 1024 + 1};
  for (int round = 0; round < 24; ++round) {
    const char* method = methods[rng() % 3];
    int64_t size = round < 6 ? sizes[round] : 1 + static_cast<int64_t>(rng() % (20 * 1024));
    std::string text(static_cast<size_t>(size), '\0');
    // Draws from '!' (33) up to 'z' (122), so the text is printable and compares directly with the
    // journal's body_text.
    for (char& c : text) c = static_cast<char>('!' + rng() % 90);
    Header h;
    if (rng() % 2) h["Content-Type"] = {"application/octet-stream"};
    if (rng() % 2) h["X-Kov-Meta-Note"] = {"n" + std::to_string(rng())};
    if (rng() % 3 == 0) h["X-Empty"] = {""};
    // Both clients send the same method, header and text, so the two journal entries of a round
    // can differ only through the way the body was sent. The reader is made afresh for each send,
    // because the previous send has consumed its own.
    for (Client* c : {&ahead, &streamed}) {
      base::StringReader body(text);
      Request req;
      req.Method = method;
      req.URL = fk->Endpoint() + "/b/obj" + std::to_string(round);
      req.Header = h;
      req.Body = &body;
      req.ContentLength = size;
      auto r = c->RoundTrip(base::Background(), req);
      ASSERT_TRUE(r.ok()) << r.err().Message();
      EXPECT_GE(r->Times.RequestSent, 0);
      ReadAllBody(*r);
      r->BodyStream->Close();
    }
  }
  auto journal = fk->Journal();
  // 24 rounds with two sends each. Round k sits at entries 2k (read ahead) and 2k + 1 (streamed),
  // which the loop below relies on when it steps by two.
  ASSERT_EQ(journal.size(), 48u);
  for (size_t i = 0; i < journal.size(); i += 2) {
    SCOPED_TRACE("case " + std::to_string(i / 2) + " " + journal[i]["method"].get<std::string>() +
                 " of " + std::to_string(journal[i]["body_len"].get<int64_t>()) + " bytes");
    EXPECT_EQ(journal[i]["method"], journal[i + 1]["method"]);
    // Compares the whole list of pairs, so a difference in order, case or number of lines fails as
    // well as one in a value.
    EXPECT_EQ(journal[i]["headers"], journal[i + 1]["headers"]);
    EXPECT_EQ(journal[i]["body_len"], journal[i + 1]["body_len"]);
    EXPECT_EQ(journal[i]["body_text"], journal[i + 1]["body_text"]);
    EXPECT_EQ(JournalHeader(journal[i], "Content-Type"), JournalHeader(journal[i + 1], "Content-Type"));
  }
  // Going back and forth between bodies under and over the limit must not cost the client its
  // connection.
  EXPECT_EQ(ahead.ConnectionsOpened(), 1);

  // A limit beyond what curl sends with the head still sends the lines of a streamed body.
  ClientOptions huge_opts;
  huge_opts.InlineBodyLimit = 4 << 20;
  Client huge(huge_opts);
  // 1572871 bytes: well under the 4 MiB limit set above, so the client may read it ahead whole.
  const std::string big((3 << 19) + 7, 'b');
  for (Client* c : {&huge, &streamed}) {
    base::StringReader body(big);
    Request req;
    req.Method = "PUT";
    req.URL = fk->Endpoint() + "/b/big";
    req.Body = &body;
    req.ContentLength = static_cast<int64_t>(big.size());
    auto r = c->RoundTrip(base::Background(), req);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    r->BodyStream->Close();
  }
  journal = fk->Journal();
  // The two sends add entries 48 and 49 to the 48 of the rounds above.
  ASSERT_EQ(journal.size(), 50u);
  EXPECT_EQ(journal[48]["headers"], journal[49]["headers"]);
  EXPECT_EQ(journal[48]["body_len"].get<int64_t>(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(journal[48]["body_text"], journal[49]["body_text"]);
}

// A pooled connection the peer drops after reading a request, without an answer: the request
// goes again over a new connection with its whole body, read ahead or streamed (rewound).
TEST(HttpClient, BodyGoesAgainWhenAPooledConnectionDies) {
  // The text of 3000 bytes is under the first limit and over the second, so the same steps run
  // once with the body held in memory and once with it read from the reader, which has to be
  // rewound for the second try.
  for (int64_t limit : {int64_t{16 * 1024}, int64_t{0}}) {
    SCOPED_TRACE("read-ahead limit " + std::to_string(limit));
    auto fk = StartFake();
    ASSERT_TRUE(fk);
    ClientOptions opts;
    opts.InlineBodyLimit = limit;
    Client client(opts);
    const std::string text(3000, 'q');
    // "first" only serves to open a connection and leave it in the pool. "again" then goes out
    // over that pooled connection and meets the fault.
    for (const char* key : {"first", "again"}) {
      if (std::string(key) == "again") {
        // A count of 1 uses the fault up on the first try, so the second one gets a normal answer.
        // Without it the retry would be dropped too.
        fk->AddFault({{"method", "PUT"}, {"key", "again"}, {"count", 1},
                      {"action", {{"close_without_response", true}}}});
      }
      base::StringReader body(text);
      Request put;
      put.Method = "PUT";
      put.URL = fk->Endpoint() + "/b/" + key;
      put.Body = &body;
      put.ContentLength = static_cast<int64_t>(text.size());
      auto r = client.RoundTrip(base::Background(), put);
      ASSERT_TRUE(r.ok()) << key << ": " << r.err().Message();
      EXPECT_EQ(r->StatusCode, 200);
      r->BodyStream->Close();
    }
    // One connection for "first", which dies during "again", and a new one for the retry.
    EXPECT_EQ(client.ConnectionsOpened(), 2);
    auto journal = fk->Journal();
    // The journal holds "first", the "again" that got no answer and the "again" that did. Both of
    // the latter must show the full text, which proves that the retry did not start in the middle
    // of the body.
    ASSERT_EQ(journal.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(journal[i]["key"], "again");
      EXPECT_EQ(journal[i]["body_text"], text);
    }
  }
}
// own method, body and lines only, whatever the exchange before it set.
TEST(HttpClient, PooledPairCarriesEachExchangesOwnMethodAndBody) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  const std::string url = fk->Endpoint() + "/b/obj";
  struct Step {
    const char* method;
    const char* body;  // null: no body
    int64_t length;
  };
  // The order matters more than the entries: bodies are followed by methods without one, equal
  // methods follow each other with and without a body, and lengths change from step to step. A
  // length of 12 left over from the first PUT, for example, would show at "four", where the peer
  // must see 4.
  const Step steps[] = {
      {"PUT", "twelve bytes", 12}, {"HEAD", nullptr, 0},  {"DELETE", nullptr, 0},
      {"PUT", "four", 4},          {"GET", nullptr, 0},   {"POST", nullptr, 0},
      {"PATCH", "xy", 2},          {"GET", nullptr, 0},   {"DELETE", nullptr, 0},
      {"DELETE", nullptr, 0},      {"PUT", "ab", 2},      {"PUT", "cd", 2},
      {"POST", "ef", 2},           {"POST", nullptr, 0},  {"GET", nullptr, 0},
  };
  for (const Step& st : steps) {
    // Declared outside the if below because the request holds only a pointer to the reader, which
    // has to live until RoundTrip is done.
    std::optional<base::StringReader> body;
    Request req;
    req.Method = st.method;
    req.URL = url;
    // Each step sends a header named after its method, such as X-Step-PUT, so a line left over
    // from an earlier step can be recognised in the journal.
    req.Header[std::string("X-Step-") + st.method] = {"1"};
    if (st.body != nullptr) {
      req.Body = &body.emplace(st.body);
      req.ContentLength = st.length;
    }
    auto r = client.RoundTrip(base::Background(), req);
    ASSERT_TRUE(r.ok()) << st.method << ": " << r.err().Message();
    // Some GETs return an object, so the body is read to its end first. The connection count below
    // then does not depend on what Close does with unread bytes.
    ReadAllBody(*r);
    r->BodyStream->Close();
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1);
  auto journal = fk->Journal();
  ASSERT_EQ(journal.size(), std::size(steps));
  for (size_t i = 0; i < journal.size(); ++i) {
    const Step& st = steps[i];
    SCOPED_TRACE(std::string(st.method) + " #" + std::to_string(i));
    EXPECT_EQ(journal[i]["method"], st.method);
    EXPECT_EQ(JournalHeader(journal[i], std::string("X-Step-") + st.method), "1");
    int steps_seen = 0;
    for (const auto& kv : journal[i]["headers"]) {
      // rfind with position 0 tests for a prefix. Exactly one such line may be found, so neither
      // another step's header nor a second copy of this one can slip through.
      steps_seen += kv[0].get<std::string>().rfind("X-Step-", 0) == 0;
    }
    EXPECT_EQ(steps_seen, 1);
    if (st.body != nullptr) {
      EXPECT_EQ(journal[i]["body_len"].get<int64_t>(), st.length);
      EXPECT_EQ(journal[i]["body_text"], st.body);
    } else {
      // The fake may report a missing body as zero or as a negative length; both mean that no
      // bytes came. In the same way either no Content-Length line or one of 0 is accepted.
      EXPECT_LE(journal[i]["body_len"].get<int64_t>(), 0);
      std::string cl = JournalHeader(journal[i], "Content-Length");
      EXPECT_TRUE(cl == "<absent>" || cl == "0") << cl;
    }
  }
}

TEST(HttpClient, UnknownLengthGoesChunkedAndExpectOnlyWhenAsked) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  PatternReader body(200000);
  Request put;
  put.Method = "PUT";
  put.URL = fk->Endpoint() + "/b/big";
  put.Header["Expect"] = {"100-continue"};
  put.Body = &body;
  // A length of -1 says that the size is unknown, so the client cannot send a Content-Length and
  // has to use chunked encoding. The journal must still count all 200000 bytes.
  put.ContentLength = -1;
  auto r = client.RoundTrip(base::Background(), put);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_GE(r->Times.RequestSent, 0);
  auto journal = fk->Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0]["chunked"].get<bool>());
  EXPECT_EQ(journal[0]["body_len"].get<int>(), 200000);
  EXPECT_EQ(JournalHeader(journal[0], "Expect"), "100-continue");

  // The body streams back in small reads on this thread.
  Request get;
  get.URL = fk->Endpoint() + "/b/big";
  auto g = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(g.ok());
  std::string got;
  // A small, odd buffer size makes the 200000 bytes take at least 258 reads, whose ends do not
  // line up with the 26-byte pattern.
  uint8_t buf[777];
  while (true) {
    base::IoResult res = g->BodyStream->Read(buf, sizeof buf);
    // The bytes are appended before the error is looked at, so data returned together with the end
    // of the stream would not be lost.
    got.append(reinterpret_cast<char*>(buf), res.n);
    if (res.err) {
      EXPECT_EQ(res.err, base::ErrEOF);
      break;
    }
  }
  ASSERT_EQ(got.size(), 200000u);
  EXPECT_EQ(got.substr(0, 5), "abcde");
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"path", "moved"},
                {"action", {{"status", 302}, {"body", "empty"},
                            {"headers", {{"Location", fk->Endpoint() + "/b/elsewhere"}}}}}});
  Client client;
  Request get;
  get.URL = fk->Endpoint() + "/b/moved";
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 302);
  // The target must reach the caller as the peer wrote it, since following it is the caller's
  // decision. The single journal entry below shows that no second request went out.
  EXPECT_EQ(r->Header["Location"].front(), fk->Endpoint() + "/b/elsewhere");
  r->BodyStream->Close();
  EXPECT_EQ(fk->Journal().size(), 1u);
}

TEST(HttpClient, DelayedHeadersEndInAHeaderTimeout) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 3000}, {"status", 200},
                                               {"body", "empty"}}}});
  ClientOptions opts;
  // Far below the fake's delay of 3000 ms, so the timeout is what ends the exchange.
  opts.ResponseHeaderTimeout = 200 * base::Millisecond;
  Client client(opts);
  Request get;
  get.URL = fk->Endpoint() + "/b/slow";
  auto start = Clock::now();
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_FALSE(r.ok());
  auto* te = AsTransport(r.err());
  ASSERT_NE(te, nullptr) << r.err().Message();
  EXPECT_EQ(te->kind(), FailureKind::kHeaderTimeout);
  EXPECT_TRUE(te->Timeout());
  // The wording is that of Go's net/http, with the method written as "Get" and the URL in quotes.
  EXPECT_EQ(r.err().Message(),
            "Get \"" + get.URL + "\": net/http: timeout awaiting response headers");
  // The bound lies below the 3 s delay, so it also rules out that the client sat out the delay
  // before it reported the timeout.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(HttpClient, StalledBodyEndsInAReadTimeout) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  base::StringReader data(std::string(100000, 'x'));
  Request put;
  put.Method = "PUT";
  put.URL = fk->Endpoint() + "/b/obj";
  put.Body = &data;
  put.ContentLength = 100000;
  // Stores the object through a client without the short timeout. The fault comes after this and
  // names GET, so the upload itself is not slowed down.
  ASSERT_TRUE(client.RoundTrip(base::Background(), put).ok());

  fk->AddFault({{"method", "GET"}, {"path", "obj"},
                {"action", {{"stall_after_bytes", 1000}, {"stall_ms", 30000}}}});
  ClientOptions opts;
  // Far shorter than the stall; the head (awaited up to five times as long) has ample time to
  // come from a loaded fake.
  opts.ReadTimeout = 1 * base::Second;
  Client slow(opts);
  Request get;
  get.URL = fk->Endpoint() + "/b/obj";
  auto r = slow.RoundTrip(base::Background(), get);
  // RoundTrip succeeds because the head does arrive. The stall after 1000 of the 100000 bytes can
  // only surface while the body is read.
  ASSERT_TRUE(r.ok()) << r.err().Message();
  base::Result<std::string> all = base::ReadAll(*r->BodyStream);
  ASSERT_FALSE(all.ok());
  auto* te = AsTransport(all.err());
  ASSERT_NE(te, nullptr) << all.err().Message();
  EXPECT_EQ(te->kind(), FailureKind::kReceive);
  EXPECT_TRUE(te->Timeout());
}

TEST(HttpClient, ResetBodyIsAReceiveFailure) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  base::StringReader data(std::string(50000, 'y'));
  Request put;
  put.Method = "PUT";
  put.URL = fk->Endpoint() + "/b/obj";
  put.Body = &data;
  put.ContentLength = 50000;
  ASSERT_TRUE(client.RoundTrip(base::Background(), put).ok());
  // The connection is reset after 100 of the 50000 bytes, again only for the GET and only after
  // the object is stored.
  fk->AddFault({{"method", "GET"}, {"action", {{"reset_after_bytes", 100}}}});
  Request get;
  get.URL = fk->Endpoint() + "/b/obj";
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  base::Result<std::string> all = base::ReadAll(*r->BodyStream);
  ASSERT_FALSE(all.ok());
  ASSERT_NE(AsTransport(all.err()), nullptr) << all.err().Message();
  // The flag separates this from a stalled body: both surface as a transport error while reading,
  // but a reset is not a timeout.
  EXPECT_FALSE(AsTransport(all.err())->Timeout());
}

TEST(HttpClient, WriteStallEndsInAWriteTimeout) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"method", "PUT"}, {"action", {{"no_read_body", true}, {"stall_ms", 4000}}}});
  ClientOptions opts;
  opts.WriteTimeout = 300 * base::Millisecond;
  Client client(opts);
  // The peer does not read the body, so the client's writes stop only when the socket buffers are
  // full. 64 MiB is meant to be far more than they hold; a small body would vanish into them and
  // no write would ever stall. PatternReader makes the bytes on demand, so they are never all in
  // memory.
  PatternReader body(64 << 20);
  Request put;
  put.Method = "PUT";
  put.URL = fk->Endpoint() + "/b/huge";
  put.Body = &body;
  put.ContentLength = 64 << 20;
  auto start = Clock::now();
  auto r = client.RoundTrip(base::Background(), put);
  ASSERT_FALSE(r.ok());
  auto* te = AsTransport(r.err());
  ASSERT_NE(te, nullptr) << r.err().Message();
  EXPECT_EQ(te->kind(), FailureKind::kSend);
  EXPECT_TRUE(te->Timeout());
  // Sits below the fake's stall of 4000 ms, so the 300 ms write timeout must have ended the
  // exchange.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
}

TEST(HttpClient, CancelledContextEndsTheExchangeAtOnce) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 5000}, {"status", 200}}}});
  Client client;
  // An exchange looks at its context itself for its first milliseconds and has the context
  // wake it up after them: a cancel in either phase (or on the edge between) ends it at once.
  for (int delay_us : {0, 500, 1500, 2500, 10000, 100000}) {
    SCOPED_TRACE("cancelled after " + std::to_string(delay_us) + " us");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // The thread gets its own copy of the cancel function and cancels while RoundTrip blocks this
    // thread.
    std::thread canceller([c = cancel, delay_us] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      c();
    });
    Request get;
    get.URL = fk->Endpoint() + "/b/slow";
    auto start = Clock::now();
    auto r = client.RoundTrip(ctx, get);
    // Joined before the first ASSERT, because a failing one returns from the test, and destroying
    // a thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(r.ok());
    ASSERT_NE(AsTransport(r.err()), nullptr);
    EXPECT_EQ(AsTransport(r.err())->kind(), FailureKind::kCanceled);
    // The context's own error must stay reachable inside the transport error, so callers can test
    // for Canceled without knowing the transport type.
    EXPECT_TRUE(base::Is(r.err(), base::Canceled));
    // Allows 900 ms on top of the delay. Even the longest case, 100 ms, must end within 1 s, while
    // the fake holds its answer for 5 s.
    EXPECT_LT(Clock::now() - start, std::chrono::microseconds(delay_us) + std::chrono::milliseconds(900));
  }
  // A deadline inside the first milliseconds ends the exchange with the deadline's error.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(1));
  Request get;
  get.URL = fk->Endpoint() + "/b/slow";
  auto start = Clock::now();
  auto r = client.RoundTrip(ctx, get);
  // Runs before the assertions, so that a failing one cannot leave the context uncancelled.
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.err(), base::DeadlineExceeded)) << r.err().Message();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST(HttpClient, HeaderInjectionIsRefusedBeforeSending) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  struct Case {
    // Covers a full line break, a bare newline and a zero byte in the value, then a space, a colon
    // and nothing at all as the name. The zero byte needs the explicit length of 3, since the
    // literal alone would end at "a".
    std::string name, value;
  } cases[] = {{"X-Ok", "a\r\nX-Evil: 1"}, {"X-Ok", "a\nb"}, {"X-Ok", std::string("a\0b", 3)},
               {"Bad Name", "v"}, {"Bad:Name", "v"}, {"", "v"}};
  for (const auto& c : cases) {
    Request get;
    get.URL = fk->Endpoint() + "/b/k";
    get.Header[c.name] = {c.value};
    auto r = client.RoundTrip(base::Background(), get);
    ASSERT_FALSE(r.ok()) << c.name;
    // The type matters: a refused request is a RequestError and not a TransportError, since
    // nothing has touched the network.
    EXPECT_NE(base::As<RequestError>(r.err()), nullptr) << r.err().Message();
  }
  Request bad_scheme;
  // curl can serve file URLs itself, so the client has to turn the scheme down before handing the
  // URL over.
  bad_scheme.URL = "file:///etc/passwd";
  EXPECT_FALSE(client.RoundTrip(base::Background(), bad_scheme).ok());
  // None of the refused requests, six with a bad header and one with a bad scheme, may have
  // reached the fake.
  EXPECT_EQ(fk->Journal().size(), 0u);
}

TEST(HttpClient, BodyFailuresEndTheExchange) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  {
    // The declared 100000 bytes exceed the default read-ahead limit of 16 KiB, so the body is
    // being streamed when the reader fails at offset 5000.
    PatternReader body(100000, 5000);
    Request put;
    put.Method = "PUT";
    put.URL = fk->Endpoint() + "/b/k";
    put.Body = &body;
    put.ContentLength = 100000;
    auto r = client.RoundTrip(base::Background(), put);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(AsTransport(r.err()), nullptr);
    EXPECT_EQ(AsTransport(r.err())->kind(), FailureKind::kBody);
    // The reader's own message has to survive the wrapping, as it is the only hint at the real
    // cause.
    EXPECT_NE(r.err().Message().find("disk on fire"), std::string::npos);
  }
  {
    base::StringReader body("short");
    Request put;
    put.Method = "PUT";
    put.URL = fk->Endpoint() + "/b/k";
    put.Body = &body;
    // The reader ends after 5 bytes where 10 were promised. The exchange must fail, because the
    // peer would otherwise wait for 5 bytes that never come; the message names both numbers.
    put.ContentLength = 10;
    auto r = client.RoundTrip(base::Background(), put);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().Message().find("http: ContentLength=10 with Body length 5"),
              std::string::npos)
        << r.err().Message();
  }
}

TEST(HttpClient, RefusedConnectionIsAConnectFailureWithoutProxySecrets) {
  Client client;
  Request get;
  // Port 1 on the loopback interface is expected to have no listener, so the dial is refused at
  // once.
  get.URL = "http://127.0.0.1:1/b/k";
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(AsTransport(r.err()), nullptr);
  EXPECT_EQ(AsTransport(r.err())->kind(), FailureKind::kConnect);
  // rfind at position 0 checks only how the message starts; the rest is left open, as its wording
  // can differ between systems.
  EXPECT_EQ(r.err().Message().rfind("Get \"http://127.0.0.1:1/b/k\": ", 0), 0u)
      << r.err().Message();

  // Names under .invalid never resolve, and the proxy's port refuses the dial, so this exchange
  // has to fail. What counts is that its message does not contain the proxy password.
  get.URL = "http://example.invalid/b/k";
  get.UseProxy = Proxy{"http://127.0.0.1:1", "proxyuser", "s3cr3t-pass"};
  auto p = client.RoundTrip(base::Background(), get);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.err().Message().find("s3cr3t-pass"), std::string::npos) << p.err().Message();
}

// Exchanges without a proxy stay direct whatever the environment's proxy variables say, on a
// new pair and on a pooled one; an exchange with a proxy goes through it.
TEST(HttpClient, DirectExchangesIgnoreProxyVariablesAndProxiedOnesUseTheirProxy) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  // Points the variables that curl itself consults at a dead port, so an exchange that honoured
  // them would fail to connect. Both spellings of NO_PROXY are overwritten too, as an exclusion
  // inherited from the environment could hide such a failure.
  struct EnvGuard {
    EnvGuard() {
      for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        setenv(v, "http://127.0.0.1:1", 1);
      }
      setenv("NO_PROXY", "", 1);
      setenv("no_proxy", "", 1);
    }
    // The variables belong to the whole process, so they are removed even when an ASSERT leaves
    // the test early. They are unset, not put back to earlier values.
    ~EnvGuard() {
      for (const char* v :
           {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY", "no_proxy"}) {
        unsetenv(v);
      }
    }
  } env;
  // Made after the guard, so the client lives entirely under the changed environment.
  Client client;
  for (int i = 0; i < 3; ++i) {
    Request get;
    get.Method = "HEAD";
    get.URL = fk->Endpoint() + "/b/none";
    auto r = client.RoundTrip(base::Background(), get);
    ASSERT_TRUE(r.ok()) << i << ": " << r.err().Message();
    EXPECT_EQ(r->StatusCode, 404);
    r->BodyStream->Close();

    // The same request with a proxy, sent between two direct ones. Its kConnect failure shows that
    // the proxy was really dialled, and the next direct round shows that the proxy setting did not
    // stay behind.
    Request proxied = get;
    proxied.UseProxy = Proxy{"http://127.0.0.1:1", "", ""};
    auto p = client.RoundTrip(base::Background(), proxied);
    ASSERT_FALSE(p.ok()) << i;
    ASSERT_NE(AsTransport(p.err()), nullptr) << p.err().Message();
    EXPECT_EQ(AsTransport(p.err())->kind(), FailureKind::kConnect) << p.err().Message();
  }
  // Only the three direct requests arrived, and they shared one connection although a failed
  // proxied exchange came after each of them.
  EXPECT_EQ(fk->Journal().size(), 3u);
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

// A pooled pair hands curl only the path and query of a URL whose scheme and authority it
// parsed before: over many seeded URLs the request line and Host header are those of the URL
// as written, also after URLs that curl parses from their text (a fragment, an empty query).

// Answers one connection on a loopback port: after each request head it reads, the next of the
// given answers, then closes it; every wait is bounded, so a client that never comes ends it too.
class CannedAnswer {
 public:
  explicit CannedAnswer(std::string answer) : CannedAnswer(std::vector<std::string>{answer}) {}
  explicit CannedAnswer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    // A negative descriptor means that listening failed; no thread is started then, and tests
    // check the port before they connect. The thread starts last, when the answers, the descriptor
    // and the port that Serve may use are set.
    fd_ = ListenLoopback(1, &port_);
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~CannedAnswer() {
    // The thread polls and accepts on fd_, so it has to finish before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most five seconds for a client, so a test that fails before it connects can still
    // join the thread.
    if (::poll(&p, 1, 5000) != 1) return;
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string head;
    char buf[4096];
    pollfd c{conn, POLLIN, 0};
    for (const std::string& answer : answers_) {
      size_t end = std::string::npos;
      // Looks in the buffer before it waits, as an earlier read may already have brought the next
      // head. Waiting first could block for bytes that are already here.
      while ((end = head.find("\r\n\r\n")) == std::string::npos && ::poll(&c, 1, 5000) == 1) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // The head never became complete: the peer closed, a read failed or five seconds passed. The
      // remaining answers are dropped.
      if (end == std::string::npos) break;
      // Removes the head together with its four-byte blank-line ending and keeps what follows for
      // the next answer. Request bodies are not understood here, so this serves only requests
      // without one.
      head.erase(0, end + 4);
      (void)!::write(conn, answer.data(), answer.size());
    }
    ::close(conn);
  }

  std::vector<std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, AnswerHeadersGatherRepeatedAndFoldedLinesUnderCanonicalNames) {
  CannedAnswer server(
      "HTTP/1.1 200 OK\r\n"
      "x-multi: one\r\n"
      "Server: canned\r\n"
      "X-MULTI:two \r\n"
      "x-kov-server-side-encryption-customer-key-md5: \t abc\r\n"
      "X-Folded: first\r\n"
      " second part\r\n"
      "content-length: 2\r\n"
      "x-odd_name: v\r\n"
      "X-Multi: three\r\n"
      "\r\n"
      "ok");
  ASSERT_NE(server.port(), 0);
  Client client;
  Request get;
  get.URL = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 200);
  // Names match without regard to case, and repeated ones gather their values in the order of the
  // lines: one, two, three. Blanks around a value go, so "two " becomes "two", and a folded line
  // joins the one before it with a single space. A capital follows a hyphen but not an underscore,
  // hence X-Odd_name.
  const Header want = {
      {"Content-Length", {"2"}},
      {"Server", {"canned"}},
      {"X-Folded", {"first second part"}},
      {"X-Kov-Server-Side-Encryption-Customer-Key-Md5", {"abc"}},
      {"X-Multi", {"one", "two", "three"}},
      {"X-Odd_name", {"v"}},
  };
  // Compares the whole map, so a header too many fails as well as one missing.
  EXPECT_EQ(r->Header, want);
  EXPECT_EQ(ReadAllBody(*r), "ok");
  r->BodyStream->Close();
}

// A pooled pair remembers the canonical names of its last answer by their place: over seeded
// answers on one connection, whose names at each place keep, change case, change or outgrow
// what is remembered, every answer's header is the one casing each name afresh gives.
TEST(HttpClient, AnswerNamesOfAPooledPairMatchTheirCanonicalForms) {
  std::mt19937 rng(20261228);
  // Holds several spellings of the same name, to change only the case at a place, and three long
  // names of 70, 66 and 64 characters.
  const std::vector<std::string> pool = {
      "etag", "ETag", "ETAG", "x-kov-request-id", "X-Kov-Request-Id", "Date", "date", "server",
      "x-odd_name", "X-A", "x-a", "x-kov-hash-crc64ecma", std::string(70, 'n'),
      "X-" + std::string(64, 'q'), "x-kov-meta-" + std::string(53, 'm')};
  auto pick = [&] { return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]; };
  std::vector<std::string> answers;
  std::vector<Header> want;
  std::vector<std::string> last;
  for (int i = 0; i < 40; ++i) {
    // Starts from the names of the previous answer, so the places that are not changed below
    // repeat what the pair remembers.
    std::vector<std::string> names = last;
    const int changes = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int c = 0; c < changes; ++c) {
      // The range includes the size itself, which stands for appending. The first answer starts
      // with no names, so its first change can only append.
      const size_t at = std::uniform_int_distribution<size_t>(0, names.size())(rng);
      if (at == names.size()) {
        names.push_back(pick());
      } else {
        names[at] = pick();
      }
    }
    // About one answer in five loses its last line, so an answer can also be shorter than the
    // remembered one. One name is always left alone.
    if (names.size() > 1 && rng() % 5 == 0) names.pop_back();
    last = names;
    std::string answer = "HTTP/1.1 200 OK\r\n";
    Header expect;
    for (size_t n = 0; n < names.size(); ++n) {
      const std::string value = "v" + std::to_string(i) + "." + std::to_string(n);
      answer += names[n] + ": " + value + "\r\n";
      // Spellings with one canonical form share an entry, so "Date" and "date" in one answer give
      // two values under one key, in line order.
      expect[CanonicalHeaderKey(names[n])].push_back(value);
    }
    answer += "Content-Length: 0\r\n\r\n";
    expect["Content-Length"].push_back("0");
    answers.push_back(answer);
    want.push_back(expect);
  }
  // CannedAnswer accepts a single connection, so all 40 exchanges have to reuse the first one; a
  // client that dialled again would get no answer.
  CannedAnswer server(answers);
  ASSERT_NE(server.port(), 0);
  Client client;
  Request get;
  get.URL = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    auto r = client.RoundTrip(base::Background(), get);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->Header, want[i]);
    EXPECT_EQ(ReadAllBody(*r), "");
    r->BodyStream->Close();
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HttpClient, PooledPairSendsEachURLAsWritten) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  const std::string authority = "127.0.0.1:" + std::to_string(fk->port());
  std::mt19937 rng(20261228);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  struct Case {
    // line is the request line expected at the peer; left empty, it means that only the Host
    // header is checked.
    std::string url, line;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 120; ++i) {
    std::string path = "/b/";
    int segments = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int s = 0; s < segments; ++s) {
      if (s) path += "/";
      // Dot segments, empty segments and escapes in either case are what a URL parser tends to
      // tidy up: curl by default folds "/b/../k" into "/k". All of them must go out as written.
      path += pick({"k", "..", ".", "", "a%20b", "%2F%2f", "~x_y-z.1", "!$&'()*+,;=:@", "Ab9",
                    "%E4%B8%AD", "%e4%b8%ad", "long-" + std::to_string(i)});
    }
    std::string query;
    int params = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int q = 0; q < params; ++q) {
      if (q) query += "&";
      query += pick({"a=b", "x=%2F", "k", "prefix=a%2Fb", "p=+", "uploadId=0123abc", "e="});
    }
    std::string target = path + (query.empty() ? "" : "?" + query);
    // For the path "/b/../k" and the query "a=b&k" the peer must see "HEAD /b/../k?a=b&k
    // HTTP/1.1".
    cases.push_back({"http://" + authority + target, "HEAD " + target + " HTTP/1.1"});
    // True for i = 3, 13 and so on up to 113, twelve times, which adds 24 cases to the 120. The
    // fragment must not be sent, so its expected line ends with the path. For the bare "?" no
    // request line is fixed.
    if (i % 10 == 3) {  // URLs left to curl's own parse, between the others
      cases.push_back({"http://" + authority + path + "#frag", "HEAD " + path + " HTTP/1.1"});
      cases.push_back({"http://" + authority + path + "?", ""});
    }
  }
  Client client;
  for (const Case& c : cases) {
    Request head;
    head.Method = "HEAD";
    head.URL = c.url;
    auto r = client.RoundTrip(base::Background(), head);
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.err().Message();
    r->BodyStream->Close();
  }
  auto journal = fk->Journal();
  ASSERT_EQ(journal.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].line.empty()) {
      EXPECT_EQ(journal[i]["request_line"], cases[i].line) << cases[i].url;
    }
    EXPECT_EQ(JournalHeader(journal[i], "Host"), authority) << cases[i].url;
  }
  // One connection for all cases, so every URL after the first went out on a pooled pair that had
  // just sent a different one.
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HttpClient, ConnectToAndUnixSocketDialElsewhere) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  Client client;
  Request get;
  // The host cannot be resolved, so the exchange can only succeed if the client dials the
  // ConnectTo address. The port still comes from the URL.
  get.URL = "http://b.store.invalid:" + std::to_string(fk->port()) + "/k";
  get.ConnectTo = "127.0.0.1";
  auto r = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 404);  // the fake saw the host name: path addressing, bucket "k"
  r->BodyStream->Close();
  // Only the dialled address changes; the Host header keeps the name and port of the URL.
  EXPECT_EQ(JournalHeader(fk->Journal()[0], "Host"),
            "b.store.invalid:" + std::to_string(fk->port()));

  // The process id keeps test runs at the same time apart. The file is removed first because
  // binding to a path that already exists fails.
  std::string sock = "/tmp/zelm-http-test-" + std::to_string(getpid()) + ".sock";
  unlink(sock.c_str());
  testing_util::fake_kov::Options uo;
  uo.unix_socket = sock;
  auto ufk = StartFake(uo);
  ASSERT_TRUE(ufk);
  ClientOptions copts;
  copts.UnixSocketPath = sock;
  Client uclient(copts);
  Request uget;
  uget.Method = "HEAD";
  // The name goes into the request only; the connection is made to the socket path of the client's
  // options.
  uget.URL = "http://localhost/b/none";
  auto ur = uclient.RoundTrip(base::Background(), uget);
  ASSERT_TRUE(ur.ok()) << ur.err().Message();
  EXPECT_EQ(ur->StatusCode, 404);
  ur->BodyStream->Close();
  // Stops the fake before its socket file is removed.
  ufk.reset();
  unlink(sock.c_str());
}

TEST(HttpClient, PerHostLimitQueuesExchanges) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 300}, {"status", 200},
                                               {"body", "empty"}}}});
  ClientOptions opts;
  opts.MaxConnsPerHost = 1;
  Client client(opts);
  auto start = Clock::now();
  // An ASSERT in here leaves only the lambda, not the test, so both threads end and can be joined.
  auto one = [&] {
    Request get;
    get.URL = fk->Endpoint() + "/b/slow";
    auto r = client.RoundTrip(base::Background(), get);
    ASSERT_TRUE(r.ok());
    r->BodyStream->Close();
  };
  std::thread a(one), b(one);
  a.join();
  b.join();
  // Two answers of 300 ms one after the other take 600 ms, less 10 ms for timer slack. Had the
  // exchanges overlapped, the total would be near 300 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(590));
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HttpClient, ParallelExchangesReuseConnectionsWithinTheIdleCap) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  // The delay of 500 ms keeps four exchanges started together in flight at once, so each needs a
  // connection of its own.
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 500}, {"status", 200},
                                               {"body", "empty"}}}});
  auto get = [&](Client& client, const std::string& key, bool* reused) {
    Request req;
    req.URL = fk->Endpoint() + "/b/" + key;
    auto r = client.RoundTrip(base::Background(), req);
    if (!r.ok()) return false;
    if (reused != nullptr) *reused = r->Times.Reused;
    r->BodyStream->Close();
    // The key "k" is never stored, so a 404 counts as a good answer too; what matters here is that
    // the exchange completed.
    return r->StatusCode == 200 || r->StatusCode == 404;
  };
  auto parallel = [&](Client& client, int threads, int rounds, const std::string& key) {
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
      ts.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) good += get(client, key, nullptr) ? 1 : 0;
      });
    }
    for (auto& th : ts) th.join();
    return good.load();
  };

  // Eight threads at a time never need more than eight connections, however many requests.
  Client pooled;
  // 8 threads with 25 rounds each make 200 good exchanges.
  EXPECT_EQ(parallel(pooled, 8, 25, "k"), 200);
  EXPECT_GE(pooled.ConnectionsOpened(), 1);
  EXPECT_LE(pooled.ConnectionsOpened(), 8);

  // With two idle connections kept (in all, or for the host), a second round of four
  // overlapping exchanges reuses two.
  ClientOptions opts;
  opts.MaxIdleConns = 2;
  ClientOptions perHostOpts;
  perHostOpts.MaxIdleConnsPerHost = 2;
  Client capped(opts);
  Client perHost(perHostOpts);
  for (Client* c : {&capped, &perHost}) {
    EXPECT_EQ(parallel(*c, 4, 1, "slow"), 4);
    EXPECT_EQ(c->ConnectionsOpened(), 4);
    EXPECT_EQ(parallel(*c, 4, 1, "slow"), 4);
    // The first round opens 4 and the pool keeps 2 of them. The second round reuses those and
    // opens 2 more, which makes 6.
    EXPECT_EQ(c->ConnectionsOpened(), 6);
  }

  // CloseIdleConnections empties the pool: the next exchange dials again.
  bool reused = true;
  ASSERT_TRUE(get(capped, "k", &reused));
  EXPECT_TRUE(reused);
  capped.CloseIdleConnections();
  ASSERT_TRUE(get(capped, "k", &reused));
  EXPECT_FALSE(reused);
  // The 6 from above plus the one dialled after the pool was emptied; the reused exchange before
  // it added none.
  EXPECT_EQ(capped.ConnectionsOpened(), 7);
}

// Answers every request head on any number of loopback connections with an empty 200 whose
// "X-Conn" header names the connection (0 for the first accepted); stops when destroyed, or
// by itself after ten seconds.
class ConnectionTagger {
 public:
  ConnectionTagger() {
    fd_ = ListenLoopback(16, &port_);
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~ConnectionTagger() {
    // Serve looks at the flag at least once per 20 ms poll, so the join returns soon. The listener
    // is closed only after that, since the thread still polls it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  // One accepted connection. in collects bytes until a full request head is there, as a head may
  // arrive in several reads.
  struct Conn {
    int fd;
    std::string tag;
    std::string in;
  };

  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Conn> conns;
    int accepted = 0;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      // Rebuilt on every pass: entry 0 is the listener and entry i belongs to conns[i - 1].
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // Added at the end, so the mapping of this pass stays valid. The new connection has no
        // poll entry yet and is first read on the next pass.
        if (c >= 0) conns.push_back({c, std::to_string(accepted++), ""});
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Conn& c = conns[i - 1];
        char buf[4096];
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(c.fd);
          // Only marked here and erased after the loop. Erasing at once would shift the later
          // connections away from their poll entries.
          c.fd = -1;
          continue;
        }
        c.in.append(buf, static_cast<size_t>(n));
        // One read may bring more than one head, so each complete one gets an answer and an
        // incomplete rest waits in the buffer.
        for (size_t at; (at = c.in.find("\r\n\r\n")) != std::string::npos;) {
          c.in.erase(0, at + 4);
          const std::string answer =
              "HTTP/1.1 200 OK\r\nX-Conn: " + c.tag + "\r\nContent-Length: 0\r\n\r\n";
          (void)!::write(c.fd, answer.data(), answer.size());
        }
      }
      std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (const Conn& c : conns) ::close(c.fd);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A thread gets back the idle pair it used last, when there is one, rather than the one another
// thread gave back since: its connection (and curl's state for it) is still warm in its caches.
TEST(HttpClient, ThreadGetsBackThePairItUsedLast) {
  ConnectionTagger server;
  Client client;
  Request get;
  get.URL = server.URL();
  auto conn = [&](Response& r) { return HeaderGet(r.Header, "X-Conn"); };
  // Two exchanges at once: two connections, both back in the pool from this thread.
  auto a = client.RoundTrip(base::Background(), get);
  // The first response is still open, so its connection is not free and this exchange has to dial
  // a second one.
  auto b = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(a.ok()) << a.err().Message();
  ASSERT_TRUE(b.ok()) << b.err().Message();
  const std::string first = conn(*a), second = conn(*b);
  ASSERT_NE(first, second);
  // The order of closing is part of the test: first goes back before second, which leaves second
  // as the most recently returned one.
  a->BodyStream->Close();
  b->BodyStream->Close();
  // Another thread takes the most recently used one and gives it back.
  auto elsewhere = [&] {
    // Stays empty when the exchange fails, which then fails the comparison with second below.
    std::string got;
    std::thread t([&] {
      auto r = client.RoundTrip(base::Background(), get);
      if (!r.ok()) return;
      got = conn(*r);
      r->BodyStream->Close();
    });
    t.join();
    return got;
  };
  EXPECT_EQ(elsewhere(), second);
  // This thread now gets the other one, which it used last, though it is not the latest.
  auto c = client.RoundTrip(base::Background(), get);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  // The other thread returned second last, so a pool that simply hands out the newest pair would
  // give second here.
  EXPECT_EQ(conn(*c), first);
  c->BodyStream->Close();
  EXPECT_EQ(client.ConnectionsOpened(), 2);
}

TEST(HttpClient, WaitForAHostSlotEndsWithTheContext) {
  auto fk = StartFake();
  ASSERT_TRUE(fk);
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 1500}, {"status", 200},
                                               {"body", "empty"}}}});
  ClientOptions opts;
  opts.MaxConnsPerHost = 1;
  Client client(opts);
  std::atomic<bool> holderOk{false};
  std::thread holder([&] {
    Request get;
    get.URL = fk->Endpoint() + "/b/slow";
    auto r = client.RoundTrip(base::Background(), get);
    holderOk = r.ok() && r->StatusCode == 200;
    if (r.ok()) r->BodyStream->Close();
  });
  // Gives the holder time to take the only slot for the host. Its answer is due 1500 ms after it
  // starts, so the slot stays taken for about 1300 ms more.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the holder has the slot
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  Request get;
  get.URL = fk->Endpoint() + "/b/other";
  auto start = Clock::now();
  auto r = client.RoundTrip(ctx, get);
  const auto waited = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(AsTransport(r.err()), nullptr);
  EXPECT_EQ(AsTransport(r.err())->kind(), FailureKind::kCanceled);
  // The cancel comes about 100 ms into the wait. A bound of 1000 ms is below the time at which the
  // slot would become free, so the context must have ended the wait and not the holder.
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  holder.join();
  // Giving up the wait must not disturb the exchange that held the slot.
  EXPECT_TRUE(holderOk);
  // The slot came back: the host serves again.
  Request again;
  again.URL = fk->Endpoint() + "/b/other";
  auto r2 = client.RoundTrip(base::Background(), again);
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  r2->BodyStream->Close();
}

// A throw-away CA and a server certificate for 127.0.0.1, made with the openssl command line.
bool MakeCerts(const std::string& dir) {
  // The steps are joined with &&, so the first that fails makes the whole command fail. The
  // address is put into subjectAltName through an extension file, because an IP address is
  // verified against that field. dir is pasted into a shell command as it is and must be a plain
  // path without blanks.
  std::string cmd =
      "cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
      "-days 1 -subj /CN=zelm-test-ca 2>/dev/null && "
      "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 "
      "2>/dev/null && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
      "-days 1 -extfile ext.cnf 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

TEST(HttpClient, TlsIsVerifiedAndSslCertFileIsHonoured) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/zelm-tls-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_TRUE(MakeCerts(dir));
  testing_util::fake_kov::Options opts;
  opts.tls_cert = dir + "/srv.pem";
  opts.tls_key = dir + "/srv.key";
  auto fk = StartFake(opts);
  ASSERT_TRUE(fk);
  Request head;
  head.Method = "HEAD";
  head.URL = fk->Endpoint() + "/b/none";

  // Clears a value inherited from the environment, which could otherwise decide the outcome of the
  // first case.
  unsetenv("SSL_CERT_FILE");
  ClientOptions plain;
  // Names a bundle that does not exist, so no authority can vouch for the server and the exchange
  // has to end as a TLS failure.
  plain.CAFile = "/nonexistent-ca-bundle.pem";
  {
    Client untrusted(plain);
    auto r = untrusted.RoundTrip(base::Background(), head);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(AsTransport(r.err()), nullptr);
    EXPECT_EQ(AsTransport(r.err())->kind(), FailureKind::kTls) << r.err().Message();
  }
  // Set before the second client is made, and its CAFile stays unset, so the variable is the only
  // source of the test CA.
  setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  {
    Client trusted;
    auto r = trusted.RoundTrip(base::Background(), head);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->StatusCode, 404);
    // A handshake took place, so the phase has a time here, unlike the -1 of a plain http
    // exchange.
    EXPECT_GE(r->Times.TLS, 0);
  }
  // The variable would otherwise outlive this test in the process and point to a directory that is
  // deleted next.
  unsetenv("SSL_CERT_FILE");
  std::system(("rm -rf " + dir).c_str());
}

TEST(HttpClient, HostKeyAddsDefaultPorts) {
  // The key is the scheme, host and port alone. A missing port becomes 80 or 443 by scheme, while
  // path, query and user info are dropped, so URLs for one server share a key. The colons inside
  // the brackets of an IPv6 address must not be taken for the start of a port.
  EXPECT_EQ(HostKey("http://a.b/c"), "http://a.b:80");
  EXPECT_EQ(HostKey("https://a.b?x"), "https://a.b:443");
  EXPECT_EQ(HostKey("http://u:p@a.b:81/c"), "http://a.b:81");
  EXPECT_EQ(HostKey("http://[::1]/c"), "http://[::1]:80");
}

}  // namespace
}  // namespace sys::http
