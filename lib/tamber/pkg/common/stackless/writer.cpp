/*
 * Turns each operation on a stream writer into a call that a worker thread runs while the caller
 * waits. An operation stores its code and arguments in the writer's fields, the worker executes it
 * through Run, and on success the caller copies the staged output to the real sink and returns the
 * staging buffer to the pool. The destination is therefore written by the caller, not by the
 * worker.
 */
#include "lib/tamber/pkg/common/stackless/writer.h"

#include "lib/base/panic.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::common::stackless {

namespace {

bytebufferpool::Pool& BufferPool() {
  static auto* pool = new bytebufferpool::Pool();
  return *pool;
}

enum class op { opWrite = 0, opFlush = 1, opClose = 2, opReset = 3 };

class writer;
void writerFunc(void* ctx);

Func& StacklessWriterFunc() {
  static Func* f = NewFunc(writerFunc).release();  // lives to the end of the process
  return *f;
}

class writer final : public Writer {
 public:
  using Writer::Write;
  writer(base::Writer& dst, const NewWriterFunc& new_writer, Func* runner)
      : dstW_(&dst), runner_(runner != nullptr ? runner : &StacklessWriterFunc()) {
    // Made in the body because xw_ is declared after zw_ and is not yet constructed in the
    // initializer list.
    zw_ = new_writer(xw_);
  }

  base::IoResult Write(const uint8_t* p, size_t n) override {
    p_ = p;
    pn_ = n;
    base::Error err = Do(op::opWrite);
    // The bytes are borrowed, not copied, so the pointer is dropped before the caller's buffer can
    // go away.
    p_ = nullptr;
    pn_ = 0;
    return {n_, err};
  }
  base::Error Flush() override { return Do(op::opFlush); }
  base::Error Close() override { return Do(op::opClose); }
  void Reset(base::Writer& w) override {
    xw_.Reset();
    (void)Do(op::opReset);
    dstW_ = &w;
  }

  // Runs the pending operation; called on a worker.
  void Run() {
    switch (op_) {
      case op::opWrite: {
        base::IoResult r = zw_->Write(p_, pn_);
        n_ = r.n;
        err_ = r.err;
        break;
      }
      case op::opFlush:
        err_ = zw_->Flush();
        break;
      case op::opClose:
        err_ = zw_->Close();
        break;
      case op::opReset:
        zw_->Reset(xw_);
        // Reset reports no error, so one left by an earlier operation is cleared here; Do would
        // return it otherwise.
        err_ = {};
        break;
      default:
        base::ThrowPanic(base::Sprintf("BUG: unexpected op: %d", static_cast<int>(op_)));
    }
  }

 private:
  base::Error Do(op o) {
    op_ = o;
    // The fields need no lock of their own: queueing and completion both pass through the runner's
    // mutex, which orders these accesses between the two threads.
    if (!(*runner_)(this)) return errHighLoad();
    if (err_) return err_;
    base::Error err;
    if (!xw_.Empty()) {
      std::string_view b = xw_.Bytes();
      err = dstW_->Write(reinterpret_cast<const uint8_t*>(b.data()), b.size()).err;
      xw_.Reset();
    }
    return err;
  }

  base::Writer* dstW_;
  Func* runner_;
  std::unique_ptr<Writer> zw_;
  xWriter xw_;
  base::Error err_;
  size_t n_ = 0;
  const uint8_t* p_ = nullptr;
  size_t pn_ = 0;
  op op_ = op::opWrite;
};

void writerFunc(void* ctx) { static_cast<writer*>(ctx)->Run(); }

}  // namespace

const base::Error& errHighLoad() {
  // Built once, so callers can compare a returned error with this one.
  static const base::Error e(errors::NewPublic("cannot compress data due to high load"));
  return e;
}

base::IoResult xWriter::Write(const uint8_t* p, size_t n) {
  if (!bb_) bb_ = BufferPool().Get();
  return bb_->Write(p, n);
}

void xWriter::Reset() {
  if (bb_) BufferPool().Put(std::move(bb_));
}

std::unique_ptr<Writer> NewWriter(base::Writer& dst, const NewWriterFunc& new_writer,
                                  Func* runner) {
  return std::make_unique<writer>(dst, new_writer, runner);
}

}  // namespace tamber::pkg::common::stackless
