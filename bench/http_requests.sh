#!/usr/bin/env bash
# Requests per second for small answers: wrk against a running velmoradesk, on loopback.
# Usage: bench/http_requests.sh [seconds] [connections]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
connections=${2:-50}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" >/dev/null
bin="$top/build/velmoradesk"

profile=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$profile"' EXIT
"$bin" set --profile-dir "$profile" VelmoraInfo.Account=bench@example.com VelmoraInfo.Password=bench \
  VelmoraInfo.NodeName=bench AppInfo.LogMask=0 >/dev/null
"$bin" serve --profile-dir "$profile" --port 0 --max-connections 4096 >"$profile/ready" &
server=$!
for _ in $(seq 50); do grep -q serving "$profile/ready" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^VelmoraDesk serving //p' "$profile/ready")

echo "== keep-alive requests, $connections connections, ${seconds}s: $url"
wrk -t2 -c"$connections" -d"${seconds}s" -H "Connection: keep-alive" "$url"
echo "== one request per connection"
wrk -t2 -c"$connections" -d"${seconds}s" "$url"
