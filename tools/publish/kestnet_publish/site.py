"""The static site of a catalogue: one file per reply, the nginx
configuration that serves them, and the switch to a new tree in one step.
"""

import ipaddress
import os
import re
import secrets
import shutil
import stat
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
        for tid in list(product.tips) + product.tids:
            if not plain(tid):
                refused.append(f"tip id {tid!r} of product {product.pid!r}")
    return list(dict.fromkeys(refused))


def replies(catalogue):
    """relative file path -> bytes, for every request of a checked
    catalogue."""
    def path(resource, name):
        return f"{resource}/{name}" if resource else name

    files = {}
    for product in catalogue.products:
        body = reply_rules.framed(catalogues.list_text(product.tids))
        if product.editions is None:
            files[path(catalogue.pid_obj, f"pid={product.pid}")] = body
        for edition in product.editions or []:
            files[path(catalogue.pid_obj,
                       f"pid={product.pid}&edtion={edition}")] = body
    for tid in catalogue.tip_ids():
        _, pairs = catalogue.tip(tid)
        files[path(catalogue.tid_obj, f"tid={tid}")] = reply_rules.framed(
            catalogues.fields_text(pairs))
    return files


# The nginx side of the rules above, as PCRE; an id is checked where it
# stands in the raw request target, so no escape or dot segment slips by.
NGINX_ID = r"(?!\.\.?(?:&|$))[A-Za-z0-9._~-]{0,%d}" % MAX_ID_LENGTH
NGINX_SEGMENT = r"(?!\.\.?(?:/|\?))[A-Za-z0-9._~-]+"
NGINX_RESOURCE = rf"{NGINX_SEGMENT}(?:/{NGINX_SEGMENT})*"
NGINX_QUERY = rf"pid={NGINX_ID}&edtion={NGINX_ID}|tid={NGINX_ID}"
NGINX_LIST_QUERY = rf"pid=(?<kest_pid>{NGINX_ID})&edtion={NGINX_ID}"

NGINX_CONF = """\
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
    root site;
    log_not_found off;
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
}}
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
    address = f"{host}:{port}"
    if cert:
        listen = NGINX_TLS.format(address=address, cert=cert, key=key)
    else:
        listen = f"    listen {address};"
    return NGINX_CONF.format(listen=listen, max_age=max_age,
                             resource=NGINX_RESOURCE, query=NGINX_QUERY,
                             list_query=NGINX_LIST_QUERY)


def make_folder(path):
    os.makedirs(path, exist_ok=True)
    # nginx's workers run as another user: every folder must let them in.
    os.chmod(path, 0o755)


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, 0o644)


def replace_file(path, data):
    partial = f"{path}.{secrets.token_hex(4)}.partial"
    write_file(partial, data)
    os.replace(partial, path)


def write_tree(outdir, files):
    """A new tree beside the old ones; its folder name."""
    name = TREE_PREFIX + time.strftime("%Y%m%dT%H%M%S") + "." + \
        secrets.token_hex(4)
    tree = os.path.join(outdir, name)
    os.mkdir(tree)
    os.chmod(tree, 0o755)
    for relative, data in sorted(files.items()):
        path = os.path.join(tree, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_file(path, data)
    for folder, _, _ in os.walk(tree):
        os.chmod(folder, 0o755)
    return name


def switch(outdir, name):
    """Points site at the tree name in one rename; the tree it pointed at
    before, or None."""
    site = os.path.join(outdir, "site")
    previous = os.readlink(site) if os.path.islink(site) else None
    link = os.path.join(outdir, f"site.link.{secrets.token_hex(4)}")
    os.symlink(name, link)
    os.replace(link, site)
    return previous


def remove_old_trees(outdir, keep):
    for entry in os.listdir(outdir):
        path = os.path.join(outdir, entry)
        if (entry.startswith(TREE_PREFIX) and entry not in keep and
                os.path.isdir(path) and not os.path.islink(path)):
            shutil.rmtree(path, ignore_errors=True)


def write_site(outdir, files, conf):
    """The folders, nginx.conf (when its text changed) and a new tree
    switched in; (the tree's name, the one before or None, whether
    nginx.conf changed)."""
    for folder in (outdir, os.path.join(outdir, "logs"),
                   os.path.join(outdir, "temp")):
        make_folder(folder)
    conf_path = os.path.join(outdir, "nginx.conf")
    try:
        with open(conf_path, encoding="utf-8") as old:
            conf_changed = old.read() != conf
    except FileNotFoundError:
        conf_changed = True
    if conf_changed:
        replace_file(conf_path, conf.encode("utf-8"))
    # One publisher at a time: another one's clean-up must not remove a
    # tree before it is switched in. (Imported here: serve runs on Windows,
    # which has no fcntl.)
    import fcntl
    with open(os.path.join(outdir, "publish.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        name = write_tree(outdir, files)
        previous = switch(outdir, name)
        remove_old_trees(outdir, {name, previous})
    return name, previous, conf_changed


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
