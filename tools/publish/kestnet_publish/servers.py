"""The configurations of a published site beyond nginx.conf: the same site
in an nginx already running, in Apache httpd and in Caddy, and the Varnish
cache in front. Each serves the files of site/ for exactly the requests the
library sends, matched on the raw request target, and 404 with an empty
body for everything else.

The replies are named after the query ("/fields?tid=57" is the file
site/fields/tid=57), so each server maps the query to the file: Apache with
mod_rewrite on the request line, Caddy with a matcher on the original URI.
"""

import re

from . import site

# A plain name in a request target: the publisher writes no other file,
# so a name outside it could only point elsewhere.
ID = r"[A-Za-z0-9._~-]{0,%d}" % site.MAX_ID_LENGTH
CADDY_ID = r"[A-Za-z0-9._~-]*"  # braces would read as a placeholder
# The empty body of Apache's 404, a file beside the configurations.
EMPTY = "empty-reply"

APACHE = """\
# Apache httpd for a kestnet tip site, written by kestnet-publish: publish
# again rather than edit. For an Apache already running (Debian: copy or
# link it as /etc/apache2/sites-available/kestnet-tips.conf, then a2ensite
# kestnet-tips). It needs mod_rewrite and mod_headers (a2enmod rewrite
# headers) and, in the main configuration, the line
#   Listen {listen}
# A new publish needs no reload; other options do (apachectl graceful).
<VirtualHost {listen}>
  DocumentRoot "{root}"
{tls}  # The request line as it came, before Apache decodes it: only a GET or
  # HEAD in exactly the form the library sends, with plain names.
  RewriteEngine On
  RewriteCond "%{{THE_REQUEST}}" "^(?:GET|HEAD) /{list}\\?pid=({id})&edtion=({id}) HTTP/"
  RewriteCond "%{{DOCUMENT_ROOT}}/{list_file}pid=%1&edtion=%2" -f
  RewriteRule "^" "/{list_file}pid=%1&edtion=%2" [END]
  # A product published for every edition: one file for any edition.
  RewriteCond "%{{THE_REQUEST}}" "^(?:GET|HEAD) /{list}\\?pid=({id})&edtion={id} HTTP/"
  RewriteCond "%{{DOCUMENT_ROOT}}/{list_file}pid=%1" -f
  RewriteRule "^" "/{list_file}pid=%1" [END]
  RewriteCond "%{{THE_REQUEST}}" "^(?:GET|HEAD) /{tip}\\?tid=({id}) HTTP/"
  RewriteCond "%{{DOCUMENT_ROOT}}/{tip_file}tid=%1" -f
  RewriteRule "^" "/{tip_file}tid=%1" [END]
  # Everything else: 404 with an empty body, an empty file (Apache takes
  # no empty text), reached only as the page of an error.
  RewriteCond "%{{ENV:REDIRECT_STATUS}}" "!^$"
  RewriteRule "^/\.kestnet-missing$" "{outdir}/{empty}" [END]
  RewriteRule "^" "-" [R=404,END]
  ErrorDocument 400 "/.kestnet-missing"
  ErrorDocument 404 "/.kestnet-missing"
  ErrorDocument 405 "/.kestnet-missing"
  ErrorDocument 413 "/.kestnet-missing"
  ErrorDocument 414 "/.kestnet-missing"
  TraceEnable off
  <Directory "{outdir}">
    <Files "{empty}">
      Require all granted
      ForceType application/octet-stream
    </Files>
  </Directory>

  <Directory "{root}">
    Require all granted
    AllowOverride None
    Options FollowSymLinks
    # Every reply is bytes, whatever its name looks like ("tid=a.php").
    SetHandler None
    ForceType application/octet-stream
    # No Content-Encoding from a name's ending ("tid=notes.gz").
    <IfModule mod_mime.c>
      RemoveEncoding .gz .Z .br .bz2 .xz .zst
    </IfModule>
    Header set Cache-Control "public, max-age={max_age}"
  </Directory>
</VirtualHost>
"""

APACHE_TLS = """\
  # HTTPS; HTTP/2 where mod_http2 is loaded (a2enmod http2).
  SSLEngine on
  SSLCertificateFile "{cert}"
  SSLCertificateKeyFile "{key}"
  SSLProtocol -all +TLSv1.2 +TLSv1.3
  <IfModule mod_http2.c>
    Protocols h2 http/1.1
  </IfModule>
"""

CADDY = """\
# Caddy for a kestnet tip site, written by kestnet-publish: publish again
# rather than edit. Run it as
#   caddy run --config "{outdir}/Caddyfile" --adapter caddyfile
# or import its site block into a Caddyfile of your own. A new publish
# needs no reload; other options do (caddy reload).
{{
	admin off
	# The site's own certificate or plain HTTP: no ACME, no redirects.
	auto_https off
	servers {{
		protocols h1 h2
	}}
}}

# Any host name, as nginx.conf answers; bind keeps to --listen's address.
{scheme}://:{port} {{
	bind {host}
{tls}	root * "{root}"
	# The raw request target, before Caddy decodes it: only a GET or HEAD
	# in exactly the form the library sends, with plain names.
	@list {{
		method GET HEAD
		vars_regexp list {{http.request.orig_uri}} "^/{list}\\?pid=({id})&edtion=({id})$"
	}}
	@tip {{
		method GET HEAD
		vars_regexp tip {{http.request.orig_uri}} "^/{tip}\\?tid=({id})$"
	}}
	handle @list {{
		# A product published for every edition: one file for any edition.
		@list_file file "/{list_file}pid={{re.list.1}}&edtion={{re.list.2}}" "/{list_file}pid={{re.list.1}}"
		handle @list_file {{
			import reply
		}}
		handle {{
			respond 404
		}}
	}}
	handle @tip {{
		@tip_file file "/{tip_file}tid={{re.tip.1}}"
		handle @tip_file {{
			import reply
		}}
		handle {{
			respond 404
		}}
	}}
	# Everything else: 404 with an empty body.
	handle {{
		respond 404
	}}
}}
"""

