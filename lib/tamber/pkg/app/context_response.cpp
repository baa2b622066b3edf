// Response building of RequestContext: status, headers, cookies, bodies,
// renderers, redirects, canned answers and files.
#include "lib/base/panic.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/fs.h"
#include "lib/tamber/pkg/protocol/consts/status.h"

namespace tamber::pkg::app {

namespace render = server::render;

bool bodyAllowedForStatus(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

void RequestContext::SetStatusCode(int statusCode) { Response.SetStatusCode(statusCode); }

void RequestContext::Header(std::string_view key, std::string_view value) {
  // An empty value removes the header, so a header cannot be sent with an empty value through this
  // method.
  if (value.empty()) {
    Response.Header.Del(key);
    return;
  }
  Response.Header.Set(key, value);
}

void RequestContext::setCookie(std::string_view name, std::string_view value, int maxAge,
                               std::string_view path, std::string_view domain,
                               protocol::CookieSameSite sameSite, bool secure, bool httpOnly,
                               bool partitioned) {
  protocol::CookiePtr cookie = protocol::AcquireCookie();
  cookie->SetKey(name);
  std::string escaped;
  // The value is escaped before it enters the cookie, as ';' would end it: "a b;c" is stored as
  // "a+b%3Bc".
  internal::bytesconv::AppendQuotedArg(escaped, value);
  cookie->SetValue(escaped);
  cookie->SetMaxAge(maxAge);
  // An empty path becomes "/", so the cookie applies to the whole host and not just to the
  // directory of the current request.
  cookie->SetPath(path.empty() ? std::string_view("/") : path);
  cookie->SetDomain(domain);
  cookie->SetSecure(secure);
  cookie->SetHTTPOnly(httpOnly);
  // Comes after SetSecure, so a false given there is not the last word: with
  // CookieSameSiteNoneMode and secure false, the header is still expected to say secure.
  cookie->SetSameSite(sameSite);
  cookie->SetPartitioned(partitioned);
  Response.Header.SetCookie(cookie.get());
  // The cookie object is handed back here and must not be used afterwards.
  protocol::ReleaseCookie(std::move(cookie));
}

void RequestContext::SetCookie(std::string_view name, std::string_view value, int maxAge,
                               std::string_view path, std::string_view domain,
                               protocol::CookieSameSite sameSite, bool secure, bool httpOnly) {
  setCookie(name, value, maxAge, path, domain, sameSite, secure, httpOnly, false);
}

void RequestContext::SetPartitionedCookie(std::string_view name, std::string_view value,
                                          int maxAge, std::string_view path,
                                          std::string_view domain,
                                          protocol::CookieSameSite sameSite, bool secure,
                                          bool httpOnly) {
  setCookie(name, value, maxAge, path, domain, sameSite, secure, httpOnly, true);
}

// Appends to the body, so repeated calls add up. It reports the full length and no error in every
// case.
std::pair<size_t, base::Error> RequestContext::Write(std::string_view p) {
  Response.AppendBody(p);
  return {p.size(), {}};
}

void RequestContext::SetBodyStream(std::shared_ptr<base::Reader> bodyStream, int bodySize) {
  Response.SetBodyStream(std::move(bodyStream), bodySize);
}

base::Error RequestContext::Flush() {
  // Only a hijack writer can flush. Without one nothing is sent, and the empty error returned does
  // not mean that data has left.
  if (network::ExtWriter* w = Response.GetHijackWriter()) return w->Flush();
  return {};
}

// The status is set before rendering, so it stays in place when the renderer fails and the error
// is thrown. The thrown failure leaves the calling handler at once unless it is caught there.
void RequestContext::Render(int code, render::Render& r) {
  SetStatusCode(code);
  if (!bodyAllowedForStatus(code)) {
    // For a status such as 204 the renderer gives only its content type and DoRender is not
    // called, so a value that could not be rendered raises no error here.
    r.WriteContentType(Response);
    return;
  }
  if (base::Error err = r.DoRender(Response)) throw common::errors::FailurePanic(err);
}

void RequestContext::JSON(int code, rtype::Any obj) {
  render::JSONRender r(std::move(obj));
  Render(code, r);
}

void RequestContext::jsonString(int code, std::string s) {
  // The default marshaller writes a string with nothing to escape as itself in quotes
  // (quotePlainJSONString): such a string is quoted here, in place, without boxing it and
  // calling the marshaller. Any other string, or another marshaller, goes through JSON.
  if (!render::IsDefaultJSONMarshal() || !render::isPlainJSONString(s)) {
    JSON(code, rtype::Any(std::move(s)));
    return;
  }
  // As Render with a JSONRender: the status, the content type, and the body where allowed.
  SetStatusCode(code);
  render::writeContentType(Response, render::jsonContentType);
  // Tested after the content type is written, so 204 and 304 carry the header but no body, just as
  // through Render.
  if (!bodyAllowedForStatus(code)) return;
  s.insert(s.begin(), '"');
  s.push_back('"');
  Response.AppendBody(s);
}

void RequestContext::PureJSON(int code, rtype::Any obj) {
  render::PureJSON r(std::move(obj));
  Render(code, r);
}

void RequestContext::IndentedJSON(int code, rtype::Any obj) {
  render::IndentedJSON r(std::move(obj));
  Render(code, r);
}

void RequestContext::Data(int code, std::string_view contentType, std::string_view data) {
  render::Data r(contentType, data);
  Render(code, r);
}

void RequestContext::XML(int code, const render::XMLMarshaler* obj) {
  render::XML r(obj);
  Render(code, r);
}

void RequestContext::HTML(int code, std::string_view name, rtype::Any obj) {
  if (!HTMLRender) {
    // No renderer configured: the reply fails like a template error.
    render::HTML r;
    // Goes through Render, so the status and content type are already set when the failure is
    // thrown.
    Render(code, r);
    return;
  }
  std::unique_ptr<render::Render> r = HTMLRender->Instance(name, std::move(obj));
  // The instance belongs to this call and is freed on return, also when Render throws.
  Render(code, *r);
}

void RequestContext::AbortWithStatusJSON(int code, rtype::Any jsonObj) {
  // Aborts first, so the chain is already stopped if rendering throws.
  Abort();
  JSON(code, std::move(jsonObj));
}

// Location is set for every code, but only the five listed are used as the status. Any other
// becomes 302, so Redirect(200, "/x?y") answers 302.
void RequestContext::Redirect(int statusCode, std::string_view uri) {
  Response.Header.SetCanonical("Location", uri);
  switch (statusCode) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: SetStatusCode(statusCode); break;
    default: SetStatusCode(302);
  }
}

void RequestContext::NotFound() {
  // Has to come first: it drops whatever was built so far, and would also drop a status or body
  // set before it.
  Response.Reset();
  SetStatusCode(404);
  SetBodyString(protocol::consts::StatusMessage(404));
}

void RequestContext::NotModified() {
  Response.Reset();
  SetStatusCode(304);
}

void RequestContext::File(const std::string& filepath) { ServeFile(*this, filepath); }

void RequestContext::FileAttachment(const std::string& filepath, const std::string& filename) {
  Response.Header.Set("content-disposition", "attachment; filename=\"" + filename + "\"");
  ServeFile(*this, filepath);
}

// Serves filepath by giving the request that path for the length of one handler call. Handlers
// further out see the original path again when they go on.
void RequestContext::FileFromFS(const std::string& filepath, FS* fs) {
  // A string of its own, as the view from Path() could not be relied on after SetPath. It is
  // declared before guard, which refers to it and is destroyed first.
  const std::string saved(URI()->Path());
  struct restore {
    RequestContext* c;
    const std::string& p;
    // Runs on every way out, so the path is put back even when the handler throws.
    ~restore() { c->URI()->SetPath(p); }
  } guard{this, saved};
  URI()->SetPath(filepath);
  HandlerFunc h = fs->NewRequestHandler();
  // This method is given no base context, so the handler runs with the background one.
  h(base::Background(), *this);
}

}  // namespace tamber::pkg::app
