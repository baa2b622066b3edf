// Runs a libFuzzer target's function once over every file of the directories given (and over
// every prefix of each file, so truncated inputs are covered too); exits 0 when none faults.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; i++) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream f(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string text = ss.str();
      for (size_t n = 0; n <= text.size(); n++) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), n);
      }
      files++;
    }
  }
  std::printf("replayed %d files\n", files);
  return files > 0 ? 0 : 1;
}
