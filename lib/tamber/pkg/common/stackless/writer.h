// The stackless writer: drives a stream writer (here a gzip compressor) on
// the stackless workers, staging its output in a pooled buffer that goes to
// the real sink after each operation. One writer is used by one caller at a
// time; its operation runs on a worker while the caller waits.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"
#include "lib/tamber/pkg/common/stackless/func.h"

namespace tamber::pkg::common::stackless {

// A stream writer that can be flushed, closed and pointed at a new sink.
class Writer : public base::Writer {
 public:
  using base::Writer::Write;
  virtual base::Error Close() = 0;
  virtual base::Error Flush() = 0;
  virtual void Reset(base::Writer& w) = 0;
};

// The public error "cannot compress data due to high load".
const base::Error& errHighLoad();

// The staging sink: appends to a buffer from the stackless package's pool,
// taken at the first write and handed back by Reset.
class xWriter : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override;
  bool Empty() const { return !bb_ || bb_->Len() == 0; }
  std::string_view Bytes() const { return bb_ ? bb_->Bytes() : std::string_view(); }
  void Reset();

 private:
  std::unique_ptr<bytebufferpool::ByteBuffer> bb_;
};

// A function that makes the wrapped stream writer over a sink.
using NewWriterFunc = std::function<std::unique_ptr<Writer>(base::Writer& w)>;

// A stackless writer for dst whose stream writer is new_writer applied to its
// own staging sink. runner, when given, replaces the process-wide stackless
// function (it must outlive the writer).
std::unique_ptr<Writer> NewWriter(base::Writer& dst, const NewWriterFunc& new_writer,
                                  Func* runner = nullptr);

}  // namespace tamber::pkg::common::stackless
