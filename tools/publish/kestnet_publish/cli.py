"""Publishes a tip catalogue as a static site for nginx (or a CDN).

  kestnet-publish CATALOGUE OUTDIR [--listen HOST:PORT]
                  [--tls-cert FILE --tls-key FILE] [--max-age SECONDS]
  kestnet-publish serve SITE [--listen HOST:PORT]   (serve -h: the site
                  served on this machine, without nginx)

CATALOGUE is a JSON file in UTF-8 (docs/publishing.md). Before anything is
written, every reply is read back with the library's own rules: a
catalogue whose replies would give clients other tip ids or fields than it
holds, or that clients would refuse, is refused with each product, tip and
field named, and nothing is written. So is one with an id no static file
can answer: every id must be a plain name (letters, digits, "-", ".", "_",
"~", not "." or ".." alone; tip ids at most 49 characters, product ids and
editions at most 100).

OUTDIR gets:

  site/        one file per reply (0xEA, UTF-8 payload, 0xEA). The file of
               a request is its path, "/" and its query:
                 /<pid_obj>?pid=P&edtion=E  ->  site/<pid_obj>/pid=P&edtion=E
                 /<tid_obj>?tid=T           ->  site/<tid_obj>/tid=T
               A product without an "editions" list answers every edition
               from site/<pid_obj>/pid=P.
  nginx.conf   serves site/ on --listen (default 127.0.0.1:8080), with TLS
               and HTTP/2 when --tls-cert and --tls-key are given; run it as
                 nginx -p OUTDIR -e logs/error.log -c nginx.conf
               Its pid, logs/ and temp/ stay inside OUTDIR.

site is a symbolic link to a tree written beside the old one and switched
in one step, so a reader sees the old catalogue or the new one, never a mix.
The tree before stays for requests under way; older ones are removed.
nginx.conf is rewritten only when its text changes; a running nginx needs
"nginx -p OUTDIR -c nginx.conf -s reload" only then. Python standard
library only.
"""

import argparse
import os
import sys

from . import catalogue as catalogues
from . import site


def refusal(problems, unservable):
    lines = ["kestnet-publish: refused, nothing written:"]
    lines += ["  " + line for line in unservable + problems]
    if unservable:
        lines.append(site.PLAIN_RULE)
        if any(not line.isascii() for line in unservable):
            lines.append(site.ANSI_NOTE)
    return "\n".join(lines)


class Refusal(Exception):
    """A catalogue refused: what clients would misread, and the ids no
    static file can answer."""

    def __init__(self, problems, unservable=()):
        super().__init__(problems, unservable)
        self.problems = list(problems)
        self.unservable = list(unservable)


def checked_files(path):
    """The replies of the catalogue file as files; raises Refusal."""
    try:
        with open(path, encoding="utf-8") as stream:
            catalogue = catalogues.read(catalogues.load_json(stream))
    except catalogues.Refused as refused:
        raise Refusal(refused.problems) from None
    unservable = site.unservable(catalogue)
    problems = []
    try:
        catalogues.check(catalogue)
    except catalogues.Refused as refused:
        problems = refused.problems
    if unservable or problems:
        raise Refusal(problems, unservable)
    return site.replies(catalogue)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="kestnet-publish", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("catalogue", help="the catalogue (JSON)")
    parser.add_argument("outdir", help="the folder of the site and nginx.conf")
    parser.add_argument("--listen", default=site.DEFAULT_LISTEN,
                        help="HOST:PORT nginx listens on (default: %(default)s)")
    parser.add_argument("--tls-cert", help="PEM certificate (chain) for HTTPS")
    parser.add_argument("--tls-key", help="PEM private key for HTTPS")
    parser.add_argument("--max-age", type=int, default=site.DEFAULT_MAX_AGE,
                        help="seconds a reply may be cached "
                             "(default: %(default)s)")
    arguments = parser.parse_args(argv)
    if (arguments.tls_cert is None) != (arguments.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    if arguments.max_age < 0:
        parser.error("--max-age must not be negative")
    return arguments


def main(argv):
    if argv[:1] == ["serve"]:
        from . import serve
        return serve.main(argv[1:])
    arguments = parse_arguments(argv)
    try:
        host, port = site.listen_address(arguments.listen)
        cert = key = None
        if arguments.tls_cert:
            cert = site.config_path(arguments.tls_cert, "--tls-cert")
            key = site.config_path(arguments.tls_key, "--tls-key")
        files = checked_files(arguments.catalogue)
    except Refusal as refused:
        print(refusal(refused.problems, refused.unservable), file=sys.stderr)
        return 2
    except (OSError, ValueError) as error:
        print(f"kestnet-publish: {error}", file=sys.stderr)
        return 2

    outdir = os.path.abspath(arguments.outdir)
    link = os.path.join(outdir, "site")
    if os.path.lexists(link) and not os.path.islink(link):
        print(f"kestnet-publish: {link} is not a link this command made; "
              "move it away first", file=sys.stderr)
        return 2
    conf = site.nginx_conf(host, port, cert, key, arguments.max_age)
    try:
        name, previous, conf_changed = site.write_site(outdir, files, conf)
    except OSError as error:
        print(f"kestnet-publish: {error}", file=sys.stderr)
        return 1

    scheme = "https" if cert else "http"
    shown = "127.0.0.1" if host in ("0.0.0.0", "[::]") else host
    print(f"published {len(files)} replies into {link} -> {name}")
    print(f"serve it: nginx -p {outdir} -e logs/error.log -c nginx.conf")
    if conf_changed and previous is not None:
        print(f"nginx.conf changed: a running nginx needs "
              f"nginx -p {outdir} -e logs/error.log -c nginx.conf -s reload")
    print(f"kest.xml: <HOST url=\"{scheme}://{shown}:{port}\">")
    blocked = site.unreachable_folder(outdir)
    if blocked is not None:
        print(f"kestnet-publish: warning: other users cannot enter {blocked};"
              " nginx started as root serves as an unprivileged user and "
              "will answer 404", file=sys.stderr)
    return 0
