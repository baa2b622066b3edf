// The multiplexed-stream contracts: a connection that carries many streams (StreamConn), its
// two-way, receiving and sending streams, and the application error a stream is ended with. A
// stream transport would implement them; the engine serves a StreamConn it is handed through
// the stream servers of its protocol suite. A StreamConn is used by many tasks at once, each
// stream by one task for reading and one for writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network {

// The version numbers GetVersion of a StreamConn reports.
inline constexpr uint32_t VersionTLS = 1;
inline constexpr uint32_t VersionDraft29 = 0xFF00001D;
inline constexpr uint32_t Version1 = 1;
inline constexpr uint32_t Version2 = 0x709A50C4;

// The code and text a stream or a connection is ended with.
class ApplicationError {
 public:
  virtual ~ApplicationError() = default;
  virtual uint64_t ErrCode() const = 0;
  virtual std::string String() const = 0;
};

class ReceiveStream {
 public:
  virtual ~ReceiveStream() = default;
  virtual void CancelRead(const ApplicationError& err) = 0;
  virtual base::IoResult Read(char* p, size_t n) = 0;
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  virtual int64_t StreamID() const = 0;
};

class SendStream {
 public:
  virtual ~SendStream() = default;
  virtual void CancelWrite(const ApplicationError& err) = 0;
  virtual base::Error Close() = 0;
  virtual base::Context Context() = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  virtual int64_t StreamID() const = 0;
  virtual base::IoResult Write(const char* p, size_t n) = 0;
};

// A two-way stream.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void CancelRead(const ApplicationError& err) = 0;
  virtual void CancelWrite(const ApplicationError& err) = 0;
  virtual base::Error Close() = 0;
  virtual base::Context Context() = 0;
  virtual base::IoResult Read(char* p, size_t n) = 0;
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  virtual int64_t StreamID() const = 0;
  virtual base::IoResult Write(const char* p, size_t n) = 0;
};

// A connection that carries streams.
class StreamConn : public AnyConn {
 public:
  StreamConn* AsStreamConn() override { return this; }
  virtual base::Result<std::shared_ptr<Stream>> AcceptStream(const base::Context& ctx) = 0;
  virtual base::Result<std::shared_ptr<ReceiveStream>> AcceptUniStream(const base::Context& ctx) = 0;
  virtual base::Error CloseWithError(const ApplicationError& err, const std::string& reason) = 0;
  virtual base::Context Context() = 0;
  // The transport's own connection object, untyped.
  virtual void* GetRawConnection() = 0;
  virtual uint32_t GetVersion() const = 0;
  // Done once the handshake completed.
  virtual base::Context HandshakeComplete() = 0;
  virtual std::shared_ptr<const Addr> LocalAddr() = 0;
  virtual base::Result<std::shared_ptr<Stream>> OpenStream() = 0;
  virtual base::Result<std::shared_ptr<Stream>> OpenStreamSync(const base::Context& ctx) = 0;
  virtual base::Result<std::shared_ptr<SendStream>> OpenUniStream() = 0;
  virtual base::Result<std::shared_ptr<SendStream>> OpenUniStreamSync(const base::Context& ctx) = 0;
  virtual std::shared_ptr<const Addr> RemoteAddr() = 0;
};

}  // namespace tamber::pkg::network
