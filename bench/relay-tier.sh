#!/usr/bin/env bash
# The relay tier (HAProxy and three relays, packaging/relay-cluster/start-tier.sh) beside a
# single relay, in one run on loopback, with six real nodes (`velmoradesk serve`):
#   1. 4 KiB GETs of the nodes' public sites, wrk -c50 spread over the six nodes, requests/s;
#   2. one 1 GiB download (curl), MB/s;
#   3. the relays' and HAProxy's RSS with 1,000 idle nodes logged in through HAProxy (a small
#      node client in this script), spread over the three relays by the hash;
#   4. the time from killing the relay that holds node1 until every node it held answers
#      through the front again.
# Clients speak plain HTTP to HAProxy and to the single relay, and HAProxy plain HTTP to the
# relays, so that both columns pay for the same client-side protocol; nodes log in over TLS
# in both (ended by HAProxy in the tier). Prints one markdown table and the machine's load.
# Usage: [IDLE_NODES=1000] bench/relay-tier.sh [wrk-seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
build="${BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh" --bench
if [ ! -x "$build/velmoradesk" ] || [ ! -x "$build/velmora-relay" ]; then
  BUILD_DIR="$build" "$top/scripts/build.sh" >/dev/null
fi
node_bin="$build/velmoradesk"
relay_bin="$build/velmora-relay"
idle_nodes=${IDLE_NODES:-1000}
ulimit -n 65536 2>/dev/null || true

