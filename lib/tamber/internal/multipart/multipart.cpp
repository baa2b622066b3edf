/*
 * Reads and writes multipart/form-data bodies. ReadForm hands the input to a FormReader, whose
 * Source is a refillable buffer; it skips to the first boundary, then repeats header, body and
 * delimiter for each part until the closing one. Text values stay in memory under one budget; file
 * parts stay there until a second budget runs out and then go to temporary files, which the Form
 * deletes when it is destroyed. On the sending side a Writer puts a delimiter and headers in front
 * of each part, and Close must come last to write the final delimiter.
 */
#include "lib/tamber/internal/multipart/multipart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"

namespace tamber::internal::multipart {

const base::Error ErrMessageTooLarge = base::New("multipart: message too large");
const base::Error ErrSpool = base::New("multipart: cannot keep a part");

namespace {

constexpr size_t kReadChunk = 32 * 1024;
constexpr size_t kMaxLine = 64 * 1024;         // a preamble or header line
// Shared by all parts of one form, as are the header line count and the text budget, so many small
// parts cannot add up past them.
constexpr int64_t kMaxHeaderBytes = 10 << 20;  // header bytes of all parts
constexpr int kMaxHeaders = 10000;             // header lines of all parts
constexpr int kMaxParts = 1000;
// Lets text fields through even when maxMemory is 0 and non-empty files go to disk. With 32 MiB
// allowed for files, text may take 42 MiB.
constexpr int64_t kExtraValueBytes = 10 << 20;  // text values beyond maxMemory

// Wraps ErrSpool so that failed system calls here carry the same underlying error, with the step
// and the system's text added.
base::Error SysError(std::string_view what, int err) {
  return base::WrapWithMessage(ErrSpool, base::Sprintf("%s: %s", what, std::strerror(err)));
}

// ---- readers of the contents ----

class ViewReader final : public base::ReadCloser {
 public:
  explicit ViewReader(std::string_view v) : v_(v) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (v_.empty()) return {0, base::ErrEOF};
    size_t k = std::min(n, v_.size());
    std::memcpy(p, v_.data(), k);
    v_.remove_prefix(k);
    return {k, {}};
  }
  base::Error Close() override { return {}; }

 private:
  std::string_view v_;
};

class FileReader final : public base::ReadCloser {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (fd_ < 0) return {0, base::New("read of a closed file")};
    for (;;) {
      ssize_t r = ::read(fd_, p, n);
      // A signal may interrupt the read before any data arrives; that is no failure, so try again.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return {0, SysError("read", errno)};
      if (r == 0 && n > 0) return {0, base::ErrEOF};
      return {static_cast<size_t>(r), {}};
    }
  }
  base::Error Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    // Cleared even when close fails, as the descriptor number may already belong to another file;
    // the destructor then leaves it alone.
    fd_ = -1;
    return rc == 0 ? base::Error() : SysError("close", errno);
  }

 private:
  int fd_;
};

// ---- media types ----

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool IsTokenChar(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  return b > 0x20 && b < 0x7f && !IsTSpecial(c);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  bytesconv::LowercaseBytes(out);
  return out;
}

// A token from the front of v; the rest after it.
std::string_view ConsumeToken(std::string_view v, std::string_view* rest) {
  size_t i = 0;
  while (i < v.size() && IsTokenChar(v[i])) i++;
  *rest = v.substr(i);
  return v.substr(0, i);
}

// A token or quoted string from the front of v; false when malformed.
bool ConsumeValue(std::string_view v, std::string* value, std::string_view* rest) {
  if (v.empty()) return false;
  if (v[0] != '"') {
    std::string_view tok = ConsumeToken(v, rest);
    if (tok.empty()) return false;
    value->assign(tok);
    return true;
  }
  value->clear();
  // For example "a\"b" yields a"b, while "C:\dir" stays C:\dir. Running out of input without a
  // closing quote is malformed.
  for (size_t i = 1; i < v.size(); i++) {
    char c = v[i];
    if (c == '"') {
      *rest = v.substr(i + 1);
      return true;
    }
    // A backslash before a non-special byte is a literal backslash (file
    // paths some clients send unescaped).
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      value->push_back(v[i + 1]);
      i++;
      continue;
    }
    if (c == '\r' || c == '\n') return false;
    value->push_back(c);
  }
  return false;
}

