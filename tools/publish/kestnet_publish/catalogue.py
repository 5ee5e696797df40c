"""A tip catalogue: its JSON form, the replies it gives, and the check that
every client reads those replies back as exactly the catalogue's tip ids
and fields.

  {
    "pid_obj": "list",                 optional, default "list"
    "tid_obj": "fields",               optional, default "fields"
    "products": {                      at least one
      "1001": {
        "editions": ["2"],             optional; absent: every edition
        "tids": ["57", "58"],          optional; absent: the keys of "tips"
        "tips": {
          "57": {"title": "Welcome", "body": "Press F1"},
          "58": [["title", "a"], ["title", "b"]]    pairs keep repeats
        }
      }
    }
  }

The list reply is "tids=" and the ids joined by "+"; the fields reply is
the name=value pairs joined by "*"; a fields request finds its tip in the
first product that holds it. tools/tipserver answers with the same texts.
"""

import itertools
import json
import re

from . import reply_rules
from .best_fit import BEST_FIT

# Any character that some code page's best fit turns into a separator or a
# quote: a text without one reads alike everywhere.
_FITTED = []  # the pattern, compiled when first needed


def _fitted(text):
    if not _FITTED:
        _FITTED.append(re.compile("[%s]" % "".join(sorted(
            {chr(c) for mapping in BEST_FIT.values() for c in mapping}))))
    return _FITTED[0].search(text)

DEFAULT_PID_OBJ = "list"
DEFAULT_TID_OBJ = "fields"
TOP_KEYS = ("pid_obj", "tid_obj", "products")
PRODUCT_KEYS = ("editions", "tids", "tips")


class Refused(Exception):
    """A catalogue that clients would read otherwise; args[0] lists every
    problem, one line each."""

    def __init__(self, problems):
        super().__init__(list(problems))

    @property
    def problems(self):
        return self.args[0]


def list_text(tids):
    """The text of a list reply."""
    return "tids=" + "+".join(tids)


def fields_text(pairs):
    """The text of a fields reply."""
    return "*".join(map("=".join, pairs))


def pairs_of(fields):
    """A tip's fields as the (name, value) pairs of its reply: the tip is
    kept as its JSON object or as a list of pairs."""
    return list(fields.items()) if isinstance(fields, dict) else fields


class Product:
    def __init__(self, pid, editions, tids, tips):
        self.pid = pid
        self.editions = editions  # a list, or None for every edition
        self.tids = tids  # the list as served
        # tip id -> its fields, in file order: the JSON object itself (no
        # copy of a large catalogue) or [(name, value)]; see pairs_of.
        self.tips = tips


class Catalogue:
    def __init__(self, pid_obj, tid_obj, products):
        self.pid_obj = pid_obj
        self.tid_obj = tid_obj
        self.products = products  # in file order
        self.tip_count = None  # tip ids held, once checked

    def tip(self, tid):
        """(product, pairs) of the first product holding tid, or None."""
        for product in self.products:
            if tid in product.tips:
                return product, pairs_of(product.tips[tid])
        return None

    def held_tips(self):
        """(tip id, fields) of every tip id that some product holds, each
        once with the fields of the first product, in file order."""
        if len(self.products) == 1:
            yield from self.products[0].tips.items()
            return
        seen = set()
        for product in self.products:
            for tid, fields in product.tips.items():
                if tid not in seen:
                    seen.add(tid)
                    yield tid, fields

    def tip_ids(self):
        """Every tip id that some product holds, each once, in file order."""
        return [tid for tid, _ in self.held_tips()]


class JsonError(ValueError):
    """A catalogue file that is not UTF-8 JSON: where, and the line there."""

    def __init__(self, name, line, column, reason, text):
        super().__init__(name, line, column, reason, text)
        self.name, self.line, self.column = name, line, column
        self.reason, self.text = reason, text

    def __str__(self):
        # A long line (a catalogue written without line breaks) shows the
        # stretch around the column.
        start = max(0, self.column - 1 - 40)
        shown = self.text[start:start + 80]
        cut = "..." if start else ""
        caret = " " * (len(cut) + self.column - 1 - start) + "^"
        where = f"{self.name}:{self.line}:{self.column}" if self.name else \
            f"line {self.line}, column {self.column}"
        return (f"{where}: {self.reason}\n"
                f"  {self.line:>5} | {cut}{shown.rstrip()}\n"
                f"        | {caret}")


