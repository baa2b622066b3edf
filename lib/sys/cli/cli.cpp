/*
 * Turns a command line into one call of a command's action and an exit status. Run creates a
 * Runner, which parses the flags before the command, finds the command by name or alias and hands
 * over to RunCommand. That parses the command's own flags into a Context, then either calls itself
 * for a subcommand or checks the required flags and calls the action. Help is built as text from
 * the same App and Command records that steer the parsing. Help and version output go to out,
 * while usage errors and failed actions are reported on err.
 */
#include "lib/sys/cli/cli.h"

#include <algorithm>
#include <ostream>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace sys::cli {

namespace {

constexpr std::string_view kHelpUsage = "show help";
constexpr std::string_view kVersionUsage = "print the version";
constexpr std::string_view kHelpCommandUsage = "Shows a list of commands or help for one command";

bool IsHelpFlag(std::string_view name) { return name == "help" || name == "h"; }
bool IsVersionFlag(std::string_view name) { return name == "version" || name == "v"; }

bool Names(const Command& c, std::string_view name) {
  if (c.Name == name) return true;
  return std::find(c.Aliases.begin(), c.Aliases.end(), name) != c.Aliases.end();
}

// The result points into cmds, so it holds only while that vector is unchanged. If two commands
// share a name, the first one declared is found.
const Command* FindCommand(const std::vector<Command>& cmds, std::string_view name) {
  for (const Command& c : cmds) {
    if (Names(c, name)) return &c;
  }
  return nullptr;
}

// Returns the flag itself, so callers can use its Name as the key whichever spelling was typed; a
// value given through an alias is then found under the main name too.
const Flag* FindFlag(const std::vector<Flag>& flags, std::string_view name) {
  for (const Flag& f : flags) {
    if (f.Name == name) return &f;
    if (std::find(f.Aliases.begin(), f.Aliases.end(), name) != f.Aliases.end()) return &f;
  }
  return nullptr;
}

// One letter gets one dash and longer names get two: "n" gives "-n" and "name" gives "--name". The
// parser accepts either form for both.
std::string Dashed(std::string_view name) {
  return std::string(name.size() == 1 ? "-" : "--") + std::string(name);
}

// "--name value, -n value" as the flag column of the help.
std::string FlagColumn(const Flag& f) {
  std::string col;
  std::vector<std::string> names{f.Name};
  names.insert(names.end(), f.Aliases.begin(), f.Aliases.end());
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) col += ", ";
    col += Dashed(names[i]);
    // A Bool flag shows no value because the parser does not take the next word for it.
    if (f.Kind != FlagKind::Bool) col += " value";
  }
  return col;
}

// An empty string default and a false default are left out, but an Int default is shown even when
// it is 0.
std::string FlagDescription(const Flag& f) {
  std::string d = f.Usage;
  switch (f.Kind) {
    case FlagKind::String:
      if (!f.DefaultString.empty()) d += " (default: " + base::Quote(f.DefaultString) + ")";
      break;
    case FlagKind::Int:
      d += " (default: " + base::Itoa(f.DefaultInt) + ")";
      break;
    case FlagKind::Bool:
      if (f.DefaultBool) d += " (default: true)";
      break;
  }
  if (f.Required) d += " [required]";
  return d;
}

// Rows of two columns, the first padded to a common width.
void AppendTable(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  for (const auto& r : rows) {
    out += "   ";
    out += r.first;
    // With a width of 10, a first column of 6 bytes gets 6 spaces and the widest one gets 2. The
    // width is the maximum over the same rows, so the subtraction cannot go below zero. Sizes are
    // bytes, not characters.
    out.append(width - r.first.size() + 2, ' ');
    out += r.second;
    out += "\n";
  }
}

