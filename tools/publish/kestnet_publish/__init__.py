"""kestnet-publish: a tip catalogue as a static site for nginx, checked
against the library's own reading of every reply (cli.py says how)."""

# The project's version (CMakeLists.txt); tests/publish checks they agree.
VERSION = "0.1.0"
