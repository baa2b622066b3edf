#include "lib/sys/cli/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace sys::cli {
namespace {

// The reason of the write that failed is kept where it failed: a failure while the buffer
// filled (long before the end) is told by Finish with its errno, and the stream is good again.
TEST(CliOutput, AFailedWriteKeepsItsReason) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Output out(full);
  out.stream() << std::string(20000, 'x');
  EXPECT_FALSE(out.stream());
  EXPECT_EQ(out.Finish(), ENOSPC);
  EXPECT_TRUE(out.stream());
  EXPECT_EQ(out.Finish(), 0);
  ::close(full);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Output ok(fds[1]);
    ok.stream() << "a line\n" << 42 << '\n';
    EXPECT_EQ(ok.Finish(), 0);
  }
  ::close(fds[1]);
  char buf[32] = {};
  EXPECT_EQ(std::string(buf, ::read(fds[0], buf, sizeof buf)), "a line\n42\n");
  ::close(fds[0]);
}

// A notice goes to out when out takes it; else to err with the reason, and out is good again.
TEST(CliOutput, ANoticeThatOutDoesNotTakeGoesToErr) {
  std::ostringstream taken, err;
  PrintNotice(taken, err, "done at /x\n");
  EXPECT_EQ(taken.str(), "done at /x\n");
  EXPECT_EQ(err.str(), "");

  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // writes fail with EBADF
  ASSERT_GE(closed, 0);
  Output out(closed);
  PrintNotice(out.stream(), err, "done at /x\n");
  EXPECT_EQ(err.str(), "done at /x (write standard output: bad file descriptor)\n");
  EXPECT_TRUE(out.stream());
  EXPECT_EQ(out.Finish(), 0);
  ::close(closed);
}


// A pipe whose reader is gone: the notice goes to err with the reason, no SIGPIPE ends the
// process and none is left pending, and a SIGPIPE of a later write is as before.
TEST(CliOutput, ANoticeToAPipeWithoutReaderEndsNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::ostringstream err;
  {
    Output out(fds[1]);
    PrintNotice(out.stream(), err, "done at /x\n");
    EXPECT_EQ(out.Finish(), 0);
  }
  EXPECT_EQ(err.str(), "done at /x (write standard output: broken pipe)\n");
  sigset_t pending, mask;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  ::close(fds[1]);
}


// Closed standard descriptors are held: a file opened next does not take their numbers, a write
// to them fails with EBADF as before, a read ends at once, and open ones are left as they are.
TEST(CliOutput, ClosedStandardDescriptorsAreHeld) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = ::dup(STDERR_FILENO);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    HoldClosedStandardDescriptors();
    const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    char c;
    const bool held = file > STDERR_FILENO && ::write(STDOUT_FILENO, "x", 1) == -1 && errno == EBADF &&
                      ::read(STDIN_FILENO, &c, 1) == 0 && ::fcntl(err, F_GETFD) != -1 &&
                      (::fcntl(STDOUT_FILENO, F_GETFD) & FD_CLOEXEC) != 0;
    _exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace sys::cli
