// A small command-line framework: an application of commands and nested
// commands, typed flags with defaults, required and hidden items, Go-style
// parsing ("-flag", "--flag", "-flag=value", "-flag value"), generated help
// and an exit status for the caller to return. An App is built once and Run
// on one thread; the records are plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace sys::cli {

// Exit statuses of Run.
inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;  // a command's action failed
inline constexpr int kExitUsage = 2;  // the command line could not be used

enum class FlagKind { String, Int, Bool };

// One flag of a command. A required flag must be given on the command line;
// its default never satisfies the requirement.
struct Flag {
  FlagKind Kind = FlagKind::String;
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Usage;
  std::string DefaultString;
  int64_t DefaultInt = 0;
  bool DefaultBool = false;
  bool Required = false;

  static Flag String(std::string name, std::string def, std::string usage, bool required = false);
  static Flag Int(std::string name, int64_t def, std::string usage, bool required = false);
  static Flag Bool(std::string name, bool def, std::string usage, bool required = false);
};

class Context;
struct App;

// The work of a command; an error it returns goes to the exit-error handler.
using ActionFunc = std::function<base::Error(Context&)>;

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Usage;
  bool Hidden = false;
  std::vector<Flag> Flags;
  std::vector<Command> Subcommands;
  // Null: the command prints its help (or runs a named subcommand).
  ActionFunc Action;
};

// Receives the error of a failed action; the default prints its text and a
// newline on the error stream.
using ExitErrHandlerFunc = std::function<void(std::ostream& err, const base::Error&)>;

struct App {
  std::string Name;      // shown in help and in the version line
  std::string HelpName;  // the program name in usage lines
  std::string Usage;
  std::string Version;
  std::vector<Command> Commands;
  ExitErrHandlerFunc ExitErrHandler;
};

// What a running action sees: the values of its command's flags and the
// remaining arguments.
class Context {
 public:
  // The flag's value: the one given on the command line, else its default.
  // A name the command does not declare gives "", 0 or false.
  std::string String(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  bool Bool(std::string_view name) const;
  // True when the flag was given on the command line.
  bool IsSet(std::string_view name) const;
  // The command's flag names in declaration order (the help flag excluded).
  std::vector<std::string> FlagNames() const;
  // The arguments after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  const Command& command() const { return *cmd_; }
  std::ostream& Out() const { return *out_; }
  std::ostream& Err() const { return *err_; }

 private:
  friend class Runner;
  const Flag* find(std::string_view name) const;

  const Command* cmd_ = nullptr;
  std::map<std::string, std::string, std::less<>> set_;  // flag name -> given text
  std::vector<std::string> args_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Runs the command line args (args[0] is the program) and returns the exit
// status: 0 on success and for help and version output, 1 when an action
// failed (the error went to the exit-error handler), 2 on a usage error
// (unknown command or flag, bad value, missing required flag), reported on
// the error stream with the relevant help.
int Run(const App& app, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Help texts, as Run prints them.
std::string AppHelp(const App& app);
std::string CommandHelp(const App& app, const std::vector<const Command*>& path);

}  // namespace sys::cli
