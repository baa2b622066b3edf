// The unpack tool: turns a pack file (YAML or the JSON the pack store writes) or a CSV list of
// keys into an inventory, one key per line in input order. It talks to no store or service;
// the output file is created new and removed again when anything fails or a signal stops it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "cmd/stop_signals.h"
#include "common/yaml_decoder.h"
#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/sys/cli/output.h"
#include "migrator/pack/pack_model.h"

namespace cmd {

namespace {

using migrator::pack::ObjectEntry;
using migrator::pack::PackModel;

// The inventory being written: a new file behind a 64 KiB buffer. Once stop is done (SIGINT or
// SIGTERM), the next block of keys is not written and Add fails instead.
class Inventory {
 public:
  Inventory(int fd, std::string path, const base::Context& stop) : fd_(fd), path_(std::move(path)), stop_(stop) {}
  ~Inventory() {
    if (fd_ >= 0) close(fd_);
  }
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  base::Error Add(const std::string& key) {
    buf_.append(key);
    buf_.push_back('\n');
    count_.fetch_add(1, std::memory_order_relaxed);
    if (buf_.size() < kBufferSize) return {};
    if (stop_.IsDone()) return stopped();
    if (base::Error err = writeOut()) return base::Wrap(err, "failed to write to output file");
    return {};
  }
  base::Error Flush() { return stop_.IsDone() ? stopped() : writeOut(); }
  // Closes the file once everything is written; a failed close may have lost data.
  base::Error Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return base::New(base::PathErrorText("close", path_, errno));
    return {};
  }
  int64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kBufferSize = 64 << 10;

  base::Error stopped() const { return base::New("unpack stopped by a signal: the partial " + path_ + " is removed"); }

  base::Error writeOut() {
    size_t off = 0;
    while (off < buf_.size()) {
      ssize_t n = write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::New(base::PathErrorText("write", path_, errno));
      off += static_cast<size_t>(n);
    }
    buf_.clear();
    return {};
  }

