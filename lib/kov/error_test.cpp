#include "lib/kov/error.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

// A body that remembers whether it was closed and how much was read.
class TrackedBody final : public base::ReadCloser {
 public:
  explicit TrackedBody(std::string data, bool* closed) : r_(std::move(data)), closed_(closed) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r_.Read(p, n); }
  base::Error Close() override {
    *closed_ = true;
    return {};
  }
  size_t left() const { return r_.Len(); }

 private:
  base::StringReader r_;
  bool* closed_;
};

Response MakeResponse(int status, std::optional<std::string> body, bool* closed,
                      Header extra = {}) {
  Response r;
  r.StatusCode = status;
  r.RequestUrl = "http://b.h/k";
  r.Header = std::move(extra);
  if (body) r.Body = std::make_unique<TrackedBody>(*body, closed);
  return r;
}

TEST(KovErrors, CheckErrorTable) {
  const Header ids = {{"X-Kov-Request-Id", {"hdr-rid"}}, {"X-Kov-Ec", {"hdr-ec"}},
                      {"X-Kov-Id-2", {"id2"}}};
  const std::string json404 =
      R"({"Code":"NoSuchKey","Message":"gone","RequestId":"body-rid","HostId":"host1",)"
      R"("Resource":"/b/k","EC":"body-ec"})";
  struct Row {
    std::string name;
    std::string method;
    int status;
    std::optional<std::string> body;
    std::vector<int> ok;  // accepted codes, first one first
    std::string message, code, ec;
  } rows[] = {
      {"GET 404 with JSON body", "GET", 404, json404, {200}, "gone", "NoSuchKey", "body-ec"},
      {"HEAD 404 without reading", "HEAD", 404, json404, {200},
       "kov: unexpected status code error: StatusCode=404, ExpectedCodes=[200], RequestID=hdr-rid",
       "", "hdr-ec"},
      {"304 with text body", "GET", 304, std::string("not json"), {200, 206},
       "kov: unexpected status code error: StatusCode=304, ExpectedCodes=[200 206], "
       "RequestID=hdr-rid, ResponseErr:not json",
       "", "hdr-ec"},
      {"500 empty body", "PUT", 500, std::string(""), {200}, "kov: server returned an invalid body",
       "", ""},
      {"503 without body", "PUT", 503, std::nullopt, {200},
       "kov: unexpected status code error: StatusCode=503, ExpectedCodes=[200], RequestID=hdr-rid",
       "", "hdr-ec"},
      {"400 non-object JSON", "PUT", 400, std::string("[1,2]"), {200},
       "kov: server returned an invalid body", "", ""},
      {"403 oversized body", "GET", 403,
       R"({"Code":"Big","Message":")" + std::string(70000, 'x') + R"("})", {200},
       "kov: server returned an invalid body", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool closed = false;
    Response res = MakeResponse(row.status, row.body, &closed, ids);
    std::vector<int> more(row.ok.begin() + 1, row.ok.end());
    base::Error err = checkError(&res, row.method != "HEAD", row.ok.front(), more);
    ASSERT_TRUE(err);
    const auto* se = dynamic_cast<const KovServerError*>(err.get());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(closed, row.body.has_value());
    EXPECT_EQ(se->KovError.Message, row.message);
    EXPECT_EQ(se->KovError.ReqID, "hdr-rid");
    EXPECT_EQ(se->KovError.EcCode, "hdr-ec");
    EXPECT_EQ(se->KovError.RequestUrl, "http://b.h/k");
    EXPECT_EQ(se->Code, row.code);
    EXPECT_EQ(se->EC, row.ec);
    EXPECT_EQ(se->RequestInfo.StatusCode, row.status);
    EXPECT_EQ(se->RequestInfo.ID2, "id2");
    EXPECT_EQ(StatusCode(err), row.status);
    EXPECT_EQ(err.Message(), "kov: request error:  Message=" + row.message +
                                 ", RequestID=hdr-rid, EC=hdr-ec");
    if (row.method == "HEAD") {
      EXPECT_EQ(static_cast<TrackedBody*>(res.Body.get())->left(), row.body->size());
    }
  }
}

TEST(KovErrors, JsonBodyFieldsAndHeadersWin) {
  bool closed = false;
  Response res = MakeResponse(
      404, std::string(R"({"code":"NoSuchKey","MESSAGE":"m","HostId":"h","resource":"/r","EC":"e"})"),
      &closed, {{"X-Kov-Request-Id", {"r1"}}});
  base::Error err = checkError(&res, true, 200, {});
  const auto* se = dynamic_cast<const KovServerError*>(err.get());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "NoSuchKey");
  EXPECT_EQ(se->KovError.Message, "m");
  EXPECT_EQ(se->HostID, "h");
  EXPECT_EQ(se->Resource, "/r");
  EXPECT_EQ(se->EC, "e");
  EXPECT_EQ(se->KovError.EcCode, "");  // no X-Kov-Ec header
}

