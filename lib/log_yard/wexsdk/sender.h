// The log-shipping sender: per task name, a bounded queue that takes Msg records without ever
// blocking the caller and one background loop that batches them and writes each batch as one
// packet to the host's log agent (a sequenced-packet socket), with a write deadline and at most
// one connection attempt per second. Records that cannot be queued or sent are dropped and
// counted. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/reader/rate_limiter.h"
#include "lib/base/chan.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"
#include "lib/log_yard/wexsdk/msg.h"
#include "lib/log_yard/wexsdk/packet_conn.h"
#include "lib/log_yard/wexsdk/send_counter.h"

namespace log_yard::wexsdk {

// The log agent's socket on the host.
inline constexpr std::string_view socketPath = "/opt/tmp/quillsink/unixpacket_v2.sock";
// Names another socket in tests (the fake log agent's); read once by Startup.
inline constexpr const char* kSocketPathTestEnv = "ZELM_TEST_LOG_AGENT_SOCKET";

extern const base::Error ErrChannelFull;  // "[sinkwell-wexsdk] channel full"
extern const base::Error ErrMsgNil;       // "msg cannot be nil"
extern const base::Error ErrStop;         // "wexsdk had exited gracefully "

struct SenderConfig {
  uint64_t PacketSizeLimit = 0;       // bytes; a batch this big leaves; longer payloads (and tags) are cut
  uint64_t BatchFlushLatencyMs = 0;   // the flush timer's period and a batch's longest wait
  uint64_t SocketWriteTimeoutMs = 0;  // the write deadline of one packet
  uint64_t ChannelSize = 0;           // records the queue holds
  std::string TaskName;
  // Loops started; exactly one always runs (more would share the batch without a lock).
  uint64_t WorkerNum = 0;
};

// 30720 bytes, 200 ms, 300 ms, 4096 records, one loop.
SenderConfig NewDefaultSenderConfig(std::string taskName);

class Sender {
 public:
  // A started sender writing to the socket at path.
  Sender(SenderConfig cfg, std::string path);
  // Stops the sender (flushing what it holds) if Stop was not called.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues msg without waiting: ErrStop once stopped, ErrMsgNil for a null record,
  // ErrChannelFull when the queue is full. The record's "_taskName" tag is set to taskName in
  // place; from then on the loop owns the record.
  base::Error Send(const std::string& taskName, const std::shared_ptr<Msg>& msg);
  // Ends the loop after it drained what it saw queued and flushed; safe to call more than once
  // and from several threads.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void appendMsg(std::shared_ptr<Msg> msg);
  void flush();
  // The error of the attempt and the outcome it is counted with.
  std::pair<base::Error, OutcomeTag> sendToSocket(std::string_view packet);
  void count(uint64_t n, const OutcomeTag& tag) { emitSendCounter(cfg_.TaskName, n, tag); }

  const SenderConfig cfg_;
  const std::string path_;
  base::Chan<std::shared_ptr<Msg>> ch_;
  base::Context exitCtx_;
  base::CancelFunc exit_;
  std::atomic<int32_t> status_;
  std::mutex stopMu_;  // Stop waits here until the loop has ended
  base::Thread loop_;

  // Touched by the loop alone.
  common::reader::BaseRateLimiter connRetryLimit_;
  std::unique_ptr<PacketConn> conn_;
  MsgBatch batch_;
  uint64_t currentBatchSizeByte_ = 0;
  Clock::time_point lastFlushTime_;
};

// A started sender with the defaults, writing to the package's socket.
std::shared_ptr<Sender> NewDefaultSender(const std::string& taskName);

// True when a tick after `sinceFlush` flushes: the age in whole milliseconds must pass the
// latency.
bool flushDue(std::chrono::steady_clock::duration sinceFlush, uint64_t latencyMs);

// Package start: the agent's address (the test variable or socketPath), the debug switch
// ("__sdk_mode" exactly "debug", announced on standard output) and the metrics client of the
// ".send" counter. getenv
// gives a variable's value, "" when unset; the process environment when empty.
void Startup(std::function<std::string(const char*)> getenv = {});
// The socket the package's senders write to.
std::string SocketPath();
bool DebugMode();

// Called by the log agent provider when it starts; does nothing.
void Init();
// Hands m to the sender of taskName (made on first use); on any refusal counts it with the
// asyncWrite outcome and returns ErrChannelFull.
base::Error Send(const std::string& taskName, std::shared_ptr<Msg> m);
// Stops every sender (each flushes first) and forgets them; a later Send makes new ones.
void GracefullyExit();

}  // namespace log_yard::wexsdk
