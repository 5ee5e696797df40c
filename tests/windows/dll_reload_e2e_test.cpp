// End to end under Wine: a host unloads kestnet.dll and loads it again many
// times, as a plug-in host may. The DLL pins itself at its first use, so it
// never leaves the process: FreeLibrary leaves it loaded, every load gives
// the same module, no cycle costs a copy of its memory, handles or threads,
// and the tips stay served all along.
#include <gtest/gtest.h>

#include <string>

#include "e2e/host_folder.h"
#include "support/example_kest_xml.h"

namespace kestnet::tests {
namespace {

TEST(DllReloadEndToEnd, AUsedDllStaysOneModuleThroughEveryUnload) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(kExampleXml);
  const ProcessResult run = host.RunHost({"reload", "200", "--keywords", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("tips: 2\ntip ids (ANSI): 57 58\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(
                "reload: 200 cycles, stayed loaded 200 times, same module 200 "
                "times\n"),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace kestnet::tests
