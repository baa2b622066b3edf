/*
 * Tests the Workload API client from address parsing to complete fetches. The address tests need
 * no server, while the fixture's tests talk over a unix socket to a fake agent that answers from a
 * JSON script and keeps a journal of requests. Most failures are compared by their full message,
 * so these tests also fix the wording callers see.
 */
#include "lib/vesk/workloadapi/client.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "testing/fake_workload_api/fake_workload_api.h"
#include "testing/fake_workload_api/tokens.h"

namespace vesk::workloadapi {
namespace {

using testing_util::FakeWorkloadAPI;
using testing_util::MakeSVID;

TEST(WorkloadAddressTest, Targets) {
  const std::pair<std::string, std::string> ok[] = {
      {"unix:///var/run/vesk-agent.sock", "unix:///var/run/vesk-agent.sock"},
      {"tcp://127.0.0.1:8081", "127.0.0.1:8081"},
      {"tcp://[::1]:8081", "[::1]:8081"},
  };
  for (const auto& [addr, want] : ok) {
    auto t = parseTargetFromAddr(addr);
    ASSERT_TRUE(t.ok()) << addr << ": " << t.err().Message();
    EXPECT_EQ(*t, want);
  }
  const std::pair<std::string, std::string> bad[] = {
      {"unix://", "workload endpoint unix socket URI must include a path"},
      {"unix:path", "workload endpoint unix socket URI must not be opaque"},
      {"unix://u@/p", "workload endpoint unix socket URI must not include user info"},
      {"unix:///p?x=1", "workload endpoint unix socket URI must not include query values"},
      {"unix:///p#f", "workload endpoint unix socket URI must not include a fragment"},
      {"tcp:127.0.0.1:1", "workload endpoint tcp socket URI must not be opaque"},
      {"tcp://u@127.0.0.1:1", "workload endpoint tcp socket URI must not include user info"},
      {"tcp:///x", "workload endpoint tcp socket URI must include a host"},
      {"tcp://127.0.0.1:1/p", "workload endpoint tcp socket URI must not include a path"},
      {"tcp://127.0.0.1:1?x", "workload endpoint tcp socket URI must not include query values"},
      {"tcp://127.0.0.1:1#f", "workload endpoint tcp socket URI must not include a fragment"},
      {"tcp://localhost:8081", "workload endpoint tcp socket URI host component must be an IP:port"},
      {"tcp://127.0.0.1", "workload endpoint tcp socket URI host component must include a port"},
      {"tcp://10.1.2.3:8081", "workload endpoint tcp socket URI host component must be a loopback IP"},
      {"http://127.0.0.1:1", "workload endpoint socket URI must have a tcp:// or unix:// scheme"},
      {"", "workload endpoint socket URI must have a tcp:// or unix:// scheme"},
      {"unix://x:y/p", R"(workload endpoint socket is not a valid URI: parse "unix://x:y/p": invalid port ":y" after host)"},
  };
  for (const auto& [addr, want] : bad) {
    auto t = parseTargetFromAddr(addr);
    ASSERT_FALSE(t.ok()) << addr;
    EXPECT_EQ(t.err().Message(), want) << addr;
  }
}

// Covers the three states of the variable: unset, set but empty, and set to a usable address. The
// environment belongs to the whole process, so the variable is removed again at the end to keep it
// from reaching later tests.
TEST(WorkloadAddressTest, DefaultAddressFromTheEnvironment) {
  unsetenv("SPIFFE_ENDPOINT_SOCKET");
  auto none = New(base::Background(), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().Message(), "workload endpoint socket address is not configured");
  setenv("SPIFFE_ENDPOINT_SOCKET", "", 1);
  EXPECT_EQ(New(base::Background(), {}).err().Message(),
            "workload endpoint socket URI must have a tcp:// or unix:// scheme");
  // Nothing has to listen on this socket, because New does not wait for a connection.
  setenv("SPIFFE_ENDPOINT_SOCKET", "unix:///tmp/none.sock", 1);
  auto c = New(base::Background(), {});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->Target(), "unix:///tmp/none.sock");
  unsetenv("SPIFFE_ENDPOINT_SOCKET");
}

// Builds the fake agent's reply with one entry per token. The extra text is placed after the
// array, so it must be empty or start with a comma, as in ,"delay":3.
std::string script(const std::vector<std::string>& tokens, std::string_view extra = "") {
  std::string s = R"({"svids":[)";
  for (size_t i = 0; i < tokens.size(); ++i) {
    // This spiffe_id differs on purpose from the subjects of the tokens, so a client that took the
    // ID from the response would fail the comparisons below.
    s += (i ? "," : "") + std::string(R"({"spiffe_id":"spiffe://td/ignored","svid":")") + tokens[i] + "\"}";
  }
  return s + "]" + std::string(extra) + "}";
}

class WorkloadClientTest : public ::testing::Test {
 protected:
  // EXPECT_TRUE records a failed start but does not stop the test, so the returned pointer is set
  // either way.
  std::unique_ptr<FakeWorkloadAPI> start(const std::string& text) {
    auto f = std::make_unique<FakeWorkloadAPI>(text, FAKE_WORKLOAD_API_SCRIPT, WORKLOAD_PEER_PY_DIR);
    EXPECT_TRUE(f->ok());
    return f;
  }
  // Makes a new client for each fetch and always asks for the audience "vesk", followed by any
  // extras. The timeout covers the fetch alone, as the context is created after New has returned.
  base::Result<std::vector<svid::jwtsvid::SVID>> fetch(const FakeWorkloadAPI& f, std::chrono::milliseconds timeout,
                                                        std::vector<std::string> extra = {}) {
    auto c = New(base::Background(), {WithAddr("unix://" + f.Socket())});
    if (!c.ok()) return c.err();
    auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout);
    svid::jwtsvid::Params p;
    p.Audience = "vesk";
    p.ExtraAudiences = std::move(extra);
    auto r = (*c)->FetchJWTSVIDs(ctx, p);
    cancel();
    return r;
  }
};

TEST_F(WorkloadClientTest, FetchesAndParsesEverySVID) {
  std::string exp = std::to_string(base::Now().Unix() + 600);
  // The two tokens list the same audiences in opposite order, and both must be accepted for the
  // request's "vesk" and "extra".
  std::string both = testing_util::MakeToken(R"({"alg":"ES256","kid":"k1"})",
                                             R"({"sub":"spiffe://td/id:b","aud":["extra","vesk"],"exp":)" + exp + "}");
  auto f = start(script({testing_util::MakeToken(R"({"alg":"ES256","kid":"k1"})",
                                                 R"({"sub":"spiffe://td/id:a","aud":["vesk","extra"],"exp":)" + exp + "}"),
                         both},
                        R"(,"unknown_field":true)"));
  auto got = fetch(*f, std::chrono::seconds(5), {"extra"});
  ASSERT_TRUE(got.ok()) << got.err().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID.String(), "spiffe://td/id:a");
  EXPECT_EQ((*got)[1].ID.String(), "spiffe://td/id:b");
  // One journal line means one call was made. The audiences arrive with the main one first, and
  // spiffe_id is empty because the fixture leaves Subject at zero.
  EXPECT_EQ(f->JournalText(), R"({"audience": ["vesk", "extra"], "spiffe_id": "", "header": true})"
                              "\n");
}

TEST_F(WorkloadClientTest, FailuresOfTheResponseAndTheCall) {
  auto f = start(script({}));
  EXPECT_EQ(fetch(*f, std::chrono::seconds(5)).err().Message(), "there were no SVIDs in the response");

  // Only the middle token is expired, yet the whole fetch fails and the good tokens around it are
  // not returned.
  f->SetScript(script({MakeSVID("spiffe://td/id:a", "vesk", 600), MakeSVID("spiffe://td/id:b", "vesk", -120),
                       MakeSVID("spiffe://td/id:c", "vesk", 600)}));
  EXPECT_EQ(fetch(*f, std::chrono::seconds(5)).err().Message(), "jwtsvid: token has expired");
  // With "extra" also requested, a token for "vesk" alone is not enough. The first token already
  // fails on its audience, so the expired second one is not reached.
  EXPECT_EQ(fetch(*f, std::chrono::seconds(5), {"extra"}).err().Message(),
            R"(jwtsvid: expected audience in ["vesk" "extra"] (audience=["vesk"]))");

  f->SetScript(R"({"status":{"code":"PERMISSION_DENIED","message":"no identity"}})");
  EXPECT_EQ(fetch(*f, std::chrono::seconds(5)).err().Message(), "rpc error: code = PermissionDenied desc = no identity");

  f->SetScript(script({MakeSVID("spiffe://td/id:a", "vesk", 600)}, R"(,"delay":3)"));
  // The scripted delay outlasts the 300 ms timeout, so the context ends the call. The description
  // is the context's own text and not the one gRPC gives.
  auto slow = fetch(*f, std::chrono::milliseconds(300));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.err().Message(), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
}

// A missing agent shows up at the first fetch and not in New, because the channel connects only
// when it is used.
TEST_F(WorkloadClientTest, NoAgentOnTheSocket) {
  auto c = New(base::Background(), {WithAddr("unix:///tmp/no-such-dir-w42/agent.sock")});
  ASSERT_TRUE(c.ok());  // the dial does not wait
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  auto r = (*c)->FetchJWTSVIDs(ctx, svid::jwtsvid::Params{"vesk", {}, {}});
  cancel();
  ASSERT_FALSE(r.ok());
  // Only the code is checked, since the rest of the message is gRPC's own description of the
  // failed connection.
  EXPECT_NE(r.err().Message().find("code = Unavailable"), std::string::npos) << r.err().Message();
}

}  // namespace
}  // namespace vesk::workloadapi
