#!/usr/bin/env python3
"""The publisher's reading of replies (tools/publish/kestnet_publish)
against the library's: the same tip ids and pairs as the C++ parser for a
table of replies and for many random ones, the same limits as the C++
headers, the best-fit table as Wine's code pages hold it, and the
catalogues the check refuses or lets pass.

  reply_rules_test.py --probe PROGRAM   (tests/publish/reply_rules_probe)
"""

import os
import random
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "publish"))
from kestnet_publish import catalogue as catalogues  # noqa: E402
from kestnet_publish import reply_rules  # noqa: E402
from kestnet_publish.best_fit import BEST_FIT  # noqa: E402

PROBE = None
WINE_NLS = "/usr/share/wine/nls"

# The replies whose readings the two must agree on: the edge cases of both
# reply forms, and quotes of both kinds crossing separators.
REPLIES = [
    "tids=101+102+103", "101+102", "a=b=7+8", "=5", "tids=", "1++2", "1+2+",
    "+1", " 1 + 2 ", "'a+b'+c", "x='1+2", "", "=", "+", "++", "tids=+",
    "title=Hello*body=World", "link=a=b", " title = Hello ", "junk*a=1",
    "*a=1", "a=1*", "=x", "a='1*2'", "text without any equals",
    "a=\"1*2\"*b=3", "a=Don't*b=x", "a=\"it's\"*b=2", "a='x\"'*b=\"y'\"",
    "'a=b'=c*d=e", "a=b\t*\tc=d", "a=\xe9*\xe9=b", "\"=\"=\"+\"+x",
    "a=1**b=2", "a = ' * ' = b", "tids=\"1=2\"+3",
]


def probe(replies):
    """The C++ reading of each reply: [(tids, pairs)], and the limits."""
    text = "".join(reply.encode("latin-1").hex() + "\n" for reply in replies)
    done = subprocess.run([PROBE], input=text, capture_output=True,
                          text=True, timeout=60, check=True)
    lines = done.stdout.splitlines()
    limits = dict(item.split("=") for item in lines[0].split()[1:])

    def unhex(value):
        return bytes.fromhex(value).decode("latin-1")

    def items(line):
        _, count, listed = (line + " ").split(" ", 2)
        found = listed.strip().split(",") if int(count) else []
        assert len(found) == int(count), line
        return found

    readings = []
    for tids_line, fields_line in zip(lines[1::2], lines[2::2]):
        tids = [unhex(t) for t in items(tids_line)]
        pairs = [tuple(unhex(part) for part in pair.split(":"))
                 for pair in items(fields_line)]
        readings.append((tids, pairs))
    return readings, {name: int(value) for name, value in limits.items()}


def random_replies(count, seed=24):
    """Short texts over the bytes that steer the split, and a few others."""
    alphabet = "ab =+*\"'\t\xe9"
    rng = random.Random(seed)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randrange(16)))
            for _ in range(count)]


class TheLibrarysReading(unittest.TestCase):
    def test_the_python_reading_agrees_with_the_cpp_parser(self):
        replies = REPLIES + random_replies(5000)
        readings, _ = probe(replies)
        self.assertEqual(len(readings), len(replies))
        for reply, (tids, pairs) in zip(replies, readings):
            self.assertEqual(reply_rules.parse_tid_reply(reply), tids, reply)
            self.assertEqual(reply_rules.parse_field_reply(reply), pairs,
                             reply)

    def test_the_limits_are_the_headers(self):
        _, limits = probe([])
        self.assertEqual(limits, {
            "kMaxTipsInList": reply_rules.MAX_TIPS_IN_LIST,
            "kMaxFieldsInTip": reply_rules.MAX_FIELDS_IN_TIP,
            "kMaxTipBytes": reply_rules.MAX_TIP_BYTES,
            "kMaxRunBytes": reply_rules.MAX_RUN_BYTES,
            "kMaxReplyBytes": reply_rules.MAX_REPLY_BYTES,
            "KESTNET_TID_SLOT": reply_rules.TID_SLOT})

    def test_a_body_is_unframed_as_the_library_does(self):
        cases = [
            (b"\xeaab\xea", "ab"), (b"\xeaa\0b\xea", "a"), (b"\xea\xea", None),
            (b"", None), (b"\xea\0b\xea", None), (b"<html>\xea", None),
            (b"\xeaab\n", None),
            (b"\xea" + b"a" * (reply_rules.MAX_REPLY_BYTES - 2) + b"\xea",
             "a" * (reply_rules.MAX_REPLY_BYTES - 2)),
            (b"\xea" + b"a" * (reply_rules.MAX_REPLY_BYTES - 1) + b"\xea",
             None),
        ]
        for body, text in cases:
            self.assertEqual(reply_rules.unframe(body), text, body[:8])


