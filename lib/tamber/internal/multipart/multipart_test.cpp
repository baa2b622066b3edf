/*
 * Feeds literal bodies to ReadForm and header values to ParseMediaType, then checks the values,
 * files and errors that come back. Most form cases go through Read, which parses one string with
 * boundary "b" and a 1 MiB budget unless told otherwise; Trickle takes its place where the size of
 * each read matters. The Writer case checks the exact bytes written and then parses them back
 * through the same Read.
 */
#include "lib/tamber/internal/multipart/multipart.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tamber::internal::multipart {
namespace {

base::Result<std::unique_ptr<Form>> Read(const std::string& body, std::string_view boundary = "b",
                                         int64_t maxMemory = 1 << 20) {
  // The source is a local that is gone when Read returns, so the returned form has to own its
  // contents.
  base::StringReader r(body);
  return ReadForm(r, boundary, maxMemory);
}

// A reader that hands out its input in small pieces.
class Trickle : public base::Reader {
 public:
  Trickle(std::string s, size_t step) : s_(std::move(s)), step_(step) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    // The end is reported by a call of its own with zero bytes; the last piece of data still comes
    // without an error.
    if (i_ >= s_.size()) return {0, base::ErrEOF};
    // With step 3, a 100-byte buffer and 2 bytes left, k is 2, so neither the buffer nor the input
    // is overrun.
    size_t k = std::min({n, step_, s_.size() - i_});
    std::copy_n(s_.data() + i_, k, p);
    i_ += k;
    return {k, {}};
  }

 private:
  std::string s_;
  size_t step_;
  size_t i_ = 0;
};

TEST(MultipartTest, ReadsPartsAcrossReadBoundaries) {
  std::string body =
      "preamble line\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n\r\n"
      "one\r\n--bx is data\r\n"  // "--b" followed by other text is body data
      "--b  \r\n"                // whitespace after the boundary
      "Content-Disposition: form-data; name=\"a\"\r\n\r\n"
      "two\r\n"
      "--b\r\n"
      "Content-Disposition: attachment; name=\"skipped\"\r\n\r\n"
      "ignored\r\n"
      "--b--\r\nepilogue";
  // Step 1 splits every delimiter across reads, while 100000 exceeds the body, so the buffer
  // passed in is then the only limit on a read.
  for (size_t step : {1u, 3u, 7u, 100000u}) {
    Trickle r(body, step);
    auto form = ReadForm(r, "b", 1 << 20);
    ASSERT_TRUE(form.ok()) << step << ": " << form.err().Message();
    // The CRLF before a true boundary belongs to the delimiter and is cut, but the one before
    // "--bx" stays in the value. Parts with the same name append in body order.
    EXPECT_EQ((*form)->Value["a"], (std::vector<std::string>{"one\r\n--bx is data", "two"}));
    // A part that is not form-data is dropped even when it has a name. count is used because
    // operator[] would insert the key.
    EXPECT_EQ((*form)->Value.count("skipped"), 0u);
  }
}

TEST(MultipartTest, LineFeedOnlyAndEmptyForms) {
  auto form = Read("--b\nContent-Disposition: form-data; name=x\n\nv\n--b--\n");
  ASSERT_TRUE(form.ok()) << form.err().Message();
  EXPECT_EQ((*form)->Value["x"][0], "v");
  // A closing boundary with no part before it is a valid, empty form.
  form = Read("--b--\r\n");
  ASSERT_TRUE(form.ok());
  EXPECT_TRUE((*form)->Value.empty());
}

TEST(MultipartTest, Malformed) {
  // In order: no boundary at all, a part that is never closed, a header line without a colon,
  // input ending right after "--b", and an empty boundary.
  EXPECT_FALSE(Read("").ok());
  EXPECT_FALSE(Read("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end").ok());
  EXPECT_FALSE(Read("--b\r\nbroken header line\r\n\r\nx\r\n--b--").ok());
  EXPECT_FALSE(Read("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b").ok());
  EXPECT_FALSE(Read("x", "").ok());

  std::string many;
  // Each part takes 52 bytes, about 52 KB in total and far below the 1 MiB budget, so it is the
  // number of parts that fails here.
  for (int i = 0; i < 1001; i++)
    many += "--b\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n";
  many += "--b--\r\n";
  EXPECT_EQ(Read(many).err(), ErrMessageTooLarge);

  // With maxMemory 0 the text values may still use 10 MiB, 10485760 bytes; this value is ten bytes
  // longer.
  std::string big_value = "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" +
                          std::string((10 << 20) + 10, 'x') + "\r\n--b--\r\n";
  EXPECT_EQ(Read(big_value, "b", 0).err(), ErrMessageTooLarge);
}

