#include "lib/tamber/pkg/protocol/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "lib/base/panic.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol {
namespace {

namespace errors = common::errors;
using internal::testutil::OneShotServer;
using internal::testutil::RunCommand;
using testing::HasSubstr;

// A body stream that records its close and may fail after its data.
class Stream : public base::ReadCloser {
 public:
  explicit Stream(std::string data, base::Error fail = {})
      : data_(std::move(data)), fail_(std::move(fail)) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (pos_ >= data_.size()) return {0, fail_ ? fail_ : base::ErrEOF};
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(p, data_.data() + pos_, k);
    pos_ += k;
    return {k, {}};
  }
  base::Error Close() override {
    closed++;
    return {};
  }
  int closed = 0;

 private:
  std::string data_;
  base::Error fail_;
  size_t pos_ = 0;
};

const char kBoundary[] = "XyZ-b0undary";

std::string FormBody() {
  return std::string("--") + kBoundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"field\"\r\n\r\n"
         "value 1\r\n--" +
         kBoundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"dir/a.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\n"
         "file contents\r\n--" +
         kBoundary + "--\r\n";
}

void SetMultipartHeaders(Request& r, size_t len) {
  r.Header.SetMethod("POST");
  r.Header.SetContentTypeBytes(std::string("multipart/form-data; boundary=") + kBoundary);
  r.Header.SetContentLength(static_cast<int64_t>(len));
}

TEST(RequestTest, BodyPrecedence) {
  Request r;
  auto stream = std::make_shared<Stream>("from stream");
  r.SetBodyStream(stream, -1);
  EXPECT_TRUE(r.IsBodyStream());
  EXPECT_EQ(r.Header.PeekArgBytes("Transfer-Encoding"), "chunked");
  std::string raw = "raw bytes";
  r.Header.SetContentLength(5);
  r.ConstructBodyStream(nullptr, stream);
  // A raw body wins over a stream.
  Request q;
  q.ConstructBodyStream(nullptr, std::make_shared<Stream>("s"));
  q.SetBodyRaw(raw);
  EXPECT_EQ(q.Body(), "raw bytes");

  EXPECT_EQ(r.Body(), "from stream");
  EXPECT_EQ(stream->closed, 1);
  EXPECT_FALSE(r.IsBodyStream());
  EXPECT_EQ(r.Body(), "from stream");  // the bytes stay in the buffer
  EXPECT_FALSE(r.BodyStream() == nullptr);
  EXPECT_FALSE(r.IsBodyStream());

  Request broken;
  base::Error boom = base::New("read failed");
  broken.SetBodyStream(std::make_shared<Stream>("part", boom), 10);
  auto b = broken.BodyE();
  EXPECT_EQ(b.err(), boom);
  EXPECT_EQ(broken.Body(), "part");  // what was read stays, the stream is gone

}

// A stream that fails before its end is no body to extend or hand back: an append keeps only
// what it adds, a swap hands back nothing (never the error's text), and either marks the
// request, which the server then refuses. A stream read whole is kept by both.
TEST(RequestTest, RewritesOfAFailedStreamMarkTheRequest) {
  const base::Error boom = base::New("read failed");
  Request swap;
  swap.SetBodyStream(std::make_shared<Stream>("part", boom), 10);
  EXPECT_EQ(swap.SwapBody("new"), "");
  EXPECT_EQ(swap.Body(), "new");
  EXPECT_TRUE(swap.FormIncomplete());

  Request append;
  append.SetBodyStream(std::make_shared<Stream>("part", boom), 10);
  append.AppendBody("&x=1");
  EXPECT_EQ(append.Body(), "&x=1");
  EXPECT_TRUE(append.FormIncomplete());

  Request written;
  written.SetBodyStream(std::make_shared<Stream>("part", boom), 10);
  (void)written.BodyWriter().Write("!");
  EXPECT_TRUE(written.FormIncomplete());

  Request whole;
  whole.SetBodyStream(std::make_shared<Stream>("part"), 4);
  whole.AppendBody("!");
  EXPECT_EQ(whole.SwapBody("new"), "part!");
  EXPECT_FALSE(whole.FormIncomplete());
}

