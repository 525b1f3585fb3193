#!/usr/bin/env bash
# A scripted cadaver session: mkcol, put, get, copy, move, lock, unlock and delete, and a
# dead property set, read back, carried by a move and removed.
source "$(dirname "$0")/lib.sh" "$@"
start_server

export HOME="$WORK/home"
mkdir -p "$HOME"
printf 'machine 127.0.0.1\nlogin %s\npassword %s\n' "$ACCOUNT" "$PASSWORD" >"$HOME/.netrc"
chmod 600 "$HOME/.netrc"
printf 'cadaver content\n' >"$WORK/local.txt"

cd "$WORK"
cadaver "$BASE/" >"$WORK/session.log" 2>&1 <<'SESSION' || true
mkcol docs
cd docs
put local.txt a.txt
get a.txt fetched.txt
copy a.txt b.txt
propset b.txt colour "deep blue"
move b.txt c.txt
propget c.txt colour
propset c.txt shape round
propdel c.txt shape
propget c.txt
lock c.txt
unlock c.txt
delete a.txt
ls
quit
SESSION
cat "$WORK/session.log"

fail() { echo "cadaver: $1"; exit 1; }
grep -q -i 'failed' "$WORK/session.log" && fail "a command failed"
cmp -s "$WORK/local.txt" "$WORK/fetched.txt" || fail "get did not return what put stored"
[ -f "$STORAGE/docs/c.txt" ] || fail "move did not create c.txt"
[ ! -e "$STORAGE/docs/b.txt" ] || fail "move left b.txt behind"
[ ! -e "$STORAGE/docs/a.txt" ] || fail "delete left a.txt behind"
cmp -s "$WORK/local.txt" "$STORAGE/docs/c.txt" || fail "copy and move changed the content"
grep -q 'Value of colour is: deep blue' "$WORK/session.log" || fail "propget did not return what propset stored"
# The last propget lists every property: the moved one, and not the removed one.
grep -q 'custom-properties/ colour = deep blue' "$WORK/session.log" || fail "allprop lacks the dead property"
grep -q 'custom-properties/ shape =' "$WORK/session.log" && fail "propdel left the property behind"
echo "cadaver: session succeeded"
