"""python3 -m kestnet_publish, and the zipapp's entry (./dev dist)."""
import sys

from kestnet_publish.cli import main

sys.exit(main(sys.argv[1:]))
