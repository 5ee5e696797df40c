"""Publishes a tip catalogue as a static site for nginx, Apache httpd,
Caddy (or a CDN), with a Varnish cache in front if wanted.

  kestnet-publish CATALOGUE OUTDIR [--listen HOST:PORT]
                  [--tls-cert FILE --tls-key FILE | --no-tls]
                  [--max-age SECONDS] [--dry-run]
  kestnet-publish CATALOGUE [OUTDIR] --check
  kestnet-publish --version
  kestnet-publish serve SITE [--listen HOST:PORT]   (serve -h: the site
                  served on this machine, without nginx)

CATALOGUE is a JSON file in UTF-8 (docs/publishing.md). Before anything is
written, every reply is read back with the library's own rules: a
catalogue whose replies would give clients other tip ids or fields than it
holds, or that clients would refuse, is refused with each product, tip and
field named, and nothing is written. So is one with an id no static file
can answer: every id must be a plain name (letters, digits, "-", ".", "_",
"~", not "." or ".." alone; tip ids at most 49 characters, product ids and
editions at most 100), and one whose "tids" names a tip twice.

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
  nginx-server.conf, apache.conf, Caddyfile, varnish.vcl
               the same site for an nginx, Apache httpd or Caddy already
               running, and a Varnish cache in front (docs/publishing.md)
  kestnet-site.json
               the options of this publish: a republish without options
               keeps them, and says so in one line for each one it changes
  changed-urls.txt
               the requests whose replies this publish changed (a purge)

site is a symbolic link to a tree written beside the old one and switched
in one step, so a reader sees the old catalogue or the new one, never a mix.
A reply whose bytes are unchanged is the same file (a hard link): it keeps
its time, so its ETag and Last-Modified stay. The tree before stays for
requests under way; older ones are removed. A configuration is rewritten
only when its text changes; a running nginx needs "nginx -p OUTDIR -c
nginx.conf -s reload" only then.

--check validates the catalogue (and the options) and writes nothing;
--dry-run also says what a publish into OUTDIR would change, and lists the
requests whose replies would change. Exit status: 0 done, 2 the catalogue
or an option is at fault, 1 the system refused (a folder that cannot be
written, a file that cannot be read). Python standard library only.
"""

import argparse
import os
import sys

from . import VERSION
from . import catalogue as catalogues
from . import servers
from . import settings as site_settings
from . import site
from . import summary

CATALOGUE_FAULT = 2
SYSTEM_REFUSED = 1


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


class Failure(Exception):
    """A message for the person, and the exit status."""

    def __init__(self, message, status):
        super().__init__(message, status)
        self.message, self.status = message, status


def system_words(error):
    """An OSError in words: what, and why, without its number."""
    what = f" {error.filename}" if error.filename else ""
    return f"{what.strip() or 'the system'}: {error.strerror or error}"