// Parsed arguments belong to the body they came from: a body set, extended, swapped or reset
// after they were read is parsed again, whatever held the body before.
TEST(RequestTest, ArgumentsReadAfterARewriteAreTheNewBodys) {
  const struct {
    const char* name;
    void (*rewrite)(Request&);
    const char* want;
  } cases[] = {
      {"SetBody", [](Request& r) { r.SetBody("k=set"); }, "set"},
      {"AppendBody", [](Request& r) { r.AppendBody("&j=1&k=appended"); }, "orig"},
      {"SwapBody", [](Request& r) { (void)r.SwapBody("k=swapped"); }, "swapped"},
      {"ResetBody", [](Request& r) { r.ResetBody(); }, ""},
      {"SetBodyRaw", [](Request& r) { r.SetBodyRaw("k=raw"); }, "raw"},
  };
  const std::string sent = "k=orig";
  for (const auto& c : cases) {
    for (int holder = 0; holder < 3; holder++) {
      Request r;
      r.Header.SetContentTypeBytes("application/x-www-form-urlencoded");
      if (holder == 0) r.SetBody(sent);
      if (holder == 1) r.SetBodyRaw(sent);
      if (holder == 2) r.SetBodyStream(std::make_shared<Stream>(sent), static_cast<int64_t>(sent.size()));
      ASSERT_EQ(r.PostArgs()->Peek("k"), "orig") << c.name << " " << holder;
      c.rewrite(r);
      EXPECT_EQ(r.PostArgs()->Peek("k"), c.want) << c.name << " " << holder;
      if (std::string_view(c.name) == "AppendBody") {
        EXPECT_EQ(r.PostArgs()->Peek("j"), "1") << holder;
      }
    }
  }
}

// An append sizes the buffer once for the body it takes over and the bytes it adds.
TEST(RequestTest, AnAppendToABodyTakenOverCopiesItOnce) {
  const std::string sent(1 << 20, 'a');
  Request r;
  r.SetBodyRaw(sent);
  r.AppendBody("&x=1");
  EXPECT_LE(r.BodyBuffer()->B.capacity(), sent.size() + 64);  // not grown again by the append
  EXPECT_EQ(r.Body().size(), sent.size() + 4);
}

TEST(RequestTest, BodySetters) {
  Request r;
  r.SetBody("abc");
  r.AppendBody("def");
  (void)r.BodyWriter().Write("!");
  EXPECT_EQ(r.Body(), "abcdef!");
  std::string raw = "raw";
  r.SetBodyRaw(raw);
  EXPECT_EQ(r.BodyBytes(), "raw");
  r.BodyBuffer();  // forgets the raw bytes
  EXPECT_EQ(r.BodyBytes(), "");
  base::Buffer out;
  r.SetBodyString("to writer");
  EXPECT_TRUE(r.BodyWriteTo(out).ok());
  EXPECT_EQ(out.String(), "to writer");
}

// A rewrite that keeps the body keeps it whatever holds it: the server's view of a body read
// whole (a raw body), a stream, or a form read before the handler. An append extends it, a
// swap hands it back, and a form read before is read again from the new body.
TEST(RequestTest, RewritesKeepTheBodyWhateverHoldsIt) {
  const std::string sent = "a=1&last=orig";
  Request raw;
  raw.SetBodyRaw(sent);
  raw.AppendBody("&extra=1");
  EXPECT_EQ(raw.Body(), "a=1&last=orig&extra=1");
  Request swapRaw;
  swapRaw.SetBodyRaw(sent);
  EXPECT_EQ(swapRaw.SwapBody("last=new"), sent);
  EXPECT_EQ(swapRaw.Body(), "last=new");

  Request stream;
  stream.SetBodyStream(std::make_shared<Stream>("from stream"), -1);
  stream.AppendBody("!");
  EXPECT_FALSE(stream.IsBodyStream());
  EXPECT_EQ(stream.Body(), "from stream!");

  const std::string body = FormBody();
  auto preParsed = [&body](Request& r) {
    SetMultipartHeaders(r, body.size());
    r.SetMultipartFormBoundary(kBoundary);
    base::StringReader src(body);
    ASSERT_TRUE(ParseMultipartForm(src, &r, static_cast<int64_t>(body.size()), 8192).ok());
    ASSERT_TRUE(r.OnlyMultipartForm());
  };
  Request swapForm;
  preParsed(swapForm);
  const std::string old = swapForm.SwapBody(std::string("--") + kBoundary +
                                            "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\n"
                                            "new value\r\n--" + kBoundary + "--\r\n");
  EXPECT_NE(old.find("value 1"), std::string::npos) << old;
  EXPECT_NE(old.find("file contents"), std::string::npos) << old;
  auto form = swapForm.MultipartForm();
  ASSERT_TRUE(form.ok()) << form.err().Message();
  EXPECT_EQ((*form)->Value["field"], std::vector<std::string>{"new value"});
  EXPECT_TRUE((*form)->File.empty());

  Request appendForm;
  preParsed(appendForm);
  appendForm.AppendBody("");
  EXPECT_FALSE(appendForm.OnlyMultipartForm());
  auto again = appendForm.MultipartForm();
  ASSERT_TRUE(again.ok()) << again.err().Message();
  EXPECT_EQ((*again)->Value["field"], std::vector<std::string>{"value 1"});
}

