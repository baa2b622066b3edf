// A blocking TCP connection to a NameNode or DataNode with a timeout on the connect and on every
// read and write, and a context that ends any wait once it is done. One thread uses a
// connection at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/data_stream.h"

namespace sys::hdfs {

class TcpConn final : public DataStream {
 public:
  // Connects to "host:port" within timeout; io bounds each later read and write. The connect
  // and every later wait end early when ctx is done.
  static base::Result<std::unique_ptr<TcpConn>> Dial(const std::string& address, base::Duration timeout,
                                                     base::Duration io, base::Context ctx = base::Background());
  // The context of the waits from now on (a pooled connection serves calls of several).
  void SetContext(base::Context ctx) { ctx_ = std::move(ctx); }
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  using DataStream::WriteAll;
  // Reads what is there, at most n bytes (one receive); {0, ErrEOF} at the end.
  base::Error ReadSome(uint8_t* p, size_t n, size_t* got) override;
  base::Error WriteAll(const uint8_t* p, size_t n) override;
  const std::string& Address() const override { return address_; }
  // Bytes received on the connection so far.
  uint64_t BytesRead() const { return bytesRead_; }

 private:
  TcpConn(int fd, std::string address, base::Duration io, base::Context ctx)
      : fd_(fd), address_(std::move(address)), io_(io), ctx_(std::move(ctx)) {}
  base::Error wait(short events);
  int fd_;
  std::string address_;
  base::Duration io_;
  base::Context ctx_;
  uint64_t bytesRead_ = 0;
};

// Waits for events on fd for up to timeout, in slices so that a done ctx ends the wait within
// kCancelSlice: 1 ready, 0 timed out, -1 an error (errno set), -2 ctx done.
int PollCancellable(int fd, short events, base::Duration timeout, const base::Context& ctx);
inline constexpr base::Duration kCancelSlice = 100 * base::Millisecond;

// Splits "host:port"; false when there is no port.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port);

}  // namespace sys::hdfs