TEST(KovErrors, AcceptedStatusLeavesTheBodyOpen) {
  bool closed = false;
  Response res = MakeResponse(206, std::string("data"), &closed);
  EXPECT_FALSE(checkError(&res, true, 200, {204, 206}));
  EXPECT_FALSE(closed);
}

TEST(KovErrors, SharedErrorsKeepTheirIdentity) {
  base::Error cause1 = base::New("a"), cause2 = base::New("b");
  base::Error e1 = withCause(CrcCheckFail, cause1);
  base::Error e2 = withCause(CrcCheckFail, cause2);
  EXPECT_FALSE(e1 == e2);
  EXPECT_EQ(dynamic_cast<const KovClientError*>(e1.get())->Cause, cause1);
  EXPECT_EQ(dynamic_cast<const KovClientError*>(e2.get())->Cause, cause2);
  EXPECT_FALSE(dynamic_cast<const KovClientError*>(CrcCheckFail.get())->Cause);
  EXPECT_EQ(e1.Message(), CrcCheckFail.Message());
  EXPECT_EQ(CrcCheckFail.Message(), "kov: request error:  Message=crc check not equal, RequestID=, EC=");
  EXPECT_EQ(InputIsNilClientError.Message().find("input is nil. ,"), 29u);
  EXPECT_EQ(StatusCode(e1), 0);
  EXPECT_EQ(StatusCode(base::New("plain")), 0);
  EXPECT_EQ(StatusCode(base::Error()), 0);
  EXPECT_EQ(ErrETagMissMatch.Message(), "kov: ETag miss match");
  base::Error withU = withUrl(newKovClientError("boom", cause1), "http://x/y");
  EXPECT_EQ(dynamic_cast<const KovClientError*>(withU.get())->KovError.RequestUrl, "http://x/y");
}

TEST(KovErrors, ErrorRecordTexts) {
  Error e;
  e.StatusCode = 404;
  e.Code = "NoSuchKey";
  e.Message = "say \"hi\"\n";
  e.RequestID = "r";
  e.HostID = "h";
  e.EC = "ec";
  EXPECT_EQ(e.Text(),
            "kov: request error: StatusCode=404, Code=NoSuchKey, Message=\"say \\\"hi\\\"\\n\", "
            "RequestID=r, HostID=h, EC=ec");
  UnexpectedStatusCodeError u = NewUnexpectedStatusCodeError(304, 200, {206});
  EXPECT_EQ(u.Error(), "kov: unexpected status code error: StatusCode=304, ExpectedCodes=[200 206], "
                       "RequestID=");
  Error decoded;
  EXPECT_TRUE(DecodeErrorBody("null", &decoded));
  EXPECT_FALSE(DecodeErrorBody(R"({"Code":5})", &decoded));
  EXPECT_FALSE(DecodeErrorBody("", &decoded));
}

// A stray byte that is not UTF-8 in an error body becomes U+FFFD; the code and message stay.
TEST(KovError, ErrorBodyWithInvalidUTF8KeepsCodeAndMessage) {
  struct Case {
    std::string body, code, message;
  };
  for (const Case& c : {Case{"{\"Code\":\"NoSuchKey\",\"Message\":\"gone \xff\xfe here\"}",
                             "NoSuchKey", "gone \xEF\xBF\xBD\xEF\xBF\xBD here"},
                        Case{"{\"Code\":\"Bad\xc3\",\"Message\":\"caf\xc3\xa9 \xed\xa0\x80\"}",
                             "Bad\xEF\xBF\xBD", "caf\xc3\xa9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    Error decoded;
    ASSERT_TRUE(DecodeErrorBody(c.body, &decoded)) << c.body;
    EXPECT_EQ(decoded.Code, c.code);
    EXPECT_EQ(decoded.Message, c.message);
  }
}

}  // namespace
}  // namespace kov