TEST(RequestTest, BodyBufferKeptByMaxKeepBodySize) {
  Request r;
  r.SetMaxKeepBodySize(1 << 20);
  r.SetBody(std::string(1000, 'a'));
  auto* kept = r.BodyBuffer();
  r.ResetBody();
  EXPECT_EQ(r.BodyBuffer(), kept);
  EXPECT_EQ(r.BodyBytes(), "");
  r.SetMaxKeepBodySize(0);
  r.SetBody("x");
  r.Reset();
  EXPECT_EQ(r.BodyBytes().data(), nullptr);  // the buffer went back to the pool
}

// A buffer grown for a large body (one read whole, say) is freed once the request is done with
// it: kept idle, it would hold the body's size for good and come back to any later request.
TEST(RequestTest, ALargeBodysBufferIsNotKeptIdle) {
  const size_t large = 32 << 20;
  {
    Request r;
    r.SetMaxKeepBodySize(1 << 20);
    r.SetBody(std::string(large, 'a'));
    r.ResetBody();
    r.SetBody(std::string(large, 'b'));
  }  // the second buffer goes back as the request ends
  Request first;
  Request second;
  EXPECT_LT(first.BodyBuffer()->B.capacity(), large);
  EXPECT_LT(second.BodyBuffer()->B.capacity(), large);
}

// A raw body that views a part of the request's own body (a prefix cut off without a copy, say)
// stays valid, read, extended or handed back, whatever the body's size.
TEST(RequestTest, ARawViewOfTheRequestsOwnBodyStaysValid) {
  for (bool owned : {false, true}) {
    for (size_t size : {size_t{100}, size_t{8} << 20}) {
      const std::string name = std::string(owned ? "owned " : "set ") + std::to_string(size);
      auto setUp = [&](Request& r) {
        r.SetMaxKeepBodySize(4 << 20);
        if (owned) {
          r.SetBodyOwned(std::string(size, 'a') + "tail");
        } else {
          r.SetBody(std::string(size, 'a') + "tail");
        }
        r.SetBodyRaw(r.Body().substr(size));
      };
      Request r;
      setUp(r);
      EXPECT_EQ(r.Body(), "tail") << name;
      const std::string more(2 * size, 'x');
      r.AppendBody(more);
      EXPECT_EQ(r.Body(), "tail" + more) << name;

      Request swapped;
      setUp(swapped);
      EXPECT_EQ(swapped.SwapBody("new"), "tail") << name;
      EXPECT_EQ(swapped.Body(), "new") << name;
    }
  }
}

// An append of the body's own bytes (the body doubled, say) extends it by what they were, for a
// body the request owns, set, or viewed in part, of any size: taking the body over must not
// free the bytes being appended.
TEST(RequestTest, AnAppendOfTheBodysOwnBytesExtendsItByThem) {
  for (const std::string how : {"owned", "owned part", "set part"}) {
    for (size_t size : {size_t{100}, size_t{8} << 20}) {
      const std::string name = how + " " + std::to_string(size);
      const std::string body = std::string(size, 'a') + "tail";
      Request r;
      if (how == "set part") {
        r.SetBody("head" + body);
      } else {
        r.SetBodyOwned((how == "owned part" ? "head" : "") + body);
      }
      if (how != "owned") r.SetBodyRaw(r.Body().substr(4));
      ASSERT_EQ(r.Body(), body) << name;
      r.AppendBody(r.Body());
      EXPECT_EQ(r.Body(), body + body) << name;
    }
  }
}

