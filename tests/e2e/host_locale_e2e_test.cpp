// End to end: loading the library leaves the host's locale alone. The host
// never sets its locale, so it writes numbers as C does ("3.5"); run under a
// user locale with a decimal comma, it must still do so after kest.xml has
// loaded, and the tables read must be the same as under C.
//
// POSIX only: the user locale is made with localedef into a folder of the
// test's own and chosen with LOCPATH, so the system is left as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/host_folder.h"
#include "support/example_kest_xml.h"
#include "support/temp_folder.h"

namespace kestnet::tests {
namespace {

const char kLocaleName[] = "de_DE.UTF-8";

// With LOCPATH set, glibc's newlocale keeps a copy of the path (made by
// __argz_add_sep) for good, and libp11-kit, which libcurl brings in, calls
// it when it loads: not a leak of the library's, so LeakSanitizer is told
// to pass over it.
const char kLeakSuppressions[] = "leak:__argz_add_sep\n";

// kesthost number with LC_ALL=locale (and LOCPATH=folder when given).
ProcessResult RunNumber(const HostFolder& host, const std::string& locale,
                        const std::string& folder) {
  std::vector<std::string> arguments = {"LC_ALL=" + locale};
  if (!folder.empty()) {
    const std::string suppressions = folder + "/lsan.supp";
    testing::WriteFileBytes(suppressions, kLeakSuppressions);
    arguments.push_back("LOCPATH=" + folder);
    arguments.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
  }
  arguments.push_back(host.File(KESTNET_E2E_HOST_NAME));
  arguments.push_back("number");
  return RunProcess("/usr/bin/env", arguments, host.Path(),
                    HostFolder::kTimeLimitSeconds);
}

TEST(HostLocaleEndToEnd, LoadingKestXmlKeepsTheHostsDecimalPoint) {
  testing::TempFolder locales;
  const ProcessResult made = RunProcess(
      "/usr/bin/localedef",
      {"-c", "-i", "de_DE", "-f", "UTF-8", locales.File(kLocaleName)},
      locales.Path().string(), HostFolder::kTimeLimitSeconds);
  // Exit status 1 means warnings with the locale written all the same.
  ASSERT_TRUE(made.exitCode == 0 || made.exitCode == 1) << made.errors;
  ASSERT_TRUE(std::filesystem::exists(
      locales.File(std::string(kLocaleName) + "/LC_NUMERIC")))
      << "localedef wrote no locale (the locales package brings its sources): "
      << made.errors;

  HostFolder host;
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(kExampleXml);
  const ProcessResult plain = RunNumber(host, "C", "");
  const ProcessResult comma =
      RunNumber(host, kLocaleName, locales.Path().string());
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  ASSERT_EQ(comma.exitCode, 0) << comma.errors;
  EXPECT_NE(plain.output.find("tips: 2\n"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("\nnumber: 3.5\n"), std::string::npos)
      << plain.output;
  EXPECT_EQ(comma.output, plain.output);
}

}  // namespace
}  // namespace kestnet::tests