// RFC 2231 extended value: charset'language'percent-encoded.
bool DecodeExtValue(std::string_view v, std::string* out) {
  // utf-8'en'na%C3%AFve splits at the two quotes into charset, language and text; the language is
  // skipped. Text in either accepted charset is already UTF-8, so the decoded bytes need no
  // conversion.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = Lower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  base::Result<std::string> decoded = base::PathUnescape(v.substr(q2 + 1));
  if (!decoded.ok()) return false;
  *out = std::move(*decoded);
  return true;
}

// ---- buffered source ----

class Source {
 public:
  Source(base::Reader& r) : r_(&r) {}

  // The view points into buf_, so a Fill invalidates it; take a new one after each such call.
  // Consume just moves pos_ and leaves earlier views usable.
  std::string_view Unread() const { return std::string_view(buf_).substr(pos_); }
  void Consume(size_t n) { pos_ += n; }
  bool eof() const { return eof_; }

  // Reads more input; false at the end of the source (err set on failure).
  bool Fill(base::Error* err) {
    if (eof_) return false;
    // Drop consumed bytes once they make up half the buffer or more. Moving the rest then costs no
    // more than what was already consumed, so the total copying stays proportional to the input.
    if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    for (int empty = 0; empty < 100; empty++) {
      size_t at = buf_.size();
      buf_.resize(at + kReadChunk);
      base::IoResult res = r_->Read(reinterpret_cast<uint8_t*>(buf_.data()) + at, kReadChunk);
      buf_.resize(at + res.n);
      if (res.err == base::ErrEOF) {
        eof_ = true;
        // Data that arrives together with the end still counts as progress; the next call returns
        // false.
        return res.n > 0;
      }
      if (res.err) {
        *err = res.err;
        return false;
      }
      if (res.n > 0) return true;
    }
    *err = base::ErrNoProgress;
    return false;
  }

  // The next line with its line ending; false at the end of input (err set
  // on failure or for an overlong line).
  bool ReadLine(std::string* line, base::Error* err) {
    for (;;) {
      std::string_view u = Unread();
      size_t nl = u.find('\n');
      if (nl != std::string_view::npos) {
        line->assign(u.substr(0, nl + 1));
        Consume(nl + 1);
        return true;
      }
      // Checked only while no newline is buffered, so a line somewhat longer than kMaxLine passes
      // if its end came with the last fill. What the test bounds is how much can pile up.
      if (u.size() > kMaxLine) {
        *err = ErrMessageTooLarge;
        return false;
      }
      if (!Fill(err)) {
        if (*err) return false;
        if (!Unread().empty()) {  // a last line without line ending
          line->assign(Unread());
          Consume(Unread().size());
          return true;
        }
        return false;
      }
    }
  }

