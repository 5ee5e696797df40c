// HostFolder: a host program installed as a user would have it, for an
// end-to-end test. A fresh temporary folder holds kesthost and the library,
// and on request the test companion library; the test writes a kest.xml,
// runs the host there and reads back the files it leaves (kest.xml,
// kestnet.log, vomdal-calls.txt). The folder goes with the object.
#ifndef KESTNET_TESTS_E2E_HOST_FOLDER_H
#define KESTNET_TESTS_E2E_HOST_FOLDER_H

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace kestnet::tests {

class HostFolder {
 public:
  enum class Companion { With, Without };

  // How long one run of the host may take before it is killed: a bound for
  // a hung host, never a measure of speed.
  static constexpr int kTimeLimitSeconds = 60;

  explicit HostFolder(Companion companion = Companion::With);
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  // False when the folder or one of the copies could not be made.
  bool Ready() const { return ready; }
  // The folder as the host program sees it: the real path, '/' separators,
  // no '/' at the end.
  const std::string& Path() const { return path; }
  // Path() + '/' + name.
  std::string File(const std::string& name) const;

  // Writes bytes to name in the folder, replacing what was there.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // The bytes of name in the folder; "" when it is absent.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void RemoveFile(const std::string& name) const;

  void WriteConfig(const std::string& xml) const { WriteFile("kest.xml", xml); }
  std::string Config() const { return ReadFile("kest.xml"); }
  std::string Log() const { return ReadFile("kestnet.log"); }
  // What the companion library received, one "<code> <text>" line a call.
  std::string CompanionCalls() const { return ReadFile("vomdal-calls.txt"); }

  // Runs the host with arguments (kesthost list, sync, get ...) with the
  // current folder workingFolder ("" for this folder); killed after
  // kTimeLimitSeconds.
  ProcessResult RunHost(const std::vector<std::string>& arguments,
                        const std::string& workingFolder = "") const;

  // Copies the test companion library into folder; false when it cannot.
  static bool CopyCompanionTo(const std::string& folder);

 private:
  testing::TempFolder folder;
  std::string path;
  std::string hostProgram;
  bool ready = false;
};

// The lines of text without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_E2E_HOST_FOLDER_H
