// The codec's exceptions: ApplicationException and ProtocolException (the error value of the
// whole codec), their sentinels and the FastCodec interface of self-encoding records.
// Exception objects are immutable once wrapped in a base::Error and may be shared by threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/cobble/thrift/types.h"

namespace cobble::thrift {

// Application exception type ids.
inline constexpr int32_t UNKNOWN_APPLICATION_EXCEPTION = 0;
inline constexpr int32_t UNKNOWN_METHOD = 1;
inline constexpr int32_t INVALID_MESSAGE_TYPE_EXCEPTION = 2;
inline constexpr int32_t WRONG_METHOD_NAME = 3;
inline constexpr int32_t BAD_SEQUENCE_ID = 4;
inline constexpr int32_t MISSING_RESULT = 5;
inline constexpr int32_t INTERNAL_ERROR = 6;
inline constexpr int32_t PROTOCOL_ERROR = 7;
inline constexpr int32_t INVALID_TRANSFORM = 8;
inline constexpr int32_t INVALID_PROTOCOL = 9;
inline constexpr int32_t UNSUPPORTED_CLIENT_TYPE = 10;

// Protocol exception type ids.
inline constexpr int32_t UNKNOWN_PROTOCOL_EXCEPTION = 0;
inline constexpr int32_t INVALID_DATA = 1;
inline constexpr int32_t NEGATIVE_SIZE = 2;
inline constexpr int32_t SIZE_LIMIT = 3;
inline constexpr int32_t BAD_VERSION = 4;
inline constexpr int32_t NOT_IMPLEMENTED = 5;
inline constexpr int32_t DEPTH_LIMIT = 6;

// The default texts of the application exception type ids, empty for other ids.
std::string_view defaultApplicationExceptionMessage(int32_t t);

// Writes directly into the output (unused by the byte-buffer writers here).
class NocopyWriter {
 public:
  virtual ~NocopyWriter() = default;
  virtual base::Error WriteDirect(std::span<const uint8_t> b, int remain_cap) = 0;
};

// Records that encode themselves.
class FastCodec {
 public:
  virtual ~FastCodec() = default;
  virtual int BLength() const = 0;
  virtual Consumed FastRead(std::span<const uint8_t> b) = 0;
  virtual int FastWriteNocopy(std::span<uint8_t> b, NocopyWriter* w) const = 0;
};

// An error with a Thrift type id (Go's tException).
class TException : public base::ErrorObject {
 public:
  virtual int32_t TypeId() const = 0;
  int32_t TypeID() const { return TypeId(); }
};

namespace detail {
// What both exception kinds share: type id, message, text rule and the wire form.
class ExceptionCore : public TException, public FastCodec {
 public:
  ExceptionCore(int32_t t, std::string m) : t_(t), m_(std::move(m)) {}
  const std::string& Msg() const { return m_; }
  int32_t TypeId() const override { return t_; }
  // Go's Error(): the message, else the default text of the type id.
  std::string Message() const override;
  std::string Error() const { return Message(); }

  int BLength() const override;
  // Reads the struct form into this object (before it is shared).
  Consumed FastRead(std::span<const uint8_t> b) override;
  int FastWrite(std::span<uint8_t> b) const;
  int FastWriteNocopy(std::span<uint8_t> b, NocopyWriter*) const override { return FastWrite(b); }

 protected:
  int32_t t_;
  std::string m_;
};
}  // namespace detail

class ApplicationException : public detail::ExceptionCore {
 public:
  ApplicationException(int32_t t = 0, std::string m = "") : ExceptionCore(t, std::move(m)) {}
  // "ApplicationException(%d): %q"
  std::string String() const;
};

class ProtocolException : public detail::ExceptionCore {
 public:
  ProtocolException(int32_t t, std::string m, base::Error err = nullptr)
      : ExceptionCore(t, std::move(m)), err_(std::move(err)) {}
  std::string String() const;
  const base::Error& Unwrap() const { return err_; }
  std::vector<base::Error> Causes() const override;
  // Go's Is: a TException target with the same type id whose text is this message exactly.
  bool Matches(const base::Error& target) const override;

 private:
  base::Error err_;
};

base::Error NewProtocolException(int32_t t, std::string m);
// err itself when it is a ProtocolException, else a type 0 one with err's text and cause.
base::Error NewProtocolExceptionWithErr(base::Error err);
// A new ApplicationException as an error.
base::Error NewApplicationException(int32_t t, std::string m);

// The sentinels, made once.
const base::Error& errBadVersion();
const base::Error& errReadField();
const base::Error& errReadStr();
const base::Error& errReadI32();
const base::Error& errDepthLimitExceeded();
const base::Error& errBufferTooShort();
const base::Error& errDataLength();
const base::Error& errReadMessage();
const base::Error& errReadMap();
const base::Error& errReadList();
const base::Error& errReadSet();
const base::Error& errReadBin();
const base::Error& errReadBool();
const base::Error& errReadByte();
const base::Error& errReadI16();
const base::Error& errReadI64();
const base::Error& errReadDouble();

}  // namespace cobble::thrift
