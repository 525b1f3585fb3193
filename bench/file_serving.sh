#!/usr/bin/env bash
# File serving side by side with nginx on loopback, in one run:
#   1. one 1 GiB download (curl), throughput of each server;
#   2. a 4 KiB file with keep-alive and Basic credentials (wrk -t2 -c50), requests/s;
#   3. a browser-style multipart upload of 256 MiB (curl -F) against dd writing the same file.
# Usage: bench/file_serving.sh [wrk-seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
"$top/scripts/install-deps.sh" --bench
"$top/scripts/build.sh" >/dev/null
bin="$top/build/velmoradesk"

work=$(mktemp -d /var/tmp/velmora-bench-XXXXXX)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

account=bench@example.com password=bench-pass
"$bin" set --profile-dir "$work/profile" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  VelmoraInfo.NodeName=bench AppInfo.LogMask=0 AppInfo.AccessLog=0 >/dev/null
storage="$work/profile/RootDir/MyStorage"
mkdir -p "$storage"
head -c 1073741824 /dev/urandom >"$storage/big.bin"
head -c 4096 /dev/urandom >"$storage/small.bin"
head -c 268435456 /dev/urandom >"$work/upload.bin"

"$bin" serve --profile-dir "$work/profile" --port 0 --max-connections 4096 >"$work/ready" &
server=$!
for _ in $(seq 50); do grep -q serving "$work/ready" 2>/dev/null && break; sleep 0.1; done
vport=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/ready")

nport=$((vport + 1))
# A plain entry, so that nginx spends no time on password hashing either.
printf '%s:{PLAIN}%s\n' "$account" "$password" >"$work/htpasswd"
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location /bench/MyStorage/ {
      alias $storage/;
      auth_basic "bench";
      auth_basic_user_file $work/htpasswd;
    }
  }
}
CONF
nginx -c "$work/nginx.conf"
sleep 0.5

rate() { awk -v bytes="$1" -v secs="$2" 'BEGIN { printf "%.0f MB/s", bytes / secs / 1e6 }'; }
download() {
  curl -s -o /dev/null -u "$account:$password" -w '%{time_total}' "$1"
}

echo "== 1 GiB download"
for round in 1 2; do
  v=$(download "http://127.0.0.1:$vport/bench/MyStorage/big.bin")
  n=$(download "http://127.0.0.1:$nport/bench/MyStorage/big.bin")
  echo "round $round: velmoradesk $(rate 1073741824 "$v"), nginx $(rate 1073741824 "$n")"
done

echo "== 4 KiB file, keep-alive, Basic credentials, wrk -t2 -c50 -d${seconds}s"
credentials=$(printf '%s:%s' "$account" "$password" | base64)
for pair in "velmoradesk $vport" "nginx $nport"; do
  set -- $pair
  printf '%s: ' "$1"
  wrk -t2 -c50 -d"${seconds}s" -H "Authorization: Basic $credentials" -H "Connection: keep-alive" \
    "http://127.0.0.1:$2/bench/MyStorage/small.bin" | awk '/Requests\/sec/ { print $2 " requests/s" } /Non-2xx/ { print "  " $0 }'
done

echo "== 256 MiB multipart upload"
for round in 1 2; do
  rm -f "$storage/upload.bin"
  u=$(curl -s -o /dev/null -u "$account:$password" -F "f=@$work/upload.bin" -w '%{time_total}' \
    "http://127.0.0.1:$vport/bench/MyStorage/")
  start=$(date +%s.%N)
  dd if="$work/upload.bin" of="$work/dd.bin" bs=1M status=none
  d=$(echo "$(date +%s.%N) - $start" | bc)
  echo "round $round: upload $(rate 268435456 "$u"), dd $(rate 268435456 "$d")"
  cmp -s "$work/upload.bin" "$storage/upload.bin" || echo "  uploaded file differs!"
done
