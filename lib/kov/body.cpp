// The body wrappers of the kov data operations.
#include "lib/kov/body.h"

#include <chrono>
#include <thread>

#include "lib/base/fmt.h"
#include "lib/kov/error.h"

namespace kov {

namespace {

// Finds out at run time whether the reader can also seek. A null reader fails the cast too and
// gives NotSupportSeek.
base::Result<int64_t> seekBase(base::Reader* base, int64_t offset, int whence) {
  auto* s = dynamic_cast<base::Seeker*>(base);
  if (s == nullptr) return NotSupportSeek;
  return s->Seek(offset, whence);
}

// A closable body that closes and frees the reader it owns.
class ownedBody final : public wrappedBody {
 public:
  explicit ownedBody(std::unique_ptr<base::ReadCloser> body) : body_(std::move(body)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return body_->Read(p, n); }
  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    return seekBase(body_.get(), offset, whence);
  }
  // Close leaves the reader allocated; it is freed when this wrapper is destroyed.
  base::Error Close() override { return body_->Close(); }

 private:
  std::unique_ptr<base::ReadCloser> body_;
};

// A caller's closable body, not owned: closing it is passed on.
class borrowedBody final : public wrappedBody {
 public:
  explicit borrowedBody(base::ReadCloser* body) : body_(body) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return body_->Read(p, n); }
  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    return seekBase(body_, offset, whence);
  }
  base::Error Close() override { return body_->Close(); }

 private:
  // Has to outlive the wrapper, since reads, seeks and Close all go through it.
  base::ReadCloser* body_;
};

}  // namespace

// Accepts a null listener, so callers need no check of their own.
void postDataTransferStatus(DataTransferListener* listener, const DataTransferStatus& status) {
  if (listener != nullptr) listener->DataTransferStatusChange(status);
}

base::Result<int64_t> nopCloser::Seek(int64_t offset, int whence) {
  return seekBase(base_, offset, whence);
}

void readCloserWithListener::post(DataTransferType type, int64_t once) {
  postDataTransferStatus(listener_, {total_, consumed_, once, type, retryCount_});
}

// Passes the read on and turns its outcome into events: Started while nothing has been consumed,
// Progress by volume, then Succeeded or Failed.
base::IoResult readCloserWithListener::Read(uint8_t* p, size_t n) {
  if (consumed_ == 0) postDataTransferStatus(listener_, {0, 0, 0, DataTransferStarted, 0});
  base::IoResult r = base_->Read(p, n);
  bool eof = r.err == base::ErrEOF;
  if (r.err && !eof) {
    postDataTransferStatus(listener_, {0, 0, 0, DataTransferFailed, 0});
    return r;
  }
  // Counted before the end is handled, because a reader may return its last bytes together with
  // EOF.
  consumed_ += static_cast<int64_t>(r.n);
  subtotal_ += static_cast<int64_t>(r.n);
  if (!eof) {
    // The event carries the real amount since the last one, which may exceed the threshold: two
    // reads of 300000 bytes give one event of 600000.
    if (subtotal_ >= DefaultProgressCallbackSize) {
      post(DataTransferProgress, subtotal_);
      subtotal_ = 0;
    }
    return r;
  }
  // Reports the rest below the threshold, so that the progress amounts add up to the bytes
  // consumed before success is posted.
  if (subtotal_ != 0) {
    post(DataTransferProgress, subtotal_);
    subtotal_ = 0;
  }
  // Reads after the end return EOF again; the flag keeps success to one event per pass. An unknown
  // total (-1) becomes the count actually read.
  if (!onceEof_) {
    if (total_ == -1) total_ = consumed_;
    post(DataTransferSucceeded, 0);
    onceEof_ = true;
  }
  return r;
}

base::Result<int64_t> readCloserWithListener::Seek(int64_t offset, int whence) {
  // Probe first: a body that cannot seek leaves the counters alone.
  base::Result<int64_t> probe = base_->Seek(0, base::SeekCurrent);
  if (!probe.ok()) return probe;
  // A seek from the start or the end begins a new pass and counts as a retry; a relative one keeps
  // the counters.
  if (whence != base::SeekCurrent) {
    consumed_ = 0;
    subtotal_ = 0;
    onceEof_ = false;
    retryCount_++;
  }
  return base_->Seek(offset, whence);
}

// acquireN_ holds bytes granted but not yet read. If 64 were granted and the body gave 10, 54
// remain, and the next read of 64 asks for only 10 more.
base::IoResult ReadCloserWithLimiter::Read(uint8_t* p, size_t n) {
  int64_t len = static_cast<int64_t>(n);
  if (acquireN_ < len) {
    int64_t want = len - acquireN_;
    while (true) {
      // Checked before every request to the limiter, so a cancelled context ends the read with no
      // bytes taken from the body.
      if (base::Error e = ctx_.Err()) return {0, e};
      RateLimiter::Grant g = limiter_->Acquire(want);
      if (g.ok) break;
      auto wait = std::chrono::nanoseconds(g.wait.Nanoseconds());
      // With a context that can end, the wait is cut short by it; otherwise a plain sleep is
      // enough.
      if (ctx_.CanBeDone()) {
        if (ctx_.WaitFor(wait)) return {0, ctx_.Err()};
      } else if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
      }
    }
    acquireN_ += want;
  }
  base::IoResult r = base_->Read(p, n);
  // Only delivered bytes are charged; the rest of the grant carries over to the next read.
  acquireN_ -= static_cast<int64_t>(r.n);
  return r;
}

