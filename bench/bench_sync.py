#!/usr/bin/env python3
"""The files of the synchronisation bench (Python standard library only).

  bench_sync.py tips FILE                the tip server's tips: products
                                         "100", "1000", "10000" and "30000"
                                         with that many tips
  bench_sync.py mirror TIPS FOLDER       the tip server's replies for every
                                         product, byte for byte (made by the
                                         tip server's own code), as files for
                                         nginx: list/PID_EDITION and
                                         fields/TID under FOLDER
  bench_sync.py cert FOLDER              a test CA (FOLDER/ca.pem) and a
                                         certificate it signed for 127.0.0.1
                                         (FOLDER/server.pem, server.key)
  bench_sync.py nginx-conf FOLDER PORT TLSPORT
                                         FOLDER/nginx.conf serving FOLDER/www
                                         on 127.0.0.1:PORT over HTTP and on
                                         TLSPORT over HTTPS with the cert
  bench_sync.py kest FILE URL PID        a kest.xml for the sync bench's host
  bench_sync.py free-port                a port free on 127.0.0.1 just now

The tips are those of bench/bench_tips.h: six-digit tip ids and the fields
title, body, link and date.
"""
import json
import os
import re
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "tipserver"))
import tipserver  # noqa: E402  (the replies' own code, for the mirror)

PRODUCTS = {"100": 100, "1000": 1000, "10000": 10000, "30000": 30000}
EDITION = "2"
# The lists do not overlap.
FIRST_TIP = {"100": 200000, "1000": 300000, "10000": 400000, "30000": 500000}
FIELDS = [(1, "title"), (2, "body"), (3, "link"), (4, "date")]
FRAME = b"\xea"


def field_value(name, tid):
    if name == "title":
        return "Tip " + tid
    if name == "body":
        return ("Press F1 in any window to open the help on topic " + tid +
                ", or right-click the tray icon for more options.")
    if name == "link":
        return "http://127.0.0.1:8080/kest/tips/" + tid
    return "2024-05-01T09:" + tid[-2:] + ":00Z"


def write_tips(path):
    products = {}
    for pid, count in PRODUCTS.items():
        tips = {}
        for i in range(count):
            tid = str(FIRST_TIP[pid] + i)
            tips[tid] = {name: field_value(name, tid) for _, name in FIELDS}
        products[pid] = {"editions": [EDITION], "tips": tips}
    with open(path, "w", encoding="utf-8") as out:
        json.dump({"pid_obj": "list", "tid_obj": "fields",
                   "products": products}, out)


# Only names like the bench's ids become file names, so no reply can point
# a file outside the folder.
SAFE_NAME = re.compile(r"^[0-9A-Za-z_-]+$")


def mirror(tips_file, folder):
    with open(tips_file, encoding="utf-8") as f:
        tips = tipserver.Tips(json.load(f))
    os.makedirs(os.path.join(folder, "list"), exist_ok=True)
    os.makedirs(os.path.join(folder, "fields"), exist_ok=True)

    def reply(path, query):
        text = tips.payload(path, query)
        if text is None:
            sys.exit(f"bench_sync: no reply for {path} {query}")
        return tipserver.framed(text)

    for pid in PRODUCTS:
        body = reply("/" + tips.pid_obj,
                     {"pid": pid.encode(), "edtion": EDITION.encode()})
        with open(os.path.join(folder, "list", f"{pid}_{EDITION}"), "wb") as out:
            out.write(body)
        payload = body[1:-1].decode("utf-8")
        for tid in payload.split("=", 1)[-1].split("+"):
            if not SAFE_NAME.match(tid):
                sys.exit(f"bench_sync: unexpected tip id {tid!r}")
            with open(os.path.join(folder, "fields", tid), "wb") as out:
                out.write(reply("/" + tips.tid_obj, {"tid": tid.encode()}))


def cert(folder):
    """A CA and a server certificate for 127.0.0.1, for this run only."""
    def run(*arguments):
        subprocess.run(["openssl", *arguments], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    path = lambda name: os.path.join(folder, name)  # noqa: E731
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=kestnet bench CA", "-keyout", path("ca.key"),
        "-out", path("ca.pem"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", path("server.key"), "-out", path("server.csr"))
    with open(path("server.ext"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\n"
                  "basicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
        "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "2",
        "-extfile", path("server.ext"), "-out", path("server.pem"))


NGINX_CONF = """\
# nginx for the sync bench: the tip server's replies as static files, on
# 127.0.0.1 only, everything it writes inside {folder}.
worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {folder}/tmp/body;
  proxy_temp_path {folder}/tmp/proxy;
  fastcgi_temp_path {folder}/tmp/fastcgi;
  uwsgi_temp_path {folder}/tmp/uwsgi;
  scgi_temp_path {folder}/tmp/scgi;
  default_type application/octet-stream;
  # Query values become file names only when they are plain names, so that
  # no request reaches outside the served folder.
  map $arg_tid $tip_file {{ "~^[0-9A-Za-z_-]+$" $arg_tid; default "-"; }}
  map $arg_pid $pid_file {{ "~^[0-9A-Za-z_-]+$" $arg_pid; default "-"; }}
  map $arg_edtion $edition_file {{ "~^[0-9A-Za-z_-]*$" $arg_edtion; default "-"; }}
  # A run keeps one connection for all its requests: let it.
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    listen 127.0.0.1:{tls_port} ssl;
    ssl_certificate {folder}/server.pem;
    ssl_certificate_key {folder}/server.key;
    root {folder}/www;
    location = /list {{ try_files /list/${{pid_file}}_${{edition_file}} =404; }}
    location = /fields {{ try_files /fields/$tip_file =404; }}
    location / {{ return 404; }}
  }}
}}
"""


def nginx_conf(folder, port, tls_port):
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    with open(os.path.join(folder, "nginx.conf"), "w") as out:
        out.write(NGINX_CONF.format(folder=folder, port=int(port),
                                    tls_port=int(tls_port)))


def kest(path, url, pid, tids=()):
    """kest.xml for product pid at url, holding tids with the fields the
    servers of the bench give them (none by default)."""
    lines = ['<?xml version="1.0"?>',
             f'<HOST url="{url}">',
             f'\t<PID obj="list" id="{pid}" edition="{EDITION}"/>',
             '\t<TID obj="fields"/>',
             '</HOST>',
             '<KEYWORDS>']
    lines += [f'\t<KEYWORD id="{i:X}" name="{name}"/>' for i, name in FIELDS]
    lines += ['</KEYWORDS>', '<TIPS>']
    for tid in tids:
        lines.append(f'\t<TID id="{tid}">')
        lines += [f'\t\t<FIELD name="{name}">{field_value(name, tid)}</FIELD>'
                  for _, name in FIELDS]
        lines.append('\t</TID>')
    lines += ['</TIPS>', '']
    with open(path, "w", newline="") as out:
        out.write("\r\n".join(lines))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])


def main(argv):
    commands = {"tips": (write_tips, 1), "mirror": (mirror, 2),
                "cert": (cert, 1), "nginx-conf": (nginx_conf, 3),
                "kest": (kest, 3), "free-port": (free_port, 0)}
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__)
    function, count = commands[argv[1]]
    if len(argv) != count + 2:
        sys.exit(__doc__)
    function(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
