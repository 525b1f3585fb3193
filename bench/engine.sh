#!/usr/bin/env bash
# The HTTP engine side by side with nginx (and Apache's mod_dav for connections that close)
# on loopback, serving the same files in one run, printed as one markdown table:
#   - a 4 KiB GET with Basic credentials, wrk -t2 -c50, keep-alive and "Connection: close":
#     requests/s and server CPU (user + system) per request;
#   - the same keep-alive GET over 500 connections: requests/s, socket errors, and the
#     threads each server runs meanwhile;
#   - a 256 MiB PUT (curl -T): MB/s and server CPU;
#   - one 1 GiB GET (curl): MB/s;
#   - 10,000 idle keep-alive connections, each after one such GET: the threads and the
#     resident memory of each server while it holds them;
#   - each server's peak resident memory over the whole run.
# Each measurement runs `rounds` times, the servers taking turns, and the table shows the
# best round with the worst in brackets: the machine may be shared, and a slow round says
# more about the neighbours than about the server.
# The ratio column is always ours divided by nginx's; the row says which way is better.
# Usage: bench/engine.sh [wrk-seconds] [rounds] [works]
# works picks what to measure, as a comma-separated list of keep (keep-alive GET), close
# (Connection: close GET), many (500 connections), put, get and idle (10,000 idle
# connections); all of them by default.
# VELMORA_BIN=/path/to/velmoradesk measures that binary instead of building this tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
rounds=${2:-2}
works=",${3:-keep,close,many,put,get,idle},"
wants() { [[ $works == *",$1,"* ]]; }
"$top/scripts/install-deps.sh" --bench
if [ -n "${VELMORA_BIN:-}" ]; then
  bin=$VELMORA_BIN
else
  "$top/scripts/build.sh" >/dev/null
  bin="${BUILD_DIR:-$top/build}/velmoradesk"
fi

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
if wants get; then head -c 1073741824 /dev/urandom >"$storage/big.bin"; fi
if wants put; then head -c 268435456 /dev/urandom >"$work/upload.bin"; fi
chmod -R a+rwX "$work/profile"

# Room for the 10,000 idle connections and the harness's own, in both servers. nginx sets
# aside memory for every connection it may take, so it is given that room only when the
# idle work runs: the other rows compare it as it is usually configured.
idle_count=10000
nginx_connections=4096
if wants idle; then nginx_connections=16384; fi
"$bin" serve --profile-dir "$work/profile" --port 0 --max-connections 16384 >"$work/ready" &
server=$!
for _ in $(seq 50); do grep -q serving "$work/ready" 2>/dev/null && break; sleep 0.1; done
vport=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/ready")
[ -n "$vport" ] || { echo "velmoradesk did not start" >&2; exit 1; }
# Ports the kernel has just handed out and taken back, so that no other server on the
# machine holds them.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nport=$(free_port)
aport=$(free_port)
while [ "$aport" = "$nport" ]; do aport=$(free_port); done

# Plain and {SHA} entries, so that neither nginx nor Apache spends time on password hashing.
printf '%s:{PLAIN}%s\n' "$account" "$password" >"$work/htpasswd"
printf '%s:{SHA}%s\n' "$account" "$(printf '%s' "$password" | openssl dgst -sha1 -binary | base64)" >"$work/htpasswd-sha"
chmod 644 "$work/htpasswd" "$work/htpasswd-sha"
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes auto;
worker_rlimit_nofile 20000;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections $nginx_connections; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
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
if wants close && command -v apache2 >/dev/null && [ -f "$mods/mod_dav_fs.so" ]; then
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

