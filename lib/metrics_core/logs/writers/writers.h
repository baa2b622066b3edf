// The metrics logger's writers. ConsoleWriter writes each line to standard output with one
// write. FileWriter appends lines through an 8 KiB buffer (flushed every 5 s, when a line would
// not fit beside 4 KiB, and at Close) to a file named after the local date and hour at which it
// was opened, opens the next file when the day (or hour) changes, keeps a symbolic link at the
// configured path, and can keep only the newest files. Both may be used from any thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/result.h"

namespace metrics_core::logs::writers {

// Where a logger's records go: one whole line per call.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual base::Result<size_t> Write(std::span<const uint8_t> line) = 0;
};

class ConsoleWriter final : public LineWriter {
 public:
  explicit ConsoleWriter(std::string prefix = "") : prefix_(std::move(prefix)) {}
  // One write of prefix + line, with a newline added when the line lacks one (an empty line
  // without a prefix is written as it is).
  base::Result<size_t> Write(std::span<const uint8_t> line) override;

 private:
  std::string prefix_;
};

enum RotationWindow : int8_t { Daily = 0, Hourly = 1 };

// Where a FileWriter tells, besides standard error, that it cannot open its file (once per
// refused file): the agent points it at its own log. Set once at start-up, before any writer.
void SetRefusedFileNotice(std::function<void(const std::string& text)> notice);

class FileWriter;
using FileOption = std::function<void(FileWriter&)>;
// Keeps the n newest dated files at each change of file (0: keep all).
FileOption WithFileCountLimit(int n);

class FileWriter final : public LineWriter {
 public:
  // Opens the first file at once; when it cannot be opened, each write tries again.
  FileWriter(std::string filename, RotationWindow window, std::vector<FileOption> options = {},
             const base::Clock* clock = nullptr);
  ~FileWriter() override;  // Close
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  base::Result<size_t> Write(std::span<const uint8_t> line) override;
  base::Error Flush();
  // Stops the flusher and writes out what is buffered. Idempotent.
  base::Error Close();

  // The dated name of the file the writer would open now, and the date parsed back from such a
  // name (the zero time for a name without one).
  base::Result<std::string> timedFilename(base::Time now) const;
  static base::Time getFileDate(const std::string& path);

 private:
  friend FileOption WithFileCountLimit(int n);
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace metrics_core::logs::writers