 private:
  base::Reader* r_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

std::string_view SkipLWSP(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

// Strips directories the sender put in a file name: up/load/a.txt gives a.txt. Trailing slashes
// are ignored, so a/ gives a, and a name of nothing but slashes gives /.
std::string BaseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// content-disposition becomes Content-Disposition, the spelling ReadPart looks up; without this,
// headers sent in another case would be missed.
std::string CanonicalKey(std::string_view key) {
  std::string k(key);
  for (char c : k) {
    if (!IsTokenChar(c)) return k;  // keys with odd bytes stay as they are
  }
  bool upper = true;
  for (char& c : k) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return k;
}

}  // namespace

// ---- Form and FileHeader ----

base::Result<std::unique_ptr<base::ReadCloser>> FileHeader::Open() const {
  // An empty tmpfile_ marks contents held in memory. That reader only borrows content_, so the
  // FileHeader must outlive it; the file variant gets its own descriptor and offset on each call.
  if (tmpfile_.empty()) {
    return std::unique_ptr<base::ReadCloser>(std::make_unique<ViewReader>(content_));
  }
  int fd = ::open(tmpfile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open " + tmpfile_, errno);
  return std::unique_ptr<base::ReadCloser>(std::make_unique<FileReader>(fd));
}

// Goes on after a failure so that one stubborn file does not keep the others, and returns the
// first error.
base::Error RemoveFiles(Form& f) {
  base::Error first;
  for (auto& [name, files] : f.File) {
    for (auto& fh : files) {
      if (!fh || fh->tmpfile_.empty()) continue;
      if (::unlink(fh->tmpfile_.c_str()) != 0 && errno != ENOENT && !first) {
        first = SysError("remove " + fh->tmpfile_, errno);
      }
      // Forgetting the path makes a second run do nothing, such as the destructor after an
      // explicit RemoveAll.
      fh->tmpfile_.clear();
    }
  }
  return first;
}

// Contents that spilled to disk are gone once the Form is destroyed, even if a FileHeader is still
// held, so read or copy them before.
Form::~Form() { (void)RemoveAll(); }

base::Error Form::RemoveAll() { return RemoveFiles(*this); }

base::Result<MediaType> ParseMediaType(std::string_view v) {
  MediaType mt;
  size_t semi = v.find(';');
  std::string_view base = TrimSpace(v.substr(0, semi));
  if (base.empty()) return base::New("mime: no media type");
  std::string_view rest;
  std::string_view tok = ConsumeToken(base, &rest);
  if (tok.empty()) return base::New("mime: no media type");
  if (!rest.empty()) {
    if (rest[0] != '/') return base::New("mime: expected slash after first token");
    std::string_view sub = ConsumeToken(rest.substr(1), &rest);
    if (sub.empty()) return base::New("mime: expected token after slash");
    if (!rest.empty()) return base::New("mime: unexpected content after media subtype");
  }
  mt.type = Lower(base);
  // Collected first and interpreted later: the starred forms can come in any order, and
  // lower-cased keys let a=1; A=2 be caught as a duplicate.
  std::map<std::string, std::string> raw;
  std::string_view p = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  for (;;) {
    p = TrimLeftSpace(p);
    if (p.empty()) break;
    if (p[0] != ';') return base::New("mime: invalid media parameter");
    std::string_view after = TrimLeftSpace(p.substr(1));
    if (after.empty()) break;  // a trailing semicolon
    std::string_view r2;
    std::string_view key = ConsumeToken(after, &r2);
    r2 = TrimLeftSpace(r2);
    if (key.empty() || r2.empty() || r2[0] != '=')
      return base::New("mime: invalid media parameter");
    r2 = TrimLeftSpace(r2.substr(1));
    std::string value;
    if (!ConsumeValue(r2, &value, &r2)) return base::New("mime: invalid media parameter");
    std::string k = Lower(key);
    if (raw.count(k) != 0) return base::New("mime: duplicate parameter name");
    raw[k] = std::move(value);
    p = r2;
  }
  // Plain values, then RFC 2231 forms (name*, name*0, name*1*, ...).
  for (const auto& [k, val] : raw) {
    if (k.find('*') == std::string::npos) mt.params[k] = val;
  }
  // Runs second so that an encoded name* replaces a plain name sent beside it; if it does not
  // decode, the plain value stays.
  for (const auto& [k, val] : raw) {
    size_t star = k.find('*');
    if (star == std::string::npos) continue;
    std::string name = k.substr(0, star);
    std::string_view suffix = std::string_view(k).substr(star);
    if (suffix == "*") {
      std::string decoded;
      if (DecodeExtValue(val, &decoded)) mt.params[name] = decoded;
      continue;
    }
    if (suffix != "*0" && suffix != "*0*") continue;
    std::string joined;
    bool ok = true;
    // Joins numbered pieces until the first missing number: filename*0*=utf-8''a%20 with
    // filename*1=b.txt gives "a b.txt". Pieces after a gap are ignored, and one that fails to
    // decode drops the whole joined value.
    for (int n = 0;; n++) {
      std::string plain = name + "*" + std::to_string(n);
      auto it = raw.find(plain);
      if (it != raw.end()) {
        joined += it->second;
        continue;
      }
      it = raw.find(plain + "*");
      if (it == raw.end()) break;
      if (n == 0) {
        std::string decoded;
        if (!DecodeExtValue(it->second, &decoded)) {
          ok = false;
          break;
        }
        joined += decoded;
      } else {
        std::string decoded;
        if (!DecodeExtValue("utf-8''" + it->second, &decoded)) {
          ok = false;
          break;
        }
        joined += decoded;
      }
    }
    if (ok) mt.params[name] = joined;
  }
  return mt;
}

// ---- the form reader ----

class FormReader {
 public:
  FormReader(base::Reader& r, std::string_view boundary, int64_t maxMemory)
      : src_(r),
        dashBoundary_("--" + std::string(boundary)),
        maxMemory_(maxMemory),
        maxValueBytes_(maxMemory + kExtraValueBytes) {}

  base::Result<std::unique_ptr<Form>> Read() {
    form_ = std::make_unique<Form>();
    base::Error err = ReadAll();
    // Some files may already have been spilled; remove them now, and return the read error rather
    // than any cleanup error.
    if (err) {
      (void)form_->RemoveAll();
      return err;
    }
    return std::move(form_);
  }

 private:
  base::Error ReadAll() {
    if (dashBoundary_.size() <= 2) return base::New("multipart: boundary is empty");
    base::Error err = FindFirstBoundary();
    if (err) return err;
    if (done_) return {};
    for (int parts = 0;; parts++) {
      // The 1000th part may still be followed by the closing delimiter; a 1001st is refused before
      // its header is read.
      if (parts >= kMaxParts) return ErrMessageTooLarge;
      MIMEHeader header;
      if ((err = ReadHeader(&header))) return err;
      if ((err = ReadPart(header))) return err;
      if ((err = AfterDelimiter())) return err;
      if (done_) return {};
    }
  }

  // Skips the preamble up to the first boundary line.
  base::Error FindFirstBoundary() {
    std::string line;
    base::Error err;
    for (;;) {
      if (!src_.ReadLine(&line, &err)) {
        return err ? err : base::Error(base::New("multipart: NextPart: EOF"));
      }
      std::string_view l = line;
      if (l.substr(0, dashBoundary_.size()) != dashBoundary_) continue;
      std::string_view rest = l.substr(dashBoundary_.size());
      if (rest.substr(0, 2) == "--") {
        std::string_view tail = SkipLWSP(rest.substr(2));
        if (tail.empty() || tail == "\r\n" || tail == "\n") {
          // A closing delimiter with no part before it gives an empty form, which is what
          // Writer::Close without any part produces.
          done_ = true;
          return {};
        }
        continue;
      }
      rest = SkipLWSP(rest);
      if (rest == "\r\n" || rest == "\n") {
        // The line ending seen here sets the one expected before later delimiters. nlDashBoundary_
        // must be filled before ReadBody runs, as an empty delimiter would match everywhere.
        nl_ = std::string(rest);
        nlDashBoundary_ = nl_ + dashBoundary_;
        return {};
      }
    }
  }

  base::Error ReadHeader(MIMEHeader* header) {
    std::string line;
    base::Error err;
    std::string* last = nullptr;
    for (;;) {
      if (!src_.ReadLine(&line, &err)) return err ? err : base::ErrUnexpectedEOF;
      headerBytes_ += static_cast<int64_t>(line.size());
      if (headerBytes_ > kMaxHeaderBytes) return ErrMessageTooLarge;
      std::string_view l = line;
      if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (l.empty()) return {};
      if (++headers_ > kMaxHeaders) return ErrMessageTooLarge;
      // A folded line continues the previous value, joined with one space. last stays valid
      // because it is set again whenever a value is added, and map nodes do not move.
      if ((l[0] == ' ' || l[0] == '\t') && last != nullptr) {
        last->push_back(' ');
        last->append(TrimSpace(l));
        continue;
      }
      size_t colon = l.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return base::Errorf("malformed MIME header line: %s", l);
      }
      std::string key = CanonicalKey(TrimSpace(l.substr(0, colon)));
      auto& values = (*header)[key];
      values.emplace_back(TrimSpace(l.substr(colon + 1)));
      last = &values.back();
    }
  }

  // 1 when the bytes after a delimiter candidate make it a delimiter, -1
  // when they make it body data, 0 when more input is needed to tell.
  static int matchAfterDelimiter(std::string_view after, bool eof) {
    // At the end of input a bare delimiter closes the body, but AfterDelimiter then reports an
    // error, as neither -- nor a line ending follows.
    if (after.empty()) return eof ? 1 : 0;
    char c = after[0];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
    if (c == '-') {
      // One dash may be half of the closing --, so another byte is needed. With boundary ab, a
      // body line starting --abc is data because of the c.
      if (after.size() == 1) return eof ? -1 : 0;
      return after[1] == '-' ? 1 : -1;
    }
    return -1;
  }

  // Streams the body of the current part to emit until its delimiter.
  template <class Emit>
  base::Error ReadBody(Emit&& emit) {
    const std::string& delim = nlDashBoundary_;
    for (;;) {
      std::string_view u = src_.Unread();
      size_t i = u.find(delim);
      while (i != std::string_view::npos) {
        int m = matchAfterDelimiter(u.substr(i + delim.size()), src_.eof());
        if (m > 0) {
          if (base::Error err = emit(u.substr(0, i))) return err;
          src_.Consume(i + delim.size());
          return {};
        }
        // i keeps the undecided candidate, so the bytes before it can go out while the candidate
        // itself stays buffered.
        if (m == 0) break;  // judged once more input is in
        i = u.find(delim, i + 1);
      }
      // Emit what cannot belong to a delimiter: everything before a
      // candidate, else all but the bytes that may start one.
      size_t safe = i != std::string_view::npos ? i
                    : u.size() >= delim.size()  ? u.size() - (delim.size() - 1)
                                                : 0;
      // With the 6-byte delimiter CR LF --ab and 10 unread bytes, 5 are emitted and 5 kept, since
      // a delimiter may have begun in them.
      if (safe > 0) {
        if (base::Error err = emit(u.substr(0, safe))) return err;
        src_.Consume(safe);
      }
      if (src_.eof()) return base::ErrUnexpectedEOF;
      base::Error err;
      // False without an error is the end of input: go round once more, because a waiting
      // candidate can now be decided.
      if (!src_.Fill(&err) && err) return err;
    }
  }

  // After a delimiter: "--" ends the form, otherwise a line ending starts the
  // next part.
  base::Error AfterDelimiter() {
    base::Error err;
    while (src_.Unread().size() < 2 + nl_.size() && !src_.eof()) {
      if (!src_.Fill(&err) && err) return err;
    }
    std::string_view u = src_.Unread();
    if (u.substr(0, 2) == "--") {
      done_ = true;
      return {};
    }
    size_t i = 0;
    while (i < u.size() && (u[i] == ' ' || u[i] == '\t')) i++;
    if (u.substr(i, nl_.size()) == nl_) {
      src_.Consume(i + nl_.size());
      return {};
    }
    if (u.substr(i, 2) == "\r\n") {
      src_.Consume(i + 2);
      return {};
    }
    return base::New("multipart: unexpected data after boundary");
  }

  base::Error ReadPart(const MIMEHeader& header) {
    std::string name, filename;
    auto cd = header.find("Content-Disposition");
    if (cd != header.end() && !cd->second.empty()) {
      auto mt = ParseMediaType(cd->second[0]);
      if (mt.ok() && mt->type == "form-data") {
        name = mt->params["name"];
        auto fn = mt->params.find("filename");
        if (fn != mt->params.end() && !fn->second.empty()) filename = BaseName(fn->second);
      }
    }
    // A part without a name cannot be stored, yet its body must be read through to reach the next
    // delimiter.
    if (name.empty()) {
      return ReadBody([](std::string_view) { return base::Error(); });
    }
    if (filename.empty()) {
      std::string value;
      base::Error err = ReadBody([&](std::string_view chunk) {
        // Tested before appending, so a value never grows past the remaining budget.
        if (static_cast<int64_t>(value.size() + chunk.size()) > maxValueBytes_) {
          return ErrMessageTooLarge;
        }
        value.append(chunk);
        return base::Error();
      });
      if (err) return err;
      maxValueBytes_ -= static_cast<int64_t>(value.size());
      form_->Value[name].push_back(std::move(value));
      return {};
    }
    auto fh = std::make_shared<FileHeader>();
    fh->Filename = filename;
    fh->Header = header;
    // Registered before reading so that a failure removes its temporary file.
    form_->File[name].push_back(fh);
    int fd = -1;
    base::Error err = ReadBody([&](std::string_view chunk) -> base::Error {
      fh->Size += static_cast<int64_t>(chunk.size());
      if (fd < 0) {
        // The current chunk joins content_ first, so spilling writes it together with the earlier
        // ones; from then on fd is set and chunks bypass memory.
        fh->content_.append(chunk);
        if (static_cast<int64_t>(fh->content_.size()) <= maxMemory_) return {};
        if (base::Error e = CreateTemp(fh.get(), &fd)) return e;
        std::string spilled = std::move(fh->content_);
        fh->content_.clear();
        return WriteAllFd(fd, spilled);
      }
      return WriteAllFd(fd, chunk);
    });
    if (fd >= 0) {
      if (::close(fd) != 0 && !err) err = SysError("close " + fh->tmpfile_, errno);
    } else if (!err) {
      // Files kept in memory use up the budget, spilled ones do not: of 100 bytes, a 60-byte file
      // leaves 40, a 50-byte file then goes to disk, and a 30-byte one still fits.
      maxMemory_ -= static_cast<int64_t>(fh->content_.size());
    }
    return err;
  }

  static base::Error CreateTemp(FileHeader* fh, int* fd) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    path += "/multipart-XXXXXX";
    // Replaces the XXXXXX in path itself, hence the writable data(). The sender's file name plays
    // no part in the path.
    int f = ::mkostemp(path.data(), O_CLOEXEC);  // created 0600
    if (f < 0) return SysError("create temporary file", errno);
    fh->tmpfile_ = path;
    *fd = f;
    return {};
  }

