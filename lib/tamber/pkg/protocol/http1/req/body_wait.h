// How much of a request a server waits for without a thread: the head, and behind it a body of
// known length up to a bound, before a thread takes the request and its handler runs. Pure
// functions over buffered bytes; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamber::pkg::protocol::http1::req {

// What the waits allow of a body: bodyLimit is the server's body limit (0: none), most the
// largest body part waited for (the rest is read by the thread that takes the request), and
// formMost, when above zero, the largest part of a multipart form body waited for (a form read
// as it arrives, its files spooled, is not held whole first).
struct BodyWait {
  int64_t bodyLimit = 0;
  int64_t most = 0;
  int64_t formMost = 0;
};

// The most of a request body awaited in the poller before a task takes the request: with the
// largest head, less than the input a connection buffers before the poller stops reading it.
inline constexpr int64_t kBodyWaitOnPoller = 128 * 1024;

// BufferedWants's answer while the head in the buffered bytes is not whole.
inline constexpr int64_t kHeadPending = -1;

// The bytes a request that starts at first must have buffered before a thread takes it:
// kHeadPending while its head is not whole; its head's length when no body is waited for (none,
// chunked, "Expect: 100-continue" (the client waits for an answer before it sends it), longer
// than the body limit (refused at once), or a head that does not parse (answered at once));
// else the head and the first min(Content-Length, w.most) bytes of the body (w.formMost in place
// of w.most for a multipart form, when set).
int64_t BufferedWants(std::string_view first, const BodyWait& w);

}  // namespace tamber::pkg::protocol::http1::req
