// A blocking TCP connection to a NameNode or DataNode with a timeout on the connect and on every
// read and write. One thread uses a connection at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace sys::hdfs {

class TcpConn {
 public:
  // Connects to "host:port" within timeout; io bounds each later read and write.
  static base::Result<std::unique_ptr<TcpConn>> Dial(const std::string& address, base::Duration timeout,
                                                     base::Duration io);
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Reads exactly n bytes; ErrUnexpectedEOF (or ErrEOF before the first byte) when the peer
  // closes first.
  base::Error ReadFull(uint8_t* p, size_t n);
  // Reads what is there, at most n bytes (one receive); {0, ErrEOF} at the end.
  base::Error ReadSome(uint8_t* p, size_t n, size_t* got);
  base::Error WriteAll(const uint8_t* p, size_t n);
  base::Error WriteAll(const std::string& s) {
    return WriteAll(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  const std::string& Address() const { return address_; }
  // Bytes received on the connection so far.
  uint64_t BytesRead() const { return bytesRead_; }

 private:
  TcpConn(int fd, std::string address, base::Duration io) : fd_(fd), address_(std::move(address)), io_(io) {}
  base::Error wait(short events);
  int fd_;
  std::string address_;
  base::Duration io_;
  uint64_t bytesRead_ = 0;
};

// Splits "host:port"; false when there is no port.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port);

}  // namespace sys::hdfs
