#!/usr/bin/env bash
# Checks that every test target's files can be compiled as one unit: the
# build compiles them in units of a few files (zevaved_compile_together in
# CMakeLists.txt), and which files share a unit moves as files grow, so two
# files of one target must not define the same name at file scope.
# Reads only (the compiler's -fsyntax-only, a whole compile to /dev/null
# where that fails); run after configuring.
#   scripts/check-units.sh [build-dir] [target-name regex, whole name]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
pattern=${2:-}
[ -f "$dir/compile_commands.json" ] || { echo "check-units: configure $dir first" >&2; exit 1; }
python3 - "$dir" "$pattern" <<'PY'
import json, os, re, shlex, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor
build, pattern = sys.argv[1], sys.argv[2]
targets = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    m = re.search(r"/([^/]+)_units/unit_(\d+)\.cpp$", entry["file"])
    if m and (not pattern or re.fullmatch(pattern, m.group(1))):
        targets.setdefault(m.group(1), []).append((int(m.group(2)), entry))
def check(item):
    name, units = item
    units.sort(key=lambda u: u[0])
    text = "".join(open(u[1]["file"]).read() for u in units)
    first = units[0][1]
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", dir=os.path.dirname(first["file"]), delete=False) as f:
        f.write(text)
    args = shlex.split(first["command"])
    i = args.index("-o"); del args[i:i + 2]
    args = [a for a in args if a not in ("-MD",)]
    if "-MF" in args: i = args.index("-MF"); del args[i:i + 2]
    if "-MT" in args: i = args.index("-MT"); del args[i:i + 2]
    args[args.index("-c") + 1] = f.name
    env = dict(os.environ, CCACHE_DISABLE="1")
    run = subprocess.run(args + ["-fsyntax-only"], cwd=first["directory"], capture_output=True, text=True, env=env)
    # GCC's syntax-only pass refuses some constant expressions over function
    # pointers that a whole compile accepts: a failure is compiled in full.
    if run.returncode != 0:
        run = subprocess.run(args + ["-o", os.devnull], cwd=first["directory"], capture_output=True, text=True,
                             env=env)
    os.unlink(f.name)
    errors = [l for l in run.stderr.splitlines() if "error:" in l]
    return name, run.returncode, errors
failed = 0
with ThreadPoolExecutor(os.cpu_count()) as pool:
    for name, rc, errors in pool.map(check, sorted(targets.items())):
        print(f"{'ok  ' if rc == 0 else 'FAIL'} {name}")
        for e in errors: print("     " + e)
        failed += rc != 0
sys.exit(1 if failed else 0)
PY
