/*
 * Queues records per task name and ships them in batches over a packet socket from one background
 * loop per sender. The package Send finds or makes the sender, whose own Send tags the record and
 * queues it; run takes it off the queue, appendMsg adds it to the batch, and flush encodes the
 * batch for sendToSocket. The batch and the connection belong to the loop until Stop has joined
 * it. Startup has to run before the first sender is made, because a sender copies the socket path.
 */
#include "lib/log_yard/wexsdk/sender.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "lib/base/fmt.h"

namespace log_yard::wexsdk {

const base::Error ErrChannelFull = base::New("[sinkwell-wexsdk] channel full");
const base::Error ErrMsgNil = base::New("msg cannot be nil");
const base::Error ErrStop = base::New("wexsdk had exited gracefully ");

namespace {

constexpr int32_t statusStop = 0;
constexpr int32_t statusRunning = 1;
constexpr size_t kBatchRoom = 256;
constexpr const char* kTaskNameTag = "_taskName";

// Package state, set by Startup before any sender exists.
struct Package {
  std::string raddr{socketPath};
  std::atomic<bool> debugMode{false};
  std::shared_mutex mu;  // guards senders
  std::map<std::string, std::shared_ptr<Sender>> senders;
};

Package& pkg() {
  static Package* p = new Package;  // lives until exit: loops may still print while it ends
  return *p;
}

void printToStderrIfDebug(const std::string& text) {
  if (!pkg().debugMode.load(std::memory_order_relaxed)) return;
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

size_t tagsText(const Tags& tags) {
  size_t n = 0;
  for (const auto& [k, v] : tags) n += k.size() + v.size();
  return n;
}

}  // namespace

SenderConfig NewDefaultSenderConfig(std::string taskName) {
  SenderConfig c;
  c.PacketSizeLimit = 30720;
  c.BatchFlushLatencyMs = 200;
  c.SocketWriteTimeoutMs = 300;
  c.ChannelSize = 4096;
  c.TaskName = std::move(taskName);
  c.WorkerNum = 1;
  return c;
}

// Whole milliseconds are compared, so with a latency of 200 an age of 200.999 ms truncates to 200
// and does not flush, while 201 ms does.
bool flushDue(std::chrono::steady_clock::duration sinceFlush, uint64_t latencyMs) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceFlush).count();
  return static_cast<uint64_t>(ms) > latencyMs;
}

// --- Sender ---

