/*
 * Checks how a client's builder turns bucket, key, options and input records into a request, and
 * how JSON bodies are written and read. Each test takes a builder from a client made for a fixed
 * endpoint, changes it through its fields or chained With calls, then looks either at the builder
 * itself or at the request that Build returns. No server answers here: responses are assembled in
 * memory, and the control requests are expected to fail on their own checks. SampleInput and Out
 * stand in for the records and results of real operations, with KovParams and KovFromJson as their
 * hooks.
 */
#include "lib/kov/builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "lib/kov/client.h"
#include "lib/kov/os_file.h"

namespace kov {
namespace {

// An input record as the object layer declares them, with its parameter table.
struct SampleInput {
  GenericInput Generic;
  std::string Bucket;
  std::string ContentType;
  std::string ContentDisposition;
  bool ForbidOverwrite = false;
  int64_t Offset = 0;
  int64_t PartNumber = 0;
  base::Time IfModifiedSince;
  std::string VersionID;
  std::map<std::string, std::string> Meta;
};

void KovParams(ParamWalker& w, const SampleInput& in) {
  w.Embedded(in.Generic);
  w.Field({"header", "Content-Type"}, in.ContentType);
  // The fourth value asks for encoding: the ParameterWalk test expects the accented letters of the
  // file name percent-encoded, while the quotes and the space stay.
  w.Field({"header", "Content-Disposition", "", true}, in.ContentDisposition);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  // A default of "0" means a zero is still sent, as offset=0; partNumber below has no default and
  // is left out when zero.
  w.Field({"query", "offset", "0"}, in.Offset);
  w.Field({"query", "partNumber"}, in.PartNumber);
  w.Field({"header", "If-Modified-Since"}, in.IfModifiedSince);
  w.Field({"query", "versionId"}, in.VersionID);
  // The map becomes one header per entry, so "name" ends up as X-Kov-Meta-Name.
  w.Field({"headers"}, in.Meta);
}


std::shared_ptr<ClientV2> MakeClient(const std::string& endpoint) {
  auto c = NewClientV2(endpoint);
  EXPECT_TRUE(c.ok());
  return *c;
}

TEST(KovBuilder, HostAndPathByAddressing) {
  auto vhost = MakeClient("http://h");
  // A bucket cannot be put in front of an IP address as a host label, so this client addresses
  // buckets in the path.
  auto path = MakeClient("http://10.0.0.1");
  struct Row {
    std::string name;
    // Not owned: vhost and path above keep the clients alive while the rows are used.
    ClientV2* client;
    bool customDomain;
    std::string bucket, key, host, p;
  } rows[] = {
      {"virtual host", vhost.get(), false, "b", "a/b c.txt", "b.h", "/a/b c.txt"},
      {"virtual host, no key", vhost.get(), false, "b", "", "b.h", "/"},
      {"virtual host, no bucket", vhost.get(), false, "", "", "h", "/"},
      {"path", path.get(), false, "b", "a/b c.txt", "10.0.0.1", "/b/a/b c.txt"},
      {"path, no key", path.get(), false, "b", "", "10.0.0.1", "/b"},
      {"path, nothing", path.get(), false, "", "", "10.0.0.1", "/"},
      {"custom domain", vhost.get(), true, "b", "a/b c.txt", "h", "/a/b c.txt"},
      {"custom domain, no key", vhost.get(), true, "b", "", "h", "/"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    requestBuilder b = r.client->newBuilder(r.bucket, r.key);
    // Set after the builder is made and before hostPath, which then leaves the bucket out of both
    // host and path.
    b.IsCustomDomain = r.customDomain;
    auto [host, p] = b.hostPath();
    EXPECT_EQ(host, r.host);
    EXPECT_EQ(p, r.p);
  }
  // hostPath gives the path unescaped; only the URL turns the space into %20, and the slash inside
  // the key stays a separator.
  requestBuilder b = vhost->newBuilder("b", "a/b c.txt");
  EXPECT_EQ(b.Build("GET", nullptr)->URL(), "http://b.h/a/b%20c.txt");
}

TEST(KovBuilder, DefaultsOfANewBuilder) {
  auto c = MakeClient("http://h");
  requestBuilder b = c->newBuilder("b", "notes.txt", {[](requestBuilder* rb) { rb->Retry = nullptr; }});
  EXPECT_EQ(HeaderGet(b.Header, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderGet(b.Header, "User-Agent"), c->userAgent);
  EXPECT_EQ(b.Retry, c->retry);  // set after the options
  EXPECT_NE(dynamic_cast<const StatusCodeClassifier*>(b.Classifier.get()), nullptr);
  // An empty key has no extension to derive a type from, so no Content-Type is set.
  EXPECT_EQ(HeaderGet(c->newBuilder("b", "").Header, "Content-Type"), "");
  // Null arguments switch retrying off: the classifier is replaced and OnRetry answers false.
  b.WithRetry(nullptr, nullptr);
  EXPECT_NE(dynamic_cast<const NoRetryClassifier*>(b.Classifier.get()), nullptr);
  EXPECT_FALSE(b.OnRetry(nullptr));
}

TEST(KovBuilder, ParameterWalk) {
  auto c = MakeClient("http://h");
  SampleInput in;
  // The accented letter is written as its UTF-8 bytes. A hex escape swallows every hex digit that
  // follows, so a letter from a to f directly after one would change the byte.
  in.ContentDisposition = "attachment; filename=\"r\xc3\xa9sum\xc3\xa9 1.pdf\"";
  in.IfModifiedSince = base::Date(2024, 1, 2, 3, 4, 5, 0, base::Location::UTC());
  in.Meta = {{"name", "\xe4\xbd\xa0\xe5\xa5\xbd"}, {"empty", ""}};
  requestBuilder b = c->newBuilder("b", "k.txt");
  b.WithParams(in);
  EXPECT_EQ(HeaderGet(b.Header, "Content-Type"), "text/plain");  // empty input keeps the default
  EXPECT_EQ(HeaderGet(b.Header, "X-Kov-Forbid-Overwrite"), "false");
  EXPECT_EQ(b.Query.at("offset").at(0), "0");
  // Zero and empty values without a default are left out of the query, unlike the empty meta entry
  // below, which is kept as a header with an empty value.
  EXPECT_EQ(b.Query.count("partNumber"), 0u);
  EXPECT_EQ(b.Query.count("versionId"), 0u);
  EXPECT_EQ(HeaderGet(b.Header, "If-Modified-Since"), "Tue, 02 Jan 2024 03:04:05 GMT");
  EXPECT_EQ(HeaderGet(b.Header, "Content-Disposition"),
            "attachment; filename=\"r%C3%A9sum%C3%A9 1.pdf\"");
  EXPECT_EQ(HeaderGet(b.Header, "X-Kov-Meta-Name"), "%E4%BD%A0%E5%A5%BD");
  ASSERT_EQ(b.Header.count("X-Kov-Meta-Empty"), 1u);
  EXPECT_EQ(b.Header.at("X-Kov-Meta-Empty").at(0), "");

  in.ContentType = "image/png";
  in.PartNumber = 3;
  requestBuilder raw = c->newBuilder("b", "k.txt");
  // Has to be set before WithParams, which is the call that writes the meta headers; the value
  // then goes out as raw UTF-8.
  raw.DisableEncodingMeta = true;
  raw.WithParams(in);
  EXPECT_EQ(HeaderGet(raw.Header, "Content-Type"), "image/png");
  EXPECT_EQ(raw.Query.at("partNumber").at(0), "3");
  EXPECT_EQ(HeaderGet(raw.Header, "X-Kov-Meta-Name"), "\xe4\xbd\xa0\xe5\xa5\xbd");
}

TEST(KovBuilder, GenericOverridesAndSettings) {
  auto c = MakeClient("http://h");
  GenericInput g;
  // The first three names must not get through from generic input, whatever their case. X-Custom
  // shows that an empty value given here is kept, whereas WithHeader with an empty value further
  // down leaves no header.
  g.RequestHeader = {{"x-kov-date", "no"}, {"authorization", "no"}, {"Range", "no"},
                     {"X-Custom", ""}, {"Cache-Control", "max-age=1"}};
  g.RequestQuery = {{"q", "1"}};
  g.RequestHost = "signed.host";
  requestBuilder b = c->newBuilder("b", "k");
  // The old Cache-Control is set first to show that the generic value replaces it.
  b.WithHeader("Cache-Control", "old").SetGeneric(g);
  EXPECT_EQ(b.Header.count("X-Kov-Date"), 0u);
  EXPECT_EQ(b.Header.count("Authorization"), 0u);
  EXPECT_EQ(b.Header.count("Range"), 0u);
  EXPECT_EQ(b.Header.at("X-Custom").at(0), "");
  EXPECT_EQ(HeaderGet(b.Header, "Cache-Control"), "max-age=1");
  EXPECT_EQ(b.RequestHost, "signed.host");
  b.WithHeader("X-Gone", "").WithQuery("uploads", "");
  EXPECT_EQ(b.Header.count("X-Gone"), 0u);
  // The URL keeps the bucket host although RequestHost says otherwise, and an empty query value is
  // still written with its equals sign.
  EXPECT_EQ(b.Build("POST", nullptr)->URL(), "http://b.h/k?q=1&uploads=");
}

TEST(KovBuilder, CopySourceTakesTheVersion) {
  auto c = MakeClient("http://h");
  requestBuilder b = c->newBuilder("b", "dst");
  b.WithQuery("versionId", "v7").WithCopySource("src", "dir/a b");
  auto req = b.Build("PUT", nullptr);
  // In the header the key is escaped as a query value, so its slash becomes %2F and its space a
  // plus. The version moves from the request's own query to the end of the copy source.
  EXPECT_EQ(HeaderGet(req->Header, "X-Kov-Copy-Source"), "/src/dir%2Fa+b?versionId=v7");
  EXPECT_EQ(req->Query.count("versionId"), 0u);
}

TEST(KovBuilder, BodyLengths) {
  base::StringReader s("hello");
  EXPECT_EQ(tryResolveLength(&s), 5);
  base::BytesReader bytes(std::vector<uint8_t>(7));
  EXPECT_EQ(tryResolveLength(&bytes), 7);
  base::Buffer buf("abc");
  EXPECT_EQ(tryResolveLength(&buf), 3);
  // The limit wins over the 5 bytes still in the reader below it.
  base::LimitedReader lim(s, 2);
  EXPECT_EQ(tryResolveLength(&lim), 2);
  base::MultiReader multi({&s});
  // A length that cannot be told is -1, for a joined reader as well as for no reader at all.
  EXPECT_EQ(tryResolveLength(&multi), -1);
  EXPECT_EQ(tryResolveLength(nullptr), -1);

  // The process id keeps test runs side by side from sharing a file.
  std::string path = "/tmp/kov-builder-test-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(std::string(100, 'x').data(), 1, 100, f);
  std::fclose(f);
  auto file = OsFile::Open(path);
  ASSERT_TRUE(file.ok());
  uint8_t ten[10];
  ASSERT_EQ((*file)->Read(ten, 10).n, 10u);
  // The length counts from the current position: 100 bytes less the 10 just read.
  EXPECT_EQ(tryResolveLength(file->get()), 90);
  auto c = MakeClient("http://h");
  requestBuilder b = c->newBuilder("b", "k");
  EXPECT_EQ(b.Build("PUT", file->get())->ContentLength, 90);
  requestBuilder fixed = c->newBuilder("b", "k");
  fixed.WithContentLength(4);
  // An explicit length takes precedence over the 90 that would be resolved from the file, but
  // without a body, as in the next check, no length is set even so.
  EXPECT_EQ(fixed.Build("PUT", file->get())->ContentLength, 4);
  EXPECT_FALSE(fixed.Build("PUT", nullptr)->ContentLength.has_value());
  std::remove(path.c_str());

  base::StringReader again("abcdef");
  uint8_t two[2];
  again.Read(two, 2);
  Request r;
  r.Content = &again;
  // Two of the six bytes were consumed; the call puts the reader back to its start, so all six can
  // be sent again.
  EXPECT_FALSE(OnRetryFromStart(&r));
  EXPECT_EQ(again.Len(), 6u);
}

TEST(KovBuilder, RangeAndDisposition) {
  EXPECT_EQ((Range{0, 99}).String(), "bytes=0-99");
  EXPECT_EQ(encodeContentDisposition("inline"), "inline");
  // Only the file name value is encoded, up to the next semicolon. The parameter is recognised in
  // any case and with a space before the equals sign, and both are kept as written.
  EXPECT_EQ(encodeContentDisposition("attachment; FileName =a/b;x=y"),
            "attachment; FileName =a%2Fb;x=y");
}

// A response with a fixed body, for the JSON readers.
ResponsePtr JsonResponse(std::string body) {
  auto r = std::make_unique<Response>();
  r->StatusCode = 200;
  // The two header values have to reappear in the errors made from a 200 answer with an unusable
  // body.
  r->Header["X-Kov-Request-Id"] = {"rid"};
  r->Header["X-Kov-Ec"] = {"ec"};
  r->RequestUrl = "http://b.h/k";
  r->Body = std::make_unique<base::NopCloser>(std::make_unique<base::StringReader>(std::move(body)));
  return r;
}

struct Out {
  std::string Name;
  int64_t Size = 0;
};

// A member that is absent or of another type leaves its field unchanged and is not an error.
base::Error KovFromJson(const nlohmann::json& doc, Out* out) {
  if (const auto* n = FindMember(doc, "Name"); n && n->is_string()) out->Name = n->get<std::string>();
  if (const auto* s = FindMember(doc, "Size"); s && s->is_number_integer()) out->Size = s->get<int64_t>();
  return {};
}

TEST(KovBuilder, JsonBodies) {
  Out out;
  // Member names match without regard to case, and white space around the document is accepted.
  auto good = JsonResponse("  {\"name\":\"x\",\"SIZE\":5}\n");
  EXPECT_FALSE(marshalOutput(good.get(), &out));
  EXPECT_EQ(out.Name, "x");
  EXPECT_EQ(out.Size, 5);

  struct Row {
    std::string body, message;
  } rows[] = {{" \n\t ", "server returns empty result"}, {"", "server returns empty result"}};
  for (const Row& r : rows) {
    auto res = JsonResponse(r.body);
    base::Error err = marshalOutput(res.get(), &out);
    const auto* se = dynamic_cast<const KovServerError*>(err.get());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->KovError.Message, r.message);
    EXPECT_EQ(se->KovError.ReqID, "rid");
    EXPECT_EQ(se->KovError.EcCode, "ec");
    // The answer had status 200, yet the error reports 0, so callers cannot take it for a status
    // sent by the server.
    EXPECT_EQ(se->RequestInfo.StatusCode, 0);
    EXPECT_EQ(StatusCode(err), 0);
  }
  auto bad = JsonResponse("{oops");
  base::Error err = marshalOutput(bad.get(), &out);
  ASSERT_TRUE(err);
  const auto* parse = dynamic_cast<const KovServerError*>(err.get());
  ASSERT_NE(parse, nullptr);
  // Positions count from 1: the brace is byte 1 and the first unexpected letter byte 2.
  EXPECT_EQ(parse->KovError.Message, "kov: malformed JSON at byte 2");

  // The ordered type keeps members in insertion order, which the exact text expected below depends
  // on.
  nlohmann::ordered_json doc = {{"Key", "a<b>&c"}, {"N", 1}};
  auto in = marshalInputJson(doc);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->body, R"({"Key":"a\u003cb\u003e\u0026c","N":1})");
  // An MD5 sum has 16 bytes, which Base64 writes as 24 characters.
  EXPECT_EQ(in->contentMD5.size(), 24u);
  // The byte ff cannot occur in UTF-8, so the text cannot be serialised.
  nlohmann::ordered_json invalid = {{"Key", std::string("\xff")}};
  EXPECT_EQ(marshalInputJson(invalid).err(), InvalidMarshal);
}

TEST(KovBuilder, ControlRequestsNeedAccountAndHost) {
  auto c = MakeClient("http://h");
  requestBuilder b = c->newControlBuilder("");
  auto r = b.RequestControl(base::Background(), "GET", nullptr, "/", c->roundTripper(200));
  ASSERT_FALSE(r.ok());
  // The message tells the builder's own check apart from a network failure, which would also make
  // the result not ok.
  EXPECT_NE(r.err().Message().find("Control endpoint account id is empty."), std::string::npos);
  requestBuilder nohost = c->newControlBuilder("acct");
  nohost.Host = "";
  auto r2 = nohost.RequestControl(base::Background(), "GET", nullptr, "/", c->roundTripper(200));
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.err().Message().find("Control endpoint host is empty."), std::string::npos);
}

}  // namespace
}  // namespace kov
