#!/usr/bin/env bash
# Runs a relay and a node logged in to it on this machine, to try reaching a node through
# the relay: builds what is missing, makes a test CA and the relay's certificate with the
# openssl tool, starts velmora-relay on free loopback ports and `velmoradesk serve` (public
# access on) logged in to it, prints where everything is, then "ready". Ctrl-C or SIGTERM
# stops the node first, then the relay.
#
#   scripts/relay-demo.sh [--profile-dir DIR] [--show-reconnection]
#
# --show-reconnection: once ready, stops the relay, starts it again on the same ports a few
# seconds later and shows the node's own lines until it is back through the relay (about
# 30 s: the node waits that long after a dropped tunnel before it logs in again).
# Without --profile-dir everything lives in a new temporary folder that is removed at the
# end; with it, the node's profile, files and the relay's files stay in DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build}"

dir=""
show_reconnection=0
while [ $# -gt 0 ]; do
  case "$1" in
    --profile-dir) dir="${2:?--profile-dir needs a folder}"; shift 2 ;;
    --profile-dir=*) dir="${1#--profile-dir=}"; shift ;;
    --show-reconnection) show_reconnection=1; shift ;;
    *) echo "usage: $0 [--profile-dir DIR] [--show-reconnection]" >&2; exit 2 ;;
  esac
done
keep=1
if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-relay-demo.XXXXXX")
  keep=0
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [ ! -x "$build/velmoradesk" ] || [ ! -x "$build/velmora-relay" ]; then
  BUILD_DIR="$build" "$top/scripts/build.sh" >&2
fi
node_bin="$build/velmoradesk"
relay_bin="$build/velmora-relay"