def _line_of(text, offset):
    """(line, column, the line's text) of a character offset, from 1."""
    start = text.rfind("\n", 0, offset) + 1
    end = text.find("\n", offset)
    line_text = text[start:end if end >= 0 else len(text)].rstrip("\r")
    return text.count("\n", 0, offset) + 1, offset - start + 1, line_text


def decode(data, name=None):
    """The text of a catalogue file's bytes: UTF-8, a byte-order mark
    allowed. Raises JsonError naming the line of a byte that is not."""
    try:
        # The plain codec runs in C; "utf-8-sig" would not.
        return data[3:].decode("utf-8") if data.startswith(b"\xef\xbb\xbf") \
            else data.decode("utf-8")
    except UnicodeDecodeError as error:
        before = data[:error.start].decode("utf-8-sig")
        line_start = before.rfind("\n") + 1
        rest = data[error.start:data.find(b"\n", error.start) % (len(data) + 1)]
        shown = (before[line_start:] +
                 rest.decode("utf-8", "replace")).rstrip("\r")
        raise JsonError(name, before.count("\n") + 1,
                        len(before) - line_start + 1,
                        f"not UTF-8 (the byte 0x{data[error.start]:02X} at "
                        f"offset {error.start}); save the catalogue as "
                        "UTF-8", shown) from None


def load_json(stream, name=None):
    """The JSON of a catalogue (a text or a binary stream, or its bytes),
    refusing keys that an object repeats (json would keep only the last).
    Raises JsonError for what is not UTF-8 JSON, Refused for a repeat."""
    data = stream if isinstance(stream, (bytes, str)) else stream.read()
    text = decode(data, name) if isinstance(data, bytes) else data
    del data
    if text.startswith("\ufeff"):
        text = text[1:]
    repeated = []

    def pairs(items):
        # dict() in C; only an object with a repeat pays for the search.
        mapping = dict(items)
        if len(mapping) != len(items):
            seen = set()
            repeated.extend(key for key, _ in items
                            if key in seen or seen.add(key))
        return mapping

    try:
        loaded = json.loads(text, object_pairs_hook=pairs)
    except json.JSONDecodeError as error:
        raise JsonError(name, error.lineno, error.colno,
                        f"not JSON: {error.msg}",
                        _line_of(error.doc, error.pos)[2]) from None
    if repeated:
        raise Refused([f"the key {key!r} appears twice in one object: only "
                       "the last would count" for key in
                       dict.fromkeys(repeated)])
    return loaded


def _string(value, where, problems):
    if isinstance(value, str):
        return True
    problems.append(f"{where} is {json.dumps(value)[:40]}, not a string")
    return False


def _strings(value, where, problems):
    """value as a list of strings, or None (a problem noted)."""
    if not isinstance(value, list):
        problems.append(f"{where} is {json.dumps(value)[:40]}, not a list of "
                        "strings")
        return None
    ok = [_string(item, f"{where}[{i}]", problems)
          for i, item in enumerate(value)]
    return value if all(ok) else None


def _pairs(fields, where, problems):
    """A tip's fields as [(name, value)], or None (a problem noted)."""
    if isinstance(fields, dict):
        items = fields.items()
    elif isinstance(fields, list):
        items = []
        for i, pair in enumerate(fields):
            if not isinstance(pair, list) or len(pair) != 2:
                problems.append(f"{where}[{i}] is not a [name, value] pair")
                return None
            if not _string(pair[0], f"{where}[{i}] name", problems):
                return None
            items.append((pair[0], pair[1]))
    else:
        problems.append(f"{where} is neither an object of fields nor a list "
                        "of [name, value] pairs")
        return None
    if all(type(value) is str for _, value in items):
        return fields if isinstance(fields, dict) else items
    for name, value in items:
        _string(value, f"{where}, field {name!r}", problems)
    return None


_STR = itertools.repeat(str)


def _unknown_keys(mapping, known, where, problems):
    for key in mapping:
        if key not in known:
            problems.append(f"{where} has the key {key!r}, which means "
                            f"nothing here (known: {', '.join(known)})")