  int fd_;
  std::string path_;
  const base::Context& stop_;
  std::string buf_;
  std::atomic<int64_t> count_{0};
};

void DecodeEntry(common::YamlDecoder& d, const YAML::Node& n, ObjectEntry* e) {
  auto str = [&](std::string* f) { return [&d, f](const YAML::Node& v) { d.String(v, f); }; };
  auto i64 = [&](int64_t* f) { return [&d, f](const YAML::Node& v) { d.Int(v, f, "int64"); }; };
  auto b = [&](bool* f) { return [&d, f](const YAML::Node& v) { d.Bool(v, f); }; };
  d.Record(n, "pack.ObjectEntry",
           {{"key", str(&e->Key)},
            {"size", i64(&e->Size)},
            {"actual_size", i64(&e->ActualSize)},
            {"md5", str(&e->Md5)},
            {"is_symlink", b(&e->IsSymlink)},
            {"state",
             [&](const YAML::Node& v) {
               int64_t state = static_cast<int64_t>(e->State);
               d.Int(v, &state, "pack.ObjectState");
               if (state < INT32_MIN || state > INT32_MAX) return d.Mismatch(v, "pack.ObjectState");
               e->State = static_cast<migrator::pack::ObjectState>(state);
             }},
            {"err_msg", str(&e->ErrMsg)},
            {"completed_time", str(&e->CompletedTime)},
            {"m_time", str(&e->Mtime)},
            {"crc_64", str(&e->CRC64)},
            {"trace", str(&e->Trace)},
            {"ignore_list", b(&e->IgnoreList)},
            {"url", str(&e->Url)}});
}

void DecodeEntries(common::YamlDecoder& d, const YAML::Node& n, std::vector<ObjectEntry>* out) {
  d.List(n, "[]pack.ObjectEntry", out, [&](const YAML::Node& e, ObjectEntry* v) { DecodeEntry(d, e, v); });
}

void DecodePack(common::YamlDecoder& d, const YAML::Node& n, PackModel* p) {
  auto i64 = [&](int64_t* f) { return [&d, f](const YAML::Node& v) { d.Int(v, f, "int64"); }; };
  d.Record(n, "pack.PackModel",
           {{"level", i64(&p->Level)},
            {"order", i64(&p->Order)},
            {"objs_count", i64(&p->ObjsCount)},
            {"objs_size", i64(&p->ObjsSize)},
            {"transfer_ok_count", i64(&p->TransferOKCount)},
            {"trans_failed_count", i64(&p->TransFailedCount)},
            {"trans_skip_count", i64(&p->TransSkipCount)},
            {"trans_not_exist_count", i64(&p->TransNotExistCount)},
            {"transfer_ok_bytes", i64(&p->TransferOKBytes)},
            {"trans_failed_bytes", i64(&p->TransFailedBytes)},
            {"trans_skip_bytes", i64(&p->TransSkipBytes)},
            {"trans_not_exist_bytes", i64(&p->TransNotExistBytes)},
            {"objs_list", [&](const YAML::Node& v) { DecodeEntries(d, v, &p->ObjsList); }}});
}

base::Error unpackYaml(const std::string& input, Inventory& out) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return base::New("failed to read input file: " + base::PathErrorText("open", input, errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::New("failed to read input file: " + base::PathErrorText("read", input, errno));

  std::vector<ObjectEntry> entries;
  base::Result<std::vector<ObjectEntry>> list = common::DecodeYaml<std::vector<ObjectEntry>>(text, DecodeEntries);
  if (list.ok()) {
    entries = std::move(*list);
  } else {
    base::Result<PackModel> pack = common::DecodeYaml<PackModel>(text, DecodePack);
    if (!pack.ok()) {
      return base::New(base::Sprintf("failed to unmarshal YAML as object list (%v) or as pack model (%v)",
                                     list.err().Message(), pack.err().Message()));
    }
    entries = std::move(pack->ObjsList);
  }
  for (const ObjectEntry& e : entries) {
    if (base::Error err = out.Add(e.Key)) return err;
  }
  return {};
}

std::string TrimSpace(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  size_t from = s.find_first_not_of(ws);
  if (from == std::string::npos) return {};
  return s.substr(from, s.find_last_not_of(ws) - from + 1);
}

// Whether a line that starts with a brace or a bracket opens JSON: a member's name, another
// value that opens, or nothing more; a key such as "[draft] notes.txt" does not.
bool LooksLikeJson(std::string_view line) {
  const size_t next = line.find_first_not_of(" \t", 1);
  if (next == std::string_view::npos) return true;
  const char c = line[next];
  if (line.front() == '{') return c == '"' || c == '}';
  return c == '{' || c == '[' || c == '"' || c == ']';
}

// Whether a key list's first line is rather the start of a pack: a YAML list of entries
// ("- key: a/b.txt"), a pack model's first member ("objs_list:", "level: 1"), a document
// start, or the JSON the pack store writes.
bool LooksLikePack(std::string_view first) {
  if (first == "---" || first.rfind("--- ", 0) == 0) return true;
  if (first.front() == '{' || first.front() == '[') return LooksLikeJson(first);
  if (first.size() > 1 && first[0] == '-' && (first[1] == ' ' || first[1] == '\t')) {
    first.remove_prefix(2);
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
  }
  size_t colon = first.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (colon + 1 < first.size() && first[colon + 1] != ' ' && first[colon + 1] != '\t') return false;
  for (std::string_view name : {"key", "size", "actual_size", "md5", "is_symlink", "state", "err_msg",
                                "completed_time", "m_time", "crc_64", "trace", "ignore_list", "url", "level",
                                "order", "objs_count", "objs_size", "objs_list"}) {
    if (first.substr(0, colon) == name) return true;
  }
  return false;
}

base::Error looksLikePackError(const std::string& input) {
  return base::New("input file " + input +
                   " looks like a pack, not a CSV key list: use --input-format yaml "
                   "(or --input-format csv to read its lines as keys)");
}

bool IsPackField(const std::string& name) {
  for (std::string_view field : {"level", "order", "objs_count", "objs_size", "transfer_ok_count", "trans_failed_count",
                                 "trans_skip_count", "trans_not_exist_count", "transfer_ok_bytes", "trans_failed_bytes",
                                 "trans_skip_bytes", "trans_not_exist_bytes", "objs_list"}) {
    if (name == field) return true;
  }
  return false;
}

// Whether text is a pack as the YAML reader takes it: a non-empty list of entries that each
// name their key, or a pack model with at least one of its fields, decoding without a
// mismatch. Comments, directives, a byte-order mark, flow style and quoting are the parser's.
// cut: text is the start of a larger file, cut after a whole line, so that its last entry may
// have lost the line with its key.
bool ParsesAsPack(std::string_view text, bool cut) {
  base::Result<YAML::Node> root = common::LoadYaml(text);
  if (!root.ok() || !root->IsDefined()) return false;
  try {
    common::YamlDecoder d;
    if (root->IsSequence()) {
      if (root->size() == 0) return false;
      size_t left = root->size();
      for (const YAML::Node& e : *root) {
        const bool mayLackKey = cut && --left == 0;
        if (!e.IsMap() || (!mayLackKey && !e["key"].IsDefined())) return false;
      }
      std::vector<ObjectEntry> entries;
      DecodeEntries(d, *root, &entries);
      return d.errors().empty();
    }
    if (root->IsMap()) {
      bool known = false;
      for (auto it = root->begin(); it != root->end() && !known; ++it) {
        known = it->first.IsScalar() && IsPackField(it->first.Scalar());
      }
      if (!known) return false;
      PackModel pack;
      DecodePack(d, *root, &pack);
      return d.errors().empty();
    }
  } catch (const YAML::Exception&) {
  }
  return false;
}

// Whether the first line that carries content (after a byte-order mark, blank lines, comments
// and directives) could open YAML structure: a list item, a flow collection, a quoted name, a
// document start or a "name: value" member. A plain key list ("dir/a.txt,12") cannot, and is
// not parsed at all.
bool MayOpenYaml(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t from = line.find_first_not_of(" \t\r");
    if (from == std::string_view::npos) continue;
    line.remove_prefix(from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.front() == '#' || line.front() == '%') continue;
    if (std::string_view("-{[\"'").find(line.front()) != std::string_view::npos) return true;
    return line.back() == ':' || line.find(": ") != std::string_view::npos || line.find(":\t") != std::string_view::npos;
  }
  return false;
}

// Files up to this size are parsed whole to see whether they are a pack; of a larger one, the
// whole lines within it are. A parse holds many times the text's size in memory, and the start
// of a pack tells what it is.
constexpr std::streamsize kPackProbeLimit = 1 << 20;

// Where to cut the start of a longer input for the parse: after the last whole line within
// kPackProbeLimit that a line at the margin follows (a new entry of a list at the margin, not
// the rest of one written over several lines), then after the last whole line; none when no
// whole line fits.
std::vector<size_t> ProbeCuts(std::string_view head) {
  const size_t last = head.rfind('\n', kPackProbeLimit - 1);
  if (last == std::string_view::npos) return {};
  std::vector<size_t> cuts;
  for (size_t nl = last; nl != std::string_view::npos;) {
    if (head[nl + 1] != ' ' && head[nl + 1] != '\t') {
      cuts.push_back(nl + 1);
      break;
    }
    nl = nl == 0 ? std::string_view::npos : head.rfind('\n', nl - 1);
  }
  if (cuts.empty() || cuts.front() != last + 1) cuts.push_back(last + 1);
  return cuts;
}

// Whether the start of the input read ahead (all of it when whole) is a pack's.
bool StartsAPack(const std::string& head, bool whole) {
  if (whole) return MayOpenYaml(head) && ParsesAsPack(head, false);
  for (size_t cut : ProbeCuts(head)) {
    const std::string_view text = std::string_view(head).substr(0, cut);
    if (MayOpenYaml(text) && ParsesAsPack(text, true)) return true;
  }
  return false;
}

// Reads up to limit bytes of in (and one more, to know) into head; true when that was all of
// it. One read of the input serves both the probe and the key list, so that a pipe given as the
// input (a process substitution) is read once.
bool ReadHead(std::istream& in, std::streamsize limit, std::string* head) {
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    head->append(buf, static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(head->size()) > limit) return false;
  }
  return true;
}

