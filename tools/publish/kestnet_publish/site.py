"""The static site of a catalogue: one file per reply, the nginx
configuration that serves them, and the switch to a new tree in one step.
"""

import ipaddress
import os
import re
import queue
import shutil
import stat
import threading
import time

from . import catalogue as catalogues
from . import reply_rules

# "pid=" + P + "&edtion=" + E stays a legal file name.
MAX_ID_LENGTH = 100
PLAIN_NAME = re.compile(r"[A-Za-z0-9._~-]{0,%d}" % MAX_ID_LENGTH)
DEFAULT_LISTEN = "127.0.0.1:8080"
DEFAULT_MAX_AGE = 300
TREE_PREFIX = "site."

PLAIN_RULE = ("Each id must be a plain name: letters A-Z and a-z, digits, "
              "'-', '.', '_' and '~', not '.' or '..' alone, so that one file "
              "answers its request and the name can never leave site/; "
              f"product ids and editions at most {MAX_ID_LENGTH} characters, "
              f"tip ids at most {reply_rules.MAX_TID_BYTES}.")
ANSI_NOTE = ("A non-ASCII tip id reaches the server in the client's ANSI "
             "code page (Windows-1252, 936, 932, ... as bytes of that page), "
             "so no single file can answer every client: give such tips "
             "ASCII ids.")


def plain(name):
    return PLAIN_NAME.fullmatch(name) is not None and name not in (".", "..")


def plain_resource(name):
    """A resource path (pid_obj, tid_obj): "" or plain names joined by "/"."""
    return name == "" or all(part and plain(part) for part in name.split("/"))


def unservable(catalogue):
    """The ids that no static file can answer, one line each."""
    refused = []
    for kind in ("pid_obj", "tid_obj"):
        name = getattr(catalogue, kind)
        if not plain_resource(name):
            refused.append(f"{kind} {name!r} (plain names joined by '/')")
    if catalogue.pid_obj == catalogue.tid_obj:
        refused.append(f"pid_obj and tid_obj are both {catalogue.pid_obj!r}: "
                       "a tip request could not be told from a list request")
    for product in catalogue.products:
        if not plain(product.pid):
            refused.append(f"product id {product.pid!r}")
        for edition in product.editions or []:
            if not plain(edition):
                refused.append(f"edition {edition!r} of product "
                               f"{product.pid!r}")
        for ids in (product.tips, product.tids):
            if all_plain(ids):
                continue
            for tid in ids:
                if not plain(tid):
                    refused.append(f"tip id {tid!r} of product "
                                   f"{product.pid!r}")
    return list(dict.fromkeys(refused))


# Plain names, one a line: all the ids of a product in one match.
PLAIN_LINES = re.compile(r"(?:[A-Za-z0-9._~-]{0,%d}\n)*" % MAX_ID_LENGTH)


def all_plain(ids):
    """Whether every id is a plain name (see plain), without a loop in
    Python for a long list."""
    text = "\n".join(ids) + "\n" if ids else ""
    # An id with a line break of its own would pass as two.
    return (text.count("\n") == len(ids) and
            PLAIN_LINES.fullmatch(text) is not None and
            "." not in ids and ".." not in ids)


def _path(resource, name):
    return f"{resource}/{name}" if resource else name


def list_files(catalogue):
    """(product, relative path) of every tip-id list."""
    for product in catalogue.products:
        if product.editions is None:
            yield product, _path(catalogue.pid_obj, f"pid={product.pid}")
        for edition in product.editions or []:
            yield product, _path(catalogue.pid_obj,
                                 f"pid={product.pid}&edtion={edition}")


def tip_path(catalogue, tid):
    return _path(catalogue.tid_obj, f"tid={tid}")


