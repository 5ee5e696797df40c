#!/usr/bin/env python3
"""The servers operators already run, serving a site that tools/publish
wrote, for tests: Apache httpd with the site's apache.conf, Caddy with its
Caddyfile, and an nginx of its own configuration that includes the site's
nginx-server.conf. Each runs in the foreground on the site's --listen
address (127.0.0.1), with its pid, logs and state in a folder of the
caller's, and is stopped by stop().

  server = ApacheServer(folder, outdir, port, tls=False); server.start()
  ... server.stop()
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import static_site  # noqa: E402  (answers, stop_group)

MODULES = "/usr/lib/apache2/modules"
START_SECONDS = 15.0

# An Apache of its own, as a main configuration that includes the site's.
APACHE_MAIN = """\
ServerRoot "{folder}"
DefaultRuntimeDir "{folder}"
PidFile "{folder}/httpd.pid"
ErrorLog "{folder}/error.log"
LogLevel warn
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule mime_module {modules}/mod_mime.so
LoadModule rewrite_module {modules}/mod_rewrite.so
LoadModule headers_module {modules}/mod_headers.so
{tls}TypesConfig /dev/null
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
Include "{outdir}/apache.conf"
"""
APACHE_TLS = """\
LoadModule socache_shmcb_module {modules}/mod_socache_shmcb.so
LoadModule ssl_module {modules}/mod_ssl.so
LoadModule http2_module {modules}/mod_http2.so
SSLSessionCache "shmcb:{folder}/ssl_cache(512000)"
"""

# An nginx already running, whose http block includes the site.
NGINX_MAIN = """\
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{
  worker_connections 256;
}}
http {{
  client_body_temp_path {folder}/client_body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  access_log off;
  # What such an nginx has: file types that the site must not take.
  types {{
    text/html html;
  }}
  default_type text/plain;
  include "{outdir}/nginx-server.conf";
}}
"""


class ServerError(Exception):
    pass


class Server:
    name = "server"

    def __init__(self, folder, outdir, port, tls=False):
        self.folder = os.path.abspath(folder)
        self.outdir = outdir
        self.port = port
        self.tls = tls
        self.process = None
        os.makedirs(self.folder, exist_ok=True)
        os.chmod(self.folder, 0o755)

    def command(self):
        raise NotImplementedError

    def environment(self):
        return None

    def start(self):
        output = open(os.path.join(self.folder, "out.log"), "wb")
        with output:
            self.process = subprocess.Popen(
                self.command(), stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, start_new_session=True,
                env=self.environment(), cwd=self.folder)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if static_site.answers(self.port):
                return
            time.sleep(0.05)
        self.stop()
        raise ServerError(f"{self.name} did not start: {self.log()}")

    def log(self):
        text = ""
        for name in ("out.log", "error.log"):
            try:
                with open(os.path.join(self.folder, name), "rb") as f:
                    text += f.read().decode("utf-8", "replace")[-600:]
            except OSError:
                pass
        return text.strip()

    def stop(self):
        process, self.process = self.process, None
        static_site.stop_group(process)


class ApacheServer(Server):
    name = "apache2"

    def command(self):
        conf = os.path.join(self.folder, "httpd.conf")
        tls = APACHE_TLS.format(modules=MODULES, folder=self.folder) \
            if self.tls else ""
        with open(conf, "w") as out:
            out.write(APACHE_MAIN.format(folder=self.folder, modules=MODULES,
                                         port=self.port, outdir=self.outdir,
                                         tls=tls))
        return ["apache2", "-f", conf, "-DFOREGROUND"]


class CaddyServer(Server):
    name = "caddy"

    def command(self):
        return ["caddy", "run", "--config",
                os.path.join(self.outdir, "Caddyfile"), "--adapter",
                "caddyfile"]

    def environment(self):
        # Its autosaved configuration and storage stay in the folder.
        return dict(os.environ, HOME=self.folder,
                    XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                    XDG_DATA_HOME=os.path.join(self.folder, "data"))


class NginxIncluding(Server):
    name = "nginx"

    def command(self):
        conf = os.path.join(self.folder, "nginx.conf")
        with open(conf, "w") as out:
            out.write(NGINX_MAIN.format(folder=self.folder,
                                        outdir=self.outdir))
        return ["nginx", "-p", self.folder, "-e",
                os.path.join(self.folder, "error.log"), "-c", conf]
