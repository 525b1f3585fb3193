#!/usr/bin/env bash
# The HTTP engine side by side with nginx (and Apache's mod_dav for connections that close)
# on loopback, serving the same files in one run, printed as one markdown table:
#   - a 4 KiB GET with Basic credentials, wrk -t2 -c50, keep-alive and "Connection: close":
#     requests/s and server CPU (user + system) per request;
#   - the same keep-alive GET over 500 connections: requests/s, socket errors, and the
#     threads each server runs meanwhile;
#   - a 256 MiB PUT (curl -T): MB/s and server CPU;
#   - one 1 GiB GET (curl): MB/s;
#   - each server's peak resident memory over the whole run.
# Each measurement runs `rounds` times and the table shows the best round, since the machine
# is shared and a slow round says more about the neighbours than about the server.
# The ratio column is always ours divided by nginx's; the row says which way is better.
# Usage: bench/engine.sh [wrk-seconds] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
rounds=${2:-2}
"$top/scripts/install-deps.sh" --bench
"$top/scripts/build.sh" >/dev/null
bin="${BUILD_DIR:-$top/build}/velmoradesk"

work=$(mktemp -d /var/tmp/velmora-engine-XXXXXX)
# Apache's workers run as www-data and must reach the files.
chmod 755 "$work"
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  [ -f "$work/apache.pid" ] && kill "$(cat "$work/apache.pid")" 2>/dev/null
  sleep 0.3
  rm -rf "$work"
}
trap cleanup EXIT

account=bench@example.com password=bench-pass
"$bin" set --profile-dir "$work/profile" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  VelmoraInfo.NodeName=bench AppInfo.LogMask=0 AppInfo.AccessLog=0 >/dev/null
storage="$work/profile/RootDir/MyStorage"
mkdir -p "$storage" "$work/nginx-body"
head -c 4096 /dev/urandom >"$storage/small.bin"
head -c 1073741824 /dev/urandom >"$storage/big.bin"
head -c 268435456 /dev/urandom >"$work/upload.bin"
chmod -R a+rwX "$work/profile"

"$bin" serve --profile-dir "$work/profile" --port 0 --max-connections 4096 >"$work/ready" &
server=$!
for _ in $(seq 50); do grep -q serving "$work/ready" 2>/dev/null && break; sleep 0.1; done
vport=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/ready")
[ -n "$vport" ] || { echo "velmoradesk did not start" >&2; exit 1; }
nport=$((vport + 1))
aport=$((vport + 2))

