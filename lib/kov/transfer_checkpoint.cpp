// Checkpoint records of the resumable transfers: JSON, layouts, path rules and fit tests.
#include "lib/kov/transfer_checkpoint.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <type_traits>

#include <sys/stat.h>

#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/base/utf8.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/unquote/unquote.h"
#include "lib/kov/crc.h"
#include "lib/kov/transfer_common.h"

namespace kov {

base::Result<std::string> jsonTime::MarshalJSON() const {
  int y = t.Year();
  if (y < 0 || y > 9999) return base::New("Time.MarshalJSON: year outside of range [0,9999]");
  return "\"" + t.Format(base::RFC3339Nano) + "\"";
}

base::Error jsonTime::UnmarshalJSON(std::string_view s) {
  if (s == "null") return {};
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    return base::New("Time.UnmarshalJSON: input is not a JSON string");
  }
  auto parsed = base::Parse(base::RFC3339, s.substr(1, s.size() - 2));
  if (!parsed.ok()) return parsed.err();
  t = *parsed;
  return {};
}

bool sameTime(const base::Time& a, const base::Time& b) {
  return a == b && a.ZoneOffset() == b.ZoneOffset();
}

// The JSON text of s, a string of valid UTF-8, as the codec writes it, without its quotes.
static base::Result<std::string> quotedRun(std::string_view s) {
  auto text = brisa::ConfigStd().Marshal(std::string(s));
  if (!text.ok()) return text.err();
  return text->substr(1, text->size() - 2);
}

base::Result<std::string> exactText::MarshalJSON() const {
  const std::string_view s = *this;
  if (base::ValidString(s)) {
    return brisa::ConfigStd().Marshal(static_cast<const std::string&>(*this));
  }
  std::string out = "\"";
  size_t run = 0;  // the start of the valid bytes not yet written
  auto flush = [&](size_t end) -> base::Error {
    if (end == run) return {};
    auto text = quotedRun(s.substr(run, end - run));
    if (!text.ok()) return text.err();
    out += *text;
    return {};
  };
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRuneInString(s.substr(i));
    if (r.rune != base::kRuneError || r.size != 1) {
      i += r.size;
      continue;
    }
    if (base::Error e = flush(i)) return e;
    out += base::Sprintf("\\udc%02x", static_cast<unsigned>(static_cast<unsigned char>(s[i])));
    run = ++i;
  }
  if (base::Error e = flush(s.size())) return e;
  return out + "\"";
}

