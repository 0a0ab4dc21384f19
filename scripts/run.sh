#!/usr/bin/env bash
# Builds the agent and runs its main job under a throw-away root folder, so nothing on this machine
# is touched: the agent enrolls with the project's fake management server, fetches the one
# run-script job the server holds, runs it through the privileged helper and acknowledges it.
#
#   scripts/run.sh                            the fake server on 127.0.0.1; ends by itself
#   scripts/run.sh --server URL --account ID  a real server; runs until Ctrl-C
#   scripts/run.sh --keep                     the fake server; once the job is acknowledged the
#                                             agent keeps running until Ctrl-C, so that its
#                                             windows can be opened
#   scripts/run.sh --idle-figures             the fake server; once the job is acknowledged, the
#                                             idle agent's memory, threads, CPU and wake-ups,
#                                             headless, then with a display and its main window
#   --build DIR                               the build folder (build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

server_url=""
account=""
idle_figures=""
keep=""
build=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server_url=${2:?--server needs a URL}; shift 2 ;;
    --account) account=${2:?--account needs an ID}; shift 2 ;;
    --idle-figures) idle_figures=yes; shift ;;
    --keep) keep=yes; shift ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    *) echo "usage: $0 [--server URL --account ID | --keep | --idle-figures] [--build DIR]" >&2
       exit 2 ;;
  esac
done
if [ -n "$server_url" ] && [ -z "$account" ]; then
  echo "--server needs --account" >&2
  exit 2
fi

# Deadlines of the steps, in seconds. The acknowledgement waits for the acknowledgement queue's
# 30-second tick.
SERVER_DEADLINE=10
HELPER_DEADLINE=20
ENROLL_DEADLINE=60
FETCH_DEADLINE=60
ACK_DEADLINE=120
# The idle figures are taken once the start is over: a minute after its start the agent gives back
# the pages that only its start used, and what it still uses comes back within half a minute.
IDLE_SETTLE=90
IDLE_WINDOW=60

# What the sample job prints, found again in its acknowledgement.
MARKER=RS-MARKER-7
# The firmware's serial number, which the agent reports as its vendor ID.
SERIAL=RUNSH-SERIAL-0001
# The device's group, as the managed configuration names it.
GROUP="Run Devices"

scripts/deps.sh
echo "building the agent in $build (the first build takes several minutes; later ones are quick)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvane_agent corvane_agent_helper_files \
  corvane_agent_bundle_files corvane_fake_server

root=$(mktemp -d /tmp/corvane-root-XXXXXX)
echo "root folder: $root"