// The key lines of a CSV list: each non-blank line's text before its first comma.
class CsvKeys {
 public:
  CsvKeys(Inventory& out, bool refusePacks, const std::string& input)
      : out_(out), refusePacks_(refusePacks), input_(input) {}
  base::Error Line(const std::string& line) {
    std::string trimmed = TrimSpace(line);
    if (trimmed.empty()) return {};
    if (first_ && refusePacks_ && LooksLikePack(trimmed)) return looksLikePackError(input_);
    first_ = false;
    return out_.Add(trimmed.substr(0, trimmed.find(',')));
  }

 private:
  Inventory& out_;
  const bool refusePacks_;
  const std::string& input_;
  bool first_ = true;
};

// formatChosen: --input-format was given. Without it, a file that is a pack (by parsing it, or
// for one larger than kPackProbeLimit its start, or by its first line) is refused instead of
// read as a list of odd keys.
base::Error unpackCsv(const std::string& input, Inventory& out, bool formatChosen) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return base::New("failed to open input file: " + base::PathErrorText("open", input, errno));
  CsvKeys keys(out, !formatChosen, input);
  std::string rest;  // the text read ahead that is not yet taken, a line's start
  if (!formatChosen) {
    const bool whole = ReadHead(in, kPackProbeLimit, &rest);
    if (in.bad()) {
      return base::New("failed to read line from input file: " + base::PathErrorText("read", input, errno));
    }
    if (StartsAPack(rest, whole)) return looksLikePackError(input);
    size_t from = 0;
    for (size_t nl = rest.find('\n'); nl != std::string::npos; nl = rest.find('\n', from)) {
      if (base::Error err = keys.Line(rest.substr(from, nl - from))) return err;
      from = nl + 1;
    }
    rest.erase(0, from);
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!rest.empty()) {
      line.insert(0, rest);
      rest.clear();
    }
    if (base::Error err = keys.Line(line)) return err;
  }
  if (in.bad()) {
    return base::New("failed to read line from input file: " + base::PathErrorText("read", input, errno));
  }
  if (!rest.empty()) return keys.Line(rest);
  return {};
}