def replies(catalogue):
    """(relative file path, bytes) of every reply of a checked catalogue,
    the lists first; made as they are asked for, so that a large catalogue
    is never held twice."""
    bodies = {}
    for product, relative in list_files(catalogue):
        if product.pid not in bodies:
            bodies = {product.pid: reply_rules.framed(
                catalogues.list_text(product.tids))}
        yield relative, bodies[product.pid]
    frame = reply_rules.FRAME
    prefix = _path(catalogue.tid_obj, "tid=")
    for tid, fields in catalogue.held_tips():
        pairs = fields.items() if isinstance(fields, dict) else fields
        yield prefix + tid, frame + catalogues.fields_text(pairs).encode(
            "utf-8") + frame


def reply_count(catalogue):
    tips = catalogue.tip_count
    if tips is None:
        tips = sum(1 for _ in catalogue.held_tips())
    return sum(1 for _ in list_files(catalogue)) + tips


def url_of(catalogue, relative):
    """The request a reply file answers; "*" for any edition."""
    resource, _, query = relative.rpartition("/")
    if resource == catalogue.pid_obj and "&edtion=" not in query and \
            query.startswith("pid="):
        query += "&edtion=*"
    return f"/{resource}?{query}"


# The nginx side of the rules above, as PCRE; an id is checked where it
# stands in the raw request target, so no escape or dot segment slips by.
NGINX_ID = r"(?!\.\.?(?:&|$))[A-Za-z0-9._~-]{0,%d}" % MAX_ID_LENGTH
NGINX_SEGMENT = r"(?!\.\.?(?:/|\?))[A-Za-z0-9._~-]+"
NGINX_RESOURCE = rf"{NGINX_SEGMENT}(?:/{NGINX_SEGMENT})*"
NGINX_QUERY = rf"pid={NGINX_ID}&edtion={NGINX_ID}|tid={NGINX_ID}"
NGINX_LIST_QUERY = rf"pid=(?<kest_pid>{NGINX_ID})&edtion={NGINX_ID}"

NGINX_HEAD = """\
# nginx for a kestnet tip site, written by kestnet-publish: publish again
# rather than edit. Paths are relative to the prefix:
#   nginx -p OUTDIR -e logs/error.log -c nginx.conf
# In the foreground; SIGTERM or SIGINT stops it, "-s reload" rereads this.
daemon off;
worker_processes auto;
pid nginx.pid;
error_log logs/error.log;

events {{
  worker_connections 1024;
}}

http {{
  client_body_temp_path temp/client_body;
  proxy_temp_path temp/proxy;
  fastcgi_temp_path temp/fastcgi;
  uwsgi_temp_path temp/uwsgi;
  scgi_temp_path temp/scgi;
  access_log logs/access.log combined buffer=64k flush=1s;
  server_tokens off;
  sendfile on;
  # Every reply is bytes, whatever its name looks like ("tid=a.html").
  types {{ }}
  default_type application/octet-stream;
  # No open_file_cache: a cached file could outlive the switch to a new
  # tree and mix two catalogues.

"""

# The maps and the server, the same in nginx.conf and in the server of an
# nginx already running (nginx-server.conf, in its http block).
NGINX_SITE = """\
  # The file of a request: its path, "/", its query; only for a GET (or
  # HEAD) of a raw target in exactly the form the library sends, with plain
  # names. "" for every other request, which gets 404.
  map "$request_method $request_uri" $kest_file {{
    "~^(?:GET|HEAD) /(?<kest_resource>{resource})\\?(?<kest_query>{query})$" "/$kest_resource/$kest_query";
    "~^(?:GET|HEAD) /\\?(?<kest_query>{query})$" "/$kest_query";
    default "";
  }}
  # A product published for every edition: one file for any edition.
  map "$request_method $request_uri" $kest_any_edition {{
    "~^(?:GET|HEAD) /(?<kest_resource>{resource})\\?{list_query}$" "/$kest_resource/pid=$kest_pid";
    "~^(?:GET|HEAD) /\\?{list_query}$" "/pid=$kest_pid";
    default $kest_file;
  }}
  # The body of a 404: nothing (a literal "" would bring nginx's own page).
  map "" $kest_nothing {{
    default "";
  }}

  server {{
{listen}
    root {root};
    log_not_found off;
    # Also where the http block says otherwise: every reply is bytes, and
    # each request reads the file anew.
    types {{ }}
    default_type application/octet-stream;
    open_file_cache off;
    # One run of an installation asks once for the list and once per tip
    # (at most 100,000 tips a list): all of it fits one connection, where
    # nginx's default would close it after 1,000 requests.
    keepalive_requests 100001;
    # Everything that is not a reply: 404 with an empty body.
    error_page 400 404 405 413 414 =404 /.kestnet-missing;

    location / {{
      if ($kest_file = "") {{
        return 404;
      }}
      add_header Cache-Control "public, max-age={max_age}";
      try_files $kest_file $kest_any_edition =404;
    }}

    location = /.kestnet-missing {{
      internal;
      return 404 $kest_nothing;
    }}
  }}
"""