def wine_best_fit(code_page):
    """The characters Wine's table of code_page writes as = + * " or '."""
    with open(os.path.join(WINE_NLS, f"c_{code_page}.nls"), "rb") as f:
        data = f.read()

    def word(index):
        return struct.unpack_from("<H", data, 2 * index)[0]

    # A CPTABLEINFO header of word(0) words, then the offset (in words,
    # from the word after it) of the wide-to-multibyte table: bytes for a
    # single-byte page, words for a double-byte one.
    header, single = word(0), word(2) == 1
    table = header + word(header) + 1
    found = {}
    for code in range(0x80, 0x10000):
        byte = data[2 * table + code] if single else word(table + code)
        if byte < 0x80 and chr(byte) in "=+*\"'":
            found[code] = chr(byte)
    return found


class BestFit(unittest.TestCase):
    @unittest.skipUnless(os.path.isdir(WINE_NLS), "Wine's code pages")
    def test_the_table_is_what_wine_writes(self):
        for code_page, mapping in BEST_FIT.items():
            self.assertEqual(mapping, wine_best_fit(code_page), code_page)


def product(tips, **extra):
    return {"products": {"1001": dict(extra, tips=tips)}}


def refusals(data, encoding=None):
    try:
        catalogues.check(catalogues.read(data), encoding)
    except catalogues.Refused as refused:
        return refused.problems
    return []