void AppendCommandRows(std::vector<std::pair<std::string, std::string>>& rows,
                       const std::vector<Command>& cmds) {
  for (const Command& c : cmds) {
    // Hidden only affects this listing; FindCommand still finds the command when it is typed.
    if (c.Hidden) continue;
    std::string names = c.Name;
    for (const std::string& a : c.Aliases) names += ", " + a;
    rows.emplace_back(names, c.Usage);
  }
  // Added by hand because the Runner handles the word help itself and it is in no command list.
  rows.emplace_back("help, h", std::string(kHelpCommandUsage));
}

void AppendIndented(std::string& out, std::string_view text) {
  size_t start = 0;
  // The bound includes text.size(), so an empty text still gives one indented line, and "a\n"
  // gives "a" followed by a line of three spaces.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    // When no newline is left, npos as the length takes the rest of the text.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    out += "   ";
    out += line;
    out += "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string HelpName(const App& app) { return app.HelpName.empty() ? app.Name : app.HelpName; }

}  // namespace

Flag Flag::String(std::string name, std::string def, std::string usage, bool required) {
  Flag f;
  f.Kind = FlagKind::String;
  f.Name = std::move(name);
  f.DefaultString = std::move(def);
  f.Usage = std::move(usage);
  f.Required = required;
  return f;
}

Flag Flag::Int(std::string name, int64_t def, std::string usage, bool required) {
  Flag f;
  f.Kind = FlagKind::Int;
  f.Name = std::move(name);
  f.DefaultInt = def;
  f.Usage = std::move(usage);
  f.Required = required;
  return f;
}

Flag Flag::Bool(std::string name, bool def, std::string usage, bool required) {
  Flag f;
  f.Kind = FlagKind::Bool;
  f.Name = std::move(name);
  f.DefaultBool = def;
  f.Usage = std::move(usage);
  f.Required = required;
  return f;
}

// --- Context -------------------------------------------------------------------

const Flag* Context::find(std::string_view name) const {
  // Without a command every lookup fails, so the getters fall back to their empty values.
  return cmd_ ? FindFlag(cmd_->Flags, name) : nullptr;
}

// Works for flags of every kind. Text from the command line is returned as typed, so an Int flag
// given as 007 reads "007" here, while a default is formatted from its typed field.
std::string Context::String(std::string_view name) const {
  const Flag* f = find(name);
  if (!f) return {};
  auto it = set_.find(f->Name);
  if (it != set_.end()) return it->second;
  switch (f->Kind) {
    case FlagKind::String: return f->DefaultString;
    case FlagKind::Int: return base::Itoa(f->DefaultInt);
    case FlagKind::Bool: return base::FormatBool(f->DefaultBool);
  }
  return {};
}

int64_t Context::Int(std::string_view name) const {
  const Flag* f = find(name);
  // A flag of another kind is not converted; it reads as 0, just like an unknown name.
  if (!f || f->Kind != FlagKind::Int) return 0;
  auto it = set_.find(f->Name);
  if (it == set_.end()) return f->DefaultInt;
  // The text was checked while parsing.
  return base::ParseInt(it->second, 0, 64).value_or(0);
}

bool Context::Bool(std::string_view name) const {
  const Flag* f = find(name);
  if (!f || f->Kind != FlagKind::Bool) return false;
  auto it = set_.find(f->Name);
  if (it == set_.end()) return f->DefaultBool;
  return base::ParseBool(it->second).value_or(false);
}

bool Context::IsSet(std::string_view name) const {
  const Flag* f = find(name);
  // Looking up by the flag's main name makes aliases work here. A flag given with a value equal to
  // its default still counts as set.
  return f && set_.count(f->Name) > 0;
}

std::vector<std::string> Context::FlagNames() const {
  std::vector<std::string> names;
  if (!cmd_) return names;
  for (const Flag& f : cmd_->Flags) names.push_back(f.Name);
  return names;
}

// --- help ----------------------------------------------------------------------

