#!/usr/bin/env bash
# Compiles, through clang's thread-safety analysis with its warnings as errors, every game
# source that the build compiles and whose compile took in base/mutex.h (where the
# annotated mutex lives), with the build's own flags. Syntax only: nothing is generated.
# The build's compile_commands.json and dependency files say which files, so a new file is
# checked without being named here; a source not yet built is checked regardless. In the
# shared clang tree (clang-build.sh) the build itself compiled the game with the analysis
# its warnings as errors: a source it compiled so is not compiled again.
# Usage: check-thread-safety.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$src/build}")
exec python3 - "$build/compile_commands.json" "$src/game/" "${CLANGXX:-clang++}" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

commands, game, clang = sys.argv[1:]
if not os.path.isfile(commands):
    sys.exit(f"no {commands}: configure the build first")
jobs = {}
built = set()
for entry in json.load(open(commands)):
    if not entry["file"].startswith(game) or entry["file"] in built:
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    flags, output, skip = [], None, False
    for arg in args[1:]:  # the compiler becomes clang; the output and -c go
        if skip:
            output, skip = arg, False
        elif arg == "-o":
            skip = True
        elif arg != "-c":
            flags.append(arg)
    depfile = os.path.join(entry["directory"], (output or "") + ".d")
    if output and os.path.isfile(depfile):
        with open(depfile) as deps:
            if "base/mutex.h" not in deps.read():
                continue
    analysed = "-Wthread-safety" in flags and "-Werror" in flags
    if analysed and output and os.path.isfile(os.path.join(entry["directory"], output)):
        built.add(entry["file"])
        jobs.pop(entry["file"], None)  # compiled for another target too, without the analysis
        continue
    jobs.setdefault(entry["file"], ([clang, "-fsyntax-only", "-Wthread-safety", "-Werror"] + flags, entry["directory"]))
if not jobs and not built:
    sys.exit(f"no game sources in {commands}")

def check(job):
    return subprocess.run(job[0], cwd=job[1], capture_output=True, text=True)

with ThreadPoolExecutor(max_workers=2) as pool:
    results = list(pool.map(check, jobs.values()))
failed = [r for r in results if r.returncode != 0]
for r in failed:
    sys.stderr.write(r.stdout + r.stderr)
if failed:
    sys.exit(f"thread safety: {len(failed)} of {len(jobs)} files fail")
print(f"thread safety: {len(jobs) + len(built)} files that take a mutex clean "
      f"({len(built)} compiled so by the build, {len(jobs)} checked here)")
PY
