#!/usr/bin/env bash
# The litmus WebDAV test suites against the node's MyStorage. Every test of basic,
# copymove and locks must pass; in props, only the tests that store dead properties may
# fail, because the server keeps no dead properties.
source "$(dirname "$0")/lib.sh" "$1"
start_server
cd "$WORK"  # litmus writes its debug.log into the working folder
mkdir -p "$STORAGE/litmus-root"

status=0
for suite in basic copymove locks; do
  if ! TESTS=$suite litmus "$BASE/litmus-root/" "$ACCOUNT" "$PASSWORD" >"$WORK/$suite.log" 2>&1; then
    echo "litmus $suite failed:"; cat "$WORK/$suite.log"; status=1
  else
    tail -n 1 "$WORK/$suite.log"
  fi
done

# props: only "propget", which reads back dead properties stored by the test before it,
# may fail; every other props test must pass.
TESTS=props litmus "$BASE/litmus-root/" "$ACCOUNT" "$PASSWORD" >"$WORK/props.log" 2>&1 || true
failed=$(tr '\r' '\n' <"$WORK/props.log" | awk '
  match($0, /^ *[0-9]+\. [a-z_0-9]+/) { split(substr($0, RSTART, RLENGTH), part, " "); name = part[2] }
  /FAIL/ { print name }' | sort -u)
tr "\r" "\n" <"$WORK/props.log" | grep -E "FAIL|summary|^ *[0-9]+\\. propfind"
echo "props tests that failed (dead properties): $(echo $failed)"
unexpected=$(printf '%s\n' "$failed" | grep -v -x -E 'propget' | grep -v '^$' || true)
if [ -n "$unexpected" ]; then
  echo "litmus props failed beyond dead properties: $unexpected"; tr '\r' '\n' <"$WORK/props.log"; status=1
fi
exit $status
