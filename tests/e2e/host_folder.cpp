/*
 * Installs the built host program and its libraries in a temporary folder, runs the host there and
 * gives tests access to the files around it. The constructor resolves the folder's real path
 * first, because File(), and through it the file helpers, builds on that string. The object
 * becomes ready only once the copies have succeeded, and RunHost starts nothing before that.
 */
#include "e2e/host_folder.h"

#include <filesystem>
#include <system_error>

namespace kestnet::tests {

namespace {

namespace fs = std::filesystem;

// Built files, their full paths given by the build.
const char kHostProgram[] = KESTNET_E2E_HOST;
const char kLibrary[] = KESTNET_E2E_LIBRARY;
const char kCompanion[] = KESTNET_E2E_COMPANION;

// Copies file into folder under its own name; false when it cannot.
bool CopyInto(const fs::path& file, const fs::path& folder) {
  std::error_code error;
  fs::copy_file(file, folder / file.filename(),
                fs::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace

HostFolder::HostFolder(Companion companion) {
  std::error_code error;
  const fs::path real = fs::canonical(folder.Path(), error);
  // Leaves ready false and path empty; File("kest.xml") would then give "/kest.xml", so callers
  // check Ready() before they touch files.
  if (error) return;
  path = real.generic_string();
  hostProgram = (real / fs::path(kHostProgram).filename()).string();
  ready = CopyInto(kHostProgram, real) && CopyInto(kLibrary, real) &&
          (companion == Companion::Without || CopyInto(kCompanion, real));
}

std::string HostFolder::File(const std::string& name) const {
  return path + "/" + name;
}

void HostFolder::WriteFile(const std::string& name,
                           const std::string& bytes) const {
  testing::WriteFileBytes(File(name), bytes);
}

std::string HostFolder::ReadFile(const std::string& name) const {
  return testing::ReadFileBytes(File(name));
}

bool HostFolder::Exists(const std::string& name) const {
  std::error_code error;
  return fs::exists(File(name), error);
}

void HostFolder::RemoveFile(const std::string& name) const {
  // The error code keeps remove from throwing; a failed removal goes unreported.
  std::error_code error;
  fs::remove(File(name), error);
}

ProcessResult HostFolder::RunHost(const std::vector<std::string>& arguments,
                                  const std::string& workingFolder) const {
  if (!ready) return {};
  return RunProcess(hostProgram, arguments,
                    workingFolder.empty() ? path : workingFolder,
                    kTimeLimitSeconds);
}

bool HostFolder::CopyCompanionTo(const std::string& folder) {
  return CopyInto(kCompanion, folder);
}

// Empty lines in the middle are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "",
// "b", and "" gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace kestnet::tests
