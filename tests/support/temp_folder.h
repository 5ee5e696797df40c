// A fresh temporary folder for one test, removed with everything in it.
#ifndef KESTNET_TESTS_SUPPORT_TEMP_FOLDER_H
#define KESTNET_TESTS_SUPPORT_TEMP_FOLDER_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kestnet::testing {

// Creates a randomly named directory under the system's temporary path and deletes it with the
// object's scope, while the two free functions move whole files as raw bytes, at paths such as
// File returns.
class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("kestnet-test-" + std::to_string(seed()));
      // False means the name already exists, so the loop draws another number; other failures
      // throw.
      if (std::filesystem::create_directory(path_)) return;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, under the other object.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The full path of name inside the folder, with '/' separators.
  std::string File(const std::string& name) const {
    return (path_ / name).generic_string();
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path) {
  // Binary mode keeps Windows from turning CR LF into LF; a file that cannot be opened reads as
  // "".
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

}  // namespace kestnet::testing

#endif  // KESTNET_TESTS_SUPPORT_TEMP_FOLDER_H
