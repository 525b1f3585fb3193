#!/usr/bin/env bash
# Runs the relay tier on this machine: three velmora-relay servers behind HAProxy, every
# listener on a loopback port, with a test CA made by the openssl tool. Uses haproxy.cfg and
# relay.conf of this folder with loopback addresses put in. Prints where everything is, then
# "ready", and runs until Ctrl-C or SIGTERM, which stops HAProxy and the relays. A relay that
# is killed meanwhile stays dead (that is what the tier must survive).
#
#   packaging/relay-cluster/start-tier.sh [--dir DIR] [--nodes N]
#
#   --dir DIR   keep the tier's files (CA, certificate, configurations, logs) in DIR; without
#               it they live in a temporary folder removed at the end
#   --nodes N   add relay accounts for nodes node1 .. nodeN (account nodeK@tier.test,
#               password tier-pass-K) and print them
#   --ring-check-seconds S
#               how often the relays check that their nodes are where the hash sends their
#               requests (relay.conf's value otherwise)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build="${BUILD_DIR:-$top/build}"

dir=""
nodes=0
ring_check_seconds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
    --nodes) nodes="${2:?--nodes needs a number}"; shift 2 ;;
    --ring-check-seconds) ring_check_seconds="${2:?--ring-check-seconds needs a number}"; shift 2 ;;
    *) echo "usage: $0 [--dir DIR] [--nodes N] [--ring-check-seconds S]" >&2; exit 2 ;;
  esac
done
if ! command -v haproxy >/dev/null; then
  echo "haproxy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 3
fi
keep=1
if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-relay-tier.XXXXXX")
  keep=0
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ ! -x "$build/velmora-relay" ]; then
  BUILD_DIR="$build" "$top/scripts/build.sh" >&2
fi
relay_bin="$build/velmora-relay"

pids=()
stop_all() {
  trap - INT TERM EXIT
  # HAProxy first, so that no new work reaches the relays while they drain.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$keep" = 0 ]; then rm -rf "$dir"; fi
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

# The test CA and the one certificate of the public name (127.0.0.1 and localhost).
cd "$dir"
if [ ! -f tier.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=VelmoraDesk tier test CA" -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout tier.key -out tier.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >tier.ext
  openssl x509 -req -days 30 -in tier.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile tier.ext \
    -out tier.crt 2>/dev/null
  cat tier.crt tier.key >tier.pem
fi

touch accounts
for k in $(seq "$nodes"); do
  if ! grep -qs "^node$k@tier.test " accounts; then
    printf 'tier-pass-%s\n' "$k" | "$relay_bin" add-account accounts "node$k@tier.test" --node "node$k" \
      --iterations 1000 2>/dev/null
  fi
done

# Free loopback ports for HAProxy's fronts (the relays take theirs from the kernel). They are
# drawn below the kernel's range for ports it hands out by itself, so that no relay started
# meanwhile and no outgoing connection can take one before HAProxy binds it.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral_low=32768
[ "$ephemeral_low" -gt 11024 ] || ephemeral_low=32768
taken=" $(ss -Htan 2>/dev/null | awk '{print $4}' | sed 's/.*://' | tr '\n' ' ') "
free_port() {
  local port
  while :; do
    port=$((ephemeral_low - 10000 + RANDOM % 10000))
    case "$taken" in *" $port "*) continue ;; esac
    taken="$taken$port "
    echo "$port"
    return
  done
}
front_nodes=$(free_port)
front_private=$(free_port)
front_public_https=$(free_port)
front_public_http=$(free_port)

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

relay_lines=()
for r in 1 2 3; do
  sed -e "s|^node_listen = .*|node_listen = 127.0.0.1:0|" \
      -e "s|^listen = .*|listen = 127.0.0.1:0|" \
      -e "s|^accounts = .*|accounts = $dir/accounts|" \
      -e "s|^public_address = .*|public_address = https://127.0.0.1:$front_private|" \
      -e "s|^ring_check = .*|ring_check = 127.0.0.1:$front_public_http|" \
      -e "s|^ring_check_seconds = \(.*\)|ring_check_seconds = ${ring_check_seconds:-\1}|" \
      "$here/relay.conf" >"relay$r.conf"
  setsid "$relay_bin" --config "relay$r.conf" >"relay$r.out" 2>"relay$r.log" &
  pid=$!
  pids=("$pid" "${pids[@]}")
  if ! ready=$(first_line "relay$r.out" "$pid"); then
    echo "velmora-relay $r did not start:" >&2
    cat "relay$r.log" >&2
    exit 1
  fi
  # "velmora-relay ready nodes=HOST:PORT 8080=HOST:PORT 80=HOST:PORT"
  addr() { printf '%s\n' "$ready" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
  export "RELAY${r}_NODES=$(addr nodes)" "RELAY${r}_PRIVATE=$(addr 8080)" "RELAY${r}_PUBLIC=$(addr 80)"
  export "RELAY${r}_CHECK_PORT=$(addr 8080 | sed 's/.*://')"
  relay_lines+=("relay$r: pid=$pid log=$dir/relay$r.log $(printf '%s' "$ready" | sed 's/^velmora-relay ready //')")
done

# As many connections as this shell's file limit allows.
limit=$(ulimit -Hn)
[ "$limit" = unlimited ] && limit=100000
export TIER_MAXCONN=$(( limit / 2 - 100 ))
export TIER_PEM="$dir/tier.pem"
export TIER_NODES="127.0.0.1:$front_nodes"
export TIER_PRIVATE_HTTPS="127.0.0.1:$front_private"
export TIER_PUBLIC_HTTPS="127.0.0.1:$front_public_https"
export TIER_PUBLIC_HTTP="127.0.0.1:$front_public_http"
haproxy -c -q -f "$here/haproxy.cfg" >&2
setsid haproxy -db -f "$here/haproxy.cfg" >haproxy.log 2>&1 &
haproxy_pid=$!
pids=("$haproxy_pid" "${pids[@]}")

# Ready once a relay's health page answers through the front.
for _ in $(seq 100); do
  if curl -sf -o /dev/null "http://$TIER_PUBLIC_HTTP/"; then break; fi
  if ! kill -0 "$haproxy_pid" 2>/dev/null; then
    echo "haproxy did not start:" >&2
    cat haproxy.log >&2
    exit 1
  fi
  sleep 0.1
done

echo "nodes: $TIER_NODES"
echo "private https: https://$TIER_PRIVATE_HTTPS/"
echo "public https: https://$TIER_PUBLIC_HTTPS/"
echo "public http: http://$TIER_PUBLIC_HTTP/"
echo "ca: $dir/ca.crt"
echo "accounts: $dir/accounts"
for line in "${relay_lines[@]}"; do echo "$line"; done
echo "haproxy: pid=$haproxy_pid log=$dir/haproxy.log"
for k in $(seq "$nodes"); do
  echo "node$k: account=node$k@tier.test password=tier-pass-$k"
done
echo "ready"

# Until Ctrl-C or SIGTERM, or until HAProxy ends.
while kill -0 "$haproxy_pid" 2>/dev/null; do
  sleep 1 &
  wait $! || true
done
