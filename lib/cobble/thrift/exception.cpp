// ApplicationException and ProtocolException: texts, wire form and the Is rule.
#include "lib/cobble/thrift/exception.h"

#include "lib/cobble/quote.h"
#include "lib/cobble/thrift/binary_protocol.h"

namespace cobble::thrift {

// The type id is the index into the table, so the order of the texts must not change: 4 gives "bad
// sequence ID". Ids outside 0 to 10 give an empty view, which Message takes as having no default
// text.
std::string_view defaultApplicationExceptionMessage(int32_t t) {
  static constexpr std::string_view kTexts[] = {
      "unknown application exception", "unknown method",         "invalid message type",
      "wrong method name",             "bad sequence ID",        "missing result",
      "unknown internal error",        "unknown protocol error", "Invalid transform",
      "Invalid protocol",              "Unsupported client type",
  };
  if (t < 0 || t >= static_cast<int32_t>(std::size(kTexts))) return {};
  return kTexts[t];
}

namespace detail {

// An explicit text wins, then the default for the type id, then a generic text with the number.
// With no text, type 1 gives "unknown method" and type 42 gives "unknown exception type [42]".
std::string ExceptionCore::Message() const {
  if (!m_.empty()) return m_;
  std::string_view d = defaultApplicationExceptionMessage(t_);
  if (!d.empty()) return std::string(d);
  return "unknown exception type [" + std::to_string(t_) + "]";
}

// The 15 fixed bytes are two field headers of 3, the string length of 4, the I32 of 4 and the stop
// byte. A text of 7 bytes needs 22. This must stay in step with FastWrite.
int ExceptionCore::BLength() const { return static_cast<int>(m_.size()) + 15; }

// Writes the text as field 1, the type id as field 2, then the stop byte. b must hold at least
// BLength() bytes, as nothing here checks the space. The stored m_ is sent, not Message(), so a
// default text does not travel.
int ExceptionCore::FastWrite(std::span<uint8_t> b) const {
  int off = 0;
  off += BinaryProtocol::WriteFieldBegin(b.subspan(off), STRING, 1);
  off += BinaryProtocol::WriteString(b.subspan(off), m_);
  off += BinaryProtocol::WriteFieldBegin(b.subspan(off), I32, 2);
  off += BinaryProtocol::WriteI32(b.subspan(off), t_);
  b[off++] = STOP;
  return off;
}

// Reads fields in whatever order they come until the stop byte. A field that is absent leaves its
// member as it was, and a repeated one overwrites the earlier value. On an error, the count covers
// only what was fully read before the failing part.
Consumed ExceptionCore::FastRead(std::span<const uint8_t> b) {
  size_t off = 0;
  for (;;) {
    FieldBegin fb = BinaryProtocol::ReadFieldBegin(b.subspan(off));
    if (fb.err) return {static_cast<int64_t>(off), fb.err};
    off += fb.l;
    if (fb.type == STOP) return {static_cast<int64_t>(off), nullptr};
    // Both id and type must match. A field 1 that is not a string falls to the last branch and is
    // skipped, so its bytes are never read as a text.
    if (fb.id == 1 && fb.type == STRING) {
      ReadValue<std::string> s = BinaryProtocol::ReadString(b.subspan(off));
      // Assigned before the error check, so the object may already have changed when a read fails.
      m_ = s.v;
      if (s.err) return {static_cast<int64_t>(off), s.err};
      off += s.l;
    } else if (fb.id == 2 && fb.type == I32) {
      ReadValue<int32_t> v = BinaryProtocol::ReadI32(b.subspan(off));
      t_ = v.v;
      if (v.err) return {static_cast<int64_t>(off), v.err};
      off += v.l;
    } else {
      // Unknown fields are stepped over by their type, which lets a peer add fields without
      // breaking this reader.
      Consumed c = Skip(b.subspan(off), fb.type);
      if (c.err) return {static_cast<int64_t>(off), c.err};
      off += c.n;
    }
  }
}

}  // namespace detail

std::string ApplicationException::String() const {
  return "ApplicationException(" + std::to_string(t_) + "): " + Quote(m_);
}

std::string ProtocolException::String() const {
  return "ApplicationException(" + std::to_string(t_) + "): " + Quote(m_);
}

// Lists the wrapped error, if there is one, as the single cause.
std::vector<base::Error> ProtocolException::Causes() const {
  if (!err_) return {};
  return {err_};
}

// Equality by type id and text rather than by identity: a newly made DEPTH_LIMIT exception saying
// "depth limit exceeded" matches the shared sentinel. A target that is not a TException never
// matches.
bool ProtocolException::Matches(const base::Error& target) const {
  const auto* te = dynamic_cast<const TException*>(target.get());
  if (!te) return false;
  return te->TypeId() == t_ && te->Message() == m_;
}

base::Error NewProtocolException(int32_t t, std::string m) {
  return base::MakeError<ProtocolException>(t, std::move(m));
}

base::Error NewProtocolExceptionWithErr(base::Error err) {
  // Returning an existing protocol exception untouched keeps its type id and its identity, and
  // prevents a second layer when an error passes through several wrapping calls.
  if (dynamic_cast<const ProtocolException*>(err.get())) return err;
  // Copied out first: err is moved in the call below, and the order in which arguments are
  // evaluated is not fixed.
  std::string text = err.Message();
  return base::MakeError<ProtocolException>(UNKNOWN_PROTOCOL_EXCEPTION, std::move(text), std::move(err));
}

base::Error NewApplicationException(int32_t t, std::string m) {
  return base::MakeError<ApplicationException>(t, std::move(m));
}

// The sentinels: made once, on first use, and compared by identity.
const base::Error& errBadVersion() {
  // A function-local static is initialised once even when threads race, and is ready whenever it
  // is first called, whatever the initialisation order across source files.
  static const base::Error e = NewProtocolException(BAD_VERSION, "ReadMessageBegin: bad version");
  return e;
}
// Short-input sentinels like this one name the failing read in their text. BufferReader does not
// return them; there, short input arrives as a wrapped end-of-file error from the stream.
const base::Error& errReadField() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadFieldBegin: buf too small");
  return e;
}
const base::Error& errReadStr() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadString: buf too small");
  return e;
}
const base::Error& errReadI32() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadI32: len(buf) < 4");
  return e;
}
// BufferReader returns this when the nesting budget reaches 0.
const base::Error& errDepthLimitExceeded() {
  static const base::Error e = NewProtocolException(DEPTH_LIMIT, "depth limit exceeded");
  return e;
}
const base::Error& errBufferTooShort() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "buffer too short");
  return e;
}
// Shared by reading and skipping in BufferReader, so a negative length gives the same error either
// way.
const base::Error& errDataLength() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "invalid data length");
  return e;
}
const base::Error& errReadMessage() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadMessageBegin: buf too small");
  return e;
}
const base::Error& errReadMap() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadMapBegin: buf too small");
  return e;
}
const base::Error& errReadList() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadListBegin: buf too small");
  return e;
}
// Has the same type id as errReadList, so only the text keeps the two apart under Matches.
const base::Error& errReadSet() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadSetBegin: buf too small");
  return e;
}
const base::Error& errReadBin() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadBinary: buf too small");
  return e;
}
const base::Error& errReadBool() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadBool: len(buf) < 1");
  return e;
}
const base::Error& errReadByte() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadByte: len(buf) < 1");
  return e;
}
const base::Error& errReadI16() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadI16: len(buf) < 2");
  return e;
}
const base::Error& errReadI64() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadI64: len(buf) < 8");
  return e;
}
const base::Error& errReadDouble() {
  static const base::Error e = NewProtocolException(INVALID_DATA, "ReadDouble: len(buf) < 8");
  return e;
}

}  // namespace cobble::thrift
