#!/usr/bin/env bash
# PROPFIND with "Depth: 1" of a folder of 10,000 files, side by side with Apache's mod_dav
# in the same run: time per request (best and median of N) and the server's peak memory.
# Usage: bench/propfind.sh [files] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-10000}
rounds=${2:-15}
"$top/scripts/install-deps.sh" --bench
"$top/scripts/build.sh" >/dev/null
bin="$top/build/velmoradesk"

work=$(mktemp -d /var/tmp/velmora-propfind-XXXXXX)
chmod 755 "$work"
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -f "$work/apache.pid" ] && kill "$(cat "$work/apache.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

account=bench@example.com password=bench-pass
"$bin" set --profile-dir "$work/profile" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  VelmoraInfo.NodeName=bench AppInfo.LogMask=0 AppInfo.AccessLog=0 >/dev/null
folder="$work/profile/RootDir/MyStorage/many"
mkdir -p "$folder"
(cd "$folder" && seq -f "file-%05g.txt" 1 "$files" | xargs touch)
chmod -R a+rX "$work/profile"

"$bin" serve --profile-dir "$work/profile" --port 0 >"$work/ready" &
server=$!
for _ in $(seq 50); do grep -q serving "$work/ready" 2>/dev/null && break; sleep 0.1; done
vport=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/ready")

aport=$((vport + 1))
mods=/usr/lib/apache2/modules
cat >"$work/apache.conf" <<CONF
ServerRoot /etc/apache2
Listen 127.0.0.1:$aport
PidFile $work/apache.pid
ErrorLog $work/apache-error.log
User www-data
Group www-data
LoadModule mpm_event_module $mods/mod_mpm_event.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule dav_module $mods/mod_dav.so
LoadModule dav_fs_module $mods/mod_dav_fs.so
DAVLockDB $work/davlock
ServerName 127.0.0.1
DocumentRoot $work/profile/RootDir
<Directory $work/profile/RootDir>
  Dav On
  Require all granted
</Directory>
CONF
apache2 -f "$work/apache.conf" -k start
sleep 0.5

time_propfind() {
  local url=$1; shift
  curl -s -o /dev/null -X PROPFIND -H "Depth: 1" "$@" -w '%{time_total}\n' "$url"
}
report() {
  sort -n | awk '{ t[NR] = $1 } END { printf "best %.1f ms, median %.1f ms", t[1] * 1000, t[int((NR + 1) / 2)] * 1000 }'
}

echo "== PROPFIND Depth: 1 of $files files, $rounds rounds each"
vurl="http://127.0.0.1:$vport/bench/MyStorage/many/"
aurl="http://127.0.0.1:$aport/MyStorage/many/"
size_v=$(curl -s -X PROPFIND -H "Depth: 1" -u "$account:$password" "$vurl" | wc -c)
size_a=$(curl -s -X PROPFIND -H "Depth: 1" "$aurl" | wc -c)
for _ in 1 2; do time_propfind "$vurl" -u "$account:$password" >/dev/null; time_propfind "$aurl" >/dev/null; done
v=$(for _ in $(seq "$rounds"); do time_propfind "$vurl" -u "$account:$password"; done | report)
a=$(for _ in $(seq "$rounds"); do time_propfind "$aurl"; done | report)
echo "velmoradesk: $v ($size_v bytes)"
echo "apache:      $a ($size_a bytes)"
echo "velmoradesk peak resident memory: $(awk '/VmHWM/ { print $2 " " $3 }' /proc/$server/status)"