TEST(MultipartTest, FilesInMemoryAndOnDisk) {
  std::string body =
      "--b\r\n"
      "Content-Disposition: form-data; name=\"small\"; filename=\"C:\\\\dir\\\\s.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "X-Folded: a\r\n b\r\n\r\n"
      "12345\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"big\"; filename=\"../../etc/big.bin\"\r\n\r\n" +
      std::string(5000, 'B') +
      "\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"ext\"; filename*=UTF-8''%e2%82%ac.txt\r\n\r\n"
      "e\r\n--b--\r\n";
  // The 5 bytes of "small" fit into the budget of 1000, while the 5000 bytes of "big" do not and
  // go to a temporary file.
  auto form = Read(body, "b", 1000);
  ASSERT_TRUE(form.ok()) << form.err().Message();
  auto& small = (*form)->File["small"][0];
  EXPECT_EQ(small->Filename, "C:\\dir\\s.txt");  // no directory separator to strip
  // The folded line's CRLF and leading space collapse into one space.
  EXPECT_EQ(small->Header["X-Folded"][0], "a b");
  EXPECT_TRUE(small->TempFile().empty());
  auto& big = (*form)->File["big"][0];
  EXPECT_EQ(big->Filename, "big.bin");  // directories are dropped
  EXPECT_EQ(big->Size, 5000);
  EXPECT_FALSE(big->TempFile().empty());
  auto content = big->Open();
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*base::ReadAll(**content), std::string(5000, 'B'));
  EXPECT_EQ((*form)->File["ext"][0]->Filename, "\xe2\x82\xac.txt");
  // Copied because TempFile returns a reference into the file header, and the path is still needed
  // after RemoveAll.
  std::string path = big->TempFile();
  EXPECT_TRUE((*form)->RemoveAll().ok());
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(MultipartTest, MediaTypes) {
  auto mt = ParseMediaType("form-data; name=\"a\\\"b\"; filename=x.txt; EMPTY=\"\"");
  ASSERT_TRUE(mt.ok());
  EXPECT_EQ(mt->type, "form-data");
  EXPECT_EQ(mt->params["name"], "a\"b");
  EXPECT_EQ(mt->params["filename"], "x.txt");
  EXPECT_EQ(mt->params["empty"], "");
  // A trailing semicolon with no parameter after it is accepted.
  mt = ParseMediaType("Text/HTML; charset=utf-8;");
  ASSERT_TRUE(mt.ok());
  EXPECT_EQ(mt->type, "text/html");
  // Numbered segments of one parameter are joined in order: "ab" and "cd" give "abcd".
  mt = ParseMediaType("form-data; name*0=\"ab\"; name*1=\"cd\"");
  ASSERT_TRUE(mt.ok());
  EXPECT_EQ(mt->params["name"], "abcd");
  EXPECT_FALSE(ParseMediaType("").ok());
  EXPECT_FALSE(ParseMediaType("form-data; name=\"unterminated").ok());
  EXPECT_FALSE(ParseMediaType("form-data; a=1; a=2").ok());
  EXPECT_FALSE(ParseMediaType("text/").ok());
}

TEST(MultipartTest, Writer) {
  base::Buffer out;
  Writer w(out);
  EXPECT_EQ(w.Boundary().size(), 60u);
  EXPECT_FALSE(w.SetBoundary("").ok());
  EXPECT_FALSE(w.SetBoundary(std::string(71, 'a')).ok());
  EXPECT_FALSE(w.SetBoundary("bad\"char").ok());
  EXPECT_FALSE(w.SetBoundary("trailing ").ok());
  // An inner space is allowed but forces quotes around the boundary in the content type.
  ASSERT_TRUE(w.SetBoundary("a b").ok());
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=\"a b\"");
  ASSERT_TRUE(w.SetBoundary("xyz").ok());
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=xyz");
  ASSERT_TRUE(w.WriteField("n\"1", "v").ok());
  auto part = w.CreateFormFile("f", "a.txt");
  ASSERT_TRUE(part.ok());
  (void)(*part)->Write("data");
  // The parts already written use "xyz", so the boundary can no longer change.
  EXPECT_FALSE(w.SetBoundary("late").ok());
  ASSERT_TRUE(w.Close().ok());
  // The CRLF after "v" and "data" comes from the next boundary line, not from the part's own body.
  EXPECT_EQ(out.String(),
            "--xyz\r\nContent-Disposition: form-data; name=\"n\\\"1\"\r\n\r\nv\r\n"
            "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\ndata\r\n--xyz--\r\n");
  auto back = Read(out.String(), "xyz");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->Value["n\"1"][0], "v");
}

}  // namespace
}  // namespace tamber::internal::multipart