TEST(RequestTest, URIAndHeaderPassThrough) {
  Request r;
  r.Header.SetHost("Example.com");
  r.SetRequestURI("/a/../b?x=1");
  EXPECT_FALSE(r.IsURIParsed());
  EXPECT_EQ(r.Path(), "/b");
  EXPECT_EQ(r.Host(), "example.com");
  EXPECT_EQ(r.QueryString(), "x=1");
  EXPECT_TRUE(r.IsURIParsed());
  r.SetHost("other.example");
  EXPECT_EQ(r.Host(), "other.example");
  EXPECT_EQ(r.Header.Host(), "Example.com");
  r.SetRequestURI("/c");
  EXPECT_EQ(r.Path(), "/c");
  EXPECT_EQ(r.Scheme(), "http");
  r.SetIsTLS(true);
  r.SetRequestURI("/d");
  EXPECT_EQ(r.URI()->Scheme(), "https");

  r.Header.Set("Expect", "100-continue");
  EXPECT_TRUE(r.MayContinue());
  // The expectation is a token: its letter case does not matter.
  r.Header.Set("Expect", "100-Continue");
  EXPECT_TRUE(r.MayContinue());
  // An expectation this server does not know is ignored, also beside "100-continue".
  r.Header.Set("Expect", "foo");
  EXPECT_FALSE(r.MayContinue());
  r.Header.Add("Expect", "100-continue");
  EXPECT_TRUE(r.MayContinue());
  r.Header.Del("Expect");
  r.Header.Set("Expect", "foo, 100-CONTINUE");
  EXPECT_TRUE(r.MayContinue());
  r.Header.Set("Expect", "100-continued");
  EXPECT_FALSE(r.MayContinue());

  r.ResetWithoutConn();
  r.SetRequestURI("/e");
  EXPECT_EQ(r.URI()->Scheme(), "https");  // the TLS flag belongs to the connection
  r.Reset();
  r.SetRequestURI("/e");
  EXPECT_EQ(r.URI()->Scheme(), "http");
}

TEST(RequestTest, PostArgs) {
  Request r;
  r.Header.SetContentTypeBytes("application/x-www-form-urlencoded; charset=utf-8");
  r.SetBody("a=1&b=two+words");
  EXPECT_EQ(r.PostArgs()->Peek("b"), "two words");
  EXPECT_EQ(r.PostArgs()->Peek("a"), "1");
  r.SetBody("a=changed");
  EXPECT_EQ(r.PostArgs()->Peek("a"), "changed");  // a replaced body is parsed again

  Request upper;
  upper.Header.SetContentTypeBytes("Application/X-WWW-Form-Urlencoded");
  upper.SetBody("a=1");
  EXPECT_EQ(upper.PostArgs()->Len(), 0u);

  Request built;
  built.SetFormData({{"k", "v"}});
  EXPECT_EQ(built.Header.ContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(built.PostArgString(), "k=v");
}

TEST(RequestTest, BasicAuth) {
  Request r;
  r.SetBasicAuth("user", "pa:ss:word");
  EXPECT_EQ(r.Header.Peek("Authorization"), "Basic dXNlcjpwYTpzczp3b3Jk");
  BasicAuthInfo a = r.BasicAuth();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.user, "user");
  EXPECT_EQ(a.password, "pa:ss:word");
  r.Header.Set("Authorization", "bAsIc dXNlcjpwdw==");
  a = r.BasicAuth();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.password, "pw");
  for (const char* bad : {"Basic", "Basic bm9jb2xvbg==", "Basic !!!!",
                          "Bearer dXNlcjpwdw==", "Basic  dXNlcjpwdw=="}) {
    r.Header.Set("Authorization", bad);
    EXPECT_FALSE(r.BasicAuth().ok) << bad;
    EXPECT_EQ(r.BasicAuth().user, "");
  }
  r.SetAuthToken("tok");
  EXPECT_EQ(r.Header.Peek("Authorization"), "Bearer tok");
  r.SetAuthSchemeToken("Scheme", "t");
  EXPECT_EQ(r.Header.Peek("Authorization"), "Scheme t");
}

