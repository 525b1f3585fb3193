# Shared by the client tests: a real velmoradesk on a free port with a fresh profile.
# Usage: source lib.sh VELMORADESK_BINARY [--relay]; start_server; ... ; (stopped on exit)
# With --relay the node is reached through a real velmora-relay on loopback (over HTTPS,
# its test CA trusted through SSL_CERT_FILE), as scripts/relay-demo.sh sets it up.
set -euo pipefail
VELMORADESK=${1:?path of the velmoradesk binary}
VIA_RELAY=${2:-}
ACCOUNT=client@example.com
PASSWORD=client-pass
NODE=node
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmora-client-XXXXXX")
SERVER_PID=

stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap stop_server EXIT

start_server() {
  "$VELMORADESK" set --profile-dir "$WORK/profile" "VelmoraInfo.Account=$ACCOUNT" "VelmoraInfo.Password=$PASSWORD" \
    "VelmoraInfo.NodeName=$NODE" >/dev/null
  if [ "$VIA_RELAY" = --relay ]; then
    start_relay_and_node
    return
  fi
  "$VELMORADESK" serve --profile-dir "$WORK/profile" --port 0 >"$WORK/ready" 2>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q serving "$WORK/ready" 2>/dev/null && break; sleep 0.05; done
  PORT=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$WORK/ready")
  [ -n "$PORT" ] || { echo "server did not start"; cat "$WORK/server.err"; exit 1; }
  STORAGE="$WORK/profile/RootDir/MyStorage"
  BASE="http://127.0.0.1:$PORT/$NODE/MyStorage"
}

start_relay_and_node() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  BUILD_DIR=$(dirname "$VELMORADESK") "$top/scripts/relay-demo.sh" --profile-dir "$WORK/profile" \
    >"$WORK/ready" 2>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 300); do grep -qx ready "$WORK/ready" 2>/dev/null && break; sleep 0.1; done
  grep -qx ready "$WORK/ready" || { echo "relay and node did not start"; cat "$WORK/server.err"; exit 1; }
  STORAGE=$(sed -n 's/^storage: //p' "$WORK/ready")
  BASE="$(sed -n 's/^relay 8080: //p' "$WORK/ready")MyStorage"
  SSL_CERT_FILE=$(sed -n 's/^ca: //p' "$WORK/ready")
  export SSL_CERT_FILE
}
