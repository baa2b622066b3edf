// The order in which a NameNode keeps the children of a directory, lists them and resumes a
// listing after startAfter: names compared as Java byte arrays. Pure functions; any thread.
#pragma once

#include <string_view>

namespace sys::hdfs {

// Compares two names byte by byte with every byte taken as signed (0x80 to 0xFF below 0x00),
// a name before any longer name it begins: negative when a comes first, 0 when equal, positive
// when b comes first. So "été.txt" and "报告.txt" come before "a.txt", unlike memcmp's order.
int CompareNames(std::string_view a, std::string_view b);

// Whether a NameNode lists a before b.
inline bool NameBefore(std::string_view a, std::string_view b) { return CompareNames(a, b) < 0; }

}  // namespace sys::hdfs