TEST(RequestTest, MultipartFormFromBufferAndStream) {
  for (bool streamed : {false, true}) {
    Request r;
    std::string body = FormBody();
    SetMultipartHeaders(r, body.size());
    if (streamed) {
      r.ConstructBodyStream(nullptr, std::make_shared<Stream>(body + "trailing garbage"));
    } else {
      r.SetBody(body);
    }
    auto form = r.MultipartForm();
    ASSERT_TRUE(form.ok()) << form.err().Message();
    EXPECT_EQ((*form)->Value["field"], (std::vector<std::string>{"value 1"}));
    auto fh = r.FormFile("file");
    ASSERT_TRUE(fh.ok());
    EXPECT_EQ((*fh)->Filename, "a.txt");
    EXPECT_EQ((*fh)->Size, 13);
    EXPECT_EQ((*fh)->Header.at("Content-Type")[0], "text/plain");
    auto content = (*fh)->Open();
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(*base::ReadAll(**content), "file contents");
    EXPECT_EQ(r.FormFile("field").err(), ErrMissingFile());
    EXPECT_EQ(*r.MultipartForm(), *form);  // cached
  }
}

TEST(RequestTest, MultipartFormErrors) {
  Request none;
  none.Header.SetContentTypeBytes("text/plain");
  EXPECT_EQ(none.MultipartForm().err(), errors::ErrNoMultipartForm);

  Request enc;
  SetMultipartHeaders(enc, 10);
  enc.Header.Set("Content-Encoding", "br");
  enc.SetBody("x");
  EXPECT_EQ(enc.MultipartForm().err().Message(), "unsupported Content-Encoding: \"br\"");

  Request empty;
  SetMultipartHeaders(empty, 0);
  EXPECT_EQ(empty.MultipartForm().err().Message(), "form size must be greater than 0. Given 0");

  Request bad;
  SetMultipartHeaders(bad, 5);
  bad.SetBody("--XyZ-b0undary\r\nno end");
  auto err = bad.MultipartForm().err();
  EXPECT_THAT(err.Message(), HasSubstr("cannot read multipart/form-data body: "));
  EXPECT_FALSE(bad.HasMultipartForm());

  Request gz;
  SetMultipartHeaders(gz, 10);
  gz.Header.Set("Content-Encoding", "gzip");
  gz.SetBody("not gzip");
  EXPECT_THAT(gz.MultipartForm().err().Message(), HasSubstr("cannot gunzip request body: "));
  Request gzs;
  SetMultipartHeaders(gzs, 8);
  gzs.Header.Set("Content-Encoding", "gzip");
  gzs.ConstructBodyStream(nullptr, std::make_shared<Stream>("not gzip"));
  base::Error serr = gzs.MultipartForm().err();
  EXPECT_THAT(serr.Message(), HasSubstr("cannot gunzip request body: "));
  EXPECT_TRUE(base::Is(serr, common::compress::ErrGzipHeader));

  EXPECT_THROW((void)MarshalMultipartForm(Form(), ""), base::Panic);
}

TEST(RequestTest, GzippedMultipart) {
  std::string gz;
  ASSERT_TRUE(common::compress::AppendGzipBytesLevel(gz, FormBody(), 6).ok());
  for (bool streamed : {false, true}) {
    Request r;
    SetMultipartHeaders(r, gz.size());
    r.Header.Set("Content-Encoding", "gzip");
    if (streamed) {
      r.ConstructBodyStream(nullptr, std::make_shared<Stream>(gz));
    } else {
      r.SetBody(gz);
    }
    auto form = r.MultipartForm();
    ASSERT_TRUE(form.ok()) << form.err().Message();
    EXPECT_EQ((*form)->Value["field"][0], "value 1");
  }
  // A small body that inflates beyond the cap is refused, for file data
  // (which would spill to disk) as for buffered bodies.
  std::string bomb_plain =
      std::string("--") + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n" +
      std::string(300000, 'a') + "\r\n--" + kBoundary + "--\r\n";
  std::string bomb;
  ASSERT_TRUE(common::compress::AppendGzipBytesLevel(bomb, bomb_plain, 9).ok());
  ASSERT_LT(bomb.size(), 2000u);
  for (bool streamed : {false, true}) {
    Request r;
    r.SetMaxGunzippedBodySize(100000);
    SetMultipartHeaders(r, bomb.size());
    r.Header.Set("Content-Encoding", "gzip");
    if (streamed) {
      r.ConstructBodyStream(nullptr, std::make_shared<Stream>(bomb));
    } else {
      r.SetBody(bomb);
    }
    EXPECT_TRUE(base::Is(r.MultipartForm().err(), errors::ErrBodyTooLarge)) << streamed;
    r.SetMaxGunzippedBodySize(kMaxGunzippedBodySize);
    r.Reset();
  }
}