std::string AppHelp(const App& app) {
  std::string out = "NAME:\n   " + app.Name;
  if (!app.Usage.empty()) out += " - " + app.Usage;
  out += "\n\nUSAGE:\n   " + HelpName(app) + " [global options] command [command options] [arguments...]\n";
  if (!app.Version.empty()) {
    out += "\nVERSION:\n";
    AppendIndented(out, app.Version);
  }
  out += "\nCOMMANDS:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  AppendCommandRows(rows, app.Commands);
  AppendTable(out, rows);
  out += "\nGLOBAL OPTIONS:\n";
  // These two rows are fixed because an App declares no flags of its own; RunApp parses the top
  // level with an empty flag list.
  AppendTable(out, {{"--help, -h", std::string(kHelpUsage)},
                    {"--version, -v", std::string(kVersionUsage)}});
  return out;
}

// path runs from the outermost command to the one described and must not be empty, because its
// last element is read. For an app "tool" and the path remote, add, the full name is "tool remote
// add".
std::string CommandHelp(const App& app, const std::vector<const Command*>& path) {
  std::string full = HelpName(app);
  for (const Command* c : path) full += " " + c->Name;
  const Command& cmd = *path.back();
  std::string out = "NAME:\n   " + full;
  if (!cmd.Usage.empty()) out += " - " + cmd.Usage;
  out += "\n\nUSAGE:\n   " + full;
  if (!cmd.Subcommands.empty()) out += " command";
  out += " [command options] [arguments...]\n";
  if (!cmd.Subcommands.empty()) {
    out += "\nCOMMANDS:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    AppendCommandRows(rows, cmd.Subcommands);
    AppendTable(out, rows);
  }
  out += "\nOPTIONS:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Flag& f : cmd.Flags) rows.emplace_back(FlagColumn(f), FlagDescription(f));
  rows.emplace_back("--help, -h", std::string(kHelpUsage));
  AppendTable(out, rows);
  return out;
}

// --- parsing and running --------------------------------------------------------

class Runner {
 public:
  Runner(const App& app, std::ostream& out, std::ostream& err) : app_(app), out_(out), err_(err) {}

  int RunApp(const std::vector<std::string>& args);

 private:
  enum class ParseOutcome { kDone, kHelp, kVersion, kError };

  // Parses the leading flags of args[pos...] against flags (help, and at the
  // top the version, are the framework's own). Sets *pos past the flags.
  ParseOutcome ParseFlags(const std::vector<Flag>& flags, bool top, const std::vector<std::string>& args,
                          size_t* pos, std::map<std::string, std::string, std::less<>>* set,
                          std::string* msg) const;
  int RunCommand(std::vector<const Command*> path, const std::vector<std::string>& args, size_t pos);
  int RunHelpCommand(const std::vector<Command>& siblings, std::vector<const Command*> parents,
                     const std::vector<std::string>& args, size_t pos);
  int UsageError(const std::string& msg, const std::string& help) {
    err_ << "Incorrect Usage: " << msg << "\n\n" << help;
    return kExitUsage;
  }
  int NoHelpTopic(std::string_view name) {
    err_ << "No help topic for '" << name << "'\n";
    return kExitUsage;
  }

  // Held by reference, so the App and both streams must outlive the Runner. The command pointers
  // in a path also point into this App.
  const App& app_;
  std::ostream& out_;
  std::ostream& err_;
};