NGINX_INCLUDE = """\
# The kestnet tip site for an nginx already running, written by
# kestnet-publish: publish again rather than edit. Include it in the http
# block of that nginx's configuration:
#   http {{
#     include "{outdir}/nginx-server.conf";
#   }}
# and reload it (nginx -s reload). The maps' variables all begin kest_; a
# new publish needs no reload, other options do.
"""

# HTTP/2 where TLS offers it (ALPN): an installation's whole run then
# travels as streams of one connection, not one request after another.
NGINX_TLS = """\
    listen {address} ssl http2;
    ssl_certificate "{cert}";
    ssl_certificate_key "{key}";
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:kestnet:10m;"""


def listen_address(text):
    """HOST:PORT as nginx writes it; HOST an IP address, [IPv6] or
    localhost. Raises ValueError for anything else."""
    match = re.fullmatch(r"(.+):([0-9]{1,5})", text)
    if not match or not 0 < int(match.group(2)) < 65536:
        raise ValueError(f"--listen {text!r}: not HOST:PORT")
    host, port = match.group(1), int(match.group(2))
    if host != "localhost":
        bare = host[1:-1] if host.startswith("[") and host.endswith("]") else host
        try:
            address = ipaddress.ip_address(bare)
        except ValueError:
            raise ValueError(f"--listen {text!r}: HOST must be an IP address"
                             " or localhost") from None
        host = f"[{address}]" if address.version == 6 else str(address)
    return host, port


def config_path(text, option):
    """An absolute path that nginx takes as it stands inside quotes."""
    if any(c in text for c in '"\\$;{}') or any(ord(c) < 32 for c in text):
        raise ValueError(f"{option} {text!r}: a path with one of "
                         "\" \\ $ ; { } or a control character")
    path = os.path.abspath(text)
    if not os.path.isfile(path):
        raise ValueError(f"{option} {text!r}: no such file")
    return path


def nginx_conf(host, port, cert, key, max_age):
    listen = nginx_listen(host, port, cert, key)
    return NGINX_HEAD.format() + nginx_site(listen, max_age, "site") + "}\n"


def nginx_listen(host, port, cert, key):
    address = f"{host}:{port}"
    if cert:
        return NGINX_TLS.format(address=address, cert=cert, key=key)
    return f"    listen {address};"


def nginx_site(listen, max_age, root):
    return NGINX_SITE.format(listen=listen, max_age=max_age, root=root,
                             resource=NGINX_RESOURCE, query=NGINX_QUERY,
                             list_query=NGINX_LIST_QUERY)


def nginx_include(outdir, host, port, cert, key, max_age):
    """The maps and the server of the site, for the http block of an nginx
    already running: paths absolute, logs that nginx's own."""
    return (NGINX_INCLUDE.format(outdir=outdir) + "\n" +
            nginx_site(nginx_listen(host, port, cert, key), max_age,
                       f'"{outdir}/site"'))


def make_folder(path):
    os.makedirs(path, exist_ok=True)
    # nginx's workers run as another user: every folder must let them in.
    os.chmod(path, 0o755)


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, 0o644)


