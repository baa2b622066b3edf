// Helpers of the resumable-transfer tests: a private temporary directory, file contents made
// from a seed, the checkpoint file read back with an independent JSON reader (its part log
// folded in), and the message of a client error. One fixture per test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov::transfer_test {

inline constexpr int64_t MiB = 1 << 20;

inline std::string Bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = gen();
    std::memcpy(&out[i], &v, 4);
  }
  for (size_t i = n & ~size_t{3}; i < n; i++) out[i] = static_cast<char>(gen());
  return out;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Whether got holds exactly want; large contents are compared without printing them.
inline bool SameBytes(const std::optional<std::string>& got, const std::string& want) {
  return got.has_value() && *got == want;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The message a client error was made with (without the "kov: request error" frame).
inline std::string ClientMessage(const base::Error& err) {
  if (const auto* ce = base::As<KovClientError>(err)) return ce->KovError.Message;
  return err ? err.Message() : "";
}

class TransferTest : public periph_test::FakeStoreTest {
 protected:
  void SetUp() override {
    periph_test::FakeStoreTest::SetUp();
    dir_ = ::testing::TempDir() + "kov_transfer_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The checkpoint file with the parts of its part log ("<path>.parts": lines of 16 hex digits
  // of the CRC-64 of a JSON entry {"Owner", "Part"}, a space and the entry) in their places.
  nlohmann::json Checkpoint(const std::string& path) const {
    nlohmann::json j = nlohmann::json::parse(ReadFile(path));
    const char* list = j.contains("parts_info") ? "parts_info" : "PartsInfo";
    const char* number = j.contains("parts_info") ? "part_number" : "PartNumber";
    std::istringstream log(ReadFile(path + ".parts"));
    for (std::string line; std::getline(log, line);) {
      if (line.size() < 18) continue;
      std::string entry = line.substr(17);
      if (std::stoull(line.substr(0, 16), nullptr, 16) != sys::crc64::Checksum(entry)) continue;
      nlohmann::json e = nlohmann::json::parse(entry);
      size_t n = e["Part"][number].get<size_t>();
      if (n >= 1 && n <= j[list].size()) j[list][n - 1] = e["Part"];
    }
    return j;
  }
  // Folds the part log into the checkpoint file and removes the log, as a resumed transfer
  // does, so a test can edit the whole record in the file.
  void FoldPartLog(const std::string& path) const {
    nlohmann::json j = Checkpoint(path);
    WriteFile(path, j.dump());
    std::filesystem::remove(path + ".parts");
  }
  // The journal entries whose method matches and whose query contains the text.
  std::vector<nlohmann::json> RequestsWith(const std::string& method, const std::string& query) {
    std::vector<nlohmann::json> out;
    for (const auto& e : fake_->Journal()) {
      if (e["method"] == method && e["query"].get<std::string>().find(query) != std::string::npos) {
        out.push_back(e);
      }
    }
    return out;
  }

  std::string dir_;
};

}  // namespace kov::transfer_test
