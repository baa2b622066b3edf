// A command line's standard output: a buffered stream over a file descriptor that keeps the
// reason (errno) of the first write that failed, where it failed, however much was buffered
// before; and PrintNotice, for a line whose loss does not fail the command. One thread.
#pragma once

#include <ostream>
#include <streambuf>
#include <string_view>

namespace sys::cli {

class Output {
 public:
  // Line-buffered when fd is a terminal (as the C library's standard output), else in blocks.
  explicit Output(int fd);
  ~Output();  // flushes
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::ostream& stream() { return stream_; }
  // Writes out what is buffered; then the errno of the first write that failed since the last
  // call (0: none), which is forgotten, and the stream is good again.
  int Finish();

  // The stream's buffer; Output::Of finds it behind a stream.
  class Buffer : public std::streambuf {
   public:
    Buffer(int fd, bool lineBuffered);
    int TakeError();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    bool writeOut();

    int fd_;
    bool lineBuffered_;
    int error_ = 0;
    char buf_[8192];
  };

 private:
  Buffer buf_;
  std::ostream stream_;
};

// Puts a descriptor at each of 0, 1 and 2 that is closed (`>&-`): the read end of an empty pipe,
// whose reads end at once and whose writes fail with EBADF as the closed descriptor's do, so that
// no file, socket or pipe opened later takes the number and gets what is printed for standard
// output or error. Close-on-exec: children see them closed. Called first thing in main.
void HoldClosedStandardDescriptors();

// Prints text (whole lines) on out at once. A command whose result is elsewhere (a file it
// wrote) says what it did this way: when out does not take the text (a full disk, /dev/full, a
// closed descriptor, a pipe whose reader is gone: no SIGPIPE ends the process), err gets the text
// and the reason of the failed write instead, and out is good again, so that the command's
// outcome stays its own.
void PrintNotice(std::ostream& out, std::ostream& err, std::string_view text);

}  // namespace sys::cli
