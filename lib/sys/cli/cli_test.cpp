/*
 * Runs a small application through cli::Run with in-memory streams and checks the exit status, the
 * text on each stream and what the actions saw. Fixture builds the application; its Run passes the
 * arguments on, and the actions append to seen while they run. Nothing resets seen or the streams,
 * so each command line here gets a new Fixture. A test that swaps an action or a handler does so
 * on app before it calls Run.
 */
#include "lib/sys/cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sys::cli {
namespace {

// A small application: "run" with typed flags, a hidden command, a command
// without action and one with subcommands. Actions record what they saw.
struct Fixture {
  App app;
  std::vector<std::string> seen;
  std::ostringstream out, err;

  // The actions of run and sub capture this, so a Fixture must stay where it was built: in a copy
  // they would still write to the first object's seen.
  Fixture() {
    app.Name = "demo app";
    app.HelpName = "demo";
    app.Usage = "Demo";
    // Two lines, because the outputs differ: --version prints the text as it stands, while the
    // help indents each line by three spaces.
    app.Version = "v1\nline two";
    Command run;
    run.Name = "run";
    run.Usage = "runs it";
    // The final true makes conf required. Its default does not meet that: the help shows it, but a
    // command line without -conf is refused.
    run.Flags = {Flag::String("conf", "conf/x.yaml", "config path", true),
                 Flag::String("log", "logs/x.log", "log path"), Flag::Int("depth", 10, "max depth"),
                 Flag::Bool("files", false, "with files")};
    run.Action = [this](Context& c) {
      seen.push_back("conf=" + c.String("conf"));
      // The suffix tells a given value from a default: "--log l" records "log=l set", no flag
      // records "log=logs/x.log".
      seen.push_back("log=" + c.String("log") + (c.IsSet("log") ? " set" : ""));
      seen.push_back("depth=" + std::to_string(c.Int("depth")));
      seen.push_back(std::string("files=") + (c.Bool("files") ? "true" : "false"));
      for (const auto& a : c.Args()) seen.push_back("arg=" + a);
      return base::Error();
    };
    Command secret;
    secret.Name = "_secret";
    secret.Usage = "hidden one";
    secret.Hidden = true;
    secret.Action = [](Context& c) {
      c.Out() << "secret ran\n";
      // Output first, then an error, so that a test can tell the action's own text on out from the
      // message on err.
      return base::New("it failed");
    };
    Command bare;
    bare.Name = "bare";
    bare.Usage = "no action";
    bare.Flags = {Flag::String("addr", "127.0.0.1:9000", "address")};
    Command group;
    group.Name = "group";
    group.Usage = "has subcommands";
    Command sub;
    sub.Name = "sub";
    sub.Usage = "a subcommand";
    sub.Flags = {Flag::String("path", "", "the path", true)};
    sub.Action = [this](Context& c) {
      seen.push_back("sub path=" + c.String("path"));
      return base::Error();
    };
    group.Subcommands = {sub};
    // The braced list copies the commands, so each must be complete by now, group with its sub
    // included. The order counts too: the help test expects it, and FlagNamesInDeclarationOrder
    // takes run by index 0.
    app.Commands = {run, secret, bare, group};
  }

