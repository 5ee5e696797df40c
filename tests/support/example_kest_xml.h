// The example kest.xml of the project's tests: each section, two tips,
// three keywords (tip 57 has title and body, tip 58 a title only).
#ifndef KESTNET_TESTS_SUPPORT_EXAMPLE_KEST_XML_H
#define KESTNET_TESTS_SUPPORT_EXAMPLE_KEST_XML_H

namespace kestnet {

inline const char kExampleXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<HOST url=\"http://127.0.0.1:1\">\n"
    "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\n"
    "\t<TID obj=\"fields\"/>\n"
    "</HOST>\n"
    "<KEYWORDS>\n"
    "\t<KEYWORD id=\"1\" name=\"title\"/>\n"
    "\t<KEYWORD id=\"2\" name=\"body\"/>\n"
    "\t<KEYWORD id=\"1A\" name=\"link\"/>\n"
    "</KEYWORDS>\n"
    "<TIPS>\n"
    "\t<TID id=\"57\">\n"
    "\t\t<FIELD name=\"title\">Welcome</FIELD>\n"
    "\t\t<FIELD name=\"body\">Press F1 for help</FIELD>\n"
    "\t</TID>\n"
    "\t<TID id=\"58\">\n"
    "\t\t<FIELD name=\"title\">Update ready</FIELD>\n"
    "\t</TID>\n"
    "</TIPS>\n";

}  // namespace kestnet

#endif  // KESTNET_TESTS_SUPPORT_EXAMPLE_KEST_XML_H