base::Result<int64_t> ReadCloserWithLimiter::Seek(int64_t offset, int whence) {
  base::Result<int64_t> probe = base_->Seek(0, base::SeekCurrent);
  if (!probe.ok()) return probe;
  // Unused allowance is dropped on a seek, so the next read asks for its full size.
  acquireN_ = 0;
  return base_->Seek(offset, whence);
}

// Hashes what passes through and compares at the end. A serverCrc_ of 0 turns the comparison off,
// but the digest is still built for GetValue.
base::IoResult readCloserWithCRC::Read(uint8_t* p, size_t n) {
  base::IoResult r = base_->Read(p, n);
  if (r.err && r.err != base::ErrEOF) return r;
  if (r.n > 0) {
    checker_->Write(p, r.n);
    // An EOF that came with bytes is held back. The caller reads once more, and the comparison
    // runs when the body then reports EOF with no bytes.
    return {r.n, {}};
  }
  if (r.err == base::ErrEOF && serverCrc_ != 0) {
    uint64_t actual = checker_->Sum64();
    if (actual != serverCrc_) {
      return {r.n, newKovClientError(
                       "crc check not equal",
                       base::New(base::Sprintf("expect crc: %d , actual crc:%d", serverCrc_,
                                               actual)))};
    }
  }
  return r;
}

base::Result<int64_t> readCloserWithCRC::Seek(int64_t offset, int whence) {
  base::Result<int64_t> probe = base_->Seek(0, base::SeekCurrent);
  // Asked only where the body is: the probe has answered it, the digest is kept.
  if (!probe.ok() || (whence == base::SeekCurrent && offset == 0)) return probe;
  // Without the reset, bytes read again after a rewind would be hashed twice and the comparison
  // would fail.
  if (whence != base::SeekCurrent) checker_->Reset();
  return base_->Seek(offset, whence);
}

std::unique_ptr<wrappedBody> wrapCloser(base::Reader* body) {
  return std::make_unique<nopCloser>(body);
}

// A given ownBody takes precedence and body is then ignored. The context is used only by the
// limiter.
std::unique_ptr<wrappedBody> wrapReader(base::Reader* body, int64_t totalBytes,
                                        DataTransferListener* listener, RateLimiter* limiter,
                                        const crcChecker* checker,
                                        std::unique_ptr<base::ReadCloser> ownBody,
                                        base::Context ctx) {
  std::unique_ptr<wrappedBody> w;
  if (ownBody) {
    w = std::make_unique<ownedBody>(std::move(ownBody));
  } else if (auto* rc = dynamic_cast<base::ReadCloser*>(body)) {
    w = std::make_unique<borrowedBody>(rc);
  } else {
    w = std::make_unique<nopCloser>(body);
  }
  if (listener != nullptr) {
    w = std::make_unique<readCloserWithListener>(listener, std::move(w), totalBytes);
  }
  if (limiter != nullptr) {
    w = std::make_unique<ReadCloserWithLimiter>(limiter, std::move(w), std::move(ctx));
  }
  // CRC goes on last, so the outermost object is the one that can be cast to trailerValue. The
  // digest is shared with the caller, who can read its sum later.
  if (checker != nullptr && checker->checker) {
    w = std::make_unique<readCloserWithCRC>(checker->serverCrc, checker->checker, std::move(w));
  }
  return w;
}

base::IoResult wrapLimiterReader::Read(uint8_t* p, size_t n) {
  if (N <= 0) return {0, base::ErrEOF};
  // Cuts the request to what is left: with N at 8, a read of 32 asks Base for 8, so Base is never
  // read past the limit.
  if (static_cast<int64_t>(n) > N) n = static_cast<size_t>(N);
  base::IoResult r = Base->Read(p, n);
  N -= static_cast<int64_t>(r.n);
  return r;
}

base::Result<int64_t> wrapLimiterReader::Seek(int64_t offset, int whence) {
  auto* s = dynamic_cast<base::Seeker*>(Base);
  if (s == nullptr) return NotSupportSeek;
  // The end of Base is not the end of the limited range, so such a seek is refused even where Base
  // could do it.
  if (whence == base::SeekEnd) return NotSupportSeekEnd;
  // Restored only after both refusals, which therefore leave the count as it was. A relative seek
  // keeps N.
  if (whence == base::SeekStart) N = rawN;
  return s->Seek(offset, whence);
}

std::unique_ptr<wrapLimiterReader> newWrapLimiterReader(base::Reader* base, int64_t n) {
  return std::make_unique<wrapLimiterReader>(base, n);
}

}  // namespace kov
