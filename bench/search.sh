#!/usr/bin/env bash
# Desktop search: how long the run's indexer takes over N small files (and a small Maildir)
# until the index is ready, and the latency of "vn.search.query" through the server, first
# query and cached page turns, best and median of R rounds.
# Usage: bench/search.sh [files] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-10000}
rounds=${2:-20}
"$top/scripts/install-deps.sh"
[ -x "$top/build/velmoradesk" ] || "$top/scripts/build.sh" >/dev/null
bin="$top/build/velmoradesk"

work=$(mktemp -d /var/tmp/velmora-search-XXXXXX)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

account=bench@example.com password=bench-pass
storage="$work/files"
maildir="$work/Maildir"
mkdir -p "$storage" "$maildir/cur" "$maildir/new" "$maildir/tmp"
# Small text files of a few words each, one word in a hundred files shared by all of them.
words=(alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november)
for ((i = 0; i < files; i++)); do
  dir="$storage/d$((i / 500))"
  [ -d "$dir" ] || mkdir -p "$dir"
  extra=""
  ((i % 100 == 0)) && extra=" quasar"
  echo "file $i ${words[i % 14]} ${words[(i / 14) % 14]} note$i$extra" >"$dir/f$i.txt"
done
for i in $(seq 1 20); do
  printf 'From: a@example.com\nTo: b@example.com\nSubject: report %d\nMessage-ID: <m%d@example.com>\n\nquasar mail %d\n' \
    "$i" "$i" "$i" >"$maildir/cur/$i.M$i.host:2,S"
done

"$bin" set --profile-dir "$work/profile" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" \
  VelmoraInfo.NodeName=bench AppInfo.AccessLog=0 GeneralInfo.UseGoogleDesktopSearch=1 \
  "GeneralInfo.MappingDirMyStorage=$storage" "AppInfo.MailDir=$maildir" AppInfo.DSResItemCount=15 >/dev/null

started=$(date +%s.%N)
"$bin" serve --profile-dir "$work/profile" --port 0 >"$work/ready" &
server=$!
for _ in $(seq 100); do grep -q serving "$work/ready" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^VelmoraDesk serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/ready")
url="http://127.0.0.1:$port/bench/do?action=vn.search.query"

# The index is ready when the application log says so.
for _ in $(seq 6000); do grep -q 'Desktop search index ready' "$storage/vldsktop.log" 2>/dev/null && break; sleep 0.1; done
ready=$(date +%s.%N)
grep -q 'Desktop search index ready' "$storage/vldsktop.log" || { echo "the index never became ready" >&2; exit 1; }
awk -v n="$files" -v a="$started" -v b="$ready" \
  'BEGIN { printf "index: %d files + 20 mails ready after %.1f s (server start to \"index ready\")\n", n, b - a }'
grep 'Desktop search index ready' "$storage/vldsktop.log" | tail -1

measure() {  # label, extra query; prints best and median in ms
  local label=$1 query=$2 times=()
  for _ in $(seq "$rounds"); do
    times+=("$(curl -s -o /dev/null -w '%{time_total}' -u "$account:$password" "$url&$query")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" '{ t[NR] = $1 * 1000 }
    END { printf "%-40s best %7.1f ms  median %7.1f ms  (%d rounds)\n", label, t[1], t[int((NR + 1) / 2)], NR }'
}
measure "files, 100 hits, new query (page 0)" "q=quasar&page=0"
measure "files, 1 hit, new query (page 0)" "q=note4242&page=0"
measure "mail, 20 hits, new query (page 0)" "q=quasar&type=email&page=0"
# Page turns reuse the session's cached result.
session=$(curl -s -u "$account:$password" "$url&q=quasar&type=email&page=0" | sed -n 's/.*"sessid":"\([^"]*\)".*/\1/p' | head -1)
url="http://127.0.0.1:$port/bench/do;sessid=$session?action=vn.search.query"
measure "mail, page 2 from the session's cache" "q=quasar&type=email&page=2"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