// The four hex digits at the start of s.
static bool hex4(std::string_view s, uint32_t* out) {
  if (s.size() < 4) return false;
  uint32_t v = 0;
  for (char ch : s.substr(0, 4)) {
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

base::Error exactText::UnmarshalJSON(std::string_view raw) {
  if (raw == "null") return {};
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
    return base::New("kov: a name in the checkpoint is not a JSON text");
  }
  const std::string_view content = raw.substr(1, raw.size() - 2);
  std::string out;
  size_t from = 0;  // the start of the escaped text not yet decoded
  auto decode = [&](size_t end) -> base::Error {
    if (end == from) return {};
    auto [text, err] = brisa::unquote::String(content.substr(from, end - from));
    if (err.Code() != 0) return base::New("kov: a name in the checkpoint: " + err.Message());
    out += text;
    return {};
  };
  // A byte's escape is a low surrogate \udc80 to \udcff that no high surrogate escape
  // directly precedes (with one, the two are a character).
  bool afterHigh = false;
  for (size_t i = 0; i < content.size();) {
    uint32_t v = 0;
    if (content[i] != '\\') {
      i++;
    } else if (i + 1 < content.size() && content[i + 1] == 'u' &&
               hex4(content.substr(i + 2), &v)) {
      if (!afterHigh && v >= 0xDC80 && v <= 0xDCFF) {
        if (base::Error e = decode(i)) return e;
        out += static_cast<char>(v - 0xDC00);
        from = i + 6;
      }
      i += 6;
    } else {
      i += 2;  // another escape; a bad one is the decoder's to refuse
      v = 0;
    }
    afterHigh = v >= 0xD800 && v <= 0xDBFF;
  }
  if (base::Error e = decode(content.size())) return e;
  assign(std::move(out));
  return {};
}

template <class R>
bool decodeCheckpoint(std::string_view text, R* rec) {
  if (text.empty()) return true;
  R decoded;
  if (base::Error e = brisa::ConfigStd().Unmarshal(text, &decoded)) {
    if (brisa::ConfigStd().Valid(text)) *rec = std::move(decoded);
    return false;
  }
  *rec = std::move(decoded);
  return true;
}

static void sweepRemovalLeftovers(const std::string& path);

template <class R>
bool loadCheckPoint(const std::string& path, R* rec) {
  // Only an upload's or a copy's checkpoint is removed through names aside.
  if constexpr (std::is_same_v<R, downloadCheckpointRecord>) {
    removeStrayReplacements(path);
  } else {
    sweepRemovalLeftovers(path);
  }
  auto text = readSmallFile(path, kCheckpointFileLimit);
  if (!text.ok()) return true;
  return decodeCheckpoint(*text, rec);
}

template <class R>
base::Result<std::string> marshalCheckpoint(const R& rec) {
  auto out = brisa::ConfigStd().Marshal(rec);
  if (!out.ok()) return withCause(InvalidMarshal, out.err());
  return out;
}

template bool decodeCheckpoint(std::string_view, uploadCheckpointRecord*);
template bool decodeCheckpoint(std::string_view, downloadCheckpointRecord*);
template bool decodeCheckpoint(std::string_view, copyObjectCheckpointRecord*);
template bool loadCheckPoint(const std::string&, uploadCheckpointRecord*);
template bool loadCheckPoint(const std::string&, downloadCheckpointRecord*);
template bool loadCheckPoint(const std::string&, copyObjectCheckpointRecord*);
template base::Result<std::string> marshalCheckpoint(const uploadCheckpointRecord&);
template base::Result<std::string> marshalCheckpoint(const downloadCheckpointRecord&);
template base::Result<std::string> marshalCheckpoint(const copyObjectCheckpointRecord&);

// The part log goes first: a crash between the two steps then leaves the older record without
// its log (parts fetched again), never a log applied to a record it does not extend.
static base::Error writeCheckpointText(const std::string& text, const std::string& path) {
  removeQuietly(partLogPath(path));
  if (base::Error e = replaceFileContent(path, text)) return fileError(e);
  return {};
}

// ---- part logs ----

std::string partLogPath(const std::string& checkpointPath) {
  if (checkpointPath.empty()) return "";
  const std::string dir = base::path::Dir(checkpointPath);
  const std::string base = base::path::Base(checkpointPath);
  if (base.size() + 6 <= nameLimit(dir)) return checkpointPath + ".parts";
  return base::path::Join(dir, fitDerivedName(dir, base, ".parts", 0));
}

std::string finishedCheckpointPath(const std::string& checkpointPath) {
  if (checkpointPath.empty()) return "";
  const std::string dir = base::path::Dir(checkpointPath);
  const std::string base = base::path::Base(checkpointPath);
  if (base.size() + 5 <= nameLimit(dir)) return checkpointPath + ".done";
  return base::path::Join(dir, fitDerivedName(dir, base, ".done", 0));
}

void restoreFinishedCheckpoint(const std::string& checkpointPath) {
  const std::string finished = finishedCheckpointPath(checkpointPath);
  if (finished.empty()) return;
  // The record is set aside while its checkpoint stands, so a process killed in that first
  // write left its replacement file beside the checkpoint, with no finished record yet.
  struct stat st;
  const bool finishedStored = ::lstat(finished.c_str(), &st) == 0;
  removeStrayReplacements(finished, finishedStored ? finished : checkpointPath);
  struct stat stored;
  if (::lstat(checkpointPath.c_str(), &stored) == 0) {
    // A process killed between the link below and the removal after it left the record under
    // both names, one file of two links, which no fresh checkpoint may be written through.
    if (finishedStored && ::lstat(finished.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == stored.st_dev && st.st_ino == stored.st_ino) {
      removeQuietly(finished);
    }
    return;
  }
  // A record set aside is a file of that one name; a file that has other names too (a hard link
  // of some other file) is not this download's record and never becomes its checkpoint.
  if (::lstat(finished.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
  // A link never replaces a checkpoint written under the name meanwhile.
  if (::link(finished.c_str(), checkpointPath.c_str()) == 0) {
    removeQuietly(finished);
  } else if (errno != EEXIST) {
    (void)::rename(finished.c_str(), checkpointPath.c_str());  // a file system without links
  }
}

void removeCheckpointFiles(const std::string& checkpointPath) {
  if (checkpointPath.empty()) return;
  removeQuietly(checkpointPath);
  removeQuietly(partLogPath(checkpointPath));
}

bool checkpointOwnedBy(const std::string& checkpointPath, const std::string& uploadId) {
  if (checkpointPath.empty() || uploadId.empty()) return false;
  auto text = readSmallFile(checkpointPath, kCheckpointFileLimit);
  if (!text.ok()) return false;
  uploadCheckpointRecord upload;
  if (decodeCheckpoint(*text, &upload) && upload.UploadID == uploadId) return true;
  copyObjectCheckpointRecord copy;
  return decodeCheckpoint(*text, &copy) && copy.UploadID == uploadId;
}

static std::atomic<void (*)(const std::string&)> removalHookForTest{nullptr};

void setCheckpointRemovalHookForTest(void (*hook)(const std::string& checkpointPath)) {
  removalHookForTest.store(hook);
}

static std::atomic<void (*)(int)> removalStepHookForTest{nullptr};

void setCheckpointRemovalStepHookForTest(void (*hook)(int step)) {
  removalStepHookForTest.store(hook);
}

static void removalStep(int step) {
  if (auto hook = removalStepHookForTest.load()) hook(step);
}

// The names a removal moves a checkpoint's part log and record to while it judges them: fixed
// ones, so that the next lookup of the checkpoint finds what a removal cut short left.
constexpr int kLogAside = 1, kRecordAside = 0;
static std::string removalAsideOfLog(const std::string& checkpointPath) {
  return fixedReplacementName(checkpointPath, kLogAside);
}
static std::string removalAsideOfRecord(const std::string& checkpointPath) {
  return fixedReplacementName(checkpointPath, kRecordAside);
}

// Moves the regular file at path to its fixed name aside (fixedReplacementName of
// checkpointPath and digit), or, while another removal holds that name, to a fresh one (both of
// the pattern its next load sweeps should this process die before it is done); "" when there is
// none to move.
static std::string takeAside(const std::string& path, const std::string& checkpointPath,
                             int digit) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const std::string aside = fixedReplacementName(checkpointPath, digit);
  if (renameNoReplace(path, aside)) return aside;
  std::string fresh = replacementName(checkpointPath);
  if (::rename(path.c_str(), fresh.c_str()) != 0) return "";
  return fresh;
}

// Puts a file taken aside back under path, unless another has been written there meanwhile
// (that one is newer); the aside name is gone afterwards.
static void putBack(const std::string& aside, const std::string& path) {
  if (aside.empty()) return;
  if (::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    (void)::rename(aside.c_str(), path.c_str());  // a file system without hard links
  }
  removeQuietly(aside);
}

// What a removal of the checkpoint at path that was cut short left: a part log moved off while
// its record still stands goes back beside it (unless a newer one was started there), and the
// rest goes with the strays of interrupted writes, which are looked for while the record or its
// aside name stands.
static void sweepRemovalLeftovers(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    const std::string log = removalAsideOfLog(path);
    if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      putBack(log, partLogPath(path));
    }
    removeStrayReplacements(path);
    return;
  }
  const std::string record = removalAsideOfRecord(path);
  removeStrayReplacements(path, record);
}

bool moveCheckpointFiles(const std::string& from, const std::string& to) {
  sweepRemovalLeftovers(from);
  struct stat st;
  const std::string log = partLogPath(from);
  if (::lstat(log.c_str(), &st) == 0 && !renameNoReplace(log, partLogPath(to))) return false;
  return renameNoReplace(from, to);
}

// The part log and then the checkpoint are first moved off their names, and the checkpoint is
// judged by what was moved: another call that writes its own checkpoint meanwhile writes it
// under the free names, where it stays. (A call writes its record before its log lines, so a
// log moved first is never newer than the record moved after it; a log put back beside
// another's record holds lines of another upload, which that record does not take.)
void removeCheckpointFilesOwnedBy(const std::string& checkpointPath, const std::string& uploadId) {
  if (checkpointPath.empty() || uploadId.empty()) return;
  struct stat st;
  if (::lstat(checkpointPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  removalStep(0);
  const std::string log = takeAside(partLogPath(checkpointPath), checkpointPath, kLogAside);
  removalStep(1);
  const std::string record = takeAside(checkpointPath, checkpointPath, kRecordAside);
  if (record.empty() || !checkpointOwnedBy(record, uploadId)) {
    putBack(record, checkpointPath);
    putBack(log, partLogPath(checkpointPath));
    return;
  }
  if (auto hook = removalHookForTest.load()) hook(checkpointPath);
  removalStep(2);
  removeQuietly(log);
  removalStep(3);
  removeQuietly(record);
}

static uint64_t crcOf(std::string_view text) {
  std::unique_ptr<Hash64> crc = NewCRC(DefaultCrcTable(), 0);
  crc->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return crc->Sum64();
}

// Exactly 16 lower-case hex digits.
static bool parseHex16(std::string_view s, uint64_t* out) {
  if (s.size() != 16) return false;
  uint64_t v = 0;
  for (char ch : s) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

template <class Entry>
static base::Result<std::string> partLogLine(const std::string& owner,
                                             const decltype(Entry::Part)& part) {
  Entry e{owner, part};
  auto json = brisa::ConfigStd().Marshal(e);
  if (!json.ok()) return withCause(InvalidMarshal, json.err());
  return base::Sprintf("%016x ", crcOf(*json)) + *json + "\n";
}

static const std::string& partLogOwner(const uploadCheckpointRecord& r) { return r.UploadID; }
static const std::string& partLogOwner(const downloadCheckpointRecord& r) {
  return r.ObjectInfo.Etag;
}
static const std::string& partLogOwner(const copyObjectCheckpointRecord& r) {
  return r.UploadID;
}

// Whether a logged part may take the place of the record's part: completed, the same place
// in the layout, and what the completion needs.
static bool fitsPlace(const uploadPartInfo& have, const uploadPartInfo& got) {
  return got.IsCompleted && !got.ETag.empty() && got.PartSize == have.PartSize &&
         got.Offset == have.Offset;
}
static bool fitsPlace(const downloadPartInfo& have, const downloadPartInfo& got) {
  return got.IsCompleted && got.RangeStart == have.RangeStart && got.RangeEnd == have.RangeEnd;
}
// A finished copy part keeps only its range text (its numbers are written as 0).
static bool fitsPlace(const copyPartInfo& have, const copyPartInfo& got) {
  return got.IsCompleted && !got.Etag.empty() && got.CopySourceRange == have.CopySourceRange;
}

template <class R>
struct partLogEntryOf;
template <>
struct partLogEntryOf<uploadCheckpointRecord> {
  using type = uploadPartLogEntry;
};
template <>
struct partLogEntryOf<downloadCheckpointRecord> {
  using type = downloadPartLogEntry;
};
template <>
struct partLogEntryOf<copyObjectCheckpointRecord> {
  using type = copyPartLogEntry;
};

template <class R>
size_t applyPartLog(std::string_view text, R* rec) {
  using Entry = typename partLogEntryOf<R>::type;
  size_t taken = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;  // a torn last line
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    uint64_t want = 0;
    if (line.size() < 18 || line.size() > kPartLogLineLimit || line[16] != ' ' ||
        !parseHex16(line.substr(0, 16), &want)) {
      continue;
    }
    std::string_view json = line.substr(17);
    if (crcOf(json) != want) continue;
    Entry e;
    if (brisa::ConfigStd().Unmarshal(json, &e)) continue;
    if (e.Owner != partLogOwner(*rec)) continue;
    auto& parts = rec->PartsInfo;
    if (e.Part.PartNumber < 1 || e.Part.PartNumber > static_cast<int64_t>(parts.size())) continue;
    auto& have = parts[static_cast<size_t>(e.Part.PartNumber - 1)];
    if (have.PartNumber != e.Part.PartNumber || !fitsPlace(have, e.Part)) continue;
    have = e.Part;
    taken++;
  }
  return taken;
}

template <class R>
size_t loadPartLog(const std::string& checkpointPath, R* rec, bool* found) {
  *found = false;
  const std::string path = partLogPath(checkpointPath);
  if (path.empty()) return 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  *found = true;
  auto text = readSmallFile(path, kCheckpointFileLimit);
  if (!text.ok()) return 0;
  return applyPartLog(*text, rec);
}

template size_t applyPartLog(std::string_view, uploadCheckpointRecord*);
template size_t applyPartLog(std::string_view, downloadCheckpointRecord*);
template size_t applyPartLog(std::string_view, copyObjectCheckpointRecord*);
template size_t loadPartLog(const std::string&, uploadCheckpointRecord*, bool*);
template size_t loadPartLog(const std::string&, downloadCheckpointRecord*, bool*);
template size_t loadPartLog(const std::string&, copyObjectCheckpointRecord*, bool*);

// Adds the log line of a finished part to *pending (a part that cannot be encoded is left to
// be fetched again).
template <class Entry, class P>
static void logPart(const std::string& owner, const P& part, std::string* pending) {
  if (!part.IsCompleted) return;
  auto line = partLogLine<Entry>(owner, part);
  if (line.ok()) *pending += *line;
}

static base::Result<std::string> takePending(std::string* pending) {
  std::string out;
  out.swap(*pending);
  return out;
}

// Appends the lines held back by a failed append and text; on failure they are all held back
// for the next append (at most kCheckpointFileLimit bytes: beyond, the oldest parts are left
// to be fetched again).
static base::Error appendPartLog(const std::string& checkpointPath, const std::string& text,
                                 std::string* unstored) {
  if (checkpointPath.empty()) return {};
  // A new line first ends whatever part of a line a failed append left behind.
  std::string lines = unstored->empty() ? text : "\n" + std::move(*unstored) + text;
  unstored->clear();
  if (base::Error e = appendToFile(partLogPath(checkpointPath), lines)) {
    if (static_cast<int64_t>(lines.size()) <= kCheckpointFileLimit) *unstored = std::move(lines);
    return fileError(e);
  }
  return {};
}

template <class R>
static base::Error writeCheckpoint(const R& rec, const std::string& path) {
  auto text = marshalCheckpoint(rec);
  if (!text.ok()) return text.err();
  return writeCheckpointText(*text, path);
}

// The number of parts of size bytes cut in partSize pieces (the last holds the remainder).
static int64_t partCount(int64_t size, int64_t partSize) {
  return size / partSize + (size % partSize != 0 ? 1 : 0);
}

// The last byte of part i (0-based), without overflow for any size.
static int64_t partEnd(int64_t i, int64_t partSize, int64_t size) {
  int64_t start = i * partSize;
  return size - start > partSize ? start + partSize - 1 : size - 1;
}

// ---- upload ----

std::string absolutePath(const std::string& filePath) {
  if (base::path::IsAbs(filePath)) return base::path::Clean(filePath);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::path::Clean(filePath);
  return base::path::Join(buf, filePath);
}

// The checkpoint file of an upload in dir (the caller's directory, or the source's).
static std::string uploadCheckpointIn(const std::string& dir, const std::string& filePath,
                                      const std::string& tag) {
  return base::path::Join(dir, fitDerivedName(dir, base::path::Base(filePath),
                                              "." + tag + ".upload", kCheckpointNameRoom));
}

std::string getUploadCheckpointFilePath(const std::string& checkpointPath,
                                        const std::string& filePath, const std::string& bucket,
                                        const std::string& key) {
  if (!checkpointPath.empty() && !isDir(checkpointPath)) return checkpointPath;
  // Beside the source the directory already tells sources of one name apart, and the name
  // follows the source when its directory is renamed or moved.
  if (checkpointPath.empty()) {
    return uploadCheckpointIn(base::path::Dir(filePath), filePath,
                              checkpointPathMd5(bucket, key, ""));
  }
  // One directory holds the checkpoints of sources in many: the source's whole path is in the
  // tag, so two files of one name in different directories never share a checkpoint.
  return uploadCheckpointIn(checkpointPath, filePath,
                            checkpointPathMd5(bucket, key, absolutePath(filePath)));
}

std::string olderUploadCheckpointFilePath(const std::string& checkpointPath,
                                          const std::string& filePath, const std::string& bucket,
                                          const std::string& key) {
  if (!checkpointPath.empty() && !isDir(checkpointPath)) return "";
  if (checkpointPath.empty()) {
    return uploadCheckpointIn(base::path::Dir(filePath), filePath,
                              checkpointPathMd5(bucket, key, absolutePath(filePath)));
  }
  return uploadCheckpointIn(checkpointPath, filePath, checkpointPathMd5(bucket, key, ""));
}

base::Result<std::vector<uploadPartInfo>> initUploadPartsInfo(int64_t size, int64_t partSize) {
  int64_t n = partCount(size, partSize);
  if (n > MaxPartNum) return InvalidFilePartNum;
  std::vector<uploadPartInfo> parts;
  if (size == 0) {
    parts.push_back(uploadPartInfo{"", 1, 0, 0, "", 0, false});
    return parts;
  }
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    int64_t len = std::min(partSize, size - i * partSize);
    parts.push_back(uploadPartInfo{"", i + 1, len, static_cast<uint64_t>(i * partSize), "", 0,
                                   false});
  }
  return parts;
}

uint64_t combineCRCInParts(const std::vector<uploadPartInfo>& parts) {
  if (parts.empty()) return 0;
  uint64_t crc = parts[0].HashCrc64ecma;
  for (size_t i = 1; i < parts.size(); i++) {
    crc = CRC64Combine(crc, parts[i].HashCrc64ecma, static_cast<uint64_t>(parts[i].PartSize));
  }
  return crc;
}

// The stored part list is the layout of the stored size and part size, every finished part
// with its ETag.
static bool uploadLayoutFits(const uploadCheckpointRecord& r) {
  int64_t size = r.FileInfo.Size, ps = r.PartSize;
  if (size < 0 || ps < MinPartSize || ps > MaxPartSize) return false;
  int64_t n = size == 0 ? 1 : partCount(size, ps);
  if (n > MaxPartNum || static_cast<int64_t>(r.PartsInfo.size()) != n) return false;
  for (int64_t i = 0; i < n; i++) {
    const uploadPartInfo& p = r.PartsInfo[static_cast<size_t>(i)];
    int64_t len = size == 0 ? 0 : std::min(ps, size - i * ps);
    if (p.PartNumber != i + 1 || p.PartSize != len ||
        p.Offset != static_cast<uint64_t>(i * ps)) {
      return false;
    }
    if (p.IsCompleted && p.ETag.empty()) return false;
  }
  return true;
}

bool uploadCheckpoint::Valid(const sourceFileStat& st, const std::string& bucket,
                             const std::string& key, const std::string& uploadFile) const {
  if (!decodedCleanly || rec.UploadID.empty()) return false;
  if (rec.Bucket != bucket || rec.Key != key || rec.FilePath != uploadFile) return false;
  if (rec.FileInfo.Size != st.size || rec.FileInfo.LastModified != st.mtimeSec) return false;
  if (rec.FileInfo.LastModifiedNanos != 0 && rec.FileInfo.LastModifiedNanos != st.mtimeNsec) {
    return false;
  }
  return uploadLayoutFits(rec);
}

void uploadCheckpoint::UpdatePartsInfo(const uploadPartInfo& result) {
  if (result.PartNumber < 1 || result.PartNumber > static_cast<int64_t>(rec.PartsInfo.size())) {
    return;
  }
  rec.PartsInfo[static_cast<size_t>(result.PartNumber - 1)] = result;
  logPart<uploadPartLogEntry>(rec.UploadID, result, &pendingLog_);
}

void uploadCheckpoint::Remove() { removeCheckpointFilesOwnedBy(checkpointPath, rec.UploadID); }
base::Error uploadCheckpoint::WriteToFile() { return writeCheckpoint(rec, checkpointPath); }
base::Result<std::string> uploadCheckpoint::TakeChanges() {
  return takePending(&pendingLog_);
}
base::Error uploadCheckpoint::StoreChanges(const std::string& text) {
  return appendPartLog(checkpointPath, text, &unstored_);
}

std::vector<UploadedPartV2> uploadCheckpoint::GetParts() const {
  std::vector<UploadedPartV2> out;
  out.reserve(rec.PartsInfo.size());
  for (const auto& p : rec.PartsInfo) {
    UploadedPartV2 u;
    u.PartNumber = static_cast<int>(p.PartNumber);
    u.ETag = p.ETag;
    out.push_back(std::move(u));
  }
  return out;
}

// ---- download ----

// The checkpoint file of a download in dir, its name made of the target's and tag.
static std::string downloadCheckpointIn(const std::string& dir, const std::string& filePath,
                                        const std::string& tag) {
  return base::path::Join(dir, fitDerivedName(dir, base::path::Base(filePath),
                                              "." + tag + ".download", kCheckpointNameRoom));
}

std::string getDownloadCheckPointPath(const std::string& checkpointPath,
                                      const std::string& filePath, const std::string& bucket,
                                      const std::string& key, const std::string& versionId) {
  if (checkpointPath.empty()) {
    return downloadCheckpointIn(base::path::Dir(filePath), filePath,
                                checkpointPathMd5(bucket, key, versionId));
  }
  if (!isDir(checkpointPath)) return checkpointPath;
  // One directory holds the checkpoints of targets in many: the target's whole path is in the
  // tag, so targets of one name in different directories never share a checkpoint.
  const std::string target =
      std::to_string(versionId.size()) + ":" + versionId + absolutePath(filePath);
  return downloadCheckpointIn(checkpointPath, filePath, checkpointPathMd5(bucket, key, target));
}

std::string olderDownloadCheckPointPath(const std::string& checkpointPath,
                                         const std::string& filePath, const std::string& bucket,
                                         const std::string& key, const std::string& versionId) {
  if (checkpointPath.empty() || !isDir(checkpointPath)) return "";
  return downloadCheckpointIn(checkpointPath, filePath, checkpointPathMd5(bucket, key, versionId));
}

base::Result<int64_t> fitDownloadPartSize(int64_t size, int64_t partSize) {
  if (size <= 0 || partSize <= 0) return partSize;
  int64_t fitted = std::max(partSize, partCount(size, MaxPartNum));
  if (fitted > MaxPartSize) {
    return newKovClientError(
        base::Sprintf("kov: an object of %d bytes is larger than any object can be.", size));
  }
  return fitted;
}

base::Result<std::vector<downloadPartInfo>> initDownloadPartsInfo(int64_t size,
                                                                  int64_t partSize) {
  if (size < 0 || partSize <= 0) return InvalidFilePartNum;
  std::vector<downloadPartInfo> parts;
  int64_t n = partCount(size, partSize);
  if (n > MaxPartNum) return InvalidFilePartNum;
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    int64_t end = partEnd(i, partSize, size);
    parts.push_back(downloadPartInfo{i + 1, i * partSize, end, 0, false});
  }
  return parts;
}

uint64_t combineCRCInDownload(const std::vector<downloadPartInfo>& parts) {
  if (parts.empty()) return 0;
  uint64_t crc = parts[0].HashCrc64ecma;
  for (size_t i = 1; i < parts.size(); i++) {
    uint64_t len = static_cast<uint64_t>(parts[i].RangeEnd - parts[i].RangeStart + 1);
    crc = CRC64Combine(crc, parts[i].HashCrc64ecma, len);
  }
  return crc;
}

static bool downloadLayoutFits(const downloadCheckpointRecord& r) {
  int64_t size = r.ObjectInfo.ObjectSize, ps = r.PartSize;
  if (size < 0 || ps <= 0) return false;
  int64_t n = partCount(size, ps);
  if (n > MaxPartNum || static_cast<int64_t>(r.PartsInfo.size()) != n) return false;
  for (int64_t i = 0; i < n; i++) {
    const downloadPartInfo& p = r.PartsInfo[static_cast<size_t>(i)];
    if (p.PartNumber != i + 1 || p.RangeStart != i * ps ||
        p.RangeEnd != partEnd(i, ps, size)) {
      return false;
    }
  }
  return true;
}

bool downloadCheckpoint::Valid(const downloadRequestKey& req, const objectInfo& head) const {
  if (!decodedCleanly) return false;
  if (rec.Bucket != req.Bucket || rec.Key != req.Key || rec.VersionID != req.VersionID ||
      rec.PartSize != req.PartSize || rec.IfMatch != req.IfMatch ||
      !sameTime(rec.IfModifiedSince.t, req.IfModifiedSince) || rec.IfNoneMatch != req.IfNoneMatch ||
      !sameTime(rec.IfUnmodifiedSince.t, req.IfUnmodifiedSince) ||
      rec.SSECAlgorithm != req.SSECAlgorithm || rec.SSECKeyMD5 != req.SSECKeyMD5) {
    return false;
  }
  const objectInfo& o = rec.ObjectInfo;
  if (o.Etag != head.Etag || o.HashCrc64ecma != head.HashCrc64ecma ||
      !sameTime(o.LastModified.t, head.LastModified.t) || o.ObjectSize != head.ObjectSize) {
    return false;
  }
  if (rec.FileInfo.FilePath != req.filePath) return false;
  return downloadLayoutFits(rec);
}

void downloadCheckpoint::UpdatePartsInfo(const downloadPartInfo& result) {
  if (result.PartNumber < 1 || result.PartNumber > static_cast<int64_t>(rec.PartsInfo.size())) {
    return;
  }
  rec.PartsInfo[static_cast<size_t>(result.PartNumber - 1)] = result;
  logPart<downloadPartLogEntry>(rec.ObjectInfo.Etag, result, &pendingLog_);
}

void downloadCheckpoint::Remove() {
  removeCheckpointFiles(checkpointPath);
  RemoveSetAside();
}

bool downloadCheckpoint::SetAside() {
  if (checkpointPath.empty()) return false;
  auto text = marshalCheckpoint(rec);
  if (!text.ok() || replaceFileContent(finishedCheckpointPath(checkpointPath), *text)) {
    return false;
  }
  removeCheckpointFiles(checkpointPath);
  return true;
}

void downloadCheckpoint::RemoveSetAside() {
  removeQuietly(finishedCheckpointPath(checkpointPath));
}
base::Error downloadCheckpoint::WriteToFile() { return writeCheckpoint(rec, checkpointPath); }
base::Result<std::string> downloadCheckpoint::TakeChanges() {
  return takePending(&pendingLog_);
}
base::Error downloadCheckpoint::StoreChanges(const std::string& text) {
  return appendPartLog(checkpointPath, text, &unstored_);
}

// ---- copy ----

static std::string rangeText(int64_t start, int64_t end) {
  return base::Sprintf("bytes=%d-%d", start, end);
}

base::Result<std::string> copyCheckpointPath(const std::string& checkpointFile,
                                             const std::string& srcBucket,
                                             const std::string& srcKey,
                                             const std::string& srcVersionId,
                                             const std::string& bucket, const std::string& key) {
  if (!checkpointFile.empty() && !isDir(checkpointFile)) return checkpointFile;
  std::string name =
      base::Sprintf("%s.%s.%s.%s.%s", srcBucket, srcKey, srcVersionId, bucket, key);
  std::string joined = base::path::Join(checkpointFile, name);
  if (!insideDir(checkpointFile, joined)) return InvalidCheckpointFilePath;
  // Long names of the two objects give a shorter checkpoint name (a digest of it) that, with
  // the names of its rewrites, fits the file system's name limit.
  const std::string dir = base::path::Dir(joined);
  const std::string base = base::path::Base(joined);
  if (base.size() + kCheckpointNameRoom <= nameLimit(dir)) return joined;
  return base::path::Join(dir, fitDerivedName(dir, base, "", kCheckpointNameRoom));
}

base::Result<std::vector<copyPartInfo>> initCopyPartsInfo(int64_t size, int64_t partSize) {
  std::vector<copyPartInfo> parts;
  if (size == 0) {
    parts.push_back(copyPartInfo{1, "", 0, 0, "", false, true});
    return parts;
  }
  int64_t n = partCount(size, partSize);
  if (n > MaxPartNum) return InvalidFilePartNum;
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    int64_t start = i * partSize, end = partEnd(i, partSize, size);
    parts.push_back(copyPartInfo{i + 1, rangeText(start, end), start, end, "", false, false});
  }
  return parts;
}