// Stops at the first word that is not a flag and leaves *pos on it. Values are kept as text under
// the flag's main name, so when a flag is repeated, also through an alias, the last value wins.
Runner::ParseOutcome Runner::ParseFlags(const std::vector<Flag>& flags, bool top,
                                        const std::vector<std::string>& args, size_t* pos,
                                        std::map<std::string, std::string, std::less<>>* set,
                                        std::string* msg) const {
  while (*pos < args.size()) {
    const std::string& arg = args[*pos];
    // An empty word and a lone "-" are arguments. Flags are not looked for behind an argument: in
    // "file -x" both words are left over.
    if (arg.size() < 2 || arg[0] != '-') return ParseOutcome::kDone;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the flags
      ++*pos;
      return ParseOutcome::kDone;
    }
    std::string_view body = std::string_view(arg).substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      *msg = "bad flag syntax: " + arg;
      return ParseOutcome::kError;
    }
    // Moves on before the value is handled, so *pos now stands on the word that may be this flag's
    // value.
    ++*pos;
    std::string_view name = body;
    // Being optional, it tells "-n=", which gives an empty value, from "-n", which gives none.
    std::optional<std::string> value;
    // Only the first "=" splits, so "--a=b=c" sets a to "b=c".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    // Declared flags are tried first, so a command may define h or v for itself; the built-in
    // meaning applies only when nothing matches.
    const Flag* f = FindFlag(flags, name);
    if (!f) {
      // Help ends the parsing at once, so later words are not checked and required flags need not
      // be present.
      if (IsHelpFlag(name)) return ParseOutcome::kHelp;
      if (top && IsVersionFlag(name)) return ParseOutcome::kVersion;
      *msg = "flag provided but not defined: -" + std::string(name);
      return ParseOutcome::kError;
    }
    if (f->Kind == FlagKind::Bool) {
      // A bare Bool flag means true and never takes the next word: "-b false" sets b to true and
      // leaves "false" as an argument. Turning it off needs "-b=false".
      std::string text = value.value_or("true");
      if (!base::ParseBool(text).ok()) {
        *msg = "invalid boolean value " + base::Quote(text) + " for -" + std::string(name) + ": parse error";
        return ParseOutcome::kError;
      }
      (*set)[f->Name] = text;
      continue;
    }
    if (!value) {
      if (*pos >= args.size()) {
        *msg = "flag needs an argument: -" + std::string(name);
        return ParseOutcome::kError;
      }
      // The next word is taken whatever it looks like, so "-n -5" gives n the value -5.
      value = args[(*pos)++];
    }
    if (f->Kind == FlagKind::Int) {
      // Checked here with the same base and size that Context::Int uses later, so a bad number
      // becomes a usage error before any action runs. The text itself is what gets stored.
      base::Result<int64_t> n = base::ParseInt(*value, 0, 64);
      if (!n.ok()) {
        bool range = base::Is(n.err(), base::ErrRange);
        *msg = "invalid value " + base::Quote(*value) + " for flag -" + std::string(name) + ": " +
               (range ? "value out of range" : "parse error");
        return ParseOutcome::kError;
      }
    }
    (*set)[f->Name] = *value;
  }
  return ParseOutcome::kDone;
}

int Runner::RunApp(const std::vector<std::string>& args) {
  // Skips the program name; an empty args leaves pos at 0 and ends in the application help below.
  size_t pos = args.empty() ? 0 : 1;
  std::map<std::string, std::string, std::less<>> unused;
  std::string msg;
  switch (ParseFlags({}, true, args, &pos, &unused, &msg)) {
    case ParseOutcome::kHelp:
      out_ << AppHelp(app_);
      return kExitOK;
    case ParseOutcome::kVersion:
      out_ << base::Sprintf("%v version %v\n", app_.Name, app_.Version);
      return kExitOK;
    case ParseOutcome::kError:
      return UsageError(msg, AppHelp(app_));
    case ParseOutcome::kDone:
      break;
  }
  if (pos >= args.size()) {
    out_ << AppHelp(app_);
    return kExitOK;
  }
  const std::string& name = args[pos];
  // Tested before the command list, so the words help and h cannot be taken by a command.
  if (name == "help" || name == "h") return RunHelpCommand(app_.Commands, {}, args, pos + 1);
  const Command* cmd = FindCommand(app_.Commands, name);
  if (!cmd) return NoHelpTopic(name);
  return RunCommand({cmd}, args, pos + 1);
}