# Keeps the best and the worst value of a measurement over the rounds; direction is "high"
# or "low", whichever is better.
record() {
  local key=$1 value=$2 direction=$3 best worst
  best=${result[$key.best]:-$value} worst=${result[$key.worst]:-$value}
  if [ "$direction" = high ]; then
    best=$(awk -v a="$best" -v b="$value" 'BEGIN { print (b > a ? b : a) }')
    worst=$(awk -v a="$worst" -v b="$value" 'BEGIN { print (b < a ? b : a) }')
  else
    best=$(awk -v a="$best" -v b="$value" 'BEGIN { print (b < a ? b : a) }')
    worst=$(awk -v a="$worst" -v b="$value" 'BEGIN { print (b > a ? b : a) }')
  fi
  result[$key.best]=$best
  result[$key.worst]=$worst
}

# One wrk run against one server: requests/s, CPU µs per request, socket errors and the
# most threads seen meanwhile, under result[name.key.*].
run_wrk() {
  local name=$1 pid=$2 port=$3 key=$4 connections=$5 connection=$6
  local before after output requests rps cpu errors threads non2xx sampler
  before=$(ticks "$pid")
  ( peak=0
    while :; do
      t=$(status_sum "$pid" Threads)
      if [ "$t" -gt "$peak" ]; then peak=$t; echo "$peak" >"$work/threads"; fi
      sleep 0.5
    done ) &
  sampler=$!
  output=$(wrk -t2 -c"$connections" -d"${seconds}s" -H "Authorization: Basic $credentials" \
    -H "Connection: $connection" "http://127.0.0.1:$port$path/small.bin")
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  after=$(ticks "$pid")
  threads=$(cat "$work/threads" 2>/dev/null || echo 0); rm -f "$work/threads"
  requests=$(awk '/requests in/ { print $1 }' <<<"$output")
  rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' <<<"$output")
  errors=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<<"$output")
  non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$output")
  if [ -n "$non2xx" ]; then echo "note: $name answered $non2xx requests with a non-2xx status" >&2; fi
  cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v n="${requests:-0}" 'BEGIN { printf "%.1f", (n > 0 ? t / hz / n * 1e6 : 0) }')
  record "$name.$key.rps" "${rps:-0}" high
  record "$name.$key.cpu" "$cpu" low
  record "$name.$key.errors" "${errors:-0}" low
  record "$name.$key.threads" "$threads" low
}

# One 256 MiB PUT: MB/s and server CPU seconds; the stored file must equal the sent one.
run_put() {
  local name=$1 pid=$2 port=$3 before after secs
  rm -f "$storage/put.bin"
  before=$(ticks "$pid")
  secs=$(curl -sS -o /dev/null -H 'Expect:' -u "$account:$password" -T "$work/upload.bin" \
    -w '%{time_total}' "http://127.0.0.1:$port$path/put.bin")
  after=$(ticks "$pid")
  cmp -s "$work/upload.bin" "$storage/put.bin" || echo "note: $name stored a different file" >&2
  rm -f "$storage/put.bin"
  record "$name.put.mbs" "$(awk -v s="$secs" 'BEGIN { printf "%.0f", 268435456 / s / 1e6 }')" high
  record "$name.put.cpu" "$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')" low
}

# 10,000 keep-alive connections, each after one GET, held idle: the server's threads and
# resident memory (all processes) while it holds them.
run_idle() {
  local name=$1 pid=$2 port=$3 holder
  rm -f "$work/held"
  "$top/bench/hold-connections.py" "$port" "$idle_count" "$path/small.bin" "$credentials" >"$work/held" &
  holder=$!
  for _ in $(seq 600); do grep -q held "$work/held" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  record "$name.idle.threads" "$(status_sum "$pid" Threads)" low
  record "$name.idle.rss" "$(awk -v k="$(status_sum "$pid" VmRSS)" 'BEGIN { printf "%.1f", k / 1024 }')" low
  kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
  sleep 1  # the server closes them before the next measurement
}

# One 1 GiB GET: MB/s.
run_get() {
  local name=$1 port=$2 secs
  secs=$(curl -sS -o /dev/null -u "$account:$password" -w '%{time_total}' "http://127.0.0.1:$port$path/big.bin")
  record "$name.get.mbs" "$(awk -v s="$secs" 'BEGIN { printf "%.0f", 1073741824 / s / 1e6 }')" high
}

