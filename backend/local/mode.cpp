/*
 * Translates st_mode into the backend's own mode word and renders that word as text.
 */
#include "backend/local/mode.h"

#include <sys/stat.h>

namespace backend::local {

uint32_t ModeFromStat(mode_t m) {
  uint32_t mode = m & ModePerm;
  // The type is a multi-bit field, not a set of flags, so it is masked and compared whole.
  switch (m & S_IFMT) {
    case S_IFBLK: mode |= ModeDevice; break;
    case S_IFCHR: mode |= ModeDevice | ModeCharDevice; break;
    case S_IFDIR: mode |= ModeDir; break;
    case S_IFIFO: mode |= ModeNamedPipe; break;
    case S_IFLNK: mode |= ModeSymlink; break;
    case S_IFREG: break;
    case S_IFSOCK: mode |= ModeSocket; break;
    default: mode |= ModeIrregular; break;
  }
  if (m & S_ISUID) mode |= ModeSetuid;
  if (m & S_ISGID) mode |= ModeSetgid;
  if (m & S_ISVTX) mode |= ModeSticky;
  return mode;
}

std::string ModeString(uint32_t mode) {
  static constexpr char kLetters[] = "dalTLDpSugct?";
  static constexpr char kRwx[] = "rwxrwxrwx";
  char buf[32];
  size_t n = 0;
  // Bits 31 down to 19 match kLetters in order: ModeDevice | ModeCharDevice | 0620 gives
  // "Dcrw--w----". At most 13 + 9 characters are written, which fits buf.
  for (int i = 0; i < 13; i++) {
    if (mode & (1u << (31 - i))) buf[n++] = kLetters[i];
  }
  if (n == 0) buf[n++] = '-';
  for (int i = 0; i < 9; i++) buf[n++] = (mode & (1u << (8 - i))) ? kRwx[i] : '-';
  return std::string(buf, n);
}

}  // namespace backend::local
