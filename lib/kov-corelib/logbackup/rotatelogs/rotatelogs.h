// RotateLogs: a byte sink that writes into files named from a time pattern,
// moves to a new file when the period changes or the size limit is reached,
// keeps a symbolic link to the current file, deletes old files by count or
// age and tells a handler about every new file. Write, Rotate, Close and
// CurrentFileName may be called from any number of threads; several
// processes may write through writers on the same pattern.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov-corelib/logbackup/rotatelogs/option/option.h"
#include "lib/kov-corelib/logbackup/rotatelogs/strftime.h"

namespace kov_corelib::logbackup::rotatelogs {

using Option = option::Option;

enum EventType { InvalidEventType = 0, FileRotatedEventType = 1 };

class Event {
 public:
  virtual ~Event() = default;
  virtual EventType Type() const = 0;
};

// A new file was opened: prev is the file in use before (empty for the
// writer's first file), current the file just opened.
class FileRotatedEvent : public Event {
 public:
  FileRotatedEvent(std::string prev, std::string current)
      : prev_(std::move(prev)), current_(std::move(current)) {}
  EventType Type() const override { return FileRotatedEventType; }
  const std::string& PreviousFile() const { return prev_; }
  const std::string& CurrentFile() const { return current_; }

 private:
  std::string prev_;
  std::string current_;
};

// Receives the writer's events, each on a background thread of its own.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Handle(const Event& e) = 0;
};

class HandlerFunc : public Handler {
 public:
  explicit HandlerFunc(std::function<void(const Event&)> f) : f_(std::move(f)) {}
  void Handle(const Event& e) override { f_(e); }

 private:
  std::function<void(const Event&)> f_;
};

// Option names understood by New, with the type their value must have.
inline constexpr std::string_view optkeyLinkName = "link-name";          // std::string
inline constexpr std::string_view optkeyMaxAge = "max-age";              // base::Duration
inline constexpr std::string_view optkeyRotationTime = "rotation-time";  // base::Duration
inline constexpr std::string_view optkeyRotationSize = "rotation-size";  // int64_t bytes
inline constexpr std::string_view optkeyRotationCount = "rotation-count";  // uint64_t
inline constexpr std::string_view optkeyHandler = "handler";  // std::shared_ptr<Handler>
inline constexpr std::string_view optkeyGlobPattern = "glob-pattern";  // std::string
inline constexpr std::string_view optkeyClock = "clock";  // std::shared_ptr<const base::Clock>
inline constexpr std::string_view optkeyForceNewFile = "force-new-file";  // any value

Option WithLinkName(std::string name);
Option WithMaxAge(base::Duration d);
Option WithRotationTime(base::Duration d);
Option WithRotationSize(int64_t bytes);
Option WithRotationCount(uint64_t n);
Option WithHandler(std::shared_ptr<Handler> h);
Option WithGlobPattern(std::string pattern);

// Permissions of the files and directories the writer creates (before the
// process's umask).
inline constexpr mode_t kFileMode = 0644;
inline constexpr mode_t kDirMode = 0755;

class RotateLogs : public base::WriteCloser {
 public:
  ~RotateLogs() override;

  using base::Writer::Write;
  // Writes the bytes into the file of the current period, moving to a new
  // file first when needed; one call's bytes land together.
  base::IoResult Write(const uint8_t* p, size_t n) override;
  // Moves to the next free generation name of the period now.
  base::Error Rotate();
  // The full name of the file in use (empty before the first write).
  std::string CurrentFileName() const;
  // Closes the file in use; always returns no error.
  base::Error Close() override;

 private:
  friend base::Result<std::shared_ptr<RotateLogs>> New(std::string_view pattern,
                                                       const std::vector<Option>& options);
  RotateLogs() = default;

  const std::string& genFilename();
  bool reachedRotationSize() const;
  void reopenAtName_nolock();
  base::Result<int> getWriter_nolock(bool bailOnRotateFail, bool useGenerationalNames);
  base::Error rotate_nolock(const std::string& filename);
  base::Error updateLink(const std::string& filename);
  base::Error cleanup();
  void notify(std::string prev, std::string current);
  bool noteRefused_nolock(const base::Error& err);

  std::shared_ptr<const base::Clock> clock_;
  std::string curFn_;
  std::string curBaseFn_;
  std::string globPattern_;
  uint64_t generation_ = 0;
  std::string linkName_;
  base::Duration maxAge_;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<Handler> eventHandler_;
  int outFh_ = -1;
  Pattern pattern_;
  base::Duration rotationTime_;
  int64_t rotationSize_ = 0;
  uint64_t rotationCount_ = 0;
  bool forceNewFile_ = false;
  // The period name of the last second genFilename was asked for.
  std::string periodName_;
  int64_t periodSecond_ = 0;
  base::Location periodLocation_;
  bool periodNameValid_ = false;
  // The second (of the clock) in which the name of the file in use was last looked at.
  int64_t nameLookSecond_ = 0;
  // The refusals already told on standard error since a file last opened (each once).
  std::set<std::string> refused_;
};

// Where writers tell, besides standard error, that a file of theirs cannot be opened and its
// lines are lost (once per refused file); called without any writer's lock held. The agent
// points it at its service log. Set once at start-up, before any writer writes.
void SetRefusedFileNotice(std::function<void(const std::string& text)> notice);

// Builds a writer on the pattern; opens and creates nothing. Fails with
// "invalid strftime pattern: ..." for a rejected pattern and with "options
// MaxAge and RotationCount cannot be both set"; an option value of the wrong
// type fails with "option <name> has a value of the wrong type".
base::Result<std::shared_ptr<RotateLogs>> New(std::string_view pattern,
                                              const std::vector<Option>& options);

namespace detail {
// Orders clean-up candidates: shorter names first, equal lengths byte-wise.
bool CandidateLess(const std::string& a, const std::string& b);
}  // namespace detail

}  // namespace kov_corelib::logbackup::rotatelogs
