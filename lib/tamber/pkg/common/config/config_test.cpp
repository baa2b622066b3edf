/*
 * Checks the defaults of NewOptions, the order in which options apply, and the start time and
 * merge rules of RequestOptions. The tests write to the fields through inline option functions,
 * the same route a caller's options take.
 */
#include "lib/tamber/pkg/common/config/config.h"

#include <gtest/gtest.h>

namespace tamber::pkg::common::config {
namespace {

// Covers the values NewOptions assigns as well as fields it leaves to their initialisers, so a
// changed default in either place fails here.
TEST(ConfigTest, Defaults) {
  auto o = NewOptions({});
  EXPECT_EQ(o->KeepAliveTimeout, base::Duration(std::chrono::seconds(60)));
  EXPECT_EQ(o->ReadTimeout, base::Duration(std::chrono::seconds(180)));
  EXPECT_EQ(o->WriteTimeout, base::Duration(std::chrono::seconds(60)));
  EXPECT_EQ(o->IdleTimeout, base::Duration(std::chrono::seconds(180)));
  EXPECT_TRUE(o->RedirectTrailingSlash);
  // 4 * 1024 * 1024, that is 4 MiB.
  EXPECT_EQ(o->MaxRequestBodySize, 4194304);
  EXPECT_EQ(o->MaxKeepBodySize, 4194304);
  EXPECT_FALSE(o->GetOnly);
  EXPECT_FALSE(o->DisableKeepalive);
  EXPECT_FALSE(o->RedirectFixedPath);
  EXPECT_FALSE(o->HandleMethodNotAllowed);
  EXPECT_FALSE(o->UseRawPath);
  EXPECT_FALSE(o->RemoveExtraSlash);
  EXPECT_TRUE(o->UnescapePathValues);
  EXPECT_FALSE(o->DisablePreParseMultipartForm);
  EXPECT_FALSE(o->NoDefaultDate);
  EXPECT_FALSE(o->NoDefaultContentType);
  EXPECT_FALSE(o->StreamRequestBody);
  EXPECT_FALSE(o->NoDefaultServerHeader);
  EXPECT_FALSE(o->DisablePrintRoute);
  EXPECT_FALSE(o->SenseClientDisconnection);
  EXPECT_EQ(o->Network, "tcp");
  EXPECT_EQ(o->Addr, ":8888");
  EXPECT_EQ(o->BasePath, "/");
  EXPECT_EQ(o->ExitWaitTimeout, base::Duration(std::chrono::seconds(5)));
  EXPECT_FALSE(o->TLS.has_value());
  EXPECT_FALSE(o->H2C);
  EXPECT_EQ(o->ReadBufferSize, 4096);
  EXPECT_FALSE(o->ALPN);
  EXPECT_TRUE(o->Tracers.empty());
  EXPECT_FALSE(o->TraceLevel.has_value());
  EXPECT_FALSE(o->TransporterNewer);
  EXPECT_FALSE(o->OnAccept);
  // Shared pointers compare by address, so this also shows that repeated calls return the same
  // registry.
  EXPECT_EQ(o->Registry, NoopRegistry());
  // The no-op registry never looks at the info, so null is fine here.
  EXPECT_TRUE(o->Registry->Register(nullptr).ok());
  EXPECT_EQ(o->RegistryInfo, nullptr);
  EXPECT_FALSE(o->AutoReloadRender);
  EXPECT_EQ(o->AutoReloadInterval.Nanoseconds(), 0);
  EXPECT_FALSE(o->DisableHeaderNamesNormalizing);
}

TEST(ConfigTest, LaterOptionsWin) {
  // The string is captured by value because the option outlives the call that made it.
  auto addr = [](std::string a) { return Option{[a](Options* o) { o->Addr = a; }}; };
  auto o = NewOptions(
      {addr("/tmp/a.sock"), Option{[](Options* o) { o->Network = "unix"; }}, addr("/tmp/b.sock")});
  // The first and third options both set Addr and the third runs last; the one between them
  // touches only Network.
  EXPECT_EQ(o->Addr, "/tmp/b.sock");
  EXPECT_EQ(o->Network, "unix");
}

TEST(ConfigTest, RequestOptions) {
  auto ro = NewRequestOptions({});
  EXPECT_EQ(ro->Tag("missing"), "");
  ro->StartRequest();
  EXPECT_TRUE(ro->StartTime().IsZero());  // no request timeout

  auto timed = NewRequestOptions({RequestOption{[](RequestOptions* o) {
    o->requestTimeout_ = std::chrono::seconds(1);
    o->tags_["a"] = "2";
    o->tags_["b"] = "3";
  }}});
  // With a timeout of one second the start is recorded, unlike in the case above.
  timed->StartRequest();
  EXPECT_FALSE(timed->StartTime().IsZero());

  RequestOptions dst;
  // Sets up the merge cases: "a" exists on both sides, "keep" only in dst, and "b" only in the
  // source.
  dst.tags_["a"] = "1";
  dst.tags_["keep"] = "x";
  timed->CopyTo(&dst);
  EXPECT_EQ(dst.Tag("a"), "2");
  EXPECT_EQ(dst.Tag("b"), "3");
  EXPECT_EQ(dst.Tag("keep"), "x");
  EXPECT_EQ(dst.RequestTimeout(), base::Duration(std::chrono::seconds(1)));
  // The start is copied, not taken anew, so both objects count from the same moment.
  EXPECT_EQ(dst.StartTime(), timed->StartTime());
}

}  // namespace
}  // namespace tamber::pkg::common::config