# Plain and {SHA} entries, so that neither nginx nor Apache spends time on password hashing.
printf '%s:{PLAIN}%s\n' "$account" "$password" >"$work/htpasswd"
printf '%s:{SHA}%s\n' "$account" "$(printf '%s' "$password" | openssl dgst -sha1 -binary | base64)" >"$work/htpasswd-sha"
chmod 644 "$work/htpasswd" "$work/htpasswd-sha"
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-body;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$nport backlog=4096;
    location /bench/MyStorage/ {
      alias $storage/;
      auth_basic "bench";
      auth_basic_user_file $work/htpasswd;
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
CONF
nginx -c "$work/nginx.conf"

apache=0
mods=/usr/lib/apache2/modules
if command -v apache2 >/dev/null && [ -f "$mods/mod_dav_fs.so" ]; then
  cat >"$work/apache.conf" <<CONF
ServerRoot /etc/apache2
Listen 127.0.0.1:$aport
PidFile $work/apache.pid
ErrorLog $work/apache-error.log
User www-data
Group www-data
LoadModule mpm_event_module $mods/mod_mpm_event.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule authz_user_module $mods/mod_authz_user.so
LoadModule authn_core_module $mods/mod_authn_core.so
LoadModule authn_file_module $mods/mod_authn_file.so
LoadModule auth_basic_module $mods/mod_auth_basic.so
LoadModule alias_module $mods/mod_alias.so
LoadModule dav_module $mods/mod_dav.so
LoadModule dav_fs_module $mods/mod_dav_fs.so
DAVLockDB $work/davlock
ServerName 127.0.0.1
EnableSendfile On
KeepAliveTimeout 5
MaxKeepAliveRequests 0
Alias /bench/MyStorage $storage
<Directory $storage>
  Dav On
  AuthType Basic
  AuthName bench
  AuthUserFile $work/htpasswd-sha
  Require valid-user
</Directory>
CONF
  apache2 -f "$work/apache.conf" -k start && apache=1
fi
sleep 0.5

# User plus system CPU of a server, in clock ticks: the process and its children (nginx's
# and Apache's workers), counted at the moment of the call.
ticks() {
  local total=0 pid
  for pid in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}
# A /proc status field summed over a server's processes (Threads, VmHWM in kB).
status_sum() {
  local total=0 pid
  for pid in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
    [ -r "/proc/$pid/status" ] || continue
    total=$((total + $(awk -v field="$2:" '$1 == field { print $2 }' "/proc/$pid/status")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
npid=$(cat "$work/nginx.pid")
apid=""
[ "$apache" = 1 ] && apid=$(cat "$work/apache.pid")

credentials=$(printf '%s:%s' "$account" "$password" | base64)
path=/bench/MyStorage
declare -A result

# wrk against one server: leaves requests/s, CPU µs per request, socket errors and the most
# threads seen in result[name.key.*]; keeps the best round.
run_wrk() {
  local name=$1 pid=$2 port=$3 key=$4 connections=$5 connection=$6
  local before after output requests rps cpu errors threads peak sampler
  for _ in $(seq "$rounds"); do
    before=$(ticks "$pid")
    ( peak=0; while :; do t=$(status_sum "$pid" Threads); [ "$t" -gt "$peak" ] && peak=$t && echo "$peak" >"$work/threads"; sleep 0.5; done ) &
    sampler=$!
    output=$(wrk -t2 -c"$connections" -d"${seconds}s" -H "Authorization: Basic $credentials" \
      -H "Connection: $connection" "http://127.0.0.1:$port$path/small.bin")
    kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
    after=$(ticks "$pid")
    threads=$(cat "$work/threads" 2>/dev/null || echo 0); rm -f "$work/threads"
    requests=$(awk '/requests in/ { print $1 }' <<<"$output")
    rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' <<<"$output")
    errors=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<<"$output")
    errors=${errors:-0}
    non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$output")
    if [ -n "$non2xx" ]; then echo "note: $name answered $non2xx requests with a non-2xx status" >&2; fi
    cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v n="$requests" 'BEGIN { printf "%.1f", t / hz / n * 1e6 }')
    if [ -z "${result[$name.$key.rps]:-}" ] || [ "$rps" -gt "${result[$name.$key.rps]}" ]; then
      result[$name.$key.rps]=$rps
    fi
    if [ -z "${result[$name.$key.cpu]:-}" ] || awk -v a="$cpu" -v b="${result[$name.$key.cpu]}" 'BEGIN { exit !(a < b) }'; then
      result[$name.$key.cpu]=$cpu
    fi
    if [ -z "${result[$name.$key.errors]:-}" ] || [ "$errors" -gt "${result[$name.$key.errors]}" ]; then
      result[$name.$key.errors]=$errors
    fi
    if [ "$threads" -gt "${result[$name.$key.threads]:-0}" ]; then
      result[$name.$key.threads]=$threads
    fi
  done
}

# A 256 MiB PUT: the best MB/s and least server CPU (seconds) over the rounds.
run_put() {
  local name=$1 pid=$2 port=$3 before after secs cpu
  for _ in $(seq "$rounds"); do
    rm -f "$storage/put.bin"
    before=$(ticks "$pid")
    secs=$(curl -sS -o /dev/null -H 'Expect:' -u "$account:$password" -T "$work/upload.bin" \
      -w '%{time_total}' "http://127.0.0.1:$port$path/put.bin")
    after=$(ticks "$pid")
    cmp -s "$work/upload.bin" "$storage/put.bin" || echo "note: $name stored a different file" >&2
    mbs=$(awk -v s="$secs" 'BEGIN { printf "%.0f", 268435456 / s / 1e6 }')
    cpu=$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')
    if [ "$mbs" -gt "${result[$name.put.mbs]:-0}" ]; then result[$name.put.mbs]=$mbs; fi
    if [ -z "${result[$name.put.cpu]:-}" ] || awk -v a="$cpu" -v b="${result[$name.put.cpu]}" 'BEGIN { exit !(a < b) }'; then
      result[$name.put.cpu]=$cpu
    fi
  done
  rm -f "$storage/put.bin"
}

run_get() {
  local name=$1 port=$2 secs mbs
  for _ in $(seq "$rounds"); do
    secs=$(curl -sS -o /dev/null -u "$account:$password" -w '%{time_total}' "http://127.0.0.1:$port$path/big.bin")
    mbs=$(awk -v s="$secs" 'BEGIN { printf "%.0f", 1073741824 / s / 1e6 }')
    if [ "$mbs" -gt "${result[$name.get.mbs]:-0}" ]; then result[$name.get.mbs]=$mbs; fi
  done
}

echo "velmoradesk on port $vport, nginx on $nport$([ "$apache" = 1 ] && echo ", Apache on $aport"); ${seconds}s per wrk run, $rounds rounds" >&2
cat "$storage/big.bin" >/dev/null
for server_entry in "ours $server $vport" "nginx $npid $nport"; do
  set -- $server_entry
  echo "measuring $1" >&2
  run_wrk "$1" "$2" "$3" keep 50 keep-alive
  run_wrk "$1" "$2" "$3" close 50 close
  run_wrk "$1" "$2" "$3" many 500 keep-alive
  run_put "$1" "$2" "$3"
  run_get "$1" "$3"
done
if [ "$apache" = 1 ]; then
  echo "measuring Apache" >&2
  run_wrk apache "$apid" "$aport" close 50 close
fi
result[ours.rss]=$(status_sum "$server" VmHWM)
result[nginx.rss]=$(status_sum "$npid" VmHWM)
if [ "$apache" = 1 ]; then result[apache.rss]=$(status_sum "$apid" VmHWM); fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else print "–" }'; }
row() {  # label, ours, nginx, apache (or –)
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "${4:-–}"
}
echo
echo "| Work | ours | nginx | ratio | Apache mod_dav |"
echo "|---|---|---|---|---|"
row "4 KiB GET, keep-alive, 50 conn.: requests/s (higher is better)" "${result[ours.keep.rps]}" "${result[nginx.keep.rps]}"
row "same: server CPU µs per request (lower is better)" "${result[ours.keep.cpu]}" "${result[nginx.keep.cpu]}"
row "4 KiB GET, Connection: close, 50 conn.: requests/s (higher)" "${result[ours.close.rps]}" "${result[nginx.close.rps]}" "${result[apache.close.rps]:-}"
row "same: server CPU µs per request (lower)" "${result[ours.close.cpu]}" "${result[nginx.close.cpu]}" "${result[apache.close.cpu]:-}"
row "4 KiB GET, keep-alive, 500 conn.: requests/s (higher)" "${result[ours.many.rps]}" "${result[nginx.many.rps]}"
row "same: socket errors (lower)" "${result[ours.many.errors]}" "${result[nginx.many.errors]}"
row "threads at 500 connections (all processes)" "${result[ours.many.threads]}" "${result[nginx.many.threads]}"
row "PUT 256 MiB: MB/s (higher)" "${result[ours.put.mbs]}" "${result[nginx.put.mbs]}"
row "same: server CPU seconds (lower)" "${result[ours.put.cpu]}" "${result[nginx.put.cpu]}"
row "GET 1 GiB: MB/s (higher)" "${result[ours.get.mbs]}" "${result[nginx.get.mbs]}"
row "peak RSS over the run, MB, all processes (lower)" \
  "$(awk -v k="${result[ours.rss]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk -v k="${result[nginx.rss]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$([ -n "${result[apache.rss]:-}" ] && awk -v k="${result[apache.rss]}" 'BEGIN { printf "%.1f", k / 1024 }')"