relay_pid=""
node_pid=""
stop_all() {
  trap - INT TERM EXIT
  if [ -n "$node_pid" ]; then kill -TERM "$node_pid" 2>/dev/null || true; wait "$node_pid" 2>/dev/null || true; fi
  if [ -n "$relay_pid" ]; then kill -TERM "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; fi
  if [ "$keep" = 0 ]; then rm -rf "$dir"; fi
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

# A test CA and the relay's certificate for 127.0.0.1 and localhost, made once per folder.
relay_dir="$dir/relay"
mkdir -p "$relay_dir"
ca="$relay_dir/ca.crt"
if [ ! -f "$ca" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=VelmoraDesk demo CA" -keyout "$relay_dir/ca.key" -out "$ca" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$relay_dir/relay.key" -out "$relay_dir/relay.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$relay_dir/relay.ext"
  openssl x509 -req -days 30 -in "$relay_dir/relay.csr" -CA "$ca" -CAkey "$relay_dir/ca.key" \
    -CAcreateserial -extfile "$relay_dir/relay.ext" -out "$relay_dir/relay.crt" 2>/dev/null
fi

# The node's profile: its own sign-in account, and a relay account for the tunnel.
get() { "$node_bin" get --profile-dir "$dir" "$1"; }
account=$(get VelmoraInfo.Account)
password=$(get VelmoraInfo.Password)
node=$(get VelmoraInfo.NodeName)
relay_account=$(get CVInfo.Account)
relay_password=$(get CVInfo.Password)
[ -n "$account" ] || account="demo@example.com"
[ -n "$password" ] || password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
[ -n "$node" ] || node="demo"
[ -n "$relay_account" ] || relay_account="$account"
[ -n "$relay_password" ] || relay_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

accounts="$relay_dir/accounts"
if ! grep -qs "^$relay_account[: ]" "$accounts"; then
  rm -f "$accounts"
  if ! added=$(printf '%s\n' "$relay_password" | "$relay_bin" add-account "$accounts" "$relay_account" --node "$node" 2>&1); then
    printf '%s\n' "$added" >&2
    exit 1
  fi
fi
cat >"$relay_dir/relay.conf" <<CONF
# Written by scripts/relay-demo.sh: every listener on a free loopback port.
[relay]
node_listen = 127.0.0.1:0
node_certificate = relay.crt
node_private_key = relay.key
accounts = accounts

[public 8080]
listen = 127.0.0.1:0
certificate = relay.crt
private_key = relay.key

[public 80]
listen = 127.0.0.1:0
certificate = relay.crt
private_key = relay.key
CONF

# Reads the first line a program prints into a file, within 30 s.
first_line() {
  local file=$1 pid=$2
  for _ in $(seq 300); do
    if [ -s "$file" ] && [ "$(wc -l <"$file")" -ge 1 ]; then head -n1 "$file"; return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Each program runs in a session of its own, so that Ctrl-C reaches only this script, which
# then stops the node before the relay.
setsid "$relay_bin" --config "$relay_dir/relay.conf" >"$relay_dir/relay.out" 2>"$relay_dir/relay.err" &
relay_pid=$!
if ! ready=$(first_line "$relay_dir/relay.out" "$relay_pid"); then
  echo "velmora-relay did not start:" >&2
  cat "$relay_dir/relay.err" >&2
  exit 1
fi
# "velmora-relay ready nodes=HOST:PORT 8080=HOST:PORT 80=HOST:PORT"
port_of() { printf '%s\n' "$ready" | tr ' ' '\n' | sed -n "s/^$1=.*:\([0-9]*\)\$/\1/p"; }
node_port=$(port_of nodes)
port_8080=$(port_of 8080)
port_80=$(port_of 80)

"$node_bin" set --profile-dir "$dir" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  "VelmoraInfo.NodeName=$node" "CVInfo.Broker=127.0.0.1:$node_port" "CVInfo.Account=$relay_account" \
  "CVInfo.Password=$relay_password" "CVInfo.BrokerCA=$ca" "GeneralInfo.PublicAccess=1" >/dev/null

setsid "$node_bin" serve --profile-dir "$dir" --port 0 >"$dir/serve.out" 2>"$dir/serve.err" &
node_pid=$!
if ! serving=$(first_line "$dir/serve.out" "$node_pid"); then
  echo "velmoradesk serve did not start:" >&2
  cat "$dir/serve.err" >&2
  exit 1
fi
local_url=${serving#VelmoraDesk serving }
storage=$(get GeneralInfo.MappingDirMyStorage)

echo "local: $local_url"
echo "relay 8080: https://127.0.0.1:$port_8080/$node/"
echo "relay 80: https://127.0.0.1:$port_80/$node/"
echo "ca: $ca"
echo "storage: $storage"
echo "account: $account"
echo "password: $password"
echo "ready"

if [ "$show_reconnection" = 1 ]; then
  # The node's own lines from here on, as a person running `serve` would see them.
  lines_before=$(wc -l <"$dir/serve.out")
  tail --pid=$$ -n +"$((lines_before + 1))" -f "$dir/serve.out" | sed -u 's/^/node: /' &
  tail_pid=$!
  echo "stopping the relay; the node keeps serving at $local_url"
  kill -TERM "$relay_pid"
  wait "$relay_pid" 2>/dev/null || true
  sleep 3
  # The same ports again, so that the node and the printed addresses find it.
  sed -i -e "s/^node_listen = 127.0.0.1:0\$/node_listen = 127.0.0.1:$node_port/" "$relay_dir/relay.conf"
  awk -v p8080="$port_8080" -v p80="$port_80" '
    /^\[public 8080\]/ { port = p8080 } /^\[public 80\]/ { port = p80 }
    /^listen = 127.0.0.1:0$/ { print "listen = 127.0.0.1:" port; next } { print }' \
    "$relay_dir/relay.conf" >"$relay_dir/relay.conf.new" && mv "$relay_dir/relay.conf.new" "$relay_dir/relay.conf"
  setsid "$relay_bin" --config "$relay_dir/relay.conf" >"$relay_dir/relay.out" 2>"$relay_dir/relay.err" &
  relay_pid=$!
  first_line "$relay_dir/relay.out" "$relay_pid" >/dev/null || { echo "velmora-relay did not start again:" >&2; cat "$relay_dir/relay.err" >&2; exit 1; }
  echo "relay started again; waiting for the node to log in again by itself"
  for _ in $(seq 900); do
    [ "$(grep -c '^state Logout' "$dir/serve.out")" -ge 2 ] && break
    sleep 0.1
  done
  kill "$tail_pid" 2>/dev/null || true
  if [ "$(grep -c '^state Logout' "$dir/serve.out")" -ge 2 ]; then
    echo "the node is back: https://127.0.0.1:$port_8080/$node/"
  else
    echo "the node did not come back within 90 s; see $dir/serve.out and MyStorage/vldsktop.log" >&2
  fi
fi

# Until Ctrl-C or SIGTERM; either program ending on its own ends the demo too.
while kill -0 "$relay_pid" 2>/dev/null && kill -0 "$node_pid" 2>/dev/null; do
  sleep 1 &
  wait $! || true
done