static bool copyLayoutFits(const copyObjectCheckpointRecord& r) {
  int64_t size = r.CopySourceObjectInfo.ObjectSize, ps = r.PartSize;
  if (size < 0 || ps <= 0) return false;
  int64_t n = size == 0 ? 1 : partCount(size, ps);
  if (n > MaxPartNum || static_cast<int64_t>(r.PartsInfo.size()) != n) return false;
  for (int64_t i = 0; i < n; i++) {
    const copyPartInfo& p = r.PartsInfo[static_cast<size_t>(i)];
    int64_t start = i * ps, end = size == 0 ? 0 : partEnd(i, ps, size);
    std::string text = size == 0 ? "" : rangeText(start, end);
    if (p.PartNumber != i + 1 || p.CopySourceRange != text) return false;
    if (p.IsCompleted) {
      if (p.Etag.empty()) return false;
    } else if (p.CopySourceRangeStart != start || p.CopySourceRangeEnd != end ||
               p.IsZeroSize != (size == 0)) {
      return false;
    }
  }
  return true;
}

bool copyObjectCheckpoint::Valid(const copyRequestKey& req, const objectInfo& head) const {
  if (!decodedCleanly) return false;
  const objectInfo& o = rec.CopySourceObjectInfo;
  if (o.ObjectSize != head.ObjectSize || o.Etag != head.Etag ||
      !sameTime(o.LastModified.t, head.LastModified.t) || o.HashCrc64ecma != head.HashCrc64ecma) {
    return false;
  }
  if (rec.Bucket != req.Bucket || rec.Key != req.Key || rec.SrcBucket != req.SrcBucket ||
      rec.SrcVersionID != req.SrcVersionID || rec.PartSize != req.PartSize ||
      rec.EncodingType != req.EncodingType) {
    return false;
  }
  if (rec.CopySourceIfMatch != req.CopySourceIfMatch ||
      !sameTime(rec.CopySourceIfModifiedSince.t, req.CopySourceIfModifiedSince) ||
      !sameTime(rec.CopySourceIfUnmodifiedSince.t, req.CopySourceIfUnmodifiedSince) ||
      rec.CopySourceIfNoneMatch != req.CopySourceIfNoneMatch) {
    return false;
  }
  if (rec.SSECAlgorithm != req.SSECAlgorithm || rec.SSECKeyMD5 != req.SSECKeyMD5 ||
      rec.CopySourceSSECAlgorithm != req.CopySourceSSECAlgorithm ||
      rec.CopySourceSSECKeyMD5 != req.CopySourceSSECKeyMD5) {
    return false;
  }
  return copyLayoutFits(rec);
}