def read(data):
    """The Catalogue of JSON data; raises Refused for wrong types, unknown
    keys and a catalogue without products."""
    problems = []
    if not isinstance(data, dict):
        raise Refused(["the catalogue is not a JSON object"])
    _unknown_keys(data, TOP_KEYS, "the catalogue", problems)
    pid_obj = data.get("pid_obj", DEFAULT_PID_OBJ)
    tid_obj = data.get("tid_obj", DEFAULT_TID_OBJ)
    _string(pid_obj, '"pid_obj"', problems)
    _string(tid_obj, '"tid_obj"', problems)
    raw_products = data.get("products")
    if not isinstance(raw_products, dict) or not raw_products:
        problems.append('"products" must be an object with at least one '
                        "product: there would be nothing to serve")
        raise Refused(problems)

    products = []
    for pid, raw in raw_products.items():
        where = f"product {pid!r}"
        if not isinstance(raw, dict):
            problems.append(f"{where} is not an object")
            continue
        _unknown_keys(raw, PRODUCT_KEYS, where, problems)
        editions = None
        if "editions" in raw:
            editions = _strings(raw["editions"], f'{where}, "editions"',
                                problems)
            if editions == []:
                problems.append(f'{where}, "editions" is empty: no edition '
                                "would get its tips")
        raw_tips = raw.get("tips", {})
        tips = {}
        if not isinstance(raw_tips, dict):
            problems.append(f'{where}, "tips" is not an object')
        else:
            for tid, fields in raw_tips.items():
                # The common tip, an object of strings, checked in C.
                if type(fields) is dict and all(map(isinstance,
                                                    fields.values(), _STR)):
                    tips[tid] = fields
                    continue
                pairs = _pairs(fields, f"{where}, tip {tid!r}", problems)
                if pairs is not None:
                    tips[tid] = pairs
        tids = list(tips)
        if "tids" in raw:
            tids = _strings(raw["tids"], f'{where}, "tids"', problems) or []
        products.append(Product(pid, editions, tids, tips))
    if problems:
        raise Refused(problems)
    return Catalogue(pid_obj, tid_obj, products)


def _show_pairs(pairs):
    return ", ".join(f"{name}={value!r}" for name, value in pairs) or "none"


def _hint(name, value):
    """Why a pair's text does not read back as itself, as far as the pair
    alone tells."""
    text = f"{name}={value}"
    if text.count("'") % 2:
        return ("an unpaired ' opens a quote that protects every separator "
                "after it, past the end of the field: for an apostrophe "
                "write the typographic \u2019 (Don\u2019t), or pair it")
    if text.count('"') % 2:
        return ('an unpaired " opens a quote that protects every separator '
                "after it, past the end of the field: write the typographic "
                "\u201c \u201d, or pair it")
    if len(reply_rules.split_quoted(text, "*")) > 1:
        return "a '*' outside quotes ends a field"
    if "=" in name:
        return "a name ends at its first '='"
    if reply_rules.trim_spaces(name) != name:
        return "clients trim the spaces around a name"
    return None


def _first_difference(got, pairs):
    """The pair of pairs at which the reading got first differs."""
    index = next((i for i, (a, b) in enumerate(zip(got, pairs)) if a != b),
                 min(len(got), len(pairs)))
    return pairs[min(index, len(pairs) - 1)]


# Field names that read back as themselves: no "=", no spaces at the ends.
_PLAIN_NAMES = set()


def _plain_names(pairs):
    """Whether the quick reading of _check_tip holds after all, once its
    new names are seen to be plain."""
    names = [name for name, _ in pairs]
    if not all("=" not in name and name.strip(" ") == name for name in names):
        return False
    _PLAIN_NAMES.update(names)
    text = fields_text(pairs)
    return '"' not in text and "'" not in text and \
        text.count("*") == len(pairs) - 1


def _where(pid, tid):
    return f"product {pid!r}, tip {tid!r}"


