"""The options a site is published with, kept in the site's folder so that
a republish without options serves as the publish before did."""

import json
import os
import re

from . import VERSION
from . import site

MANIFEST = "kestnet-site.json"


class Settings:
    def __init__(self, listen, cert, key, max_age):
        self.listen = listen  # "HOST:PORT" as given
        self.cert = cert  # absolute paths, or None for plain HTTP
        self.key = key
        self.max_age = max_age

    @property
    def scheme(self):
        return "https" if self.cert else "http"


def read_manifest(outdir):
    """The manifest of the site in outdir as a dict, {} for none."""
    try:
        with open(os.path.join(outdir, MANIFEST), encoding="utf-8") as f:
            found = json.load(f)
    except (FileNotFoundError, NotADirectoryError):
        return _from_nginx_conf(outdir)
    except OSError:
        raise  # the system's refusal, in its words
    except ValueError as error:
        raise ValueError(f"{os.path.join(outdir, MANIFEST)}: not the "
                         f"manifest this command writes ({error}); move it "
                         "away to publish afresh") from None
    return found if isinstance(found, dict) else {}


def _from_nginx_conf(outdir):
    """A site published before manifests: its options from its nginx.conf."""
    try:
        with open(os.path.join(outdir, "nginx.conf"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return {}
    found = {}
    listen = re.search(r"^\s*listen (\S+?)(?: ssl http2)?;", text, re.M)
    if listen:
        found["listen"] = listen.group(1)
    for key, name in (("tls_cert", "ssl_certificate"),
                      ("tls_key", "ssl_certificate_key")):
        path = re.search(rf'^\s*{name} "([^"]*)";', text, re.M)
        if path:
            found[key] = path.group(1)
    age = re.search(r"max-age=(\d+)", text)
    if age:
        found["max_age"] = int(age.group(1))
    return found


def resolve(arguments, remembered):
    """The Settings of this publish: each option given, else the one the
    site was published with, else the default; and one line for each that
    changes. Raises ValueError for options that do not fit."""
    before = Settings(remembered.get("listen", site.DEFAULT_LISTEN),
                      remembered.get("tls_cert"), remembered.get("tls_key"),
                      remembered.get("max_age", site.DEFAULT_MAX_AGE))
    listen = arguments.listen or before.listen
    site.listen_address(listen)
    if arguments.no_tls:
        cert = key = None
    elif arguments.tls_cert:
        cert = site.config_path(arguments.tls_cert, "--tls-cert")
        key = site.config_path(arguments.tls_key, "--tls-key")
    elif before.cert:
        # HTTPS stays: the remembered files must still be there.
        try:
            cert = site.config_path(before.cert, "the site's --tls-cert")
            key = site.config_path(before.key or "", "the site's --tls-key")
        except ValueError as error:
            raise ValueError(f"{error}; the site serves HTTPS: give "
                             "--tls-cert and --tls-key anew, or --no-tls"
                             ) from None
    else:
        cert = key = None
    max_age = before.max_age if arguments.max_age is None else \
        arguments.max_age
    now = Settings(listen, cert, key, max_age)
    lines = []
    if remembered:
        if before.cert and not cert:
            lines.append("HTTPS: off from now (--no-tls): the site serves "
                         "plain HTTP")
        elif cert and not before.cert:
            lines.append(f"HTTPS: on from now, with {cert}")
        elif cert and (cert, key) != (before.cert, before.key):
            lines.append(f"HTTPS: the certificate is now {cert}, its key "
                         f"{key}")
        if listen != before.listen:
            lines.append(f"listen: {before.listen} -> {listen}")
        if max_age != before.max_age:
            lines.append(f"max-age: {before.max_age} -> {max_age} seconds")
    return now, lines


def check_key_pair(cert, key):
    """Raises ValueError when the certificate and the key are not one pair
    of PEM files that a TLS server can load; None, or a warning when they
    cannot be read here to check."""
    import ssl  # only for HTTPS: a plain publish starts without it

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        context.load_cert_chain(cert, key)
    except PermissionError as error:
        return (f"could not read {error.filename or key} to check that the "
                "certificate matches its key (nginx reads it as root)")
    except ssl.SSLError as error:
        if "KEY_VALUES_MISMATCH" in str(error) or \
                getattr(error, "reason", "") == "KEY_VALUES_MISMATCH":
            raise ValueError(f"the certificate {cert} does not match the key "
                             f"{key}: give the key it was made for") from None
        raise ValueError(f"--tls-cert {cert} and --tls-key {key}: not a PEM "
                         f"certificate and its private key "
                         f"({error.reason or error})") from None
    return None


def write_manifest(outdir, settings, catalogue, tree):
    data = {
        "publisher": VERSION,
        "listen": settings.listen,
        "tls_cert": settings.cert,
        "tls_key": settings.key,
        "max_age": settings.max_age,
        "pid_obj": catalogue.pid_obj,
        "tid_obj": catalogue.tid_obj,
        # The first list file of each product, for the next summary.
        "lists": {product.pid: path for product, path in
                  reversed(list(site.list_files(catalogue)))},
        "tree": tree,
    }
    site.replace_file(os.path.join(outdir, MANIFEST),
                      (json.dumps(data, indent=1, ensure_ascii=False) + "\n")
                      .encode("utf-8"))