server_pid=""
helper_pid=""
agent_pid=""
stop_all() {
  for pid in "$agent_pid" "$server_pid" "$helper_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}
trap stop_all EXIT

# Says what failed in one line, and names the records that exist by then.
fail() {
  echo "FAILED: $1" >&2
  local records=""
  for record in "agent output: $root/agent.out" "server record: $root/server.out"; do
    if [ -f "${record#*: }" ]; then
      records="${records:+$records; }$record"
    fi
  done
  if [ -n "$records" ]; then
    echo "$records" >&2
  fi
  exit 1
}

# Waits until the file holds a line matching the pattern; names the step when its deadline passes.
wait_for() {
  local file=$1 pattern=$2 deadline=$3 step=$4
  local end=$((SECONDS + deadline))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      fail "$step did not happen within ${deadline} s"
    fi
    sleep 0.2
  done
}

# The fake server, unless a real one was named.
if [ -z "$server_url" ]; then
  account=ACCOUNT-1
  # A script line and a tag line that switches the polling to the long poll. The line separator
  # goes out escaped twice, as the agent unescapes the reply once before it parses it.
  # Measuring the idle agent needs a server that holds its long polls, as a real one does.
  "$build/tests/fixtures/corvane_fake_server" --device-id DEVICE-RUN-1 \
    --script "echo $MARKER&amp;lt;br/&amp;gt;!#corvane PollingMechanism LongPoll" \
    ${idle_figures:+--hold-long-polls} >"$root/server.out" 2>&1 &
  server_pid=$!
  wait_for "$root/server.out" '^server ' "$SERVER_DEADLINE" "starting the fake server"
  server_url=$(sed -n 's/^server //p' "$root/server.out" | head -n 1)
  device_id=DEVICE-RUN-1
else
  # A provisioning hands the machine a managed configuration that names the device as the server
  # knows it. Without that ID the agent's first job fetch at its start has no device to ask for,
  # and nothing fetches again until the server pushes: the ID is asked for here with the status
  # check the agent makes for a device it cannot name yet (by its serial number).
  device_id=$(python3 - "$server_url" "$account" "$SERIAL" 2>"$root/status-check.err" <<'PY'
import json
import sys
import urllib.error
import urllib.parse
import urllib.request

server, account, serial = sys.argv[1:4]
query = urllib.parse.urlencode({"id": account, "v": serial, "a": "validate"})
try:
    with urllib.request.urlopen(f"{server}/isenrolled?{query}", timeout=30) as reply:
        answer = json.load(reply)
except urllib.error.HTTPError as error:
    sys.exit(f"the server at {server} answered the status check with HTTP {error.code}")
except (urllib.error.URLError, OSError) as error:
    reason = getattr(error, "reason", error)
    sys.exit(f"the server at {server} cannot be reached: {reason}")
except ValueError as error:
    sys.exit(f"the server at {server} did not answer the status check in JSON: {error}")
device = answer.get("DeviceId") if isinstance(answer, dict) else None
print(device if isinstance(device, str) else "")
PY
  ) || fail "$(head -n 1 "$root/status-check.err")"
  [ -n "$device_id" ] || fail "the server's status check named no device for account $account"
fi
echo "server: $server_url, account: $account, device: $device_id"

# The agent's bundle as installed: the program with what it installs beside it (the helper, the
# uninstaller, the desktop entry and the maintenance scripts) and the worker that does its work
# as a user, and the settings plist's template.
# The helper admits the program at this path only.
bundle="$root/Applications/Corvane Agent.app/Contents"
agent="$bundle/MacOS/Corvane Agent"
helper_label=com.brimlow.Corvane-Vorn.CommandLineHelper
mkdir -p "$bundle/MacOS" "$bundle/Resources" "$root/Library/Application Support/CorvaneVornMac"
cp "$build/Corvane Agent" "$build/corvane-desktop.so" "$build/corvane-webviews.so" \
  "$build/corvane-user-worker" "$bundle/MacOS/"
cp "$build/$helper_label" "$build/Corvane_Agent-Info.plist" "$build/corvane-agent.desktop" \
  "$bundle/MacOS/"
# Root's, run but not read by others: the agent refuses any other worker.
chmod 0711 "$bundle/MacOS/corvane-user-worker"
cp -R "$build/Uninstall Corvane Agent.app" "$bundle/MacOS/"
cp -R "$build/launchhd" "$bundle/MacOS/"
sed "s#<string>/[^<]*/Corvane Agent</string>#<string>$agent</string>#" \
  "$build/$helper_label-Info.plist" >"$bundle/MacOS/$helper_label-Info.plist"
cat >"$bundle/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.brimlow.Corvane-Vorn</string>
  <key>CFBundleExecutable</key><string>Corvane Agent</string>
</dict>
</plist>
PLIST
cat >"$bundle/Resources/com.brimlow.Corvane-Vorn.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict/>
</plist>
PLIST

# The managed configuration that enrolls the machine, naming it as the enrollment's device-name
# step does by default (the host name) and putting it in a group.
device_name=$(hostname)
mkdir -p "$root/Library/Managed Preferences"
cat >"$root/Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>com.apple.configuration.managed</key>
  <dict>
    <key>VORNConfig</key>
    <dict>
      <key>EnrollmentMode</key><string>0</string>
      <key>DeviceId</key><string>$device_id</string>
      <key>CustomerId</key><string>$account</string>
      <key>CorvaneUrl</key><string>$server_url</string>
      <key>DeviceName</key><string>$device_name</string>
      <key>GroupPath</key><string>$GROUP</string>
    </dict>
  </dict>
</dict>
</plist>
PLIST

# The enrollment profile that the administrator's provisioning hands the machine, naming the
# server and the account; the agent installs it into its profile store below.
cat >"$root/enrollment.mobileconfig" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>PayloadIdentifier</key><string>com.brimlow.marrowbyios</string>
  <key>PayloadDisplayName</key><string>Corvane Enrollment</string>
  <key>PayloadType</key><string>Configuration</string>
  <key>PayloadUUID</key><string>6A1F0C52-2E8B-4C7A-9D0E-3B5F7A2C9E11</string>
  <key>PayloadVersion</key><integer>1</integer>
  <key>PayloadContent</key>
  <array>
    <dict>
      <key>PayloadType</key><string>com.apple.mdm</string>
      <key>PayloadIdentifier</key><string>com.brimlow.marrowbyios.mdm</string>
      <key>PayloadUUID</key><string>0D4E8B21-7C3A-4F5E-8A1B-9C2D6E4F3A70</string>
      <key>PayloadVersion</key><integer>1</integer>
      <key>ServerURL</key><string>$server_url/service?id=$account</string>
    </dict>
  </array>
</dict>
</plist>
PLIST

# The firmware's serial number and product name (the model the enrollment reports).
mkdir -p "$root/sys/class/dmi/id"
echo "$SERIAL" >"$root/sys/class/dmi/id/product_serial"
echo "Corvane Run Machine" >"$root/sys/class/dmi/id/product_name"

# A laptop's battery on mains power: without an internal battery no device information is sent.
mkdir -p "$root/sys/class/power_supply/BAT0" "$root/sys/class/power_supply/AC"
echo Battery >"$root/sys/class/power_supply/BAT0/type"
echo 80 >"$root/sys/class/power_supply/BAT0/capacity"
echo Mains >"$root/sys/class/power_supply/AC/type"
echo 1 >"$root/sys/class/power_supply/AC/online"

export CORVANE_ROOT=$root

"$agent" --install-profile "$root/enrollment.mobileconfig" ||
  fail "installing the enrollment profile"

helper_pid=$(timeout "$HELPER_DEADLINE" "$agent" --install-helper) ||
  fail "installing the helper tool did not finish within ${HELPER_DEADLINE} s"
echo "helper tool started, pid $helper_pid"

"$agent" >"$root/agent.out" 2>&1 &
agent_pid=$!
echo "agent started, pid $agent_pid"

if [ -n "$server_pid" ]; then
  wait_for "$root/server.out" 'request GET /isenrolled' "$ENROLL_DEADLINE" "enrollment"
  echo "enrollment: the server answered the status check"
  wait_for "$root/server.out" 'request POST /deviceservices.ashx GetNextJob' "$FETCH_DEADLINE" \
    "the job fetch"
  wait_for "$root/server.out" 'request POST /deviceservices.ashx JobProgressAck' "$FETCH_DEADLINE" \
    "the job's receipt"
  echo "job fetched: GetNextJob answered with job J1, receipt confirmed"
  wait_for "$root/server.out" 'request POST /deviceservices.ashx JobAck' "$ACK_DEADLINE" \
    "the job's acknowledgement"
  echo "job acknowledged; the server's record, long-poll requests counted apart:"
  grep '^request ' "$root/server.out" | grep -v '/vornlongpoll.ashx' | sed 's/^/  /'
  echo "  long-poll requests: $(grep -c '/vornlongpoll.ashx' "$root/server.out" || true)"
  wait_for "$root/server.out" '^ack ' "$SERVER_DEADLINE" "the server's record of the acknowledgement"
  ack=$(grep -m 1 '^ack ' "$root/server.out")
  echo "the acknowledgement as the server read it:"
  echo "  $ack"
  case "$ack" in
    *" Success=true "*"JobComments======Runscript Output===== $MARKER"*) ;;
    *) fail "the job was not acknowledged with success and its output $MARKER" ;;
  esac
  echo "the sample job ran and was acknowledged with success and its marker $MARKER"
  if [ -n "$keep" ]; then
    # Ctrl-C reaches the agent as SIGTERM (a log out); the server and the helper stop on exit.
    trap 'kill -TERM "$agent_pid" 2>/dev/null || true' INT
    echo "the agent keeps running against the fake server; press Ctrl-C to stop"
    echo "agent output: $root/agent.out; server record: $root/server.out"
    wait "$agent_pid" || true
    agent_pid=""
    echo "root folder: $root"
    exit 0
  fi
  if [ -n "$idle_figures" ]; then
    echo "headless:"
    scripts/idle_figures.sh "$agent_pid" "$IDLE_SETTLE" "$IDLE_WINDOW"
    # The same agent with a display (Qt's offscreen platform stands for one) and its main window,
    # which a second start of the program opens in the running one.
    kill -TERM "$agent_pid"
    wait "$agent_pid" || true
    QT_QPA_PLATFORM=offscreen "$agent" >"$root/agent-window.out" 2>&1 &
    agent_pid=$!
    wait_for "$root/agent-window.out" '^Corvane Agent ' "$SERVER_DEADLINE" "the agent's start with a display"
    socket_end=$((SECONDS + SERVER_DEADLINE))
    until [ -S "$root/run/corvane/agent.sock" ]; do
      [ $SECONDS -lt $socket_end ] || fail "the agent did not listen for later starts"
      sleep 0.2
    done
    QT_QPA_PLATFORM=offscreen "$agent" >"$root/agent-second.out" 2>&1 ||
      fail "the second start did not hand over to the running agent"
    echo "with a display and the main window open:"
    scripts/idle_figures.sh "$agent_pid" "$IDLE_SETTLE" "$IDLE_WINDOW"
    # The server goes first, so the agent's held long poll ends now rather than at its time-out.
    kill "$server_pid"
    wait "$server_pid" || true
    server_pid=""
  fi
  kill -TERM "$agent_pid"
  status=0
  wait "$agent_pid" || status=$?
  agent_pid=""
  [ "$status" -eq 0 ] || fail "the agent ended with status $status after SIGTERM"
  echo "done; root folder: $root"
  exit 0
fi

# A real server: the agent runs until Ctrl-C, which it receives as SIGTERM (a log out).
trap 'kill -TERM "$agent_pid" 2>/dev/null || true' INT
echo "press Ctrl-C to stop; agent output: $root/agent.out"
wait "$agent_pid" || true
agent_pid=""
echo "root folder: $root"
