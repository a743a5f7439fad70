# Starts Debian's orca as `orca --debug-file=LOG` does, for a walk that reads
# what orca speaks while it speaks:
#   python3 scripts/hear/orca-launcher.py LOG [LEVEL]
# LEVEL is the log's detail as orca's debug module names it: ALL (the
# default: every event and the objects it concerns) or INFO (what orca spoke
# and did, without the object dumps, which cost orca many calls to the app).
# orca's own debug file is block-buffered, so the speech of a step would show
# up steps later; here it is written line by line. Another orca of the same
# user (the person's own, on their own display) is left alone: `--replace`
# would end that one. Used by scripts/hear-app.sh and the window tests that
# listen to orca (app/TestSupport/screen_reader.cpp).
import sys

from orca import debug

if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in ("ALL", "INFO")):
    sys.exit("usage: python3 orca-launcher.py LOG [ALL|INFO]")
debug.debugLevel = getattr(debug, "LEVEL_" + (sys.argv[2] if len(sys.argv) == 3 else "ALL"))
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w", buffering=1)
launcher = {"__name__": "orca_launcher", "__file__": "/usr/bin/orca"}
with open("/usr/bin/orca") as source:
    exec(compile(source.read(), "/usr/bin/orca", "exec"), launcher)
launcher["otherOrcas"] = lambda: []
sys.argv = ["orca"]
sys.exit(launcher["main"]())