class CheckedCatalogues(unittest.TestCase):
    # Each catalogue, and what its refusal names. The first eight were
    # published until now, and clients read them otherwise.
    REFUSED = [
        (product({"57": {"title": "With = and *star*", "body": "b"}}),
         ["tip '57', field 'title'", "title='With = and '",
          "'*' outside quotes"]),
        (product({"57": {"title": "Don't panic", "body": "Press F1"}}),
         ["field 'title'", "\"Don't panic*body=Press F1\"", "unpaired '"]),
        # The two quotes flip switches of their own.
        (product({"57": {"title": "\"it's\"", "body": "b"}}),
         ["unpaired '"]),
        (product({"a" * 50: {"title": "t"}}),
         ["tip '" + "a" * 50 + "': 50 bytes", "empty slot"]),
        (product({"57": {"title": "t"}}, tids=["57", "58"]),
         ["lists tip '58', which no product holds", "can't get fields!"]),
        (product({"57": {"title": "t"}}, editions="12"),
         ['"editions" is "12", not a list of strings']),
        (product({"57": {"title": "a\0b"}}), ["field 'title': a NUL"]),
        ({"products": {}}, ["at least one product"]),
        ({}, ["at least one product"]),
        (product({"57": {"title": 7}}), ["field 'title' is 7, not a string"]),
        (product({"57": [["title", "a"], ["body"]]}),
         ["tip '57'[1] is not a [name, value] pair"]),
        (product({"57": {"title": "t"}}, tids=[57]),
         ['"tids"[0] is 57, not a string']),
        (product({"57": {"title": "t"}}, edition=["2"]),
         ["the key 'edition'"]),
        (product({"57": {"title": "t"}}, editions=[]),
         ['"editions" is empty']),
        (product({"57": {}}), ["tip '57' has no fields"]),
        (product({}), ["lists no tip"]),
        (product({"57": {"title": "t"}, "": {"title": "e"}}),
         ["an empty id at the end of a list is lost"]),
        (product({"57": {"a=b": "c"}}), ["a name ends at its first '='"]),
        (product({"57": {" title": "c"}}), ["trim the spaces"]),
        (product({"57": {"title": "\uff15\uff0a\uff13", "body": "b"}}),
         ["code pages 874, 1250", "'\uff0a' as '*'"]),
        (product({"57": {"title": "Don\u02bct panic", "body": "b"}}),
         ["code pages 1250, 1252, 1254 write '\u02bc' as \"'\""]),
        ({"products": {"1": {"tips": {"57": {"title": "a"}}},
                       "2": {"tips": {"57": {"title": "b"}}}}},
         ["product '2', tip '57' differs from the tip of that id in "
          "product '1'"]),
        (product({"57": [[f"f{i}", ""] for i in range(1001)]}),
         ["1001 fields, more than the 1000"]),
        (product({"57": {"t": "x" * (1024 * 1024)}}),
         ["1048577 bytes of names and values, more than the 1048576"]),
        (product({str(i): {"t": "x" * (1024 * 1024 - 1)} for i in range(33)}),
         ["more than the 33554432 one synchronisation takes"]),
    ]

    def test_each_misread_catalogue_is_refused_naming_what_clients_misread(self):
        for data, named in self.REFUSED:
            problems = "\n".join(refusals(data))
            for text in named:
                self.assertIn(text, problems, str(data)[:80])

    def test_what_clients_read_back_exactly_passes(self):
        passing = [
            product({"57": {"title": "'a*b'", "body": "x=y", "": "v"}}),
            product({"57": {"title": "\"'it'\"", "body": "Caf\u00e9 \u65e5"}}),
            # Japanese quotes pair within the field under code page 1254.
            product({"57": {"title": "\u301d\u6b21\u301e", "body": "b"}}),
            product({"57": {"title": "t"}, "": {"title": "e"}},
                    tids=["", "57", "57"]),
            product({"a" * 49: {"title": "t"}}),
            product({"57": [[f"f{i}", ""] for i in range(1000)]}),
            product({"57": {"t": "x" * (1024 * 1024 - 1)}}),
            {"products": {"1": {"tips": {"57": {"title": "a"}}},
                          "2": {"tids": ["57"], "tips": {"57": {"title": "a"}}}}},
        ]
        for data in passing:
            self.assertEqual(refusals(data), [], str(data)[:80])

    def test_a_list_of_tips_past_the_limit_is_refused(self):
        tips = {str(i): {"t": "x"} for i in range(reply_rules.MAX_TIPS_IN_LIST)}
        self.assertEqual(refusals(product(tips)), [])
        tips["last"] = {"t": "x"}
        self.assertIn("lists 100001 tips, more than the 100000",
                      "\n".join(refusals(product(tips))))

    def test_a_tip_id_must_fit_the_clients_code_page(self):
        data = product({"Stra\u00dfe": {"t": "x"}, "\u4e2d": {"t": "y"}})
        self.assertEqual(refusals(data, "cp936"), [
            "product '1001', tip 'Stra\u00dfe': the clients' code page "
            "(cp936) cannot spell it, so they would know it by another id"])
        self.assertEqual(len(refusals(data, "cp1252")), 1)
        self.assertIn("tip '\u4e2d': the clients' code page (cp1252)",
                      refusals(data, "cp1252")[0])
        # Its bytes in the code page count: 25 characters of two bytes.
        self.assertIn("50 bytes", refusals(product(
            {"\u4e2d" * 25: {"t": "x"}}), "cp936")[0])


if __name__ == "__main__":
    if "--probe" in sys.argv:
        at = sys.argv.index("--probe")
        PROBE = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    unittest.main()