TEST(RequestTest, LargeStreamedFilesSpillToPrivateTempFiles) {
  std::string big(100000, 'z');
  std::string body =
      std::string("--") + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"big.bin\"\r\n\r\n" + big +
      "\r\n--" + kBoundary + "--\r\n";
  Request r;
  SetMultipartHeaders(r, body.size());
  r.ConstructBodyStream(nullptr, std::make_shared<Stream>(body));
  auto fh = r.FormFile("up");
  ASSERT_TRUE(fh.ok()) << fh.err().Message();
  std::string path = (*fh)->TempFile();
  ASSERT_FALSE(path.empty());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 100000);
  auto content = (*fh)->Open();
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*base::ReadAll(**content), big);
  (void)(*content)->Close();

  // As the body reader's pre-parse leaves it: only the form, no bytes.
  Request pre;
  pre.SetMultipartFormBoundary(kBoundary);
  base::StringReader src(body);
  ASSERT_TRUE(ParseMultipartForm(src, &pre, static_cast<int64_t>(body.size()), 8192).ok());
  EXPECT_TRUE(pre.OnlyMultipartForm());
  auto encoded = pre.BodyE();
  ASSERT_TRUE(encoded.ok()) << encoded.err().Message();
  EXPECT_NE(encoded->find(big), std::string::npos);
  EXPECT_NE(encoded->find(std::string("--") + kBoundary + "--\r\n"), std::string::npos);

  r.Reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // removed with the reset

  // A form that fails after its file was spilled leaves no file behind.
  std::string broken = body.substr(0, body.size() - 40);
  std::string tmpdir = "/tmp/tamber-mp-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpdir.data()), nullptr);
  ::setenv("TMPDIR", tmpdir.c_str(), 1);
  Request f;
  SetMultipartHeaders(f, broken.size());
  f.ConstructBodyStream(nullptr, std::make_shared<Stream>(broken));
  EXPECT_FALSE(f.MultipartForm().ok());
  ::unsetenv("TMPDIR");
  EXPECT_EQ(RunCommand("ls -A '" + tmpdir + "'").out, "");
  ::rmdir(tmpdir.c_str());
}

TEST(RequestTest, CopyTo) {
  Request src;
  std::string raw = "raw body";
  src.Header.SetMethod("PUT");
  src.SetRequestURI("/x?a=1");
  src.SetBodyRaw(raw);
  src.Options()->tags_["t"] = "1";
  Request dst;
  dst.SetBody("old");
  src.CopyTo(&dst);
  raw[0] = 'R';
  EXPECT_EQ(dst.Body(), "raw body");
  EXPECT_EQ(dst.Method(), "PUT");
  EXPECT_EQ(dst.Options()->Tag("t"), "1");
  EXPECT_EQ(dst.URI()->QueryArgs().Peek("a"), "1");

  Request buffered, dst2;
  buffered.SetBody("buffered");
  buffered.CopyTo(&dst2);
  buffered.SetBody("changed");
  EXPECT_EQ(dst2.Body(), "buffered");
}

// Splits a captured request into its header and body.
void LoadCaptured(const std::string& captured, Request* r) {
  size_t head_end = captured.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  std::string head = captured.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  r->Header.SetMethod(request_line.substr(0, request_line.find(' ')));
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    r->Header.Add(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
    pos = e + 2;
  }
  r->SetBody(captured.substr(head_end + 4));
}