// Shows help for the one word after help, looked up in siblings, or for the level itself when no
// word follows. parents is the path down to that level: "tool remote help add" arrives with remote
// in it and describes "tool remote add".
int Runner::RunHelpCommand(const std::vector<Command>& siblings, std::vector<const Command*> parents,
                           const std::vector<std::string>& args, size_t pos) {
  if (pos >= args.size()) {
    // No parents means the top level. CommandHelp needs at least one command in its path, so this
    // case must be split off.
    if (parents.empty()) {
      out_ << AppHelp(app_);
    } else {
      out_ << CommandHelp(app_, parents);
    }
    return kExitOK;
  }
  const Command* cmd = FindCommand(siblings, args[pos]);
  if (!cmd) return NoHelpTopic(args[pos]);
  parents.push_back(cmd);
  out_ << CommandHelp(app_, parents);
  return kExitOK;
}

int Runner::RunCommand(std::vector<const Command*> path, const std::vector<std::string>& args,
                       size_t pos) {
  const Command& cmd = *path.back();
  // Each level gets a new Context, so flags given to a parent command are checked but do not reach
  // the action of its subcommand.
  Context ctx;
  ctx.cmd_ = &cmd;
  ctx.out_ = &out_;
  ctx.err_ = &err_;
  std::string msg;
  switch (ParseFlags(cmd.Flags, false, args, &pos, &ctx.set_, &msg)) {
    case ParseOutcome::kHelp:
      out_ << CommandHelp(app_, path);
      return kExitOK;
    case ParseOutcome::kError:
    // ParseFlags reports a version request only when top is true, so this case does not occur here
    // and is listed to complete the switch.
    case ParseOutcome::kVersion:
      return UsageError(msg, CommandHelp(app_, path));
    case ParseOutcome::kDone:
      break;
  }
  // Once a command has subcommands, a remaining word must name one of them or be help. Its own
  // action therefore runs only when no words are left.
  if (!cmd.Subcommands.empty() && pos < args.size()) {
    const std::string& name = args[pos];
    if (name == "help" || name == "h") return RunHelpCommand(cmd.Subcommands, path, args, pos + 1);
    const Command* sub = FindCommand(cmd.Subcommands, name);
    if (!sub) return NoHelpTopic(name);
    path.push_back(sub);
    // cmd and sub refer into the App, not into path, so giving path away leaves them valid.
    return RunCommand(std::move(path), args, pos + 1);
  }
  std::vector<std::string> missing;
  // Reached only for the command that is about to run, so a parent's required flags are not
  // demanded when a subcommand was chosen.
  for (const Flag& f : cmd.Flags) {
    if (f.Required && !ctx.set_.count(f.Name)) missing.push_back(f.Name);
  }
  if (!missing.empty()) {
    std::string names;
    // All missing flags are gathered for one message; for a and b it reads: Required flags "a, b"
    // not set.
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    err_ << CommandHelp(app_, path) << "\n"
         << (missing.size() == 1 ? "Required flag \"" : "Required flags \"") << names << "\" not set\n";
    return kExitUsage;
  }
  // Comes after the check for required flags, so a command without an action still ends in a usage
  // error when one is missing.
  if (!cmd.Action) {
    out_ << CommandHelp(app_, path);
    return kExitOK;
  }
  ctx.args_.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  base::Error err = cmd.Action(ctx);
  if (!err) return kExitOK;
  // The handler replaces only the printing; the status is kExitError either way.
  if (app_.ExitErrHandler) {
    app_.ExitErrHandler(err_, err);
  } else {
    err_ << err.Message() << "\n";
  }
  return kExitError;
}

int Run(const App& app, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Runner r(app, out, err);
  int status = r.RunApp(args);
  // Both streams are flushed before the status is returned, so the text is out even if the caller
  // ends the process right away.
  out.flush();
  err.flush();
  return status;
}

}  // namespace sys::cli
