"""What a publish changes, as a person reads it: per product the tips
added, changed and removed, and the requests whose replies change (what a
CDN purge needs); and the progress of a long publish."""

import os
import sys
import time

from . import reply_rules
from . import site


def tips(count):
    return f"{count} tip" + ("" if count == 1 else "s")


def _old_tids(old_tree, path):
    if old_tree is None or path is None:
        return None
    try:
        with open(os.path.join(old_tree, path), "rb") as f:
            text = reply_rules.unframe(f.read())
    except OSError:
        return None
    return None if text is None else reply_rules.parse_tid_reply(text)


def product_lines(catalogue, changes, old_tree, remembered):
    """One line per product of the catalogue and per product dropped."""
    lists = remembered.get("lists", {}) if old_tree else {}
    tip_prefix = site.tip_path(catalogue, "")
    changed_tips = {path[len(tip_prefix):] for path in changes.changed
                    if path.startswith(tip_prefix)}
    changed_lists = set(changes.changed) | set(changes.added)
    lines = []
    for product in catalogue.products:
        first = next(path for p, path in site.list_files(catalogue)
                     if p is product)
        old = _old_tids(old_tree, lists.get(product.pid, first))
        count = len(product.tids)
        if old is None:
            lines.append(f"product {product.pid}: new, {tips(count)}")
            continue
        before, now = set(old), set(product.tids)
        added = len(now - before)
        removed = len(before - now)
        changed = len(now & before & changed_tips)
        moved = not (added or removed) and old != product.tids
        if added or removed or changed or moved or any(
                path in changed_lists for p, path in site.list_files(catalogue)
                if p is product):
            lines.append(f"product {product.pid}: {tips(added)} added, "
                         f"{changed} changed, {removed} removed"
                         + (", the list reordered" if moved else "")
                         + f" ({count} listed)")
        else:
            lines.append(f"product {product.pid}: unchanged ({tips(count)})")
    pids = {product.pid for product in catalogue.products}
    for pid in lists:
        if pid not in pids:
            lines.append(f"product {pid}: removed")
    return lines


def reply_line(changes):
    if changes.first:
        return f"{changes.written} replies written"
    moved = len(changes.added) + len(changes.changed) + len(changes.removed)
    if not moved:
        return f"no reply changes ({changes.kept} kept as they were)"
    return (f"{moved} replies change: {len(changes.added)} new, "
            f"{len(changes.changed)} changed, {len(changes.removed)} removed; "
            f"{changes.kept} kept as they were (same bytes and time)")


class Progress:
    """Counts replies; past a second, shows how far it got on stderr: on a
    terminal one line redrawn, elsewhere a line every few seconds."""

    def __init__(self, total, what, stream=None):
        self.total = total
        self.what = what
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.done = 0
        self.start = time.monotonic()
        self.shown = 0.0
        self.every = 0.25 if self.tty else 5.0

    def step(self, count=1):
        self.done += count
        now = time.monotonic()
        if now - self.start < 1.0 or now - self.shown < self.every:
            return
        self.shown = now
        text = (f"kestnet-publish: {self.what} {self.done:,} of "
                f"{self.total:,} replies")
        print("\r" + text if self.tty else text, end="" if self.tty else "\n",
              file=self.stream, flush=True)

    def finish(self):
        if self.tty and self.shown:
            print(file=self.stream)


def write_urls(path, urls):
    site.replace_file(path, "".join(url + "\n" for url in urls)
                      .encode("utf-8"))