Sender::Sender(SenderConfig cfg, std::string path)
    : cfg_(std::move(cfg)),
      path_(std::move(path)),
      ch_(cfg_.ChannelSize),
      status_(statusRunning),
      // One attempt a second, the first at once: a bucket of one token (no run-ahead).
      connRetryLimit_(1, 0),
      lastFlushTime_(Clock::now()) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  exitCtx_ = ctx;
  exit_ = std::move(cancel);
  batch_.Msgs.reserve(kBatchRoom);
  // One loop whatever WorkerNum asks for: the batch, its size and the connection belong to it.
  base::Error err = loop_.Start([this] { run(); }, {.name = "wexsdk-sender"});
  if (err) {
    std::string line = "[sinkwell-wexsdk] start sender loop error=" + err.Message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

Sender::~Sender() { Stop(); }

base::Error Sender::Send(const std::string& taskName, const std::shared_ptr<Msg>& msg) {
  if (status_.load() != statusRunning) return ErrStop;
  if (!msg) return ErrMsgNil;
  auto it = msg->Tags.find(kTaskNameTag);
  if (it == msg->Tags.end()) {
    msg->Tags.emplace(kTaskNameTag, taskName);
  } else if (it->second != taskName) {
    it->second = taskName;
  }
  // Tags come from the environment and the callers: one bad byte would make the log agent
  // refuse the whole packet, the other records of its batch with it.
  MakeTagsValidUTF8(&msg->Tags);
  if (!ch_.TrySend(msg)) return ErrChannelFull;
  return nullptr;
}

void Sender::Stop() {
  int32_t running = statusRunning;
  // The caller that wins the exchange cancels the context; later callers go on to wait for the
  // join below.
  if (status_.compare_exchange_strong(running, statusStop)) exit_();
  // Every caller returns only after the loop has flushed.
  std::lock_guard lk(stopMu_);
  if (loop_.joinable()) loop_.Join();
  conn_.reset();
}

void Sender::run() {
  // This first dial does not go through connRetryLimit_, so if it fails the first flush still has
  // its token and may dial at once.
  auto dialed = PacketConn::Dial(path_, std::chrono::milliseconds(cfg_.SocketWriteTimeoutMs));
  if (dialed.ok()) conn_ = std::move(*dialed);
  const auto period = std::chrono::milliseconds(cfg_.BatchFlushLatencyMs);
  Clock::time_point nextTick = Clock::now() + period;
  for (;;) {
    if (Clock::now() >= nextTick) {  // a due tick is never starved by a busy queue
      // A loop that falls behind does not replay missed ticks: with a 200 ms period, a tick due at
      // 200 and handled at 650 sets the next to 650 rather than 400, and the one after that to
      // about 850.
      nextTick = std::max(nextTick + period, Clock::now());
      if (flushDue(Clock::now() - lastFlushTime_, cfg_.BatchFlushLatencyMs)) flush();
      continue;
    }
    std::shared_ptr<Msg> msg;
    base::RecvStatus got = ch_.Recv(exitCtx_, msg, nextTick);
    if (got == base::RecvStatus::kDone || got == base::RecvStatus::kClosed) break;
    if (got == base::RecvStatus::kValue) appendMsg(std::move(msg));
  }
  // The count is taken once, so senders that are still queueing cannot prolong the drain.
  for (size_t n = ch_.Len(); n > 0; --n) {
    std::optional<std::shared_ptr<Msg>> left = ch_.TryRecv();
    if (!left) break;
    appendMsg(std::move(*left));
  }
  flush();
}

void Sender::appendMsg(std::shared_ptr<Msg> msg) {
  // The size is that of the uncut record, so a 40000-byte payload cut to 30720 still reaches the
  // limit below and leaves in a packet of its own.
  const auto size = static_cast<uint64_t>(msg->Size());
  const bool longPayload = msg->Payload.size() > cfg_.PacketSizeLimit;
  // The tags are bounded like the payload: a record of both at their bounds still fits a
  // datagram once framed, as its batch does.
  const bool longTags = tagsText(msg->Tags) > cfg_.PacketSizeLimit;
  if (longPayload || longTags) {
    // The cut goes into a copy, leaving the caller's shared record as it was.
    auto cut = std::make_shared<Msg>();
    cut->Payload = msg->Payload.substr(0, cfg_.PacketSizeLimit);
    cut->Tags = msg->Tags;
    if (longTags) FitTags(&cut->Tags, cfg_.PacketSizeLimit);
    flush();
    msg = std::move(cut);
  }
  batch_.Msgs.push_back(std::move(msg));
  currentBatchSizeByte_ += size;
  // The limit is tested after the append: a batch of 1000 bytes plus a record of 30100 leaves as
  // one packet of more than 30720.
  if (currentBatchSizeByte_ >= cfg_.PacketSizeLimit) flush();
}

void Sender::flush() {
  const uint64_t n = batch_.Msgs.size();
  if (n > 0) {
    // The hand-written encoder cannot fail, so the marshal-error outcome never occurs.
    std::string packet = batch_.Marshal();
    auto [err, tag] = sendToSocket(packet);
    if (err) {
      printToStderrIfDebug("first send to socket  failed :" + err.Message());
      // A failed write has dropped the connection, so the retry dials again if the limiter allows.
      // The records are counted under the outcome of this second attempt: when the first spent the
      // token on a failed dial, that is normally connRateLimit.
      std::tie(err, tag) = sendToSocket(packet);
    }
    if (err) {
      count(n, tag);
      if (tag.reason == connRateLimitTag.reason) {
        printToStderrIfDebug(err.Message());
      } else {
        std::string text = err.Message();
        std::fwrite(text.data(), 1, text.size(), stderr);
      }
    } else {
      count(n, sendSuccessTag);
    }
  }
  // The batch is emptied whether or not it was sent, so a failed batch is dropped rather than kept
  // for the next flush.
  currentBatchSizeByte_ = 0;
  batch_.Msgs.clear();
  lastFlushTime_ = Clock::now();
}

std::pair<base::Error, OutcomeTag> Sender::sendToSocket(std::string_view packet) {
  const auto timeout = std::chrono::milliseconds(cfg_.SocketWriteTimeoutMs);
  if (!conn_) {
    if (!connRetryLimit_.Acquire(1).ok) {
      return {base::New("[sinkwell-wexsdk] build connection error=rate limit"), connRateLimitTag};
    }
    auto dialed = PacketConn::Dial(path_, timeout);
    if (!dialed.ok()) {
      return {base::New("[sinkwell-wexsdk] build connection error=" + dialed.err().Message()),
              connErrorTag};
    }
    conn_ = std::move(*dialed);
  }
  if (base::Error err = conn_->Write(packet, timeout)) {
    conn_.reset();
    return {base::New("[sinkwell-wexsdk] send  to socket failed, error=" + err.Message()),
            connWriteErrorTag};
  }
  return {nullptr, sendSuccessTag};
}

// --- package ---

std::shared_ptr<Sender> NewDefaultSender(const std::string& taskName) {
  return std::make_shared<Sender>(NewDefaultSenderConfig(taskName), pkg().raddr);
}

void Startup(std::function<std::string(const char*)> getenv) {
  if (!getenv) getenv = processEnv;
  Package& p = pkg();
  std::string testPath = getenv(kSocketPathTestEnv);
  p.raddr = testPath.empty() ? std::string(socketPath) : testPath;
  bool debug = getenv("__sdk_mode") == "debug";
  if (debug) std::fputs("[sinkwell-wexsdk] use debug mode\n", stdout);
  p.debugMode.store(debug);
  initSendCounter();
}

std::string SocketPath() { return pkg().raddr; }
bool DebugMode() { return pkg().debugMode.load(); }

void Init() {}

base::Error Send(const std::string& taskName, std::shared_ptr<Msg> m) {
  Package& p = pkg();
  std::shared_ptr<Sender> s;
  {
    std::shared_lock lk(p.mu);
    auto it = p.senders.find(taskName);
    if (it != p.senders.end()) s = it->second;
  }
  if (!s) {
    // The slot is looked up again under the exclusive lock, since another thread may have made
    // this sender after the shared lock was released.
    std::unique_lock lk(p.mu);
    auto& slot = p.senders[taskName];
    if (!slot) slot = NewDefaultSender(taskName);
    s = slot;
  }
  // The shared_ptr keeps the sender alive if GracefullyExit clears the map meanwhile; its Send
  // then returns ErrStop, which is reported as ErrChannelFull like the other refusals.
  if (s->Send(taskName, m)) {
    printToStderrIfDebug("[sinkwell-wexsdk] channel full");
    emitSendCounter(taskName, 1, asyncWriteErrorTag);
    return ErrChannelFull;
  }
  return nullptr;
}

void GracefullyExit() {
  Package& p = pkg();
  // Held while the loops are joined, so a package Send that has yet to look up its sender waits
  // and then finds an empty map.
  std::unique_lock lk(p.mu);
  for (auto& [name, s] : p.senders) s->Stop();
  p.senders.clear();
}

}  // namespace log_yard::wexsdk
