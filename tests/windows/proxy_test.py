#!/usr/bin/env python3
"""kesthost.exe under Wine with the user's proxy settings.

Each case writes the user's Internet Settings into a Wine prefix of this
test's own (the binary DefaultConnectionSettings value that WinHTTP reads),
runs a synchronisation of kesthost against a published site on 127.0.0.1,
and checks what the recording proxy relayed, the run's proxy record in
kestnet.log and the tips the run saved. A url naming tips.proxied.test
reaches the site only through the proxy, which sends every host to
127.0.0.1; no case asks that name directly, so no lookup leaves the
machine.

  proxy_test.py --build BUILD --wine-run SH --host EXE --library DLL
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import recording_proxy  # noqa: E402
import static_site  # noqa: E402

CONNECTIONS = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\"
               "Internet Settings\\Connections")

# DefaultConnectionSettings: a header (version 0x46, a counter, the flags),
# then the proxy list, the bypass list and the auto-config script's
# address, each as a length and its bytes.
DIRECT, FIXED, SCRIPT, DETECT = 1, 2, 4, 8

CATALOGUE = b"""{"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome", "body": "Press F1"}}}}}"""


def connection_settings(flags, proxy="", bypass="", script=""):
    value = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        data = text.encode("ascii")
        value += struct.pack("<I", len(data)) + data
    return value + b"\0" * 32


def kest_xml(url):
    return ("<?xml version=\"1.0\"?>\r\n"
            "<HOST url=\"%s\">\r\n"
            "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
            "\t<TID obj=\"fields\"/>\r\n"
            "</HOST>\r\n"
            "<KEYWORDS>\r\n"
            "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n"
            "\t<KEYWORD id=\"2\" name=\"body\"/>\r\n"
            "</KEYWORDS>\r\n"
            "<TIPS>\r\n</TIPS>\r\n" % url).encode()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Prefix:
    """A build folder of this test's own, so that its Wine prefix (and the
    user's settings in it) is nobody else's."""

    def __init__(self, work, build, wine_run):
        self.folder = os.path.join(work, "build")
        os.makedirs(self.folder)
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8",
                  errors="replace") as cache:
            arch = [line for line in cache
                    if line.startswith("KESTNET_WINEARCH:")]
        with open(os.path.join(self.folder, "CMakeCache.txt"), "w",
                  encoding="utf-8") as out:
            out.writelines(arch)
        self.wine_run = wine_run
        subprocess.run([wine_run, "--start", self.folder], check=True,
                       stdin=subprocess.DEVNULL, timeout=240)

    def run(self, arguments, env=None, cwd=None):
        return subprocess.run([self.wine_run, "--in", self.folder] + arguments,
                              cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def write_settings(self, value):
        done = self.run(["reg.exe", "add", CONNECTIONS, "/v",
                         "DefaultConnectionSettings", "/t", "REG_BINARY",
                         "/d", value.hex(), "/f"])
        if done.returncode != 0:
            raise RuntimeError("reg add: %r" % done.stderr[-500:])

    def stop(self):
        subprocess.run([self.wine_run, "--stop", self.folder],
                       stdin=subprocess.DEVNULL, timeout=120)


def main():
    parser = argparse.ArgumentParser()
    for option in ("build", "wine-run", "host", "library"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    for option in ("build", "wine_run", "host", "library"):
        setattr(args, option, os.path.abspath(getattr(args, option)))

    work = tempfile.mkdtemp(prefix="kestnet-proxy-")
    sites, proxies, prefix = [], [], None
    try:
        os.chmod(work, 0o755)  # nginx's workers must get in
        plain = static_site.StaticSite(os.path.join(work, "plain"))
        secure = static_site.StaticSite(os.path.join(work, "secure"), tls=True)
        for site in (plain, secure):
            site.start(CATALOGUE)
            sites.append(site)
        proxy = recording_proxy.RecordingProxy()
        proxy.start()
        proxies.append(proxy)
        at = "127.0.0.1:%d" % proxy.port
        via = "http://" + at

        def script(answer):
            served = recording_proxy.RecordingProxy(
                script="function FindProxyForURL(url, host) "
                       "{ return \"%s\"; }" % answer)
            served.start()
            proxies.append(served)
            return "http://127.0.0.1:%d/proxy.pac" % served.port

        proxied = "http://tips.proxied.test:%d" % plain.port
        local = "http://127.0.0.1:%d" % plain.port
        named_local = "http://localhost:%d" % plain.port
        def through(base):
            """What the proxy relays of a run against base: the list, then
            the tip."""
            return ["GET %s/list?pid=1001&edtion=2" % base,
                    "GET %s/fields?tid=57" % base]

        # (name, settings, url, environment, records of the proxy, the
        # run's proxy record)
        cases = [
            ("no proxy", connection_settings(DIRECT), local, {}, [],
             "no proxy (none set)"),
            ("fixed proxy", connection_settings(DIRECT | FIXED, at), proxied,
             {}, through(proxied),
             "proxy=%s (the user's settings)" % via),
            ("per-scheme list",
             connection_settings(DIRECT | FIXED,
                                 "ftp=127.0.0.1:1;http=%s" % at), proxied, {},
             through(proxied),
             "proxy=%s (the user's settings)" % via),
            ("loopback bypassed by default",
             connection_settings(DIRECT | FIXED, at), local, {}, [],
             "no proxy (the user's settings)"),
            ("<-loopback> sends loopback to the proxy",
             connection_settings(DIRECT | FIXED, at, "<-loopback>"), local,
             {}, through(local),
             "proxy=%s (the user's settings)" % via),
            ("<local> bypasses a name without a dot",
             connection_settings(DIRECT | FIXED, at, "<-loopback>;<local>"),
             named_local, {}, [], "no proxy (the user's settings)"),
            ("a bypass pattern",
             connection_settings(DIRECT | FIXED, at, "<-loopback>;127.0.*"),
             local, {}, [], "no proxy (the user's settings)"),
            ("HTTPS through CONNECT", connection_settings(DIRECT | FIXED, at),
             "https://tips.proxied.test:%d" % secure.port, {},
             ["CONNECT tips.proxied.test:%d" % secure.port],
             "proxy=%s (the user's settings)" % via),
            ("a script answering PROXY",
             lambda: connection_settings(
                 DIRECT | SCRIPT, script=script("PROXY " + at)),
             proxied, {}, through(proxied),
             "proxy=%s (the user's auto-config script)" % via),
            ("a script answering DIRECT over a fixed proxy",
             lambda: connection_settings(
                 DIRECT | SCRIPT | FIXED, "127.0.0.1:%d" % closed_port(),
                 "<-loopback>", script("DIRECT")),
             local, {}, [], "no proxy (the user's auto-config script)"),
            ("a script that cannot be fetched falls back to the fixed proxy",
             connection_settings(
                 DIRECT | SCRIPT | FIXED, at, "",
                 "http://127.0.0.1:%d/proxy.pac" % closed_port()),
             proxied, {}, through(proxied),
             "proxy=%s (the user's settings)" % via),
            ("auto-detection finding nothing falls back to the fixed proxy",
             connection_settings(DIRECT | DETECT | FIXED, at), proxied, {},
             through(proxied),
             "proxy=%s (the user's settings)" % via),
            ("the environment's http_proxy wins over the settings",
             connection_settings(DIRECT | FIXED,
                                 "127.0.0.1:%d" % closed_port()),
             proxied, {"http_proxy": via}, through(proxied),
             "proxy=%s (the environment's http_proxy)" % via),
        ]
        # A proxy that asks who the user is. Negotiate and NTLM get the
        # user's logon through SSPI where the system can make its token
        # (Wine needs Samba's ntlm_auth for that; without it nothing is
        # sent); Basic never gets a name or password, as the library has
        # none. A run that is refused says so with the proxy's 407.
        for kind in ("negotiate", "ntlm", "basic"):
            asking = recording_proxy.RecordingProxy(auth=kind)
            asking.start()
            proxies.append(asking)
            cases.append((
                "a proxy asking for %s" % kind,
                connection_settings(DIRECT | FIXED,
                                    "127.0.0.1:%d" % asking.port),
                proxied, {}, kind,
                "proxy=http://127.0.0.1:%d (the user's settings)" % asking.port,
                asking))

        failed = 0
        for number, case in enumerate(cases):
            name, settings, url, extra, relayed, line = case[:6]
            seen_by = case[6] if len(case) > 6 else proxy
            if prefix is None:
                prefix = Prefix(work, args.build, args.wine_run)
            folder = os.path.join(work, "host-%d" % number)
            os.makedirs(folder)
            for built in (args.host, args.library):
                shutil.copy(built, folder)
            with open(os.path.join(folder, "kest.xml"), "wb") as out:
                out.write(kest_xml(url))
            prefix.write_settings(settings() if callable(settings)
                                  else settings)
            seen_by.clear()
            env = dict(os.environ)
            for variable in ("http_proxy", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
                env.pop(variable, None)
            env.update(extra)
            done = prefix.run([os.path.join(folder,
                                            os.path.basename(args.host)),
                               "sync"], env=env, cwd=work)
            faults = []
            if done.returncode != 0:
                faults.append("kesthost ended with %d: %r" % (
                    done.returncode, done.stderr[-1000:]))
            got = [r for r in seen_by.records() if not r.startswith("PAC ")]
            with open(os.path.join(folder, "kestnet.log"), "rb") as log:
                text = log.read().decode("latin-1")
            with open(os.path.join(folder, "kest.xml"), "rb") as saved:
                tip_saved = b"Press F1" in saved.read()
            if isinstance(relayed, str):
                # An authentication case: relayed names the challenge.
                scheme = recording_proxy.CHALLENGES[relayed].split()[0]
                answered = got[:1] == ["AUTH " + scheme]
                if relayed == "basic" or not answered:
                    refused = ("no usable reply: HTTP status 407. url=%s/list"
                               % proxied)
                    if got or refused not in text or tip_saved:
                        faults.append("unanswered challenge: relayed %r, log "
                                      "%r" % (got, text[-600:]))
                elif not tip_saved:
                    faults.append("answered %s but no tip: %r" % (
                        scheme, text[-600:]))
                print("    (%s: %s)" % (relayed, "the user's logon sent"
                                        if answered else "no credentials sent"))
            else:
                # Over HTTPS both requests go through one tunnel.
                if got != relayed:
                    faults.append("relayed: %r" % got)
                if not tip_saved:
                    faults.append("the tip was not saved: %r" % text[-600:])
            wanted = "[kestnet] KestNet::SynchronizationFromServer: " + line
            if text.count(wanted) != 1:
                faults.append("record %r not once in %r" % (wanted, text))
            print("%-66s %s" % (name, "ok" if not faults else "FAILED"))
            for fault in faults:
                print("    " + fault)
            failed += 1 if faults else 0
        return 1 if failed else 0
    finally:
        if prefix is not None:
            prefix.stop()
        for proxy in proxies:
            proxy.stop()
        for site in sites:
            site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
