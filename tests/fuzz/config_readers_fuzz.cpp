// Fuzz target: any bytes as kest.xml, through KestConfig and its readers,
// then one writer and a save.
//
// Properties:
//  - the readers give nothing from a file that did not load, and what they
//    give from one that did is trimmed and complete (no empty keyword name
//    or tip id, no tip without a field, every field under a keyword id, no
//    0xED in a value read from a file in the legacy form);
//  - a load that leaves TIPS flat reads the same tips as the tree;
//  - a file that did not load is never written, and neither is one whose
//    save was logged as failed;
//  - a saved file loads again, and its first TIPS element holds the tip that
//    was written as the only TID of its id (compared without spaces), with
//    exactly the fields that the file can hold, each value read back byte
//    for byte, and every other tip reads as it did before the save.
// The tip written takes its id and one field name from the first bytes of
// the input, so that texts the file cannot hold are met too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/field_text.h"
#include "config/kest_config.h"
#include "fuzz_support.h"
#include "support/temp_folder.h"
#include "text/trim_spaces.h"
#include "support/tip_tables.h"

namespace {

using kestnet::FieldList;
using kestnet::KestConfig;
using kestnet::KeywordTable;
using kestnet::TipTable;
using kestnet::XmlNode;
using kestnet::XmlNodeType;
using kestnet::fuzz::Check;

// One file per fuzzing process, in memory-backed storage where there is
// some: every input is written, loaded and maybe saved.
std::string ConfigPath() {
  static const std::string path = [] {
    std::error_code error;
    std::filesystem::path folder = "/dev/shm";
    if (!std::filesystem::is_directory(folder, error)) {
      folder = std::filesystem::temp_directory_path();
    }
    return (folder / ("kestnet-fuzz-" + std::to_string(getpid()) + ".xml"))
        .string();
  }();
  return path;
}

// A text WriteFields stores in an attribute: no double quote, '>' or NUL.
bool Storable(std::string_view text) {
  return text.find_first_of(std::string_view("\">\0", 3)) ==
         std::string_view::npos;
}

bool Trimmed(const std::string& text) {
  return kestnet::TrimSpaces(text) == text;
}

void CheckReaders(const KestConfig& config) {
  const bool loaded = config.GetState() == KestConfig::State::Loaded;
  kestnet::HostSettings settings;
  const bool host = config.ParseHost(settings);
  KeywordTable keywords;
  config.ParseKeys(keywords);
  TipTable tips;
  ParseFields(config, tips, keywords);
  if (!loaded) {
    Check(!host && keywords.empty() && tips.empty(),
          "a file that did not load gives nothing");
    return;
  }
  Check(Trimmed(settings.pidObj) && Trimmed(settings.pidId) &&
            Trimmed(settings.edition) && Trimmed(settings.tidObj),
        "host texts but the url are trimmed");
  for (const auto& [name, id] : keywords) {
    Check(!name.empty() && Trimmed(name), "keyword names are trimmed");
  }
  for (const auto& [tid, fields] : tips) {
    Check(!tid.empty() && Trimmed(tid), "tip ids are trimmed");
    Check(!fields.empty(), "a tip read from the file has a keyword field");
    for (const auto& [id, field] : fields) {
      const auto keyword = keywords.find(field.name);
      Check(keyword != keywords.end() && keyword->second == id,
            "a field is held under the id of its keyword");
      if (kestnet::FieldTextFormOf(*config.Document()) ==
          kestnet::FieldTextForm::Legacy) {
        Check(field.value.find('\xED') == std::string::npos,
              "0xED in a legacy field text reads back as '<'");
      }
    }
  }
}

bool SameFields(const kestnet::FieldTable& a, const kestnet::FieldTable& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.name != j->second.name ||
        i->second.value != j->second.value) {
      return false;
    }
  }
  return true;
}

bool SameTips(const TipTable& a, const TipTable& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !SameFields(i->second, j->second)) return false;
  }
  return true;
}