void copyObjectCheckpoint::UpdatePartsInfo(const copyPartInfo& result) {
  if (result.PartNumber < 1 || result.PartNumber > static_cast<int64_t>(rec.PartsInfo.size())) {
    return;
  }
  rec.PartsInfo[static_cast<size_t>(result.PartNumber - 1)] = result;
  logPart<copyPartLogEntry>(rec.UploadID, result, &pendingLog_);
}

void copyObjectCheckpoint::Remove() {
  removeCheckpointFilesOwnedBy(rec.CheckpointPath, rec.UploadID);
}
base::Error copyObjectCheckpoint::WriteToFile() {
  return writeCheckpoint(rec, rec.CheckpointPath);
}
base::Result<std::string> copyObjectCheckpoint::TakeChanges() {
  return takePending(&pendingLog_);
}
base::Error copyObjectCheckpoint::StoreChanges(const std::string& text) {
  return appendPartLog(rec.CheckpointPath, text, &unstored_);
}

std::vector<UploadedPartV2> copyObjectCheckpoint::GetParts() const {
  std::vector<UploadedPartV2> out;
  out.reserve(rec.PartsInfo.size());
  for (const auto& p : rec.PartsInfo) {
    UploadedPartV2 u;
    u.PartNumber = static_cast<int>(p.PartNumber);
    u.ETag = p.Etag;
    out.push_back(std::move(u));
  }
  return out;
}

// ---- shared ----

base::Error prepareCheckpointFile(const std::string& path) {
  if (base::Error e = checkAndCreateDir(path)) return withCause(InvalidCheckpointFilePath, e);
  if (base::Error e = createEmptyFile(path)) {
    return newKovClientError("kov: create checkpoint file failed", e);
  }
  return {};
}

}  // namespace kov