work=$(mktemp -d /var/tmp/velmora-relay-tier-bench-XXXXXX)
tier_pid="" single_pid=""
node_pids=()
stop_nodes() {
  for pid in "${node_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${node_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  node_pids=()
}
cleanup() {
  stop_nodes
  [ -n "$tier_pid" ] && kill "$tier_pid" 2>/dev/null && wait "$tier_pid" 2>/dev/null
  [ -n "$single_pid" ] && kill "$single_pid" 2>/dev/null && wait "$single_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The tier, with accounts for node1..node6.
BUILD_DIR="$build" "$top/packaging/relay-cluster/start-tier.sh" --dir "$work/tier" --nodes 6 >tier.out 2>tier.err &
tier_pid=$!
for _ in $(seq 600); do grep -qx ready tier.out 2>/dev/null && break; sleep 0.1; done
grep -qx ready tier.out || { echo "start-tier.sh did not start:" >&2; cat tier.err >&2; exit 1; }
value() { sed -n "s/^$1: //p" tier.out; }
front_nodes=$(value nodes)
front_http=$(value "public http"); front_http=${front_http%/}
ca=$(value ca)
relay_pids=() relay_logs=()
for r in 1 2 3; do
  relay_pids+=("$(value "relay$r" | sed 's/.*pid=\([0-9]*\).*/\1/')")
  relay_logs+=("$(value "relay$r" | sed 's/.*log=\([^ ]*\).*/\1/')")
done
haproxy_pid=$(value haproxy | sed 's/.*pid=\([0-9]*\).*/\1/')

# Six node profiles with a 4 KiB page and a 1 GiB file (sparse) on their public sites.
for k in 1 2 3 4 5 6; do
  site="$work/node$k/RootDir/public_html"
  mkdir -p "$site"
  head -c 4096 /dev/urandom >"$site/small.bin"
  [ "$k" = 1 ] && truncate -s 1G "$site/big.bin"
done
start_nodes() {  # broker, CA
  for k in 1 2 3 4 5 6; do
    "$node_bin" set --profile-dir "$work/node$k" VelmoraInfo.Account=bench@example.com VelmoraInfo.Password=bench-pass \
      "VelmoraInfo.NodeName=node$k" AppInfo.LogMask=0 AppInfo.AccessLog=0 GeneralInfo.PublicAccess=1 \
      "CVInfo.Broker=$1" "CVInfo.Account=node$k@tier.test" "CVInfo.Password=tier-pass-$k" "CVInfo.BrokerCA=$2" >/dev/null
    "$node_bin" serve --profile-dir "$work/node$k" --port 0 --max-connections 4096 >"node$k.out" 2>"node$k.err" &
    node_pids+=("$!")
  done
}
wait_nodes() {  # base URL; true once every node answers
  local k
  for k in 1 2 3 4 5 6; do
    for _ in $(seq 300); do
      [ "$(curl -s -o /dev/null -w '%{http_code}' "$1/node$k/small.bin")" = 200 ] && continue 2
      sleep 0.2
    done
    return 1
  done
}
start_nodes "$front_nodes" "$ca"
wait_nodes "$front_http" || { echo "the nodes did not log in through HAProxy" >&2; exit 1; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 |"); }
cat >spread.lua <<'LUA'
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", "/node" .. (i % 6 + 1) .. "/small.bin")
end
LUA
rps() { wrk -t2 -c50 -d"${seconds}s" -s spread.lua "$1" | awk '/Requests\/sec/ {print $2}'; }
speed() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
mb() { echo "scale=1; $1 / 1000000" | bc; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

tier_rps=$(rps "$front_http")
tier_big=$(speed "$front_http/node1/big.bin")

# 1,000 idle nodes through HAProxy's TLS front.
echo "making $idle_nodes relay accounts..." >&2
for i in $(seq "$idle_nodes"); do
  printf 'idle-pass\n' | "$relay_bin" add-account "$work/tier/accounts" "idle$i@example.com" --node "idle$i" --iterations 1000 >/dev/null 2>&1
done
for pid in "${relay_pids[@]}"; do kill -HUP "$pid"; done
sleep 1
before=0; for pid in "${relay_pids[@]}"; do before=$((before + $(rss "$pid"))); done
haproxy_before=$(rss "$haproxy_pid")
python3 - "${front_nodes##*:}" "$ca" "$idle_nodes" >idle.out <<'PY' &
import os, socket, ssl, struct, sys, time
port, ca, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context(cafile=ca)
context.minimum_version = ssl.TLSVersion.TLSv1_3
def text(value):
    return struct.pack(">H", len(value)) + value.encode()
def read_frame(link, buffered):
    while len(buffered) < 12 or len(buffered) < 12 + struct.unpack(">I", buffered[8:12])[0]:
        chunk = link.recv(16384)
        if not chunk:
            raise ConnectionError("closed")
        buffered += chunk
    length = struct.unpack(">I", buffered[8:12])[0]
    return buffered[:12 + length], buffered[12 + length:]
links, ok = [], 0
for i in range(1, count + 1):
    try:
        link = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
        link.sendall(f"GET /idle{i}/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: velmora-tunnel/1\r\n"
                     "Connection: Upgrade\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = link.recv(4096)
            if not chunk:
                raise ConnectionError("closed")
            head += chunk
        rest = head[head.index(b"\r\n\r\n") + 4:]
        login = (b"\x01" + text(f"idle{i}@example.com") + text("idle-pass") + text(os.urandom(16).hex())
                 + struct.pack(">II", 0, 0))
        link.sendall(struct.pack(">BBHII", 1, 5, 0, 0, len(login)) + login)
        frame, rest = read_frame(link, rest)
        if frame[1] == 5 and frame[12] == 2 and struct.unpack(">I", frame[13:17])[0] == 0:
            ok += 1
        links.append(link)
    except (OSError, ConnectionError):
        pass
print(ok, flush=True)
time.sleep(8)  # idle: fewer than 15 s, so no PING needs an answer
PY
idle_pid=$!
for _ in $(seq 1200); do [ -s idle.out ] && break; sleep 0.2; done
sleep 2
after=0; spread=""
for r in 0 1 2; do
  after=$((after + $(rss "${relay_pids[$r]}")))
  spread="$spread $(grep -c 'Z login account=idle' "${relay_logs[$r]}")"
done
haproxy_after=$(rss "$haproxy_pid")
logged=$(head -n1 idle.out)
wait "$idle_pid" || true
sleep 1

# Kill the relay that holds node1: how long until all its nodes answer through the front.
victim=""
for r in 0 1 2; do
  grep -q 'Z login account=node1@tier.test' "${relay_logs[$r]}" && victim=$r
done
moved=()
for k in 1 2 3 4 5 6; do
  grep -q "Z login account=node$k@tier.test" "${relay_logs[$victim]}" && moved+=("$k")
done
kill -KILL "${relay_pids[$victim]}"
killed=$(date +%s.%N)
for k in "${moved[@]}"; do
  until [ "$(curl -s -o /dev/null -m 80 -w '%{http_code}' "$front_http/node$k/small.bin")" = 200 ]; do sleep 0.2; done
done
back=$(echo "scale=1; ($(date +%s.%N) - $killed) / 1" | bc)
stop_nodes
kill "$tier_pid"; wait "$tier_pid" 2>/dev/null || true; tier_pid=""

# The single relay: the same relay configuration with the node listener on TLS.
sed -e "s|^node_listen = .*|node_listen = 127.0.0.1:0|" -e "s|^node_tls = .*|node_certificate = $work/tier/tier.crt\nnode_private_key = $work/tier/tier.key|" \
    -e "s|^listen = .*|listen = 127.0.0.1:0|" -e "s|^accounts = .*|accounts = $work/tier/accounts|" \
    -e "s|^public_address = .*||" -e "s|^ring_check = .*||" "$top/packaging/relay-cluster/relay.conf" >single.conf
"$relay_bin" --config single.conf >single.out 2>single.err &
single_pid=$!
for _ in $(seq 100); do [ -s single.out ] && break; sleep 0.1; done
ready=$(head -n1 single.out)
addr() { printf '%s\n' "$ready" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
start_nodes "$(addr nodes)" "$work/tier/ca.crt"
single_http="http://$(addr 80)"
wait_nodes "$single_http" || { echo "the nodes did not log in to the single relay" >&2; exit 1; }
single_rps=$(rps "$single_http")
single_big=$(speed "$single_http/node1/big.bin")

ratio() { echo "scale=2; $1 / $2" | bc; }
row "4 KiB GETs, wrk -c50 over 6 nodes" "$single_rps req/s" "$tier_rps req/s" "$(ratio "$tier_rps" "$single_rps")×"
row "1 GiB download" "$(mb "$single_big") MB/s" "$(mb "$tier_big") MB/s" "$(ratio "$tier_big" "$single_big")×"
row "$idle_nodes idle nodes (${logged:-0} logged in; per relay:$spread)" "-" \
  "relays $((after / 1024)) MiB (before $((before / 1024)) MiB), HAProxy $((haproxy_after / 1024)) MiB (before $((haproxy_before / 1024)) MiB)" \
  "$(( (after - before) / idle_nodes )) KiB/node on the relays"
row "relay killed: its ${#moved[@]} nodes answer again" "-" "after $back s" "limit 90 s"

echo
echo "| Measure | Single relay | HAProxy + 3 relays | Tier vs single |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
