#!/usr/bin/env bash
# A real node behind a real home router: miniupnpd in network namespaces of its own
# (tests/support/igd-testbed.sh). The node maps a port when it starts; from the internet side
# that port is closed until somebody signs in through the web interface, then serves; the
# local network is served all along; the mapping is gone after the node stops. A second router
# that reports no public address maps nothing, and the node serves its network unguarded.
# Usage: serve-behind-router.sh VELMORADESK_BINARY   (exit 77 = skipped: needs root and
# the Debian packages miniupnpd-nftables, nftables, miniupnpc)
set -euo pipefail
BIN=${1:?path of the velmoradesk binary}
top=$(cd "$(dirname "$0")/../.." && pwd)
testbed="$top/tests/support/igd-testbed.sh"
if [ "$(id -u)" != 0 ]; then echo "SKIP: the router test needs root to make network namespaces"; exit 77; fi
for tool in /usr/sbin/miniupnpd /usr/sbin/nft /usr/bin/upnpc; do
  [ -x "$tool" ] || { echo "SKIP: $tool is missing (Debian packages miniupnpd-nftables, nftables, miniupnpc)"; exit 77; }
done

ACCOUNT=owner@example.com PASSWORD=owner-pass NODE=node
LAN_HOST=192.168.77.10 ROUTER_LAN=192.168.77.1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmora-router-XXXXXX")
P=vdr$$
SERVER_PID=
failures=0

cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  bash "$testbed" down "$P" "$WORK/igd" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
in_ns() { local ns=$1; shift; ip netns exec "$P$ns" "$@"; }
# Prints the HTTP status, "closed" when the connection was closed without an answer, or
# "curl:N" for other failures (7: refused).
status_from() {  # status_from NAMESPACE URL [curl options]
  local ns=$1 url=$2; shift 2
  local out code=0
  out=$(in_ns "$ns" curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$@" "$url") || code=$?
  case $code in
    0) echo "$out" ;;
    52 | 56) echo closed ;;  # empty reply, or reset since the request was never read
    *) echo "curl:$code" ;;
  esac
}

start_router() {  # start_router EXTERNAL_ADDRESS
  local rc=0
  bash "$testbed" up "$P" "$WORK/igd" "$1" || rc=$?
  if [ "$rc" = 77 ]; then echo "SKIP: network namespaces cannot be made here"; exit 77; fi
  [ "$rc" = 0 ] || { echo "the test router did not start"; exit 1; }
}

start_node() {
  rm -rf "$WORK/profile"
  "$BIN" set --profile-dir "$WORK/profile" "VelmoraInfo.Account=$ACCOUNT" "VelmoraInfo.Password=$PASSWORD" \
    "VelmoraInfo.NodeName=$NODE" >/dev/null
  # Started directly (not through a function) so that the signal reaches velmoradesk itself.
  ip netns exec "${P}n" "$BIN" serve --profile-dir "$WORK/profile" --port 8080 >"$WORK/out" 2>"$WORK/err" &
  SERVER_PID=$!
  for _ in $(seq 300); do grep -q '^state Logout' "$WORK/out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^state Logout' "$WORK/out" || { echo "the node did not start"; cat "$WORK/out" "$WORK/err"; exit 1; }
  echo "hello through the router" >"$WORK/profile/RootDir/MyStorage/hello.txt"
}

stop_node() {
  kill -TERM "$SERVER_PID"
  local code=0
  wait "$SERVER_PID" || code=$?
  SERVER_PID=
  check "the node stops in order on SIGTERM" 0 "$code"
}

# --- A router with a public address ---
EXT=100.128.77.1
start_router "$EXT"
start_node
cat "$WORK/out"
mapped=$(sed -n 's/^address \([0-9.]*:[0-9]*\)$/\1/p' "$WORK/out")
check "the address line names the router's public address" "$EXT" "${mapped%:*}"
port=${mapped#*:}
check "the router lists the mapping to the node's port 8080" 1 \
  "$(in_ns n upnpc -l 2>/dev/null | grep -c "$port->$LAN_HOST:8080 *'VelmoraDesk'" || true)"

wan_url="http://$EXT:$port/$NODE/MyStorage/hello.txt"
check "before any sign-in the internet side is closed without a byte" closed \
  "$(status_from w "$wan_url" -u "$ACCOUNT:$PASSWORD")"
check "the local network is served without a sign-in window" 200 \
  "$(status_from g "http://$LAN_HOST:8080/$NODE/MyStorage/hello.txt" -u "$ACCOUNT:$PASSWORD")"
check "the internet side is still closed (local requests do not open it)" closed \
  "$(status_from w "$wan_url" -u "$ACCOUNT:$PASSWORD")"
# The web interface's sign-in page sends its requests with itself as referer.
check "a request from the sign-in page is served" 200 \
  "$(status_from g "http://$LAN_HOST:8080/$NODE/MyStorage/" -u "$ACCOUNT:$PASSWORD" \
      -H "Referer: http://$LAN_HOST:8080/$NODE/MyStorage/login.html")"
check "after the sign-in the internet side is served" 200 "$(status_from w "$wan_url" -u "$ACCOUNT:$PASSWORD")"
check "what it serves is the file" "hello through the router" \
  "$(in_ns w curl -s --max-time 5 -u "$ACCOUNT:$PASSWORD" "$wan_url")"
check "without credentials the internet side still needs them" 401 "$(status_from w "$wan_url")"

stop_node
check "the log tells the port was closed" 1 \
  "$(grep -c "UPnP - Close port($port)." "$WORK/profile/RootDir/MyStorage/vldsktop.log" || true)"
check "the router has no mapping of ours after the stop" 0 "$(in_ns n upnpc -l 2>/dev/null | grep -c "'VelmoraDesk'" || true)"
check "the port is closed on the internet side after the stop" "curl:7" "$(status_from w "$wan_url")"
bash "$testbed" down "$P" "$WORK/igd"

# --- A router that has no public address to offer ---
start_router 10.77.0.1
start_node
check "no address line when the router cannot map" 0 "$(grep -c '^address ' "$WORK/out" || true)"
check "the router lists nothing of ours" 0 "$(in_ns n upnpc -l 2>/dev/null | grep -c "'VelmoraDesk'" || true)"
check "without a mapping the local network is served" 200 \
  "$(status_from g "http://$LAN_HOST:8080/$NODE/MyStorage/hello.txt" -u "$ACCOUNT:$PASSWORD")"
stop_node

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; cat "$WORK/err" 2>/dev/null; exit 1; }
echo "all router checks passed"
