#include "lib/sys/hdfs/data_stream.h"

#include "lib/base/io.h"

namespace sys::hdfs {

base::Error DataStream::ReadFull(uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    base::Error err = ReadSome(p + done, n - done, &got);
    if (err == base::ErrEOF && done > 0) return base::ErrUnexpectedEOF;
    if (err) return err;
    done += got;
  }
  return nullptr;
}

}  // namespace sys::hdfs
