/*
 * Resolves a program name, builds the child's argument and environment arrays, starts it with
 * posix_spawn and later collects its exit status. Spawn calls LookPath first, so a missing program
 * is reported before any process is created. A started child has to be passed to Wait once, or it
 * stays a zombie after it ends while this process lives.
 */
#include "lib/sys/process/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace sys::process {
namespace {

// Takes the code as a parameter because posix_spawn returns its error instead of setting errno.
base::Error ErrnoError(const std::string& what, int err) {
  return base::New(what + ": " + std::strerror(err));
}

// The regular-file test matters because a searchable directory also passes X_OK. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The inherited environment with Unset removed and Env applied, as "NAME=value" texts.
std::vector<std::string> ChildEnvironment(const SpawnOptions& opts) {
  // The map keeps one value per name, so later assignments replace earlier ones.
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv(*e);
    // Splits at the first '=', since a value may contain more: "A=b=c" gives A and "b=c".
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes before Env, so a name in both lists ends up set to the Env value.
  for (const std::string& name : opts.Unset) env.erase(name);
  for (const auto& [k, v] : opts.Env) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers refer into texts, which must outlive them and stay unchanged. The closing null
// marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  ptrs.reserve(texts.size() + 1);
  for (std::string& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return base::New("exec: no command");
  if (name.find('/') != std::string::npos) {
    if (IsExecutable(name)) return name;
    return base::New("exec: \"" + name + "\": not an executable file");
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With <= a trailing colon still yields its empty element: for "/bin:" (size 5) the second round
  // starts at 5 and tries the working directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH element means the working directory.
    std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return base::New("exec: \"" + name + "\": executable file not found in $PATH");
}

base::Result<pid_t> Spawn(const SpawnOptions& opts) {
  // The search uses this process's PATH; a PATH in opts.Env affects just the child.
  auto program = LookPath(opts.Program);
  if (!program.ok()) return program.err();

  std::vector<std::string> argv{opts.Program};
  argv.insert(argv.end(), opts.Args.begin(), opts.Args.end());
  std::vector<std::string> envp = ChildEnvironment(opts);
  std::vector<char*> argvPtrs = Pointers(argv);
  std::vector<char*> envPtrs = Pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The signal mask and default set below take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.NewSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  // The child starts with no blocked signals and default handlers for the shutdown signals and
  // for SIGXFSZ (which this executable ignores).
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so it has to be reset explicitly.
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ErrnoError("fork/exec " + *program, rc);
  return pid;
}

base::Result<int> Wait(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait with EINTR; the child is still there, so it waits
  // again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrnoError("wait", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137, the same number as a plain exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace sys::process
