// A file-change watcher over Linux inotify: watch directories (or files) and
// read the changes in them as events named by path. One thread reads with
// Next; Close may be called from any thread and wakes a blocked Next.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace sys::fswatch {

// What happened to a path; one event may carry several.
enum Op : uint32_t {
  Create = 1 << 0,      // created, or moved into the watched directory
  Write = 1 << 1,       // its content was modified (each write)
  CloseWrite = 1 << 2,  // a writer that had it open for writing closed it
  Remove = 1 << 3,      // deleted (also the watched directory itself)
  Rename = 1 << 4,      // moved away (also the watched directory itself)
  Chmod = 1 << 5,       // attributes changed
};

struct Event {
  std::string Name;  // the watched path joined with the entry's name
  uint32_t Op = 0;
};

// "watcher closed": Next after Close.
extern const base::Error ErrClosed;

class Watcher {
 public:
  static base::Result<std::unique_ptr<Watcher>> New();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching path (a directory: the changes of its entries).
  base::Error Add(const std::string& path);

  // Blocks until at least one event is there and appends the events read in
  // one go to *events. Returns ErrClosed once Close was called, or an error
  // when watching failed (an event-queue overflow, no watched path left).
  base::Error Next(std::vector<Event>* events);

  // Ends the watching and wakes a blocked Next; later calls do nothing.
  void Close();

 private:
  Watcher(int inotifyFd, int wakeFd) : fd_(inotifyFd), wake_(wakeFd) {}

  int fd_;
  int wake_;
  std::mutex mu_;  // guards paths_, closed_ and exhausted_
  std::unordered_map<int, std::string> paths_;
  bool closed_ = false;
  bool exhausted_ = false;  // every watch was removed by the system
};

}  // namespace sys::fswatch