void CheckWrittenTip(const KestConfig& config, const std::string& tid,
                     const FieldList& fields) {
  const XmlNode* tips = kestnet::FindTipsSection(*config.Document());
  Check(tips != nullptr, "a saved tip has a TIPS element");
  const XmlNode* tip = nullptr;
  for (const XmlNode* child = tips->firstChild; child != nullptr;
       child = child->nextSibling) {
    const kestnet::XmlAttribute* id = child->FindAttribute("id");
    if (std::string_view(child->name) != "TID" || id == nullptr ||
        kestnet::TrimSpaces(id->value) != kestnet::TrimSpaces(tid)) {
      continue;
    }
    Check(tip == nullptr, "the written tip is the only TID of its id");
    tip = child;
  }
  Check(tip != nullptr, "the written tip is in the saved file");
  // Refilling drops every child the tip had, comments included.
  const XmlNode* child = tip->firstChild;
  for (const auto& [name, value] : fields) {
    if (!Storable(name)) continue;
    Check(child != nullptr && child->type == XmlNodeType::Element &&
              std::string_view(child->name) == "FIELD",
          "every storable field was saved as a FIELD");
    const kestnet::XmlAttribute* stored = child->FindAttribute("name");
    Check(stored != nullptr && name == stored->value,
          "a saved field keeps its name");
    Check(kestnet::GetFieldText(
              *child, kestnet::FieldTextFormOf(*config.Document())) == value,
          "a saved field reads back its value, byte for byte");
    child = child->nextSibling;
  }
  Check(child == nullptr, "the tip holds the written fields and nothing else");
}

}  // namespace

void kestnet::fuzz::TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ConfigPath();
  const std::string before(reinterpret_cast<const char*>(data), size);
  kestnet::testing::WriteFileBytes(path, before);

  const std::size_t cut = size < 6 ? size : 6;
  const std::string tid = "t" + before.substr(0, cut / 2);
  const FieldList fields = {{"title", "a<b > c &lt;"},
                            {"n" + before.substr(cut / 2, cut - cut / 2), ""},
                            {" body ", "\xED&"}};
  bool loaded = false;
  bool changed = false;
  TipTable tips;
  std::string removed;
  {
    KestConfig config(path);
    loaded = config.GetState() == KestConfig::State::Loaded;
    CheckReaders(config);
    KeywordTable keywords;
    config.ParseKeys(keywords);
    ParseFields(config, tips, keywords);
    {
      KestConfig load(path, KestConfig::Access::Load);
      KeywordTable loadKeywords;
      load.ParseKeys(loadKeywords);
      TipTable loadTips;
      ParseFields(load, loadTips, loadKeywords);
      Check(SameTips(loadTips, tips), "a load reads the tips the tree reads");
    }
    config.WriteFields(tid, fields);
    // Another tip goes, as a synchronisation drops a stale one.
    if (!tips.empty() && tips.rbegin()->first != kestnet::TrimSpaces(tid)) {
      removed = tips.rbegin()->first;
      config.RemoveTid(removed);
    }
    changed = config.Changed();
    config.Save();
  }
  const std::string after = kestnet::testing::ReadFileBytes(path);
  // The record itself: a tip id in another record may read the same.
  const bool saveFailed =
      kestnet::fuzz::BufferedLog().find(
          "[kestnet] KestConfig::~KestConfig: save xml failed. xml=" + path +
          "\n") != std::string::npos;
  if (!loaded || !changed || saveFailed) {
    Check(after == before, "a file that was not saved is left as it was");
    return;
  }

  KestConfig reloaded(path);
  Check(reloaded.GetState() == KestConfig::State::Loaded,
        "a saved file loads again");
  CheckReaders(reloaded);
  if (Storable(tid)) CheckWrittenTip(reloaded, tid, fields);
  KeywordTable keywords;
  reloaded.ParseKeys(keywords);
  TipTable tipsAfter;
  ParseFields(reloaded, tipsAfter, keywords);
  for (const auto& [id, tipFields] : tips) {
    if (id == kestnet::TrimSpaces(tid) || id == removed) continue;
    const auto after = tipsAfter.find(id);
    Check(after != tipsAfter.end() && SameFields(after->second, tipFields),
          "a tip the writers did not touch reads the same after the save");
  }
}