def replace_file(path, data):
    partial = f"{path}.{_token()}.partial"
    write_file(partial, data)
    os.replace(partial, path)


class Changes:
    """What a publish changes in the served replies, by relative path."""

    def __init__(self, first):
        self.first = first  # no site before: every reply is new
        self.added = []
        self.changed = []
        self.removed = []
        self.kept = 0
        self.written = 0

    def urls(self, catalogue, before):
        """The requests whose replies change: those of the new catalogue's
        files, and the removed ones under the catalogue before."""
        return sorted([url_of(catalogue, path)
                       for path in self.added + self.changed] +
                      [url_of(before, path) for path in self.removed])


class Resources:
    """pid_obj and tid_obj of a site, for url_of."""

    def __init__(self, pid_obj, tid_obj):
        self.pid_obj, self.tid_obj = pid_obj, tid_obj


_READ = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0)
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)


def _old_bytes(path, size):
    """The bytes of an earlier reply file, up to one more than size (enough
    to tell a longer file), or None."""
    try:
        fd = os.open(path, _READ)
    except (FileNotFoundError, NotADirectoryError):
        return None
    try:
        return os.read(fd, size + 1)
    finally:
        os.close(fd)


def _link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        # A file system without hard links: a copy with the same time.
        shutil.copy2(source, target)


# The files go to the file system from threads of their own while the
# next replies are made: the system calls leave Python's lock free.
WRITERS = 2
BATCH = 512


def compare_and_write(catalogue, old_tree, tree, progress=None):
    """Changes against the tree old_tree (a folder or None), writing the
    new tree into the folder tree unless it is None (a dry run). A reply
    whose bytes are unchanged is linked, not written, so it keeps its
    modification time, and with it its ETag and Last-Modified."""
    changes = Changes(old_tree is None)
    if tree is not None:
        for resource in {catalogue.pid_obj, catalogue.tid_obj}:
            if resource:
                os.makedirs(os.path.join(tree, resource), 0o755,
                            exist_ok=True)
    names = set() if tree is None else None
    new_prefix = None if tree is None else tree + os.sep
    old_prefix = None if old_tree is None else old_tree + os.sep

    def store(batch):
        """One batch of (relative, body): its Changes."""
        done = Changes(old_tree is None)
        for relative, body in batch:
            target = None if tree is None else new_prefix + relative
            if old_tree is not None:
                source = old_prefix + relative
                old = _old_bytes(source, len(body))
                if old == body:
                    if target is not None:
                        _link_or_copy(source, target)
                    done.kept += 1
                    continue
                (done.added if old is None else done.changed).append(relative)
            if target is not None:
                _write(target, body)
                done.written += 1
        return done

    # A few batches in flight: the replies are never all held.
    batches = queue.Queue(2 * WRITERS)
    results = {}  # batch number -> Changes, or the exception it raised

    def writer():
        while (job := batches.get()) is not None:
            number, batch = job
            try:
                results[number] = store(batch)
            except BaseException as error:  # handed to the main thread
                results[number] = error

    threads = [threading.Thread(target=writer, daemon=True)
               for _ in range(WRITERS)]
    for thread in threads:
        thread.start()
    number = 0
    batch = []
    try:
        for reply in replies(catalogue):
            batch.append(reply)
            if names is not None:
                names.add(reply[0])
            if len(batch) == BATCH:
                batches.put((number, batch))
                number += 1
                batch = []
                if progress is not None:
                    progress.step(BATCH)
        batches.put((number, batch))
        number += 1
    finally:
        for _ in threads:
            batches.put(None)
        for thread in threads:
            thread.join()
    if progress is not None:
        progress.step(len(batch))
    for n in range(number):
        if isinstance(results.get(n), BaseException):
            raise results[n]
        _merge(changes, results[n])
    if old_tree is not None:
        changes.removed = sorted(_removed(old_tree, tree, names))
    return changes


def _merge(changes, done):
    changes.added += done.added
    changes.changed += done.changed
    changes.kept += done.kept
    changes.written += done.written