echo "velmoradesk on port $vport, nginx on $nport$([ "$apache" = 1 ] && echo ", Apache on $aport"); ${seconds}s per wrk run, $rounds rounds" >&2
if wants get; then cat "$storage/big.bin" >/dev/null; fi
# Rounds go outermost and the servers take turns within each, so that a busy spell on the
# machine falls on both rather than on one; who goes first alternates, since the first of a
# pair also meets the write-back of the uploads before it.
for round in $(seq "$rounds"); do
  echo "round $round" >&2
  if [ $((round % 2)) = 1 ]; then
    servers=("ours $server $vport" "nginx $npid $nport")
  else
    servers=("nginx $npid $nport" "ours $server $vport")
  fi
  if wants keep; then for entry in "${servers[@]}"; do set -- $entry; run_wrk "$1" "$2" "$3" keep 50 keep-alive; done; fi
  if wants close; then for entry in "${servers[@]}"; do set -- $entry; run_wrk "$1" "$2" "$3" close 50 close; done; fi
  if [ "$apache" = 1 ]; then run_wrk apache "$apid" "$aport" close 50 close; fi
  if wants many; then for entry in "${servers[@]}"; do set -- $entry; run_wrk "$1" "$2" "$3" many 500 keep-alive; done; fi
  if wants put; then for entry in "${servers[@]}"; do set -- $entry; run_put "$1" "$2" "$3"; done; fi
  if wants get; then for entry in "${servers[@]}"; do set -- $entry; run_get "$1" "$3"; done; fi
  if wants idle; then for entry in "${servers[@]}"; do set -- $entry; run_idle "$1" "$2" "$3"; done; fi
done
result[ours.rss.best]=$(status_sum "$server" VmHWM)
result[nginx.rss.best]=$(status_sum "$npid" VmHWM)
if [ "$apache" = 1 ]; then result[apache.rss.best]=$(status_sum "$apid" VmHWM); fi
for name in ours nginx apache; do
  if [ -n "${result[$name.rss.best]:-}" ]; then
    result[$name.rss.best]=$(awk -v k="${result[$name.rss.best]}" 'BEGIN { printf "%.1f", k / 1024 }')
  fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else print "–" }'; }
# A cell: the best round, and the worst in brackets when it differs.
cell() {
  local best=${result[$1.best]:-} worst=${result[$1.worst]:-}
  if [ -z "$best" ]; then echo "–"; elif [ -z "$worst" ] || [ "$worst" = "$best" ]; then echo "$best"; else echo "$best ($worst)"; fi
}
row() {  # label, key; the ratio compares the best rounds
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$(cell "ours.$2")" "$(cell "nginx.$2")" \
    "$(ratio "${result[ours.$2.best]:-0}" "${result[nginx.$2.best]:-0}")" "$(cell "apache.$2")"
}
echo
echo "Best round, the worst in brackets; ratio = ours ÷ nginx (best rounds)."
echo
echo "| Work | ours | nginx | ratio | Apache mod_dav |"
echo "|---|---|---|---|---|"
row "4 KiB GET, keep-alive, 50 conn.: requests/s (higher is better)" keep.rps
row "same: server CPU µs per request (lower is better)" keep.cpu
row "4 KiB GET, Connection: close, 50 conn.: requests/s (higher)" close.rps
row "same: server CPU µs per request (lower)" close.cpu
row "4 KiB GET, keep-alive, 500 conn.: requests/s (higher)" many.rps
row "same: socket errors (lower)" many.errors
row "threads at 500 connections, all processes (lower)" many.threads
row "PUT 256 MiB: MB/s (higher)" put.mbs
row "same: server CPU seconds (lower)" put.cpu
row "GET 1 GiB: MB/s (higher)" get.mbs
row "10,000 idle keep-alive connections: threads, all processes (lower)" idle.threads
row "same: resident memory while held, MB, all processes (lower)" idle.rss
row "peak RSS over the run, MB, all processes (lower)" rss
