// Fixed byte texts of the framework: the default server name, the HTTP/2
// client preface and the words the message layer writes and matches.
// Constants only; usable from any thread.
#pragma once

#include <string_view>

namespace tamber::internal::bytestr {

// Each constant is a view onto a string literal, which lives as long as the program, so the views
// can be kept or returned freely. Being constexpr, they are ready before any dynamic
// initialisation runs.
inline constexpr std::string_view DefaultServerName = "tamber";
// The 24 bytes an HTTP/2 client sends first. They read like an HTTP/1 request with the method PRI,
// so a server can recognise them where it expects a request line; a match has to cover all of
// them, line endings included.
inline constexpr std::string_view StrClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Method names are case-sensitive in HTTP, so a lower-case get is not the same method as this.
inline constexpr std::string_view StrGet = "GET";
inline constexpr std::string_view StrHead = "HEAD";
inline constexpr std::string_view StrPost = "POST";
inline constexpr std::string_view StrPut = "PUT";
inline constexpr std::string_view StrDelete = "DELETE";
inline constexpr std::string_view StrConnect = "CONNECT";
inline constexpr std::string_view StrOptions = "OPTIONS";
inline constexpr std::string_view StrTrace = "TRACE";

inline constexpr std::string_view StrHTTP11 = "HTTP/1.1";
inline constexpr std::string_view StrHTTP10 = "HTTP/1.0";
inline constexpr std::string_view StrSlash = "/";
inline constexpr std::string_view StrCRLF = "\r\n";
// The separators carry their trailing space. That suits writing; received text may lack the space
// or have more of it, so splitting on these would miss valid input.
inline constexpr std::string_view StrColonSpace = ": ";
inline constexpr std::string_view StrCommaSpace = ", ";
inline constexpr std::string_view StrSemicolonSpace = "; ";

inline constexpr std::string_view StrClose = "close";
inline constexpr std::string_view StrChunked = "chunked";
inline constexpr std::string_view StrIdentity = "identity";
inline constexpr std::string_view StrGzip = "gzip";
inline constexpr std::string_view StrBytes = "bytes";
// The space belongs to the prefix: what follows the first 6 or 7 bytes is the credentials, and a
// longer scheme name that merely begins with Basic does not match.
inline constexpr std::string_view StrBasicSpace = "Basic ";
inline constexpr std::string_view StrBearerSpace = "Bearer ";
inline constexpr std::string_view Str100Continue = "100-continue";

// Header names have a capital after each hyphen, the form CanonicalKey in multipart.cpp produces,
// so an exact comparison works once a received name has been put in that form.
inline constexpr std::string_view StrHost = "Host";
inline constexpr std::string_view StrUserAgent = "User-Agent";
inline constexpr std::string_view StrContentType = "Content-Type";
inline constexpr std::string_view StrContentLength = "Content-Length";
inline constexpr std::string_view StrContentEncoding = "Content-Encoding";
inline constexpr std::string_view StrContentRange = "Content-Range";
inline constexpr std::string_view StrConnection = "Connection";
inline constexpr std::string_view StrCookie = "Cookie";
inline constexpr std::string_view StrSetCookie = "Set-Cookie";
inline constexpr std::string_view StrTrailer = "Trailer";
inline constexpr std::string_view StrTransferEncoding = "Transfer-Encoding";
inline constexpr std::string_view StrServer = "Server";
inline constexpr std::string_view StrDate = "Date";
inline constexpr std::string_view StrLocation = "Location";
inline constexpr std::string_view StrRange = "Range";
inline constexpr std::string_view StrAcceptEncoding = "Accept-Encoding";
inline constexpr std::string_view StrIfModifiedSince = "If-Modified-Since";
inline constexpr std::string_view StrExpect = "Expect";
inline constexpr std::string_view StrAuthorization = "Authorization";

// Bare type without parameters: a real header also carries a boundary, so comparing the whole
// header value with this would fail.
inline constexpr std::string_view StrMultipartFormData = "multipart/form-data";
inline constexpr std::string_view StrBoundary = "boundary";
inline constexpr std::string_view StrPostArgsContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view StrDefaultContentType = "text/plain; charset=utf-8";

// Cookie attribute names and words, as written and (ignoring case) matched.
inline constexpr std::string_view StrCookieExpires = "expires";
inline constexpr std::string_view StrCookieDomain = "domain";
inline constexpr std::string_view StrCookiePath = "path";
inline constexpr std::string_view StrCookieHTTPOnly = "HttpOnly";
inline constexpr std::string_view StrCookieSecure = "secure";
inline constexpr std::string_view StrCookieMaxAge = "max-age";
inline constexpr std::string_view StrCookieSameSite = "SameSite";
inline constexpr std::string_view StrCookieSameSiteLax = "Lax";
inline constexpr std::string_view StrCookieSameSiteStrict = "Strict";
inline constexpr std::string_view StrCookieSameSiteNone = "None";
inline constexpr std::string_view StrCookiePartitioned = "Partitioned";

}  // namespace tamber::internal::bytestr