def _write(path, body):
    fd = os.open(path, _CREATE, 0o644)
    try:
        os.write(fd, body)
    finally:
        os.close(fd)


def _removed(old_tree, tree, names):
    """The relative paths of the files of old_tree that the new tree lacks:
    names holds the new tree's paths in a dry run, where tree is None."""
    for folder, _, files in os.walk(old_tree):
        relative = os.path.relpath(folder, old_tree)
        relative = "" if relative == "." else relative + "/"
        if names is None:
            try:
                present = set(os.listdir(os.path.join(tree, relative)))
            except FileNotFoundError:
                present = set()
            yield from (relative + name for name in files
                        if name not in present)
        else:
            yield from (relative + name for name in files
                        if relative + name not in names)


def _token():
    """A few random characters for a name of our own."""
    return os.urandom(4).hex()


def new_tree_name():
    return TREE_PREFIX + time.strftime("%Y%m%dT%H%M%S") + "." + \
        _token()


def live_tree(outdir):
    """The folder the site link points at, or None."""
    link = os.path.join(outdir, "site")
    if not os.path.islink(link):
        return None
    tree = os.path.join(outdir, os.readlink(link))
    return tree if os.path.isdir(tree) else None


def switch(outdir, name):
    """Points site at the tree name in one rename; the tree it pointed at
    before, or None."""
    site = os.path.join(outdir, "site")
    previous = os.readlink(site) if os.path.islink(site) else None
    link = os.path.join(outdir, f"site.link.{_token()}")
    os.symlink(name, link)
    os.replace(link, site)
    return previous


def remove_old_trees(outdir, keep):
    for entry in os.listdir(outdir):
        path = os.path.join(outdir, entry)
        if (entry.startswith(TREE_PREFIX) and entry not in keep and
                os.path.isdir(path) and not os.path.islink(path)):
            shutil.rmtree(path, ignore_errors=True)


def write_configs(outdir, configs):
    """Writes each file name -> text of configs whose text changed; the
    names changed."""
    changed = []
    for name, text in configs.items():
        path = os.path.join(outdir, name)
        try:
            with open(path, encoding="utf-8") as old:
                if old.read() == text:
                    continue
        except FileNotFoundError:
            pass
        replace_file(path, text.encode("utf-8"))
        changed.append(name)
    return changed


def write_site(outdir, catalogue, configs, progress=None):
    """The folders, the configurations (those whose text changed) and a new
    tree switched in; (the tree's name, the one before or None, the
    configuration files changed, Changes)."""
    for folder in (outdir, os.path.join(outdir, "logs"),
                   os.path.join(outdir, "temp")):
        make_folder(folder)
    changed = write_configs(outdir, configs)
    # One publisher at a time: another one's clean-up must not remove a
    # tree before it is switched in. (Imported here: serve runs on Windows,
    # which has no fcntl.)
    import fcntl
    with open(os.path.join(outdir, "publish.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        name = new_tree_name()
        tree = os.path.join(outdir, name)
        # Folders 0755 and files 0644 as they are made: nginx's workers
        # read them as another user.
        mask = os.umask(0o022)
        try:
            os.mkdir(tree, 0o755)
            changes = compare_and_write(catalogue, live_tree(outdir), tree,
                                        progress)
        except BaseException:
            shutil.rmtree(tree, ignore_errors=True)
            raise
        finally:
            os.umask(mask)
        previous = switch(outdir, name)
        remove_old_trees(outdir, {name, previous})
    return name, previous, changed, changes


def unreachable_folder(path):
    """The first folder from / down to path that other users cannot enter,
    or None."""
    walk = os.path.abspath(path)
    folders = []
    while True:
        folders.append(walk)
        parent = os.path.dirname(walk)
        if parent == walk:
            break
        walk = parent
    for folder in reversed(folders):
        try:
            if not os.stat(folder).st_mode & stat.S_IXOTH:
                return folder
        except OSError:
            return None
    return None
