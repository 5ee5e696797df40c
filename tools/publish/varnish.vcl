vcl 4.1;
# Varnish in front of the nginx that kestnet-publish configures
# (docs/publishing.md): a cache of the replies, as a CDN keeps them.
#   varnishd -a :80 -f varnish.vcl -s malloc,256m

# The origin: the --listen address of nginx.conf.
backend origin {
  .host = "127.0.0.1";
  .port = "8080";
}

sub vcl_recv {
  # Only GET reaches the cache and the origin (and HEAD, answered from the
  # same object); the library sends nothing else.
  if (req.method != "GET" && req.method != "HEAD") {
    return (synth(404));
  }
  # The replies are public: no cookie or login changes them.
  return (hash);
}

sub vcl_hash {
  # Every reply of a resource has the same path, so the key is the path
  # with its query, byte for byte as it came, and nothing else.
  hash_data(req.url);
  return (lookup);
}

sub vcl_backend_response {
  # The origin's Cache-Control max-age sets how long a reply is kept, and
  # goes on to the clients unchanged. Nothing older is served once it has
  # passed, so a republished tip reaches the clients within max-age.
  set beresp.grace = 0s;
  # A tip published a moment later must not stay missing for long.
  if (beresp.status == 404) {
    set beresp.ttl = 10s;
  }
}

sub vcl_synth {
  # An empty body, as the origin answers what it does not serve.
  synthetic("");
  return (deliver);
}