TEST(RequestTest, ParsesCurlMultipartBodies) {
  char dir_tmpl[] = "/tmp/tamber-curlf-XXXXXX";
  std::string dir = ::mkdtemp(dir_tmpl);
  std::string binary;
  for (int i = 0; i < 20000; i++) binary.push_back(static_cast<char>(i * 7));
  std::ofstream(dir + "/data.bin", std::ios::binary) << binary;
  std::ofstream(dir + "/note.txt") << "hello\r\n--not-a-boundary\r\n";

  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto res = RunCommand("cd '" + dir + "' && curl -s -m 10 -H 'Expect:' -F 'name=John \"Q\" Doe' " +
                        "-F 'multi=1' -F 'multi=2' -F 'bin=@data.bin' " +
                        "-F 'note=@note.txt;type=text/plain' http://127.0.0.1:" +
                        std::to_string(server.port()) + "/upload 2>&1");
  ASSERT_EQ(res.status, 0) << res.out;
  std::string captured = server.Request();
  Request r;
  LoadCaptured(captured, &r);
  ASSERT_FALSE(r.Header.MultipartFormBoundary().empty()) << r.Header.ContentType();
  auto form = r.MultipartForm();
  ASSERT_TRUE(form.ok()) << form.err().Message();
  EXPECT_EQ((*form)->Value["name"], (std::vector<std::string>{"John \"Q\" Doe"}));
  EXPECT_EQ((*form)->Value["multi"], (std::vector<std::string>{"1", "2"}));
  auto bin = r.FormFile("bin");
  ASSERT_TRUE(bin.ok());
  EXPECT_EQ((*bin)->Filename, "data.bin");
  EXPECT_EQ((*bin)->Size, 20000);
  EXPECT_EQ(*base::ReadAll(**(*bin)->Open()), binary);
  auto note = r.FormFile("note");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ((*note)->Header.at("Content-Type")[0], "text/plain");
  EXPECT_EQ(*base::ReadAll(**(*note)->Open()), "hello\r\n--not-a-boundary\r\n");
  RunCommand("rm -rf '" + dir + "'");
}

TEST(RequestTest, PythonEmailParsesOurMultipartOutput) {
  char dir_tmpl[] = "/tmp/tamber-pyemail-XXXXXX";
  std::string dir = ::mkdtemp(dir_tmpl);
  // Build a form by parsing one, then write it back.
  std::string bin;
  for (int i = 0; i < 3000; i++) bin.push_back(static_cast<char>(i % 256));
  std::string body =
      std::string("--") + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nline one\r\nline two\r\n--" +
      kBoundary + "\r\nContent-Disposition: form-data; name=\"q\\\"uote\"\r\n\r\nv\r\n--" +
      kBoundary +
      "\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"b.dat\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      bin + "\r\n--" + kBoundary + "--\r\n";
  Request r;
  SetMultipartHeaders(r, body.size());
  r.SetBody(body);
  auto form = r.MultipartForm();
  ASSERT_TRUE(form.ok()) << form.err().Message();
  auto out = MarshalMultipartForm(**form, "our-boundary-123");
  ASSERT_TRUE(out.ok());
  std::ofstream(dir + "/form.bin", std::ios::binary) << *out;
  std::ofstream(dir + "/parse.py") << R"PY(
import sys
from email import policy
from email.parser import BytesParser
data = open(sys.argv[1], 'rb').read()
msg = BytesParser(policy=policy.default).parsebytes(
    b'MIME-Version: 1.0\r\nContent-Type: multipart/form-data; boundary="' +
    sys.argv[2].encode() + b'"\r\n\r\n' + data)
assert not msg.defects, msg.defects
for part in msg.iter_parts():
    assert not part.defects, part.defects
    print(part.get_param('name', header='content-disposition'), part.get_filename(),
          part.get_payload(decode=True).hex())
)PY";
  auto py = RunCommand("/usr/bin/python3 '" + dir + "/parse.py' '" + dir +
                       "/form.bin' our-boundary-123 2>&1");
  ASSERT_EQ(py.status, 0) << py.out;
  auto hex = [](std::string_view s) {
    std::string h;
    static const char* d = "0123456789abcdef";
    for (unsigned char c : s) {
      h.push_back(d[c >> 4]);
      h.push_back(d[c & 15]);
    }
    return h;
  };
  EXPECT_THAT(py.out, HasSubstr("text None " + hex("line one\r\nline two") + "\n"));
  EXPECT_THAT(py.out, HasSubstr("q\"uote None " + hex("v") + "\n"));
  EXPECT_THAT(py.out, HasSubstr("bin b.dat " + hex(bin) + "\n"));
  RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace tamber::pkg::protocol
