#!/usr/bin/env bash
# Records which of the program's functions an agent runs from its start, through its main job
# (scripts/run.sh: enrollment, a run-script job through the helper, its acknowledgement), to its
# idle wait, headless and then with a display and its main window, and writes them in the order of
# their first call to cmake/agent-symbols.order, the order in which the linker places them. Run it
# again when the start-up, the idle path or the main window changes much; names that no longer
# exist are passed over by the linker.
#
#   scripts/symbol_order.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
recording=build/calls
cmake -S . -B "$recording" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF \
  -DCORVANE_RECORD_CALLS=ON >/dev/null
release=build/release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF >/dev/null
cmake --build "$release" -j "$(nproc)" --target corvane_agent

records=$(mktemp -d /tmp/corvane-calls-XXXXXX)
trap 'rm -rf "$records"' EXIT
CORVANE_CALL_RECORD=$records/calls scripts/run.sh --idle-figures --build "$recording"
# Each process of the program wrote its own record. The two longest are the agent's two runs (the
# others installed the profile and the helper, or handed a later start over); the headless run,
# which ended first, comes first.
mapfile -t agent_records < <(ls -S "$records"/calls.* | head -n 2 | xargs ls -tr)
[ "${#agent_records[@]}" -eq 2 ] || { echo "the agent's two runs recorded no calls" >&2; exit 1; }

# The recorded offsets named after the recording program's symbols, then every symbol of the
# release program with the same name before its clone suffix (".isra.0", ".cold"...): the
# recording's instrumentation makes the compiler clone and inline a little differently.
python3 - "$recording/Corvane Agent" "$release/Corvane Agent" "${agent_records[@]}" \
  >cmake/agent-symbols.order <<'PY'
import subprocess, sys

recording, release, records = sys.argv[1], sys.argv[2], sys.argv[3:]

def symbols(program):
    listing = subprocess.run(["nm", "--defined-only", program], check=True, capture_output=True,
                             text=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            yield int(parts[0], 16), parts[2]

# One function may have several names (a constructor's complete and base object forms).
named = {}
for address, name in symbols(recording):
    named.setdefault(address, []).append(name)
by_stem = {}
for _, name in symbols(release):
    by_stem.setdefault(name.split(".")[0], []).append(name)

print("# The agent's functions in the order of their first call from its start to its idle wait,")
print("# headless and then with its main window;")
print("# written by scripts/symbol_order.sh, read by the linker (CMakeLists.txt).")
written = set()
for line in (line for record in records for line in open(record)):
    for name in named.get(int(line, 16), []):
        for match in sorted(by_stem.get(name.split(".")[0], [])):
            if match not in written:
                written.add(match)
                print(match)
PY
echo "cmake/agent-symbols.order: $(grep -vc '^#' cmake/agent-symbols.order) functions"
