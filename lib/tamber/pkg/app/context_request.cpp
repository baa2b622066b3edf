// Request access of RequestContext: arguments, forms, body, addresses and
// the If-Modified-Since test.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/base/io.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/app/client_ip.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::app {

namespace {

// The request's multipart form for an accessor that has no error to give: a form that is there
// but cannot be read marks the request, which the server then refuses.
protocol::Form* formForAccessor(RequestContext& c) {
  auto mf = c.Request.MultipartForm();
  if (mf.ok()) return *mf;
  // A request without a multipart form is the normal case and leaves no mark. Any other error
  // would look like a missing key to the caller, so it is recorded on the request.
  if (!base::Is(mf.err(), common::errors::ErrNoMultipartForm)) c.Request.MarkFormIncomplete();
  return nullptr;
}

std::pair<std::string, bool> multipartFormValue(RequestContext& c, std::string_view key) {
  protocol::Form* mf = formForAccessor(c);
  if (mf == nullptr) return {{}, false};
  auto it = mf->Value.find(std::string(key));
  // A key with an empty list counts as missing, which also keeps the it->second[0] below within
  // range.
  if (it == mf->Value.end() || it->second.empty()) return {{}, false};
  return {it->second[0], true};
}

std::pair<std::vector<std::string>, bool> multipartFormValueArray(RequestContext& c,
                                                                  std::string_view key) {
  protocol::Form* mf = formForAccessor(c);
  if (mf == nullptr) return {{}, false};
  auto it = mf->Value.find(std::string(key));
  if (it == mf->Value.end() || it->second.empty()) return {{}, false};
  return {it->second, true};
}

// Takes the first value that is not empty, from the query, then the post arguments, then the
// multipart form. With query "z=" and body "z=5" the result is "5".
std::string defaultFormValue(RequestContext& c, std::string_view key) {
  std::string_view v = c.QueryArgs().Peek(key);
  if (!v.empty()) return std::string(v);
  v = c.PostArgs().Peek(key);
  if (!v.empty()) return std::string(v);
  auto [mv, ok] = multipartFormValue(c, key);
  if (ok && !mv.empty()) return mv;
  return {};
}

}  // namespace

std::pair<std::string, bool> RequestContext::GetQuery(std::string_view key) {
  return QueryArgs().PeekExists(key);
}

std::string RequestContext::DefaultQuery(std::string_view key, std::string_view defaultValue) {
  auto [v, ok] = GetQuery(key);
  // The default stands in for a missing key only. With "?a", DefaultQuery("a", "d") gives an empty
  // string, and "b" gives "d".
  return ok ? v : std::string(defaultValue);
}

std::pair<std::string, bool> RequestContext::GetPostForm(std::string_view key) {
  auto [v, ok] = PostArgs().PeekExists(key);
  // A key present with an empty value ends the search too, unlike in FormValue. The multipart form
  // is tried only when the key is absent.
  if (ok) return {v, true};
  return multipartFormValue(*this, key);
}

std::string RequestContext::DefaultPostForm(std::string_view key, std::string_view defaultValue) {
  auto [v, ok] = GetPostForm(key);
  return ok ? v : std::string(defaultValue);
}

// Keeps empty entries: "y=&y=3" gives "" and "3". The two sources are not merged, and multipart
// values are used only if the post arguments have none.
std::pair<std::vector<std::string>, bool> RequestContext::GetPostFormArray(std::string_view key) {
  std::vector<std::string> out;
  for (std::string_view v : PostArgs().PeekAll(key)) out.emplace_back(v);
  if (!out.empty()) return {out, true};
  return multipartFormValueArray(*this, key);
}

std::string RequestContext::FormValue(std::string_view key) {
  if (formValueFunc_) return formValueFunc_(*this, key);
  return defaultFormValue(*this, key);
}

std::shared_ptr<base::Reader> RequestContext::RequestBodyStream() {
  if (auto s = Request.BodyStream()) return s;
  return protocol::NoBody();
}

// Copies the upload in pieces of 32 KiB, so memory use does not grow with the file. An existing
// file at dst is overwritten, because "wb" truncates it.
base::Error RequestContext::SaveUploadedFile(const protocol::FileHeader& file,
                                             const std::string& dst) {
  auto src = file.Open();
  if (!src.ok()) return src.err();
  FILE* out = std::fopen(dst.c_str(), "wb");
  if (out == nullptr) {
    (void)(*src)->Close();
    return base::New("open " + dst + ": " + std::strerror(errno));
  }
  base::Error err;
  char buf[32 * 1024];
  for (;;) {
    base::IoResult r = (*src)->Read(reinterpret_cast<uint8_t*>(buf), sizeof(buf));
    // The bytes are written before r.err is looked at, since one read may bring both data and the
    // end of the input. Testing the error first would lose that last piece.
    if (r.n > 0 && std::fwrite(buf, 1, r.n, out) != r.n) {
      err = base::New("write " + dst + ": " + std::strerror(errno));
      break;
    }
    if (r.err) {
      // ErrEOF is the normal end and leaves err empty, which means success.
      if (!(r.err == base::ErrEOF)) err = r.err;
      break;
    }
  }
  std::fclose(out);
  (void)(*src)->Close();
  return err;
}

std::shared_ptr<const network::Addr> RequestContext::RemoteAddr() {
  // Falls back to a zero TCP address both without a connection and when the connection has no peer
  // address, so callers get an address object in either case.
  if (conn_) {
    if (auto a = conn_->RemoteAddr()) return a;
  }
  return zeroTCPAddr();
}

std::string RequestContext::ClientIP() {
  if (clientIPFunc_) return clientIPFunc_(*this);
  return defaultClientIP(*this);
}

// True means the content should be sent. A missing or unreadable header also gives true, so a bad
// date costs a full reply and does not leave the client with old content.
bool RequestContext::IfModifiedSince(const base::Time& lastModified) {
  std::string_view ims = Request.Header.PeekIfModifiedSinceBytes();
  if (ims.empty()) return true;
  auto t = internal::bytesconv::ParseHTTPDate(ims);
  if (!t.ok()) return true;
  // HTTP dates have whole seconds, so the fraction is cut before comparing. A file changed at
  // 1700000000.5 with a header of 1700000000 is then unmodified; without the cut it would count as
  // newer each time.
  return t->Before(lastModified.Truncate(base::Duration(1'000'000'000)));
}

}  // namespace tamber::pkg::app