# A snippet: defined before its first use in the file.
CADDY_REPLY = """\
(reply) {{
	rewrite * {{file_match.relative}}
	# Every reply is bytes, whatever its name looks like ("tid=a.html").
	header Content-Type application/octet-stream
	header Cache-Control "public, max-age={max_age}"
	file_server
}}

"""

VARNISH = """\
vcl 4.1;
# Varnish in front of the tip site that kestnet-publish wrote here, written
# by it: publish again rather than edit. A cache of the replies, as a CDN
# keeps them:
#   varnishd -F -a 127.0.0.1:6081 -f "{outdir}/varnish.vcl" -s malloc,256m
# (-a 127.0.0.1:6081 listens on this machine only; -a :80 on every
# interface.) Varnish speaks plain HTTP to its origin: for HTTPS publish the
# origin without TLS on a loopback port and put TLS in front of Varnish
# (docs/publishing.md).

# The origin: the --listen address of this site.
backend origin {{
  .host = "{backend_host}";
  .port = "{backend_port}";
}}

sub vcl_recv {{
  # Only GET reaches the cache and the origin (and HEAD, answered from the
  # same object); the library sends nothing else.
  if (req.method != "GET" && req.method != "HEAD") {{
    return (synth(404));
  }}
  # The replies are public: no cookie or login changes them.
  return (hash);
}}

sub vcl_hash {{
  # Every reply of a resource has the same path, so the key is the path
  # with its query, byte for byte as it came, and nothing else.
  hash_data(req.url);
  return (lookup);
}}

sub vcl_backend_response {{
  # The origin's Cache-Control max-age sets how long a reply is kept, and
  # goes on to the clients unchanged. Nothing older is served once it has
  # passed, so a republished tip reaches the clients within max-age.
  set beresp.grace = 0s;
  # A tip published a moment later must not stay missing for long.
  if (beresp.status == 404) {{
    set beresp.ttl = 10s;
  }}
}}

sub vcl_synth {{
  # An empty body, as the origin answers what it does not serve.
  synthetic("");
  return (deliver);
}}
"""


def _resource(resource):
    """The pattern of a resource path in a target, and its file prefix."""
    return re.escape(resource), \
        f"{resource}/" if resource else ""


def apache_conf(outdir, host, port, settings, pid_obj, tid_obj):
    listen = f"{host}:{port}"
    tls = APACHE_TLS.format(cert=settings.cert, key=settings.key) + "\n" \
        if settings.cert else ""
    return _format(APACHE, outdir, settings, pid_obj=pid_obj,
                   tid_obj=tid_obj, listen=listen, tls=tls)


def caddyfile(outdir, host, port, settings, pid_obj, tid_obj):
    tls = f'\ttls "{settings.cert}" "{settings.key}"\n' if settings.cert else ""
    bare = host[1:-1] if host.startswith("[") else host
    text = _format(CADDY, outdir, settings, pid_obj=pid_obj, tid_obj=tid_obj,
                   id=CADDY_ID, scheme=settings.scheme, port=port,
                   host=bare, tls=tls)
    head, _, body = text.partition("}\n\n")
    return head + "}\n\n" + CADDY_REPLY.format(max_age=settings.max_age) + body


def varnish_vcl(outdir, host, port):
    bare = host[1:-1] if host.startswith("[") else host
    if bare in ("0.0.0.0", "::"):
        bare = "127.0.0.1" if bare == "0.0.0.0" else "::1"
    return VARNISH.format(outdir=outdir, backend_host=bare, backend_port=port)


def _format(template, outdir, settings, **values):
    list_pattern, list_file = _resource(values.pop("pid_obj"))
    tip_pattern, tip_file = _resource(values.pop("tid_obj"))
    return template.format(outdir=outdir, root=f"{outdir}/site", empty=EMPTY,
                           max_age=settings.max_age, list=list_pattern,
                           list_file=list_file, tip=tip_pattern,
                           tip_file=tip_file, **{"id": ID, **values})


def configs(outdir, catalogue, host, port, settings):
    """File name in outdir -> text of every configuration of the site."""
    objs = {"pid_obj": catalogue.pid_obj, "tid_obj": catalogue.tid_obj}
    return {
        "nginx.conf": site.nginx_conf(host, port, settings.cert, settings.key,
                                      settings.max_age),
        "nginx-server.conf": site.nginx_include(
            outdir, host, port, settings.cert, settings.key, settings.max_age),
        "apache.conf": apache_conf(outdir, host, port, settings, **objs),
        "Caddyfile": caddyfile(outdir, host, port, settings, **objs),
        "varnish.vcl": varnish_vcl(outdir, host, port),
        EMPTY: "",
    }
