// TipServerProcess on POSIX: a child process, a temporary folder, SIGTERM.
#include <fstream>

#include "support/child_process.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {

namespace {

// At most 30 s for the server to come up: a loaded machine starts Python
// slowly.
constexpr int kStartSeconds = 30;

}  // namespace

bool TipServerProcess::Start(const std::string& scriptJson,
                             const std::string& tipsJson) {
  return Launch("tipserver.py", scriptJson, tipsJson, false);
}

bool TipServerProcess::StartHttp2(const std::string& scriptJson,
                                  const std::string& tipsJson) {
  return Launch("h2_tipserver.py", scriptJson, tipsJson, true);
}

std::string TipServerProcess::CaFile() const {
  return http2 && port > 0 ? folder + "/tls/cert.pem" : "";
}

bool TipServerProcess::Launch(const std::string& program,
                              const std::string& scriptJson,
                              const std::string& tipsJson, bool overHttp2) {
  Stop();
  http2 = overHttp2;
  folder = MakeChildFolder("kestnet-tipserver-");
  if (folder.empty()) {
    return false;
  }
  const std::string portFile = folder + "/port";
  std::vector<std::string> arguments = {
      "python3",
      std::string(KESTNET_SOURCE_DIR) + "/tools/tipserver/" + program,
      "--port-file", portFile, "--request-log", folder + "/requests.log",
      // The tests show how the library meets any server, a faulty one too.
      "--unchecked"};
  if (overHttp2) {
    arguments.push_back("--tls-folder");
    arguments.push_back(folder + "/tls");
  }
  if (!tipsJson.empty()) {
    std::ofstream(folder + "/tips.json", std::ios::binary) << tipsJson;
    arguments.push_back("--tips");
    arguments.push_back(folder + "/tips.json");
  }
  if (!scriptJson.empty()) {
    // A file, not an argument: a script can pass the system's limit on the
    // length of one argument.
    std::ofstream(folder + "/script.json", std::ios::binary) << scriptJson;
    arguments.push_back("--script");
    arguments.push_back(folder + "/script.json");
  }
  processId = SpawnChild(arguments, folder + "/stdout.txt");
  port = WaitForPortFile(processId, portFile, kStartSeconds);
  if (port > 0) {
    return true;
  }
  Stop();
  return false;
}

void TipServerProcess::Stop() {
  StopChildAndRemoveFolder(processId, folder);
  port = 0;
}

std::string TipServerProcess::BaseUrl() const {
  if (port == 0) return "";
  return (http2 ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(port);
}

std::vector<std::string> TipServerProcess::RequestLog() const {
  std::vector<std::string> targets;
  if (folder.empty()) {
    return targets;
  }
  std::ifstream in(folder + "/requests.log");
  for (std::string line; std::getline(in, line);) {
    targets.push_back(line);
  }
  return targets;
}

}  // namespace kestnet::tests