def _check_tip(fields, pid, tid, problems):
    """The fields reply of one tip against the library's rules; the bytes
    of its names and values. Most tips pass: the words of a problem are
    made only for one."""
    if not fields:
        problems.append(f"{_where(pid, tid)} has no fields: its reply would "
                        "be empty, which clients take for a failed request")
        return 0
    count = len(fields)
    is_dict = isinstance(fields, dict)
    text = "*".join(map("=".join, fields.items() if is_dict else fields))
    if "\0" in text:
        name, _ = next(p for p in pairs_of(fields) if "\0" in p[0] + p[1])
        problems.append(f"{_where(pid, tid)}, field {name!r}: a NUL "
                        "character ends the reply there")
        return 0
    if text.isascii():
        size = len(text) + 2
    else:
        try:
            size = len(text.encode("utf-8")) + 2
        except UnicodeEncodeError:
            problems.append(f"{_where(pid, tid)}: a lone surrogate (\\ud800-"
                            "\\udfff), which UTF-8 cannot spell")
            return 0
    if size > reply_rules.MAX_REPLY_BYTES:
        problems.append(f"{_where(pid, tid)}: its reply of {size} bytes is "
                        f"past the {reply_rules.MAX_REPLY_BYTES} clients take")
        return 0
    # The payload reads back as it was encoded: see that it holds no quote,
    # no '*' but the separators and only names that read back as
    # themselves (each name checked once), or else parse it.
    if not ('"' not in text and "'" not in text and
            text.count("*") == count - 1 and
            (fields.keys() if is_dict else {n for n, _ in fields})
            <= _PLAIN_NAMES) and not _plain_names(pairs_of(fields)):
        pairs = pairs_of(fields)
        got = reply_rules.parse_field_reply(text)
        if got != pairs:
            name, value = _first_difference(got, pairs)
            hint = _hint(name, value)
            problems.append(f"{_where(pid, tid)}, field {name!r} = {value!r}: "
                            "clients would read the fields as "
                            f"{_show_pairs(got)}" +
                            (f" ({hint})" if hint else ""))
            return 0
    # What a code page's best fit turns into a separator or a quote.
    if size - 2 != len(text) and _fitted(text):
        misread = _best_fit_misreadings(pairs_of(fields))
        if misread:
            (name, value), shown, pages = misread
            problems.append(
                f"{_where(pid, tid)}, field {name!r} = {value!r}: code page"
                f"{'s' if len(pages) > 1 else ''} "
                f"{', '.join(map(str, pages))} write "
                + ", ".join(f"{c!r} as {f!r}" for c, f in shown) +
                ", so clients there would read other fields")
            return 0
    if count > reply_rules.MAX_FIELDS_IN_TIP:
        problems.append(f"{_where(pid, tid)} has {count} fields, more than "
                        f"the {reply_rules.MAX_FIELDS_IN_TIP} clients take")
    # Names and values: the reply less its frame, "=" and "*" separators.
    size -= 2 + 2 * count - 1
    if size > reply_rules.MAX_TIP_BYTES:
        problems.append(f"{_where(pid, tid)} holds {size} bytes of names and "
                        "values, "
                        f"more than the {reply_rules.MAX_TIP_BYTES} clients "
                        "take")
    return size


def _best_fit_misreadings(pairs):
    """((name, value), [(character, its fit)], [code page]) for the first
    pair that some code page's best fit reads otherwise, or None."""
    found = None
    pages = []
    for code_page, mapping in BEST_FIT.items():
        fitted = [(n.translate(mapping), v.translate(mapping))
                  for n, v in pairs]
        got = reply_rules.parse_field_reply(fields_text(fitted))
        if got == fitted:
            continue
        pages.append(code_page)
        if found is None:
            pair = pairs[fitted.index(_first_difference(got, fitted))]
            chars = sorted({c for c in pair[0] + pair[1] if ord(c) in mapping}
                           or {c for n, v in pairs for c in n + v
                               if ord(c) in mapping})
            found = pair, [(c, mapping[ord(c)]) for c in chars]
    return (found[0], found[1], pages) if found else None


def tip_bytes(pairs):
    """The bytes a client stores for a tip: its names and values. In UTF-8,
    which no ANSI code page spells in more bytes."""
    return sum(len(name.encode("utf-8")) + len(value.encode("utf-8"))
               for name, value in pairs)


