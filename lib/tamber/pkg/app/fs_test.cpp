/*
 * Runs the static file server against real files in a temporary directory and compares status,
 * headers and body with what was written there. Most fixture tests configure an FS, take its
 * handler and send requests through get, which drains the body so a Reply can be inspected
 * afterwards; ServeFile and ParseByteRange are called directly. One handler often serves several
 * requests in a test, so later ones can meet entries cached by earlier ones. The side-file tests
 * also look at the disk after the response.
 */
#include "lib/tamber/pkg/app/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/tamber/pkg/app/fs_cache.h"
#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "testing/log_capture.h"

namespace tamber::pkg::app {
namespace {

namespace fsys = std::filesystem;

// The ctx pointer is borrowed from the fixture's ctxs_, so a Reply is usable only while the
// fixture lives. header() dereferences it unchecked and needs a Reply that came from get.
struct Reply {
  int status = 0;
  std::string body;
  RequestContext* ctx = nullptr;
  std::string header(std::string_view k) { return std::string(ctx->Response.Header.Peek(k)); }
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a request can read it. An existing file is truncated.
void writeFile(const fsys::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

std::string readFile(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes running side by side out of
    // each other's directories; remove_all then clears what an earlier run with the same id may
    // have left.
    dir_ = fsys::temp_directory_path() / ("tamber_fs_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(dir_);
    fsys::create_directories(dir_ / "sub");
    writeFile(dir_ / "a.txt", "0123456789");
    std::string big(9000, 'x');
    // 9000 bytes is above fsSmallFileSize (8192), so isBig() holds for this file. The repeating
    // alphabet makes a wrong offset visible: byte 8990 is 'u', since 8990 % 26 is 20.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
    writeFile(dir_ / "big.bin", big);
    std::string css;
    // 300 lines of 21 bytes give 6300 bytes, below the small-file limit, and the repetition lets
    // gzip shrink them far below fsMinCompressRatio.
    for (int i = 0; i < 300; i++) css += "body { color: red; }\n";
    css_ = css;
    for (const char* n : {"style.css", "style2.css", "style3.css"}) writeFile(dir_ / n, css);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  // Runs one request synchronously on a fresh context. The body ends up in Reply::body whether the
  // handler set a stream or plain bytes, so tests need not know which was used.
  Reply get(HandlerFunc h, const std::string& uri,
            std::vector<std::pair<std::string, std::string>> headers = {},
            const std::string& method = "GET") {
    auto c = std::make_unique<RequestContext>();
    c->Request.SetRequestURI(uri);
    c->Request.Header.SetMethod(method);
    for (auto& [k, v] : headers) c->Request.Header.Set(k, v);
    h(base::Background(), *c);
    Reply r;
    r.status = static_cast<int>(c->Response.StatusCode());
    if (c->Response.IsBodyStream()) {
      auto s = c->Response.BodyStream();
      uint8_t buf[4096];
      for (;;) {
        base::IoResult n = s->Read(buf, sizeof(buf));
        // Append before looking at the error, because a read may return its last bytes together
        // with the end-of-stream error. Any error ends the loop, so a read that fails midway shows
        // up as a short body in the caller's comparison.
        r.body.append(reinterpret_cast<char*>(buf), n.n);
        if (n.err) break;
      }
      (void)c->Response.CloseBodyStream();
    } else {
      r.body = std::string(c->Response.BodyBytes());
    }
    // Taken before the move: moving the unique_ptr, or growing the vector later, leaves the
    // context itself at the same address.
    r.ctx = c.get();
    ctxs_.push_back(std::move(c));
    return r;
  }

  fsys::path dir_;
  std::string css_;
  std::vector<std::unique_ptr<RequestContext>> ctxs_;
};

// The resource is 10 bytes long and results are inclusive positions. "bytes=-3" means the last
// three, 10 - 3 = 7 to 9; "bytes=-30" is clamped to start at 0, and "bytes=5-100" to end at 9.
// Rejected are an empty suffix, a start past the last byte, a reversed pair, several ranges,
// another unit and a missing '='.
TEST(ParseByteRange, Table) {
  struct Case {
    std::string v;
    int64_t start, end;
    bool ok;
  } cases[] = {
      {"bytes=0-0", 0, 0, true},  {"bytes=-3", 7, 9, true},    {"bytes=-30", 0, 9, true},
      {"bytes=5-", 5, 9, true},   {"bytes=5-100", 5, 9, true}, {"bytes=-0", 0, 0, false},
      {"bytes=10-", 0, 0, false}, {"bytes=5-3", 0, 0, false},  {"bytes=0-1,3-4", 0, 0, false},
      {"items=0-1", 0, 0, false}, {"bytes 0-1", 0, 0, false},  {"bytes=-", 0, 0, false},
  };
  for (const Case& c : cases) {
    auto r = ParseByteRange(c.v, 10);
    EXPECT_EQ(r.ok(), c.ok) << c.v;
    // Dereferenced only when a value is present; a mismatch between the two flags has already been
    // reported above.
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, std::make_pair(c.start, c.end)) << c.v;
    }
  }
}

TEST_F(FSTest, FilesRangesConditionalAndHead) {
  FS fs;
  fs.Root = dir_.string();
  fs.AcceptByteRange = true;
  HandlerFunc h = fs.NewRequestHandler();

  Reply r = get(h, "/a.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(r.ctx->Response.Header.ContentType(), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  // Kept as a string because r is reassigned before the value is sent back in If-Modified-Since.
  const std::string lastModified = r.header("Last-Modified");
  EXPECT_FALSE(lastModified.empty());

  r = get(h, "/a.txt", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "0");
  // Both ends are inclusive, so 0-0 is one byte, followed by the full size of 10.
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-0/10");
  r = get(h, "/a.txt", {{"Range", "bytes=-3"}});
  EXPECT_EQ(r.body, "789");
  // The last valid position is 9, so a start of 10 cannot be satisfied.
  r = get(h, "/a.txt", {{"Range", "bytes=10-"}});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.body, "Range Not Satisfiable");

  // A file whose time equals the given one counts as unmodified.
  r = get(h, "/a.txt", {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(r.status, 304);
  EXPECT_EQ(r.body, "");

  r = get(h, "/a.txt", {}, "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // HEAD still announces the length that a GET would send, although the body is empty.
  EXPECT_EQ(r.ctx->Response.Header.ContentLength(), 10);

  // Above 8192 bytes the entry is read by its own handles, reused after a range.
  r = get(h, "/big.bin", {{"Range", "bytes=8990-"}});
  EXPECT_EQ(r.status, 206);
  // 9000 - 8990 leaves ten bytes.
  EXPECT_EQ(r.body.size(), 10u);
  // The full read must begin at byte 0 again, not where the preceding range stopped.
  r = get(h, "/big.bin");
  EXPECT_EQ(r.body, readFile(dir_ / "big.bin"));

  // Neither index names nor GenerateIndexPages are set here, so a directory has nothing to show
  // and is refused instead of reported as missing.
  r = get(h, "/sub/");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Directory index is forbidden");
  r = get(h, "/missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Cannot open requested path");

}

// Compress stays off, yet the file with the side-file suffix must still be left out of the
// listing.
TEST_F(FSTest, ListingHidesSideFiles) {
  writeFile(dir_ / "sub" / "x.txt", "x");
  writeFile(dir_ / "sub" / "x.txt.tamber.gz", "z");
  FS fs;
  fs.Root = dir_.string();
  fs.GenerateIndexPages = true;
  Reply r = get(fs.NewRequestHandler(), "/sub");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("href=\"/sub/x.txt\" class=\"file\">x.txt</a>, file, 1 bytes"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("class=\"dir\">..</a>"), std::string::npos);
  EXPECT_EQ(r.body.find("tamber.gz"), std::string::npos);
}

// A link passes through two encodings: percent-encoding for the path, then HTML escaping for the
// attribute. The visible text gets only the second. So '&' in the directory name stays '&' in the
// path and appears as "&amp;" in the page, while "x%2Fy.txt" becomes "x%252Fy.txt" so that one
// decoding gives back the literal "%2F" and not a slash.
TEST_F(FSTest, ListingLinksLeadToTheirOwnFiles) {
  const fsys::path listed = dir_ / "sp ace<&";
  fsys::create_directories(listed);
  struct Case {
    std::string name, href, text;
  } cases[] = {
      {"a?b.txt", "/sp%20ace%3C&amp;/a%3Fb.txt", "a?b.txt"},
      {"c#d.txt", "/sp%20ace%3C&amp;/c%23d.txt", "c#d.txt"},
      {"lt<gt>.txt", "/sp%20ace%3C&amp;/lt%3Cgt%3E.txt", "lt&lt;gt&gt;.txt"},
      {"with space.txt", "/sp%20ace%3C&amp;/with%20space.txt", "with space.txt"},
      {"x%2Fy.txt", "/sp%20ace%3C&amp;/x%252Fy.txt", "x%2Fy.txt"},
      {"z.txt", "/sp%20ace%3C&amp;/z.txt", "z.txt"},
      {"\xC3\xA9.txt", "/sp%20ace%3C&amp;/%C3%A9.txt", "\xC3\xA9.txt"},
      {"\xFF\xFE.txt", "/sp%20ace%3C&amp;/%FF%FE.txt", "\xFF\xFE.txt"},
      {"q\"u'o.txt", "/sp%20ace%3C&amp;/q%22u%27o.txt", "q&#34;u&#39;o.txt"},
      {"n\nl.txt", "/sp%20ace%3C&amp;/n%0Al.txt", "n\nl.txt"},
      {"100%.txt", "/sp%20ace%3C&amp;/100%25.txt", "100%.txt"},
      {"p+s;e=q,@$.txt", "/sp%20ace%3C&amp;/p+s;e=q,@$.txt", "p+s;e=q,@$.txt"},
  };
  // The content repeats the name, so a link that lands on a different file is caught by its body.
  for (const Case& c : cases) writeFile(listed / c.name, "content of " + c.name);
  FS fs;
  fs.Root = dir_.string();
  fs.GenerateIndexPages = true;
  HandlerFunc h = fs.NewRequestHandler();
  Reply r = get(h, "/sp%20ace%3C&");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<h1>/sp ace&lt;&amp;</h1>"), std::string::npos) << r.body;
  for (const Case& c : cases) {
    const std::string link = "<a href=\"" + c.href + "\" class=\"file\">" + c.text + "</a>";
    EXPECT_NE(r.body.find(link), std::string::npos) << link << "\n" << r.body;
    // The link, as a browser sends it, serves the file it names.
    std::string target = c.href;
    // Undoes the HTML escaping. Every href holds exactly one "&amp;", from the directory name, so
    // a single replacement of those 5 characters is enough.
    target.replace(target.find("&amp;"), 5, "&");
    Reply f = get(h, target);
    EXPECT_EQ(f.status, 200) << target;
    EXPECT_EQ(f.body, "content of " + c.name) << target;
  }
}

// The ".." link of a listing leads to the listed directory's parent, whatever characters
// the directory's name holds.
TEST_F(FSTest, ListingParentLinkDropsTheLastSegment) {
  // The parent must come from whole path segments and stay encoded. "/h%23k/" leads to "/", not
  // back to itself, despite its trailing slash; "p%252Fq" is one segment although its decoded name
  // contains "%2F".
  struct Case {
    std::string dirs, uri, parent;
  } cases[] = {
      {"d?x;y", "/d%3Fx;y", "/"},
      {"h#k", "/h%23k/", "/"},
      {"p%2Fq", "/p%252Fq", "/"},
      {"sub/d?x;y", "/sub/d%3Fx;y/", "/sub/"},
      {"sub/h#k/in ner", "/sub/h%23k/in%20ner", "/sub/h%23k/"},
      {"sub/p%2Fq/r", "/sub/p%252Fq/r", "/sub/p%252Fq/"},
      {"sub/plain", "/sub/plain", "/sub/"},
  };
  for (const Case& c : cases) fsys::create_directories(dir_ / c.dirs);
  FS fs;
  fs.Root = dir_.string();
  fs.GenerateIndexPages = true;
  HandlerFunc h = fs.NewRequestHandler();
  for (const Case& c : cases) {
    Reply r = get(h, c.uri);
    ASSERT_EQ(r.status, 200) << c.uri;
    const std::string link = "<a href=\"" + c.parent + "\" class=\"dir\">..</a>";
    EXPECT_NE(r.body.find(link), std::string::npos) << c.uri << "\n" << r.body;
    // The link, followed, lists the parent.
    EXPECT_EQ(get(h, c.parent).status, 200) << c.parent;
  }
}

TEST_F(FSTest, AMissingFileIsLoggedOnOneLineWhateverItsName) {
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  // The system logger is shared by the whole process, so its output is put back by a destructor,
  // which also runs when an ASSERT leaves the test early.
  struct RestoreLog {
    ~RestoreLog() { common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter()); }
  } restore;
  FS fs;
  fs.Root = dir_.string();
  HandlerFunc h = fs.NewRequestHandler();
  // %0a and %0d decode to line breaks in the file name, which would split the log record if
  // written raw.
  for (std::string uri : {"/x%0a2026/12/29 00:00:00 fs.cpp:1: [Error] FORGED LINE",
                          "/y%0d%0a[Error] FORGED", "/sub/z%0a.txt"}) {
    Reply r = get(h, uri);
    EXPECT_EQ(r.status, 404) << uri;
  }
  const auto lines = log->lines();
  // Fatal on a mismatch, because lines[0] is indexed below.
  ASSERT_EQ(lines.size(), 3u) << log->text();
  for (const std::string& line : lines) {
    // One line each, its only line end the last byte; the client's bytes are quoted.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1) << line;
    EXPECT_NE(line.find("Cannot open file="), std::string::npos) << line;
  }
  // The line break must appear as the two characters backslash and n.
  EXPECT_NE(lines[0].find("x\\n2026/12/29"), std::string::npos) << lines[0];
}

TEST_F(FSTest, CompressedSideFiles) {
  FS fs;
  fs.Root = dir_.string();
  fs.Compress = true;
  HandlerFunc h = fs.NewRequestHandler();

  Reply r = get(h, "/style.css", {{"Accept-Encoding", "deflate, gzip"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  // The type follows the ".css" of the served file, not the ".gz" of the side file that holds the
  // bytes.
  EXPECT_EQ(r.ctx->Response.Header.ContentType(), "text/css; charset=utf-8");
  std::string plain;
  // AppendGunzipBytes returns an error, so false means success.
  ASSERT_FALSE(common::compress::AppendGunzipBytes(plain, r.body));
  EXPECT_EQ(plain, css_);
  struct stat a {}, b {};
  ASSERT_EQ(::stat((dir_ / "style.css").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir_ / "style.css.tamber.gz").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  // Nanoseconds are compared too: the source was written moments ago, so a side file merely
  // stamped with the current time could agree in seconds.
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  // The temporary file was renamed to the final name, so nothing remains under the old one.
  EXPECT_FALSE(fsys::exists(dir_ / "style.css.tamber.gz.tmp"));

  // A client that does not accept gzip gets the plain file.
  r = get(h, "/style.css", {{"Accept-Encoding", "gzip;q=0"}});
  // A weight of 0 refuses gzip even though the word is present, and the compressed entry made just
  // before must not be handed out.
  EXPECT_EQ(r.header("Content-Encoding"), "");
  EXPECT_EQ(r.body, css_);
}

TEST_F(FSTest, SideFilesNeverWriteThroughLinks) {
  const std::string secret = "do not overwrite";
  writeFile(dir_ / "victim", secret);
  // A planted temporary-file link and a planted side-file link.
  fsys::create_symlink(dir_ / "victim", dir_ / "style2.css.tamber.gz.tmp");
  // style2 has a link in the place of the temporary file, style3 in the place of the finished side
  // file. Both requests must still answer with valid gzip, leave a regular file under the side
  // name and keep the link's target unchanged.
  fsys::create_symlink(dir_ / "victim", dir_ / "style3.css.tamber.gz");
  FS fs;
  fs.Root = dir_.string();
  fs.Compress = true;
  HandlerFunc h = fs.NewRequestHandler();
  for (const char* name : {"/style2.css", "/style3.css"}) {
    Reply r = get(h, name, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.status, 200) << name;
    std::string plain;
    ASSERT_FALSE(common::compress::AppendGunzipBytes(plain, r.body)) << name;
    EXPECT_EQ(plain, css_) << name;
    struct stat st {};
    // lstat examines the name itself; stat would follow a remaining link and report the regular
    // file behind it.
    ASSERT_EQ(::lstat((dir_.string() + name + ".tamber.gz").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ(readFile(dir_ / "victim"), secret);
}

// ServeFile takes a file-system path, not a URI, so '?', '#' and '%' are ordinary characters. The
// files "a" and "xA" are decoys: they would be served if the name were cut at '?' or '#', or if
// "%41" were decoded to 'A'.
TEST_F(FSTest, ServeFileKeepsQuestionMarksAndHashes) {
  writeFile(dir_ / "a", "plain a");
  writeFile(dir_ / "a?b.txt", "with question mark");
  writeFile(dir_ / "a#c", "with hash");
  writeFile(dir_ / "xA", "decoded");
  writeFile(dir_ / "x%41", "percent");
  struct Case {
    std::string name, want;
  } cases[] = {{"a?b.txt", "with question mark"}, {"a#c", "with hash"}, {"x%41", "percent"},
               {"a", "plain a"}};
  for (const Case& c : cases) {
    RequestContext ctx;
    // The request's own path and query differ from the file, which must be chosen by the argument
    // alone.
    ctx.Request.SetRequestURI("/route?q=1");
    ServeFile(ctx, (dir_ / c.name).string());
    EXPECT_EQ(ctx.Response.StatusCode(), 200) << c.name;
    std::string body;
    auto s = ctx.Response.BodyStream();
    ASSERT_TRUE(s) << c.name;
    uint8_t buf[256];
    for (;;) {
      base::IoResult n = s->Read(buf, sizeof(buf));
      body.append(reinterpret_cast<char*>(buf), n.n);
      if (n.err) break;
    }
    (void)ctx.Response.CloseBodyStream();
    EXPECT_EQ(body, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamber::pkg::app
