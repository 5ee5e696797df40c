"""How kestnet reads a reply, in Python: the frame, the two reply texts and
the limits past which the library cuts or refuses a reply.

These are the rules of the library's sync/ layer (sync/kest_server.cpp,
sync/reply_parser.cpp, sync/reply_limits.h), written again so that the
publisher runs without the library. tests/publish/reply_rules_test.py
checks them against the C++ parser and the C++ constants.

The library parses the reply after converting it to the client's ANSI code
page. Every separator and quote is an ASCII byte below 0x40, which no code
page uses as the second byte of a character, so parsing the Unicode text
splits it where the library splits its bytes; only a character that a code
page writes as one of those ASCII bytes changes the split (best_fit.py).
"""

import re

FRAME = b"\xea"

# sync/reply_limits.h and sync/kest_server.h.
MAX_TIPS_IN_LIST = 100000  # kMaxTipsInList: a longer list changes nothing
MAX_FIELDS_IN_TIP = 1000  # kMaxFieldsInTip: a tip with more is refused
MAX_TIP_BYTES = 1024 * 1024  # kMaxTipBytes: names and values of one tip
MAX_RUN_BYTES = 32 * 1024 * 1024  # kMaxRunBytes: every tip of one run
MAX_REPLY_BYTES = 16 * 1024 * 1024  # kMaxReplyBytes: one body, frame included
# include/kestnet.h: a tip id is handed to the host in a slot of
# KESTNET_TID_SLOT bytes with its terminator; a longer one comes back empty.
TID_SLOT = 50
MAX_TID_BYTES = TID_SLOT - 1

# The bytes that steer the split: separators and the two quotes.
SEPARATORS = "=+*"
QUOTES = "\"'"


def framed(text):
    """The body of a reply with this text."""
    return FRAME + text.encode("utf-8") + FRAME


def unframe(body):
    """The text of a reply body as the library takes it: the payload up to
    its first NUL, or None for a body the library refuses (too short or too
    long, a bad frame, an empty payload)."""
    if len(body) <= 2 or len(body) > MAX_REPLY_BYTES:
        return None
    if body[:1] != FRAME or body[-1:] != FRAME:
        return None
    payload = body[1:-1].split(b"\0", 1)[0]
    if not payload:
        return None
    return payload.decode("utf-8", "replace")


def trim_spaces(text):
    """text without the spaces (0x20 only) at its two ends."""
    return text.strip(" ")


_SPECIALS = {separator: re.compile("[\"'%s]" % re.escape(separator))
             for separator in SEPARATORS}


def split_quoted(text, separator):
    """The pieces of text between separators outside quotes; the quotes
    stay in the pieces. The double and the single quote each flip a switch
    of their own, and a separator splits only while both are off. A
    separator at the end adds no empty piece."""
    if '"' not in text and "'" not in text:
        pieces = text.split(separator)
        if not pieces[-1]:
            pieces.pop()
        return pieces
    # Only the quotes and the separators steer the split: visit those.
    pieces = []
    start = 0
    in_double = in_single = False
    for match in _SPECIALS[separator].finditer(text):
        char = match.group()
        if char == '"':
            in_double = not in_double
        elif char == "'":
            in_single = not in_single
        elif not in_double and not in_single:
            pieces.append(text[start:match.start()])
            start = match.end()
    if start < len(text):
        pieces.append(text[start:])
    return pieces


def parse_tid_reply(reply):
    """The tip ids of a list reply: the piece after the last unquoted '=',
    split at '+', each trimmed of spaces; empty ids and repeats stay."""
    parts = split_quoted(reply, "=")
    if not parts:
        return []
    return [trim_spaces(piece) for piece in split_quoted(parts[-1], "+")]


def parse_field_reply(reply):
    """The (name, value) pairs of a fields reply: pieces split at '*', the
    first '=' of each (quotes play no part there) ends the name, which is
    trimmed; the value is not. A piece without '=' is skipped."""
    pairs = []
    for piece in split_quoted(reply, "*"):
        name, equals, value = piece.partition("=")
        if equals:
            pairs.append((trim_spaces(name), value))
    return pairs
