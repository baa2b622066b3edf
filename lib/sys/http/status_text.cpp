// Reason phrases of the status codes in common use.
#include "lib/sys/http/status_text.h"

namespace sys::http {

// The views point at string literals, so they stay valid for the whole run of the program and may
// be kept without a copy. A code given a new case here also gains its phrase in StatusLine.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // The empty view is the sign by which StatusLine knows there is no phrase; it is not an error.
    default: return "";
  }
}

std::string StatusLine(int code) {
  std::string out = std::to_string(code);
  std::string_view text = StatusText(code);
  // The blank is added only together with a phrase, so 404 gives "404 Not Found" and 299 gives
  // "299" with no blank at its end.
  if (!text.empty()) {
    out += ' ';
    out += text;
  }
  return out;
}

}  // namespace sys::http