def check(catalogue, id_encoding=None):
    """Raises Refused naming every product, tip and field whose replies
    clients would read as other ids or values, or would refuse.

    id_encoding is the Python codec of the clients' ANSI code page, in
    which a tip id must fit a slot; None when ids are ASCII already."""
    problems = []
    for name in ("pid_obj", "tid_obj"):
        if "\0" in getattr(catalogue, name):
            problems.append(f"{name}: a NUL character")
    # tip id -> (product id, fields, bytes of names and values) of the
    # first product that holds it
    held = {}
    for product in catalogue.products:
        for tid, fields in product.tips.items():
            if tid not in held:
                held[tid] = (product.pid, fields, _check_tip(
                    fields, product.pid, tid, problems))
            elif pairs_of(held[tid][1]) != pairs_of(fields):
                where = f"product {product.pid!r}, tip {tid!r}"
                problems.append(
                    f"{where} differs from the tip of that id in product "
                    f"{held[tid][0]!r}: every client gets the first one")

    for product in catalogue.products:
        where = f"product {product.pid!r}"
        tids = product.tids
        joined = "".join(tids)
        # The usual list: held tips with short ASCII ids, seen in C.
        quick = (held.keys() >= set(tids) and joined.isascii() and
                 "\0" not in joined and
                 max(map(len, tids), default=0) <= reply_rules.MAX_TID_BYTES)
        for tid in () if quick else dict.fromkeys(tids):
            if tid not in held:
                problems.append(f"{where} lists tip {tid!r}, which no product "
                                "holds: every client would log \"can't get "
                                "fields!\"")
            _check_tip_id(tid, where, id_encoding, problems)
        if not tids:
            problems.append(f"{where} lists no tip: clients would read its "
                            "list \"tids=\" as the one tip id 'tids'")
            continue
        if len(tids) > reply_rules.MAX_TIPS_IN_LIST:
            problems.append(f"{where} lists {len(tids)} tips, more than the "
                            f"{reply_rules.MAX_TIPS_IN_LIST} clients take")
        got = reply_rules.parse_tid_reply(list_text(tids))
        if got != tids and not any("\0" in tid for tid in tids):
            problems.append(f"{where}: clients would read its list as "
                            f"{got[:8]!r}{' ...' if len(got) > 8 else ''} "
                            f"instead of {tids[:8]!r}"
                            f"{' ...' if len(tids) > 8 else ''}" +
                            _list_hint(tids))
        run = sum(held[tid][2] for tid in tids if tid in held)
        if run > reply_rules.MAX_RUN_BYTES:
            problems.append(f"{where}: its tips hold {run} bytes in all, more "
                            f"than the {reply_rules.MAX_RUN_BYTES} one "
                            "synchronisation takes")
    if problems:
        raise Refused(problems)
    catalogue.tip_count = len(held)


def _list_hint(tids):
    if tids[-1] == "":
        return " (an empty id at the end of a list is lost)"
    for tid in tids:
        if any(c in tid for c in "=+\"'") or reply_rules.trim_spaces(tid) != tid:
            return (f" (the id {tid!r}: a list splits at '=' and '+' outside "
                    "quotes, and trims spaces)")
    return ""


def _check_tip_id(tid, where, encoding, problems):
    if len(tid) <= reply_rules.MAX_TID_BYTES and tid.isascii() and \
            "\0" not in tid:
        return  # every code page spells ASCII in as many bytes
    where = f"{where}, tip {tid!r}"
    if "\0" in tid:
        problems.append(f"{where}: a NUL character ends the reply there")
        return
    try:
        size = len(tid.encode(encoding or "ascii"))
    except UnicodeEncodeError:
        if encoding is not None:
            problems.append(f"{where}: the clients' code page ({encoding}) "
                            "cannot spell it, so they would know it by "
                            "another id")
        return  # ASCII only: the caller's rule for ids names it
    if size > reply_rules.MAX_TID_BYTES:
        problems.append(f"{where}: {size} bytes, more than the "
                        f"{reply_rules.MAX_TID_BYTES} a host can be handed "
                        "(it would get an empty slot)")


def load(stream, id_encoding=None):
    """The checked Catalogue of a JSON stream; raises Refused."""
    catalogue = read(load_json(stream))
    check(catalogue, id_encoding)
    return catalogue
