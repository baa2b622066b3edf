// Conn: the connection interface the pool stores and hands out (read, write, close, addresses,
// deadlines). Implementations decide their own thread rules; the pool uses one connection from
// one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace connpool {

class Conn {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  virtual ~Conn() = default;
  virtual base::Result<size_t> Read(std::span<uint8_t> p) = 0;
  virtual base::Result<size_t> Write(std::span<const uint8_t> p) = 0;
  virtual base::Error Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual base::Error SetReadDeadline(Deadline d) = 0;
  virtual base::Error SetWriteDeadline(Deadline d) = 0;
};

using ConnPtr = std::shared_ptr<Conn>;

}  // namespace connpool
