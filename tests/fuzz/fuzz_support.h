// What the fuzz targets share: libFuzzer's two entry points, a check that
// stops the run with a message libFuzzer keeps beside the crashing input,
// copies of the input as the mutable buffers the library takes, and a quiet
// log.
//
// Each target is one source that includes this header once and defines
// kestnet::fuzz::TestOneInput; the entry points below call it.
#ifndef KESTNET_TESTS_FUZZ_FUZZ_SUPPORT_H
#define KESTNET_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "log/logger.h"
#include "xml/xml_document.h"

namespace kestnet::fuzz {

// Stops the run when a property does not hold: abort() is a crash to
// libFuzzer, which saves the input that caused it.
inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// The log buffer stays in memory and is emptied before every input, so a
// long run never fills it and never writes kestnet.log beside the target.
inline void QuietLog() {
  Logger* logger = Logger::Instance();
  Check(logger != nullptr, "the logger exists");
  logger->SetLogPathForTests("/dev/null");
  logger->ClearForTests();
}

inline std::string BufferedLog() {
  return Logger::Instance()->BufferedTextForTests();
}

// Parses a copy of bytes, which the parser then owns and cuts in place.
inline bool ParseCopy(XmlDocument& document, const void* bytes,
                      std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(buffer.get(), bytes, size);
  return document.Parse(std::move(buffer), size);
}

// The text SaveFile would write for document.
inline std::string SavedText(const XmlDocument& document) {
  std::string out(kXmlDeclaration);
  document.Write(out, -1);
  return out;
}

// One input of the target, its properties checked with Check. Defined by
// each target.
void TestOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace kestnet::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestnet::fuzz::QuietLog();
  return 0;
}

// Every input starts with an empty log buffer, so a target may look for the
// records its input caused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  kestnet::Logger::Instance()->ClearForTests();
  kestnet::fuzz::TestOneInput(data, size);
  return 0;
}

#endif  // KESTNET_TESTS_FUZZ_FUZZ_SUPPORT_H
