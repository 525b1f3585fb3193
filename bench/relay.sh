#!/usr/bin/env bash
# The relay side by side with a direct connection to the node, in one run, on loopback: the
# real velmora-relay with a node (`velmoradesk serve`) logged in to it through a test CA.
#   1. one 1 GiB download (curl), through the relay and direct;
#   2. the same with 256 MiB on a link limited to 100 Mbit/s (tbf on a veth pair into a
#      network namespace of this script; left out without root or `ip netns`);
#   3. time to first byte of a small GET on a new connection, median of many, and what the
#      relay adds to it;
#   4. a 4 KiB file with keep-alive and 50 connections (wrk -t2 -c50), requests/s;
#   5. the relay's RSS while a client stops reading a 1 GiB download;
#   6. the relay's RSS with 1,000 idle nodes logged in (a small node client in this script).
# Prints one markdown table. The relay's public listener is plain HTTP here, so that both
# columns pay for the same client-side protocol and the figures show the tunnel's own cost.
# Usage: [IDLE_NODES=1000] bench/relay.sh [wrk-seconds]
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
ulimit -n 65536 2>/dev/null || true

work=$(mktemp -d /var/tmp/velmora-relay-bench-XXXXXX)
netns="velmora-bench-$$"
cleanup() {
  [ -n "${node_pid:-}" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null
  [ -n "${relay_pid:-}" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  ip netns del "$netns" 2>/dev/null || true
  ip link del vbench0 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The test CA and the relay's certificate.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench-ca \
  -keyout ca.key -out ca.crt 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout relay.key -out relay.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >relay.ext
openssl x509 -req -days 2 -in relay.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile relay.ext \
  -out relay.crt 2>/dev/null

idle_nodes=${IDLE_NODES:-1000}
echo "making $idle_nodes relay accounts..." >&2
printf 'relay-pass\n' | "$relay_bin" add-account accounts node@example.com --node bench --iterations 1000 >/dev/null 2>&1
for i in $(seq "$idle_nodes"); do
  printf 'idle-pass\n' | "$relay_bin" add-account accounts "idle$i@example.com" --node "idle$i" --iterations 1000 >/dev/null 2>&1
done

# The tbf link: a veth pair into a namespace, 100 Mbit/s each way.
shaped=0
if [ "$(id -u)" = 0 ] && ip netns add "$netns" 2>/dev/null; then
  if ip link add vbench0 type veth peer name vbench1 && ip link set vbench1 netns "$netns" &&
     ip addr add 10.213.0.1/24 dev vbench0 && ip link set vbench0 up &&
     ip -n "$netns" addr add 10.213.0.2/24 dev vbench1 && ip -n "$netns" link set vbench1 up &&
     ip -n "$netns" link set lo up &&
     tc qdisc add dev vbench0 root tbf rate 100mbit burst 256kb latency 50ms &&
     tc -n "$netns" qdisc add dev vbench1 root tbf rate 100mbit burst 256kb latency 50ms; then
    shaped=1
  fi
fi
# With the shaped link, the public listener also takes the namespace's connections.
public_listen=127.0.0.1:0
[ "$shaped" = 1 ] && public_listen=0.0.0.0:0

cat >relay.conf <<CONF
[relay]
node_listen = 127.0.0.1:0
node_certificate = relay.crt
node_private_key = relay.key
accounts = accounts
max_nodes = $((idle_nodes + 10))

[public 8080]
listen = $public_listen
CONF
"$relay_bin" --config relay.conf >relay.out 2>relay.err &
relay_pid=$!
for _ in $(seq 100); do [ -s relay.out ] && break; sleep 0.1; done
ready=$(head -n1 relay.out)
port_of() { printf '%s\n' "$ready" | tr ' ' '\n' | sed -n "s/^$1=.*:\([0-9]*\)\$/\1/p"; }
node_port=$(port_of nodes)
relay_port=$(port_of 8080)
[ -n "$node_port" ] && [ -n "$relay_port" ] || { echo "velmora-relay did not start:" >&2; cat relay.err >&2; exit 1; }

account=bench@example.com password=bench-pass
"$node_bin" set --profile-dir "$work/profile" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  VelmoraInfo.NodeName=bench AppInfo.LogMask=0 AppInfo.AccessLog=0 "CVInfo.Broker=127.0.0.1:$node_port" \
  CVInfo.Account=node@example.com CVInfo.Password=relay-pass "CVInfo.BrokerCA=$work/ca.crt" >/dev/null
storage="$work/profile/RootDir/MyStorage"
mkdir -p "$storage"
head -c 1073741824 /dev/urandom >"$storage/big.bin"
head -c 4096 /dev/urandom >"$storage/small.bin"
"$node_bin" serve --profile-dir "$work/profile" --port 0 --max-connections 4096 >serve.out 2>serve.err &
node_pid=$!
for _ in $(seq 100); do grep -q 'serving' serve.out 2>/dev/null && break; sleep 0.1; done
direct_port=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' serve.out)
[ -n "$direct_port" ] || { echo "velmoradesk serve did not start:" >&2; cat serve.err >&2; exit 1; }
# Logged in once the relay routes to the node.
for _ in $(seq 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' -u "$account:$password" "http://127.0.0.1:$relay_port/bench/MyStorage/small.bin")" = 200 ] && break
  sleep 0.2
done

direct="http://127.0.0.1:$direct_port/bench/MyStorage"
relayed="http://127.0.0.1:$relay_port/bench/MyStorage"
auth=(-u "$account:$password")
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }
ratio() { echo "scale=2; $1 / $2" | bc; }
mbps() { echo "scale=1; $1 * 8 / 1000000" | bc; }
speed() { curl -s -o /dev/null -w '%{speed_download}' "${auth[@]}" "$@"; }

# 1. One 1 GiB download.
d=$(speed "$direct/big.bin"); r=$(speed "$relayed/big.bin")
row "1 GiB download, loopback" "$(mbps "$d") Mbit/s" "$(mbps "$r") Mbit/s" "$(ratio "$r" "$d")×" "≥ 0.3×"

# 2. The same over 100 Mbit/s.
if [ "$shaped" = 1 ]; then
  head -c 268435456 /dev/urandom >"$storage/mid.bin"
  d=$(ip netns exec "$netns" curl -s -o /dev/null -w '%{speed_download}' "${auth[@]}" "http://10.213.0.1:$direct_port/bench/MyStorage/mid.bin")
  r=$(ip netns exec "$netns" curl -s -o /dev/null -w '%{speed_download}' "${auth[@]}" "http://10.213.0.1:$relay_port/bench/MyStorage/mid.bin")
  row "256 MiB download, 100 Mbit/s tbf" "$(mbps "$d") Mbit/s" "$(mbps "$r") Mbit/s" "$(ratio "$r" "$d")×" "≥ 0.9×"
else
  row "256 MiB download, 100 Mbit/s tbf" "-" "-" "left out: needs root and ip netns" "≥ 0.9×"
fi

# 3. Time to first byte of a small GET on a new connection, median of 500.
ttfb() {
  python3 - "$1" "$account:$password" <<'PY'
import base64, socket, statistics, sys, time, urllib.parse
url = urllib.parse.urlparse(sys.argv[1])
token = base64.b64encode(sys.argv[2].encode()).decode()
request = (f"GET {url.path} HTTP/1.1\r\nHost: {url.netloc}\r\nAuthorization: Basic {token}\r\n"
           "Connection: close\r\n\r\n").encode()
samples = []
for _ in range(500):
    start = time.perf_counter()
    with socket.create_connection((url.hostname, url.port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        s.recv(1)
        samples.append(time.perf_counter() - start)
        while s.recv(65536):
            pass
print(f"{statistics.median(samples) * 1000:.3f}")
PY
}
d=$(ttfb "$direct/small.bin"); r=$(ttfb "$relayed/small.bin")
row "time to first byte, small GET (median of 500)" "$d ms" "$r ms" "+$(echo "scale=3; $r - $d" | bc) ms" "≤ +1 ms"

# 4. 4 KiB GETs, 50 connections.
header="Authorization: Basic $(printf '%s' "$account:$password" | base64 -w0)"
rps() { wrk -t2 -c50 -d"${seconds}s" -H "$header" "$1" | awk '/Requests\/sec/ {print $2}'; }
d=$(rps "$direct/small.bin"); r=$(rps "$relayed/small.bin")
row "4 KiB GETs, wrk -c50" "$d req/s" "$r req/s" "$(ratio "$r" "$d")×" "≥ 0.3×"

# 5. The relay's RSS while a client stops reading a large download.
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
before=$(rss "$relay_pid")
python3 - "$relay_port" "$account:$password" >stalled.out <<'PY' &
import base64, socket, sys, time
token = base64.b64encode(sys.argv[2].encode()).decode()
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.sendall(f"GET /bench/MyStorage/big.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Basic {token}\r\n\r\n".encode())
got = 0
while got < 8 * 1024 * 1024:
    got += len(s.recv(65536))
print(got, flush=True)
time.sleep(12)  # reads nothing more
PY
stalled=$!
peak=$before
for _ in $(seq 20); do
  sleep 0.5
  now=$(rss "$relay_pid"); [ "$now" -gt "$peak" ] && peak=$now
done
wait "$stalled" || true
row "relay RSS, a client stops reading a 1 GiB download" "-" "$((peak / 1024)) MiB (idle $((before / 1024)) MiB)" "-" "bounded"

# 6. 1,000 idle nodes logged in.
before=$(rss "$relay_pid")
python3 - "$node_port" "$work/ca.crt" "$idle_nodes" >idle.out <<'PY' &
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
    link = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
    login = (b"\x01" + text(f"idle{i}@example.com") + text("idle-pass") + text(os.urandom(16).hex())
             + struct.pack(">II", 0, 0))
    link.sendall(f"GET /idle{i}/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: velmora-tunnel/1\r\n"
                 "Connection: Upgrade\r\n\r\n".encode() + struct.pack(">BBHII", 1, 5, 0, 0, len(login)) + login)
    head = b""
    while b"\r\n\r\n" not in head:
        head += link.recv(4096)
    rest = head[head.index(b"\r\n\r\n") + 4:]
    frame, rest = read_frame(link, rest)
    if frame[1] == 5 and frame[12] == 2 and struct.unpack(">I", frame[13:17])[0] == 0:
        ok += 1
    links.append(link)
print(ok, flush=True)
time.sleep(8)  # idle: fewer than 15 s, so no PING needs an answer
PY
idle_pid=$!
for _ in $(seq 600); do [ -s idle.out ] && break; sleep 0.2; done
sleep 2
after=$(rss "$relay_pid")
logged=$(head -n1 idle.out)
wait "$idle_pid" || true
row "$idle_nodes idle nodes logged in (${logged:-0} succeeded)" "-" "$((after / 1024)) MiB (before $((before / 1024)) MiB)" "$(( (after - before) / idle_nodes )) KiB/node" "reported"

echo
echo "| Measure | Direct | Through the relay | Relay vs direct | Target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