def read_catalogue(path):
    """The checked Catalogue of the catalogue file; raises Refusal and
    Failure."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        raise Failure(f"no catalogue file {path}", CATALOGUE_FAULT) from None
    except OSError as error:
        raise Failure(f"cannot read the catalogue: {system_words(error)}",
                      SYSTEM_REFUSED) from None
    try:
        # The bytes go before the text is parsed: a large catalogue is held
        # once, as json.load holds it.
        text = catalogues.decode(data, path)
        del data
        loaded = catalogues.load_json(text, path)
        del text
        catalogue = catalogues.read(loaded)
    except catalogues.JsonError as error:
        raise Failure(str(error), CATALOGUE_FAULT) from None
    except catalogues.Refused as refused:
        raise Refusal(refused.problems) from None
    unservable = site.unservable(catalogue)
    problems = repeated_tids(catalogue)
    try:
        catalogues.check(catalogue)
    except catalogues.Refused as refused:
        problems += refused.problems
    if unservable or problems:
        raise Refusal(problems, unservable)
    return catalogue


def repeated_tids(catalogue):
    """A tip id that a product's "tids" names twice: a static list is
    meant to be the catalogue's, and a repeat is a slip."""
    found = []
    for product in catalogue.products:
        if len(set(product.tids)) == len(product.tids):
            continue
        seen = set()
        for tid in product.tids:
            if tid in seen:
                found.append(f"product {product.pid!r} lists tip {tid!r} "
                             'more than once in "tids"')
            seen.add(tid)
    return list(dict.fromkeys(found))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="kestnet-publish", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("catalogue", help="the catalogue (JSON)")
    parser.add_argument("outdir", nargs="?",
                        help="the folder of the site and its configurations")
    parser.add_argument("--listen",
                        help="HOST:PORT the server listens on (default: the "
                             f"site's, else {site.DEFAULT_LISTEN})")
    parser.add_argument("--tls-cert", help="PEM certificate (chain) for HTTPS")
    parser.add_argument("--tls-key", help="PEM private key for HTTPS")
    parser.add_argument("--no-tls", action="store_true",
                        help="serve plain HTTP where the site served HTTPS")
    parser.add_argument("--max-age", type=int,
                        help="seconds a reply may be cached (default: the "
                             f"site's, else {site.DEFAULT_MAX_AGE})")
    parser.add_argument("--check", action="store_true",
                        help="check the catalogue and options, write nothing")
    parser.add_argument("--dry-run", action="store_true",
                        help="say what a publish would change, write nothing")
    parser.add_argument("--version", action="version",
                        version=f"kestnet-publish {VERSION}")
    arguments = parser.parse_args(argv)
    if (arguments.tls_cert is None) != (arguments.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    if arguments.no_tls and arguments.tls_cert:
        parser.error("--no-tls and --tls-cert contradict each other")
    if arguments.max_age is not None and arguments.max_age < 0:
        parser.error("--max-age must not be negative")
    if arguments.outdir is None and not arguments.check:
        parser.error("OUTDIR is needed, but with --check")
    return arguments


def say(text=""):
    print(text, flush=True)


def warn(text):
    print(f"kestnet-publish: warning: {text}", file=sys.stderr)


def main(argv):
    if argv[:1] == ["serve"]:
        from . import serve
        return serve.main(argv[1:])
    arguments = parse_arguments(argv)
    try:
        return publish(arguments)
    except Refusal as refused:
        print(refusal(refused.problems, refused.unservable), file=sys.stderr)
        return CATALOGUE_FAULT
    except Failure as failure:
        print(f"kestnet-publish: {failure.message}", file=sys.stderr)
        return failure.status
    except ValueError as error:
        print(f"kestnet-publish: {error}", file=sys.stderr)
        return CATALOGUE_FAULT
    except OSError as error:
        print(f"kestnet-publish: {system_words(error)}", file=sys.stderr)
        return SYSTEM_REFUSED


def publish(arguments):
    outdir = os.path.abspath(arguments.outdir) if arguments.outdir else None
    remembered = site_settings.read_manifest(outdir) if outdir else {}
    settings, changed_options = site_settings.resolve(arguments, remembered)
    host, port = site.listen_address(settings.listen)
    if settings.cert:
        warning = site_settings.check_key_pair(settings.cert, settings.key)
        if warning:
            warn(warning)
    catalogue = read_catalogue(arguments.catalogue)
    if arguments.check:
        products = len(catalogue.products)
        say(f"{arguments.catalogue}: fine, {products} product"
            f"{'' if products == 1 else 's'}, {catalogue.tip_count:,} tips, "
            f"{site.reply_count(catalogue):,} replies")
        for line in changed_options:
            say(line)
        return 0

    link = os.path.join(outdir, "site")
    if os.path.lexists(link) and not os.path.islink(link):
        raise Failure(f"{link} is not a link this command made; move it "
                      "away first", CATALOGUE_FAULT)
    old_tree = site.live_tree(outdir)
    before = site.Resources(remembered.get("pid_obj", catalogue.pid_obj),
                            remembered.get("tid_obj", catalogue.tid_obj))
    progress = summary.Progress(site.reply_count(catalogue),
                                "compared" if arguments.dry_run else "wrote")
    if arguments.dry_run:
        changes = site.compare_and_write(catalogue, old_tree, None, progress)
        progress.finish()
        for line in changed_options:
            say(line)
        for line in summary.product_lines(catalogue, changes, old_tree,
                                          remembered):
            say(line)
        say(summary.reply_line(changes).replace(" written", " to write"))
        if not changes.first:
            urls = changes.urls(catalogue, before)
            say(f"the requests whose replies would change ({len(urls)}):")
            for url in urls:
                say("  " + url)
        say("dry run: nothing written")
        return 0

    configs = servers.configs(outdir, catalogue, host, port, settings)
    try:
        name, previous, configs_changed, changes = site.write_site(
            outdir, catalogue, configs, progress)
        progress.finish()
        site_settings.write_manifest(outdir, settings, catalogue, name)
        summary.write_urls(os.path.join(outdir, "changed-urls.txt"),
                           [] if changes.first else
                           changes.urls(catalogue, before))
    except OSError as error:
        raise Failure(f"cannot publish into {outdir}: {system_words(error)}",
                      SYSTEM_REFUSED) from None

    for line in changed_options:
        say(line)
    for line in summary.product_lines(catalogue, changes, old_tree,
                                      remembered):
        say(line)
    say(summary.reply_line(changes) +
        ("" if changes.first else
         "; their requests: " + os.path.join(outdir, "changed-urls.txt")))
    say(f"published into {link} -> {name}")
    say(f"serve it: nginx -p {outdir} -e logs/error.log -c nginx.conf")
    if "nginx.conf" in configs_changed and previous is not None:
        say(f"nginx.conf changed: a running nginx needs "
            f"nginx -p {outdir} -e logs/error.log -c nginx.conf -s reload")
    shown = "127.0.0.1" if host in ("0.0.0.0", "[::]") else host
    say(f"kest.xml: <HOST url=\"{settings.scheme}://{shown}:{port}\">")
    blocked = site.unreachable_folder(outdir)
    if blocked is not None:
        warn(f"other users cannot enter {blocked}; nginx started as root "
             "serves as an unprivileged user and will answer 404")
    return 0