  static base::Error WriteAllFd(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t w = ::write(fd, data.data(), data.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return SysError("write temporary file", errno);
      data.remove_prefix(static_cast<size_t>(w));
    }
    return {};
  }

  Source src_;
  std::string dashBoundary_;
  std::string nl_ = "\r\n";
  std::string nlDashBoundary_;
  int64_t maxMemory_;
  int64_t maxValueBytes_;
  int64_t headerBytes_ = 0;
  int headers_ = 0;
  bool done_ = false;
  std::unique_ptr<Form> form_;
};

base::Result<std::unique_ptr<Form>> ReadForm(base::Reader& r, std::string_view boundary,
                                             int64_t maxMemory) {
  FormReader fr(r, boundary, maxMemory);
  return fr.Read();
}

// ---- the writer ----

namespace {

// 30 random bytes become 60 hex digits, within the limit of 70 and without a character that needs
// quoting in the header.
std::string RandomBoundary() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b;
  b.reserve(60);
  for (int i = 0; i < 30; i++) {
    unsigned v = rd() & 0xff;
    b.push_back(kHex[v >> 4]);
    b.push_back(kHex[v & 15]);
  }
  return b;
}

base::Error WriteAll(base::Writer& w, std::string_view s) {
  base::IoResult r = w.Write(s);
  if (r.err) return r.err;
  if (r.n != s.size()) return base::ErrShortWrite;
  return {};
}

}  // namespace

