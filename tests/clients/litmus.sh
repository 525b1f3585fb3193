#!/usr/bin/env bash
# The litmus WebDAV test suites against the node's MyStorage. Every test of basic,
# copymove and locks must pass; in props, only the tests that store dead properties may
# fail, because the server keeps no dead properties.
source "$(dirname "$0")/lib.sh" "$1"
start_server
mkdir -p "$STORAGE/litmus-root"

status=0
for suite in basic copymove locks; do
  if ! TESTS=$suite litmus "$BASE/litmus-root/" "$ACCOUNT" "$PASSWORD" >"$WORK/$suite.log" 2>&1; then
    echo "litmus $suite failed:"; cat "$WORK/$suite.log"; status=1
  else
    tail -n 1 "$WORK/$suite.log"
  fi
done

# props: the dead-property tests are allowed to fail, nothing else.
TESTS=props litmus "$BASE/litmus-root/" "$ACCOUNT" "$PASSWORD" >"$WORK/props.log" 2>&1 || true
allowed='^(propset|propget|propextended|propmove|propdeletes|propreplace|propnullns|prophighunicode|propremoveset|propsetremove|propvalnspace|propwformed|propinit|propcleanup|proppatch_namespaces|propmanyns|propcopy|removeset|setremove|propcopy|propnsmany|prop_namespace)$'
failed=$(sed -n 's/^ *[0-9]*\. \([a-z_]*\)\.*.*FAIL.*/\1/p' "$WORK/props.log")
unexpected=$(printf '%s\n' "$failed" | grep -v -E "$allowed" | grep -v '^$' || true)
echo "props failures (dead properties): $(echo $failed)"
if [ -n "$unexpected" ]; then
  echo "litmus props failed beyond dead properties: $unexpected"; cat "$WORK/props.log"; status=1
fi
exit $status