  int Run(std::vector<std::string> args) {
    // Puts the program name where argv[0] would be: {"run"} becomes {"demo", "run"}, and an empty
    // list becomes {"demo"}. args is a copy, so the caller's list stays as it was.
    args.insert(args.begin(), "demo");
    return cli::Run(app, args, out, err);
  }
};

TEST(CliTest, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // What the cases fix: one or two dashes are alike, and a value follows "=" or is the next
  // argument, even an empty one or one with a dash ("-odd"). Numbers may be hexadecimal (0x10 is
  // 16). The first plain argument ends the flags, so "-y" after "x" is an argument; "--" ends them
  // too and is itself dropped. Of a repeated flag the last value counts.
  const std::vector<Case> cases = {
      {{"run", "-conf", "a.yaml"}, {"conf=a.yaml", "log=logs/x.log", "depth=10", "files=false"}},
      {{"run", "--conf=b.yaml", "--log", "l", "-depth=0x10", "-files"},
       {"conf=b.yaml", "log=l set", "depth=16", "files=true"}},
      {{"run", "--conf", "", "--files=false", "x", "-y"},
       {"conf=", "log=logs/x.log", "depth=10", "files=false", "arg=x", "arg=-y"}},
      {{"run", "-conf", "-odd", "--", "-depth", "3"},
       {"conf=-odd", "log=logs/x.log", "depth=10", "files=false", "arg=-depth", "arg=3"}},
      {{"run", "-conf", "1", "-conf", "2"}, {"conf=2", "log=logs/x.log", "depth=10", "files=false"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(f.Run(c.args), kExitOK) << f.err.str();
    // The label reads args[1], so each case needs at least two arguments.
    EXPECT_EQ(f.seen, c.want) << c.args[1];
    EXPECT_EQ(f.err.str(), "");
  }
}

TEST(CliTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    // Only the beginning is compared, so the text printed after the message can change without
    // touching these cases.
    std::string wantErrStart;
  };
  // The cases with a bad second flag still give -conf, so the error cannot come from the missing
  // required flag.
  const std::vector<Case> cases = {
      {{"run", "-conf", "a", "-nope"}, "Incorrect Usage: flag provided but not defined: -nope\n\n"},
      {{"run", "-conf"}, "Incorrect Usage: flag needs an argument: -conf\n\n"},
      {{"run", "-conf", "a", "-depth", "ten"},
       "Incorrect Usage: invalid value \"ten\" for flag -depth: parse error\n\n"},
      {{"run", "-conf", "a", "-files=maybe"},
       "Incorrect Usage: invalid boolean value \"maybe\" for -files: parse error\n\n"},
      {{"run", "---conf", "a"}, "Incorrect Usage: bad flag syntax: ---conf\n\n"},
      {{"-x"}, "Incorrect Usage: flag provided but not defined: -x\n\n"},
      {{"nosuch"}, "No help topic for 'nosuch'\n"},
      {{"help", "nosuch"}, "No help topic for 'nosuch'\n"},
      {{"group", "nosuch"}, "No help topic for 'nosuch'\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(f.Run(c.args), kExitUsage) << c.args[0];
    // substr cuts at the end of the text, so output that is too short fails the comparison and
    // does not throw.
    EXPECT_EQ(f.err.str().substr(0, c.wantErrStart.size()), c.wantErrStart) << f.err.str();
    EXPECT_TRUE(f.seen.empty());
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(CliTest, MissingRequiredFlagPrintsHelpAndRunsNothing) {
  Fixture f;
  // Another flag is given, so this shows that the check is made for conf itself and not for an
  // empty command line.
  EXPECT_EQ(f.Run({"run", "-log", "x"}), kExitUsage);
  EXPECT_TRUE(f.seen.empty());
  EXPECT_NE(f.err.str().find("NAME:\n   demo run - runs it\n"), std::string::npos);
  EXPECT_NE(f.err.str().find("Required flag \"conf\" not set\n"), std::string::npos);

  // The same rule one level down, for a flag of a subcommand.
  Fixture g;
  EXPECT_EQ(g.Run({"group", "sub"}), kExitUsage);
  EXPECT_NE(g.err.str().find("Required flag \"path\" not set"), std::string::npos);
  EXPECT_TRUE(g.seen.empty());
}

TEST(CliTest, ActionErrorGoesToHandlerWithStatusOne) {
  Fixture f;
  EXPECT_EQ(f.Run({"_secret"}), kExitError);  // hidden commands still run
  EXPECT_EQ(f.out.str(), "secret ran\n");
  EXPECT_EQ(f.err.str(), "it failed\n");

  Fixture g;
  // The handler replaces the default printing entirely: err holds just its text, without a
  // newline. The exit status does not depend on it.
  g.app.ExitErrHandler = [](std::ostream& err, const base::Error& e) { err << "E: " << e.Message(); };
  EXPECT_EQ(g.Run({"_secret"}), kExitError);
  EXPECT_EQ(g.err.str(), "E: it failed");
}

TEST(CliTest, HelpAndVersion) {
  Fixture f;
  EXPECT_EQ(f.Run({"--version"}), kExitOK);
  EXPECT_EQ(f.out.str(), "demo app version v1\nline two\n");

  // The first entry is the empty command line, which gives the same help as asking for it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"-h"}, {"--help"}, {"help"}, {"h"}}) {
    Fixture g;
    EXPECT_EQ(g.Run(args), kExitOK);
    const std::string help = g.out.str();
    EXPECT_EQ(help, AppHelp(g.app));
    // Visible commands in order, help last; hidden ones are not listed.
    size_t run = help.find("   run "), bare = help.find("   bare "), group = help.find("   group ");
    size_t helpRow = help.find("   help, h ");
    EXPECT_LT(run, bare);
    EXPECT_LT(bare, group);
    EXPECT_LT(group, helpRow);
    // With the three comparisons above this proves that all four rows exist: npos is the largest
    // size_t, so a missing row could not be below the next one.
    EXPECT_NE(helpRow, std::string::npos);
    EXPECT_EQ(help.find("_secret"), std::string::npos);
    EXPECT_NE(help.find("VERSION:\n   v1\n   line two\n"), std::string::npos);
  }

  Fixture c;
  // Asking for help comes before the check of required flags: conf is missing here, yet the status
  // is kExitOK and no action runs.
  EXPECT_EQ(c.Run({"run", "--help"}), kExitOK);
  const std::string help = c.out.str();
  EXPECT_NE(help.find("--conf value"), std::string::npos);
  EXPECT_NE(help.find("(default: \"conf/x.yaml\")"), std::string::npos);
  EXPECT_NE(help.find("--files "), std::string::npos);
  EXPECT_TRUE(c.seen.empty());

  Fixture h;
  // Hidden only keeps a command out of the list; its help can still be asked for by name.
  EXPECT_EQ(h.Run({"help", "_secret"}), kExitOK);
  EXPECT_NE(h.out.str().find("demo _secret - hidden one"), std::string::npos);
}

TEST(CliTest, CommandsWithoutActionAndSubcommands) {
  Fixture f;
  // The flags of a command without an action are still parsed; then its help goes to out and the
  // run counts as a success.
  EXPECT_EQ(f.Run({"bare", "-addr", "h:1"}), kExitOK);
  EXPECT_NE(f.out.str().find("demo bare - no action"), std::string::npos);

  Fixture g;
  EXPECT_EQ(g.Run({"group"}), kExitOK);
  EXPECT_NE(g.out.str().find("COMMANDS:\n   sub "), std::string::npos);

  Fixture h;
  EXPECT_EQ(h.Run({"group", "sub", "--path", "/a"}), kExitOK);
  EXPECT_EQ(h.seen, std::vector<std::string>{"sub path=/a"});

  Fixture i;
  // help works inside a group as well, and the heading carries the full path of the subcommand.
  EXPECT_EQ(i.Run({"group", "help", "sub"}), kExitOK);
  EXPECT_NE(i.out.str().find("demo group sub - a subcommand"), std::string::npos);
}

TEST(CliTest, FlagNamesInDeclarationOrder) {
  Fixture f;
  std::vector<std::string> names;
  // Replaces run's action, so seen stays empty here. names is captured by reference and outlives
  // the call.
  f.app.Commands[0].Action = [&](Context& c) {
    names = c.FlagNames();
    return base::Error();
  };
  EXPECT_EQ(f.Run({"run", "-files", "-conf", "c"}), kExitOK);
  // Flags that were not given (log, depth) are listed too, and the order of the command line,
  // files before conf, has no effect.
  EXPECT_EQ(names, (std::vector<std::string>{"conf", "log", "depth", "files"}));
}

}  // namespace
}  // namespace sys::cli
