// Test peers of the S3 client and the source backends: s3rver (node), nginx with a prefix
// configuration, and the scripted Python HTTP server, each started on a free 127.0.0.1 port by
// the test that needs it and stopped when the handle goes. One handle per test; not shared.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_util::s3peers {

// A child process. Its standard input is a pipe that closes with the handle (peers stop on
// that); the handle then sends SIGTERM and, after 3 s, SIGKILL, and reaps the child.
class Peer {
 public:
  // Starts argv[0] (a full path). With portLine, waits up to 20 s for a "PORT <n>" line on the
  // child's standard output. nullptr with *why set when it cannot start.
  static std::unique_ptr<Peer> Start(const std::vector<std::string>& argv, bool portLine,
                                     std::string* why);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void set_port(int p) { port_ = p; }
  // A directory removed (with its contents) once the child is gone.
  void set_cleanup_dir(std::string dir) { cleanup_dir_ = std::move(dir); }

 private:
  Peer() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string cleanup_dir_;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// True once a TCP connection to 127.0.0.1:port succeeds, false after timeoutMs.
bool WaitForPort(int port, int timeoutMs);
// A new empty directory under the temporary directory.
std::string MakeTempDir(const std::string& prefix);
void WriteFile(const std::string& path, const std::string& data);

// s3rver with the given buckets, data in a fresh temporary directory.
std::unique_ptr<Peer> StartS3rver(const std::vector<std::string>& buckets, std::string* why);

// nginx serving root (a directory) on a free port with `locations` inserted into its server
// block (location blocks, add_header lines, ...). Logs go to prefix/error.log; prefix is
// removed when the peer goes.
std::unique_ptr<Peer> StartNginx(const std::string& prefix, const std::string& root,
                                 const std::string& locations, std::string* why);

// testing/s3rver/scripted_http.py with the routes of routesJson (see the script).
std::unique_ptr<Peer> StartScripted(const std::string& routesJson, std::string* why);

// Runs /usr/bin/python3 script args..., feeds input on standard input and returns the standard
// output; *ok false when it could not run or exited with an error.
std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input, bool* ok);

// Stores an object in the s3rver on port with a signed PUT (credentials S3RVER/S3RVER, path
// style); extra headers such as "X-Amz-Meta-Color" or "Content-Type" go along. False with *why
// set on failure.
bool PutObject(int port, const std::string& bucket, const std::string& key,
               const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers, std::string* why);

// The requests the scripted server on port received so far, as JSON text.
std::string ScriptedJournal(int port);

}  // namespace testing_util::s3peers
