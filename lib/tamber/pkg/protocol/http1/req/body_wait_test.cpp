/*
 * Runs BufferedWants over a table of request heads, each with four bytes behind it, and compares
 * the answer with the head's length plus the part of the body worth waiting for.
 */
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamber::pkg::protocol::http1::req {
namespace {

TEST(BufferedWants, HeadAndTheBodyWorthWaitingFor) {
  struct Case {
    const char* name;
    std::string head;  // sent with a part of its body
    BodyWait wait;
    // 0 means that the head alone is enough.
    int64_t body;  // what is wanted past the head; -1: the head is not whole
  };
  // formMost stays 0, so forms get no bound of their own. Against these two bounds the lengths 50,
  // 500 and 5000 fall below most, between most and the limit, and past the limit, giving 50, 100
  // and 0.
  const BodyWait w{.bodyLimit = 1000, .most = 100};
  // Each complete head must end exactly at its blank line, since its size is used as the head's
  // length below. An empty line in front counts towards that length too. With formMost 100 and
  // most 1000, a multipart body of 500 wants min(1000, 100) = 100, while an urlencoded one of the
  // same length wants all 500.
  const std::vector<Case> cases = {
      {"part of a head", "POST / HTTP/1.1\r\nHost: x\r\nContent-Le", w, -1},
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", w, 0},
      {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n", w, 50},
      {"body past what is waited for", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n",
       w, 100},
      {"body past the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", w, 0},
      {"no limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
       {.bodyLimit = 0, .most = 100}, 100},
      {"client waits for 100 Continue",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nExpect: 100-continue\r\n\r\n", w, 0},
      {"client waits for 100 Continue, in other letter case",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nEXPECT: 100-Continue\r\n\r\n", w, 0},
      {"client waits for 100 Continue, behind another expectation",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nExpect: foo\r\n"
       "Expect: 100-continue\r\n\r\n",
       w, 0},
      {"an expectation this server does not know",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nExpect: foo\r\n\r\n", w, 50},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", w, 0},
      {"head that does not parse", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n", w,
       0},
      {"empty lines before the head", "\r\nPOST / HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n",
       w, 7},
      {"multipart form past what is waited for of a form",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
       "Content-Length: 500\r\n\r\n",
       {.bodyLimit = 1000, .most = 1000, .formMost = 100}, 100},
      {"multipart form within what is waited for of a form",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
       "Content-Length: 50\r\n\r\n",
       {.bodyLimit = 1000, .most = 1000, .formMost = 100}, 50},
      {"other body past what is waited for of a form",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 500\r\n\r\n",
       {.bodyLimit = 1000, .most = 1000, .formMost = 100}, 500},
      {"multipart form, no bound of its own",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
       "Content-Length: 500\r\n\r\n",
       {.bodyLimit = 1000, .most = 1000}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes are fewer than the smallest body wanted here (7), so the answer has to come from
    // the header and not from what is buffered. Behind the partial head they only lengthen its
    // unfinished line.
    const std::string buffered = c.head + "0123";
    const int64_t got = BufferedWants(buffered, c.wait);
    // An incomplete head has no length to add to, so the answer is compared with the marker
    // itself.
    if (c.body < 0) {
      EXPECT_EQ(got, kHeadPending);
    } else {
      EXPECT_EQ(got, static_cast<int64_t>(c.head.size()) + c.body);
    }
  }
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::req