// Both escaped characters are tspecials, so ConsumeValue undoes this: a"b is sent as a\"b and read
// back as a"b.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Writer::Writer(base::Writer& w) : w_(&w), boundary_(RandomBoundary()), part_(&w) {}

base::Error Writer::SetBoundary(std::string_view boundary) {
  // Parts already written carry the old boundary, and a reader looking for a new one would not
  // find them.
  if (started_) return base::New("mime: SetBoundary called after write");
  if (boundary.empty() || boundary.size() > 70) return base::New("mime: invalid boundary length");
  for (size_t i = 0; i < boundary.size(); i++) {
    char c = boundary[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos) continue;
    if (c == ' ' && i + 1 != boundary.size()) continue;
    return base::New("mime: invalid boundary character");
  }
  boundary_.assign(boundary);
  return {};
}

std::string Writer::FormDataContentType() const {
  std::string b = boundary_;
  // SetBoundary admits neither quotes nor backslashes, so wrapping is enough and nothing inside
  // needs escaping.
  if (b.find_first_of("()<>@,;:\\\"/[]?= ") != std::string::npos) b = "\"" + b + "\"";
  return "multipart/form-data; boundary=" + b;
}

base::Result<base::Writer*> Writer::CreatePart(const MIMEHeader& header) {
  std::string b;
  // The line break before the dashes belongs to the delimiter, so it closes the previous body
  // without adding to it. The first part has no body before it.
  if (started_) b.append("\r\n");
  b.append("--").append(boundary_).append("\r\n");
  for (const auto& [key, values] : header) {  // std::map: keys in sorted order
    for (const std::string& v : values) b.append(key).append(": ").append(v).append("\r\n");
  }
  b.append("\r\n");
  // Set before the write, so even a failed attempt locks the boundary: some bytes may have gone
  // out.
  started_ = true;
  if (base::Error err = WriteAll(*w_, b)) return err;
  // Each call returns a pointer to the same part_ object, owned by this Writer, so finish one
  // part's body before creating the next.
  return static_cast<base::Writer*>(&part_);
}

base::Result<base::Writer*> Writer::CreateFormFile(std::string_view fieldname,
                                                   std::string_view filename) {
  MIMEHeader h;
  h["Content-Disposition"].push_back(base::Sprintf(
      "form-data; name=\"%s\"; filename=\"%s\"", escapeQuotes(fieldname), escapeQuotes(filename)));
  h["Content-Type"].push_back("application/octet-stream");
  return CreatePart(h);
}

base::Error Writer::WriteField(std::string_view fieldname, std::string_view value) {
  MIMEHeader h;
  h["Content-Disposition"].push_back(
      base::Sprintf("form-data; name=\"%s\"", escapeQuotes(fieldname)));
  auto part = CreatePart(h);
  if (!part.ok()) return part.err();
  return WriteAll(**part, value);
}

// Writes the closing delimiter and makes no other call on the underlying writer; without it a
// reader meets the end of input before the form is complete.
base::Error Writer::Close() { return WriteAll(*w_, "\r\n--" + boundary_ + "--\r\n"); }

}  // namespace tamber::internal::multipart
