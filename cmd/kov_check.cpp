// The kov_check tool: lists a source kov bucket and asks the target bucket for the head of each
// listed key, printing every missing object and every CRC-64 mismatch, a progress line every
// second and the totals at the end. It runs on its own, without the agent or the service.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "cmd/shared_out.h"
#include "cmd/stop_signals.h"
#include "common/named_task.h"
#include "lib/base/chan.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"
#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/kov/list.h"
#include "lib/kov/object.h"
#include "lib/kov/list_progress.h"
#include "lib/kov/sign.h"

namespace cmd {

namespace {

struct CheckJob {
  std::string Key;
  uint64_t Crc64 = 0;
};

struct Counters {
  std::atomic<int64_t> scanned{0};
  std::atomic<int64_t> checked{0};
  std::atomic<int64_t> missing{0};
  std::atomic<int64_t> mismatch{0};
  std::atomic<int64_t> errors{0};  // heads that failed otherwise: objects left unchecked
  std::atomic<int64_t> dropped{0};  // queued when the check was stopped: never asked for
};

base::Result<std::shared_ptr<kov::ClientV2>> MakeClient(const sys::cli::Context& c, const std::string& side) {
  return kov::NewClientV2(
      c.String(side + "-endpoint"),
      {kov::WithRegion(c.String(side + "-region")),
       kov::WithCredentials(kov::NewStaticCredentials(c.String(side + "-ak"), c.String(side + "-sk"))),
       kov::WithHighLatencyLogThreshold(0)});
}

bool IsNotFound(const base::Error& err) {
  const auto* s = dynamic_cast<const kov::KovServerError*>(err.get());
  return s != nullptr && s->RequestInfo.StatusCode == 404;
}

void CheckOne(const kov::ClientV2& dst, const base::Context& ctx, const std::string& bucket, const CheckJob& job,
              Counters& n, SharedOut& out) {
  n.checked.fetch_add(1);
  kov::HeadObjectV2Input in;
  in.Bucket = bucket;
  in.Key = job.Key;
  base::Result<kov::HeadObjectV2Output> head = kov::HeadObjectV2(dst, ctx, in);
  if (!head.ok()) {
    if (IsNotFound(head.err())) {
      out.Write(base::Sprintf("\n[MISSING] %s\n", job.Key));
      n.missing.fetch_add(1);
    } else {
      out.Write(base::Sprintf("\n[ERROR] Failed to head object %s: %v\n", job.Key, head.err().Message()));
      n.errors.fetch_add(1);
    }
    return;
  }
  uint64_t dstCrc = head->ObjectMetaV2.HashCrc64ecma;
  if (dstCrc != job.Crc64) {
    out.Write(base::Sprintf("\n[CRC_MISMATCH] %s (Src: %d, Dst: %d)\n", job.Key, job.Crc64, dstCrc));
    n.mismatch.fetch_add(1);
  }
}

void RunWorker(const kov::ClientV2& dst, const base::Context& ctx, const std::string& bucket,
               base::Chan<CheckJob> jobs, Counters& n, SharedOut& out) {
  while (std::optional<CheckJob> job = jobs.Recv()) {
    if (ctx.IsDone()) {
      n.dropped.fetch_add(1);  // stopped: what is still queued is not checked
      continue;
    }
    try {
      CheckOne(dst, ctx, bucket, *job, n, out);
    } catch (...) {
      common::Recovery(std::current_exception());
    }
  }
}

// The error that ends the listing at a page the listing rule refuses.
base::Error PageError(kov::PageFault fault, const std::string& marker) {
  return base::New(base::Sprintf("failed to list objects: the store answered %s (marker %q)",
                                 kov::PageFaultText(fault), marker));
}

// Lists the source and queues every object once; a failed page, a store whose pages do not lead
// to the end of the listing (the listing rule of every paged loop) or a stop ends the listing
// with its error.
base::Error ListSource(const kov::ClientV2& src, const base::Context& ctx, const std::string& bucket,
                       const std::string& prefix, base::Chan<CheckJob>& jobs, Counters& n) {
  kov::ListObjectsV2Input in;
  in.Bucket = bucket;
  in.Input.Prefix = prefix;
  // Markers of this listing are keys: the store lists the keys after them, in byte order; a key
  // out of that order fails the check instead of being left out.
  kov::ListProgress progress(kov::MarkerKind::Key, "");
  for (;;) {
    base::Result<kov::ListObjectsV2Output> page = kov::ListObjectsV2(src, ctx, in);
    if (!page.ok()) return base::New(base::Sprintf("failed to list objects: %v", page.err().Message()));
    // A flat listing may leave NextMarker out: it goes on after the page's last key.
    std::string next = page->NextMarker;
    if (next.empty() && !page->Contents.empty()) next = page->Contents.back().Key;
    // A key met before (on the page before, or a page answered again) is not checked again.
    // The page's keys, one group (no common prefixes here), in the store's byte order.
    progress.SetTruncated(page->IsTruncated);
    if (base::Error err = progress.KeepFresh(
            &page->Contents, [](const kov::ListedObjectV2& o) -> const std::string& { return o.Key; },
            [](const kov::ListedObjectV2&) { return false; })) {
      return base::New(base::Sprintf("failed to list objects: %v", err.Message()));
    }
    for (const kov::ListedObjectV2& o : page->Contents) {
      if (base::Error err = jobs.Send(ctx, CheckJob{o.Key, o.HashCrc64ecma})) {
        return base::New(base::Sprintf("failed to list objects: %v", err.Message()));
      }
      n.scanned.fetch_add(1);
    }
    base::Result<kov::PageFault> fault = progress.EndPage(page->IsTruncated, next);
    if (!fault.ok()) return base::New(base::Sprintf("failed to list objects: %v", fault.err().Message()));
    if (*fault != kov::PageFault::None) return PageError(*fault, in.Input.Marker);
    if (!page->IsTruncated) return {};
    in.Input.Marker = next;
  }
}

}  // namespace

base::Error runKovCheck(sys::cli::Context& c) {
  const int64_t workers = c.Int("workers");
  if (workers < 1) return base::New(base::Sprintf("workers must be at least 1, got %d", workers));
  auto src = MakeClient(c, "src");
  if (!src.ok()) return base::New(base::Sprintf("failed to create source client: %v", src.err().Message()));
  auto dst = MakeClient(c, "dst");
  if (!dst.ok()) return base::New(base::Sprintf("failed to create target client: %v", dst.err().Message()));
  const std::string dstBucket = c.String("dst-bucket");
  // SIGINT and SIGTERM end the listing and the heads in flight; the command then returns the
  // listing's error, or once the listing ended the count of objects left unchecked.
  auto stop = StopSignals::Watch(base::Background());
  if (!stop.ok()) return stop.err();
  const base::Context& ctx = (*stop)->Context();

  Counters n;
  SharedOut out(c.Out());
  base::Chan<CheckJob> jobs(static_cast<size_t>(workers) * 2);
  std::vector<base::Thread> pool(static_cast<size_t>(workers));
  for (base::Thread& t : pool) {
    base::Error err = t.Start([&] { RunWorker(**dst, ctx, dstBucket, jobs, n, out); }, {.name = "kov_check"});
    if (err) {
      jobs.Close();
      return err;  // the pool's destructors join the workers already started
    }
  }
  const base::MonoTime start = base::MonoNow();
  out.Write("Starting check...\n");
  ProgressLine progress([&] {
    out.Write(base::Sprintf("\rScanned: %d, Checked: %d, Missing: %d, Mismatch: %d", n.scanned.load(),
                            n.checked.load(), n.missing.load(), n.mismatch.load()));
  });
  if (base::Error err = progress.Start()) {
    jobs.Close();
    return err;
  }

  base::Error listed = ListSource(**src, ctx, c.String("src-bucket"), c.String("prefix"), jobs, n);
  jobs.Close();
  if (listed) {
    progress.Stop();
    return listed;  // the workers drain what was queued as the pool goes
  }
  for (base::Thread& t : pool) t.Join();
  progress.Stop();
  const int64_t unchecked = n.errors.load() + n.dropped.load();
  if (ctx.IsDone() && unchecked > 0) {
    // Stopped once the listing ended: the heads in flight failed and the queued ones were
    // dropped, so the check did not complete.
    return base::New(base::Sprintf("check stopped: %d of %d listed objects not checked (%d missing, "
                                   "%d mismatched among the others)",
                                   unchecked, n.scanned.load(), n.missing.load(), n.mismatch.load()));
  }
  // An object whose head failed was not checked: the check did not complete.
  if (n.errors.load() > 0) {
    out.Write(base::Sprintf("\nCheck not completed: %d of %d listed objects not checked.\n", n.errors.load(),
                            n.scanned.load()));
  } else {
    out.Write("\nCheck completed.\n");
  }
  out.Write(base::Sprintf("Total Source Objects: %d\n", n.scanned.load()));
  out.Write(base::Sprintf("Missing in Target: %d\n", n.missing.load()));
  out.Write(base::Sprintf("CRC64 Mismatch: %d\n", n.mismatch.load()));
  out.Write(base::Sprintf("Time elapsed: %v\n", base::MonoSince(start).String()));
  if (n.missing.load() + n.mismatch.load() + n.errors.load() > 0) {
    return base::New(base::Sprintf("check failed: %d missing, %d mismatched, %d not checked", n.missing.load(),
                                   n.mismatch.load(), n.errors.load()));
  }
  return {};
}

}  // namespace cmd
