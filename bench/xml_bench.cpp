// Loading and saving kest.xml: the XML layer against pugixml (in-place
// parse, minimal flags) and tinyxml2, with a memchr scan for '<' as the
// floor that no parser of this text can beat. The files are generated: the
// three configuration sections and 100, 10,000 or 100,000 tips of four
// fields each.
//
//   build/h-xml-bench/bin/xml_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "xml/xml_document.h"

namespace {

using kestnet::XmlDocument;
using kestnet::XmlNode;
using kestnet::XmlNodeType;

// The name goes into an attribute and the text into the element's value, so each row gives a
// parser both kinds of content to handle.
void AddFieldRow(XmlNode* tip, const char* name, const std::string& value) {
  XmlNode* field = tip->AddChild(XmlNodeType::Element, "FIELD");
  field->AddAttribute("name", name);
  field->SetValue(value.c_str());
}

// The text is written by the library's own XmlDocument, so all parsers compared here read the form
// that the library saves. Nothing in it is random: the same number of tips gives the same bytes on
// every run.
std::string MakeKestFile(int tips) {
  XmlDocument document;
  XmlNode* host = document.AddChild(XmlNodeType::Element, "HOST");
  host->AddAttribute("url", "http://127.0.0.1:8080/kest/");
  XmlNode* pid = host->AddChild(XmlNodeType::Element, "PID");
  pid->AddAttribute("obj", "tids");
  pid->AddAttribute("id", "1001");
  pid->AddAttribute("edition", "2");
  host->AddChild(XmlNodeType::Element, "TID")->AddAttribute("obj", "fields");
  XmlNode* keywords = document.AddChild(XmlNodeType::Element, "KEYWORDS");
  const char* names[] = {"title", "body", "link", "date"};
  for (int i = 0; i < 4; ++i) {
    XmlNode* keyword = keywords->AddChild(XmlNodeType::Element, "KEYWORD");
    keyword->AddAttribute("id", std::to_string(i + 1).c_str());
    keyword->AddAttribute("name", names[i]);
  }
  XmlNode* list = document.AddChild(XmlNodeType::Element, "TIPS");
  for (int i = 0; i < tips; ++i) {
    // Starting at 100000 keeps every id six digits long, up to 199999 for the largest file, so the
    // text grows evenly with the number of tips.
    const std::string id = std::to_string(100000 + i);
    XmlNode* tip = list->AddChild(XmlNodeType::Element, "TID");
    tip->AddAttribute("id", id.c_str());
    AddFieldRow(tip, "title", "Tip " + id);
    AddFieldRow(tip, "body",
                "Press F1 in any window to open the help on topic " + id +
                    ", or right-click the tray icon for more options.");
    AddFieldRow(tip, "link", "http://127.0.0.1:8080/kest/tips/" + id);
    AddFieldRow(tip, "date", "2024-05-01");
  }
  std::string text(kestnet::kXmlDeclaration);
  document.Write(text, -1);
  return text;
}

// Generates each size once, at first request, and hands the same text to every benchmark that asks
// for it. The returned reference stays valid when other sizes are added later, because std::map
// does not move its elements.
const std::string& KestFile(int tips) {
  static std::map<int, std::string> files;
  auto found = files.find(tips);
  if (found == files.end())
    found = files.emplace(tips, MakeKestFile(tips)).first;
  return found->second;
}

// --- Load: parse from memory (the copy of the text is not timed) ----------

void BM_Load_Kestnet(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parse takes the buffer over, so each iteration needs a fresh one; allocating and filling it
    // happens with the clock stopped. The document is both built and destroyed while the clock
    // runs, so freeing the tree is part of the figure.
    state.PauseTiming();
    std::unique_ptr<char[]> buffer(new char[file.size()]);
    std::memcpy(buffer.get(), file.data(), file.size());
    state.ResumeTiming();
    XmlDocument document;
    bool parsed = document.Parse(std::move(buffer), file.size());
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(document.firstChild);
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

void BM_Load_Pugixml(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  // Parsing in place leaves ownership with the caller and the tree points into this memory, so the
  // buffer has to outlive each document. One allocation serves all iterations.
  std::unique_ptr<char[]> buffer(new char[file.size()]);
  for (auto _ : state) {
    state.PauseTiming();
    // The previous parse has written into the buffer, so the original text must be restored before
    // the next one.
    std::memcpy(buffer.get(), file.data(), file.size());
    state.ResumeTiming();
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer_inplace(
        buffer.get(), file.size(), pugi::parse_minimal | pugi::parse_fragment);
    benchmark::DoNotOptimize(result.status);
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

void BM_Load_Tinyxml2(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tinyxml2::XMLDocument document;
    // tinyxml2 takes const text and makes its own copy inside Parse. Hence there is no buffer to
    // prepare here, and that copy counts towards its time.
    tinyxml2::XMLError error = document.Parse(file.data(), file.size());
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(document.FirstChild());
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

// Hops from one '<' to the next and counts them: "<a><b/></a>" gives 3. When the last match is the
// final byte, the remaining length is 0, memchr returns null and the loop ends.
void BM_Load_MemchrFloor(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const char* position = file.data();
    const char* end = position + file.size();
    std::size_t markups = 0;
    while (const void* found = std::memchr(position, '<', end - position)) {
      ++markups;
      position = static_cast<const char*>(found) + 1;
    }
    // Using the count keeps the compiler from removing the scan as dead code.
    benchmark::DoNotOptimize(markups);
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

// --- Save: the whole text into memory -------------------------------------

void BM_Save_Kestnet(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  XmlDocument document;
  std::unique_ptr<char[]> buffer(new char[file.size()]);
  std::memcpy(buffer.get(), file.data(), file.size());
  // Parsed once, before the timed loop: the iterations measure only writing the same tree out
  // again.
  document.Parse(std::move(buffer), file.size());
  for (auto _ : state) {
    // A new string each time, so the cost of growing it to full size is included, as it is for the
    // pugixml writer below.
    std::string out(kestnet::kXmlDeclaration);
    document.Write(out, -1);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is based on the size of the generated file, not of the output, so the three save
  // benchmarks stay comparable even if their layouts differ in length.
  state.SetBytesProcessed(state.iterations() * file.size());
}

// pugixml hands over its output in chunks, so write may run many times per save and has to append.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

void BM_Save_Pugixml(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  // Declared before the document and kept for the whole function, since the tree refers to text in
  // this buffer during every save.
  std::unique_ptr<char[]> buffer(new char[file.size()]);
  std::memcpy(buffer.get(), file.data(), file.size());
  pugi::xml_document document;
  document.load_buffer_inplace(buffer.get(), file.size(),
                               pugi::parse_minimal | pugi::parse_fragment);
  for (auto _ : state) {
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(writer.out.data());
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

void BM_Save_Tinyxml2(benchmark::State& state) {
  const std::string& file = KestFile(static_cast<int>(state.range(0)));
  tinyxml2::XMLDocument document;
  document.Parse(file.data(), file.size());
  for (auto _ : state) {
    // A printer accumulates what it is given, so reusing one would make the output longer with
    // every iteration.
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    benchmark::DoNotOptimize(printer.CStr());
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}

// The numbers are tip counts, which the benchmarks read back through state.range(0). The macro
// starts at Arg without an arrow because each registration below supplies it.
#define KESTNET_SIZES \
  Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Load_Kestnet)->KESTNET_SIZES;
BENCHMARK(BM_Load_Pugixml)->KESTNET_SIZES;
BENCHMARK(BM_Load_Tinyxml2)->KESTNET_SIZES;
BENCHMARK(BM_Load_MemchrFloor)->KESTNET_SIZES;
BENCHMARK(BM_Save_Kestnet)->KESTNET_SIZES;
BENCHMARK(BM_Save_Pugixml)->KESTNET_SIZES;
BENCHMARK(BM_Save_Tinyxml2)->KESTNET_SIZES;

}  // namespace

BENCHMARK_MAIN();