base::Error unpackInto(const std::string& format, bool formatChosen, const std::string& input,
                       Inventory& out) {
  if (format == "csv") return unpackCsv(input, out, formatChosen);
  if (format == "yaml") return unpackYaml(input, out);
  return base::New(base::Sprintf("unsupported input format: %s. Please use 'yaml' or 'csv'", format));
}

}  // namespace

base::Error runUnpack(sys::cli::Context& c) {
  const std::string input = c.String("input");
  const std::string output = c.String("output");
  if (input.empty()) return base::New("input file path is required");
  if (output.empty()) return base::New("output file path is required");
  // SIGINT and SIGTERM (a second one ends the process) stop the unpack at its next block of keys,
  // and the partial output goes as on any failure, so that a rerun is not refused.
  auto stop = StopSignals::Watch(base::Background());
  if (!stop.ok()) return stop.err();
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) return base::New(base::Sprintf("output file already exists: %s", output));
  if (fd < 0) return base::New("failed to create output file: " + base::PathErrorText("open", output, errno));

  Inventory inventory(fd, output, (*stop)->Context());
  // A long run shows the number of keys written on a terminal.
  ProgressLine progress([&] { c.Err() << base::Sprintf("\rKeys written: %d", inventory.count()) << std::flush; });
  const bool showProgress = isatty(STDERR_FILENO) == 1;
  if (showProgress) (void)progress.Start();

  base::Error err;
  try {
    err = unpackInto(c.String("input-format"), c.IsSet("input-format"), input, inventory);
  } catch (const std::bad_alloc&) {
    // An input too large for this host's memory fails like any other bad input: the partial
    // output goes, the command reports it.
    err = base::New("failed to unpack: out of memory");
  }
  if (!err) {
    if (base::Error flushErr = inventory.Flush()) err = base::Wrap(flushErr, "failed to flush writer");
  }
  if (!err) {
    if (base::Error closeErr = inventory.Close()) err = base::Wrap(closeErr, "failed to flush writer");
  }
  progress.Stop();
  if (showProgress) c.Err() << "\r\033[K" << std::flush;
  if (err) {
    std::remove(output.c_str());
    return err;
  }
  // The inventory is the result: a standard output that does not take this line is told on
  // standard error, and the command still succeeds.
  sys::cli::PrintNotice(c.Out(), c.Err(),
                        base::Sprintf("Successfully generated inventory file at %s, total objects: %d\n", output,
                                      inventory.count()));
  return {};
}

}  // namespace cmd
