// kest.xml in the layout the library saves (CR LF line ends, TAB indents),
// so that a file the library wrote can be compared byte for byte.
#ifndef KESTNET_TESTS_E2E_SAVED_KEST_XML_H
#define KESTNET_TESTS_E2E_SAVED_KEST_XML_H

#include <string>
#include <utility>
#include <vector>

namespace kestnet::tests {

// The tip server's tips for that product: 57 and 58, each with a title and
// a body.
inline const char kTwoTipsJson[] =
    R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome", "body": "Press F1"},
    "58": {"title": "Update ready", "body": "Restart now"}}}}})";

inline const char kTitleKeyword[] = "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n";
inline const char kBodyKeyword[] = "\t<KEYWORD id=\"2\" name=\"body\"/>\r\n";

// HOST (server url, product 1001, edition 2, resources list and fields),
// then KEYWORDS and TIPS holding the given lines.
inline std::string SavedKestXml(const std::string& url,
                                const std::string& keywords,
                                const std::string& tips) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<HOST url=\"" + url + "\">\r\n"
         "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
         "\t<TID obj=\"fields\"/>\r\n"
         "</HOST>\r\n"
         "<KEYWORDS>\r\n" + keywords + "</KEYWORDS>\r\n"
         "<TIPS>\r\n" + tips + "</TIPS>\r\n";
}

// The comment a saved file ends with once a FIELD text holds '<', '&' or
// the byte 0xED, which marks '<' and '&' as stored "&lt;" and "&amp;".
inline const char kEscapedFieldTextsMarker[] =
    "<!-- FIELD texts: &lt; stands for <, &amp; for & -->\r\n";

// One TID element under TIPS with a FIELD per (name, value), in order.
inline std::string SavedTip(
    const std::string& id,
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string xml = "\t<TID id=\"" + id + "\">\r\n";
  for (const auto& [name, value] : fields) {
    xml += "\t\t<FIELD name=\"" + name + "\">" + value + "</FIELD>\r\n";
  }
  return xml + "\t</TID>\r\n";
}

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_E2E_SAVED_KEST_XML_H
