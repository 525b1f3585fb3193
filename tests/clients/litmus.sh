#!/usr/bin/env bash
# The litmus WebDAV test suites against the node's MyStorage: every test of basic,
# copymove, props, locks and http must pass, none may be skipped and none may warn.
source "$(dirname "$0")/lib.sh" "$@"
start_server
cd "$WORK"  # litmus writes its debug.log into the working folder
mkdir -p "$STORAGE/litmus-root"

# Through the relay the client speaks HTTPS, and litmus does not try its expect100 test
# over TLS: that one skip is expected there.
expected=104
allowed_skip='^$'
if [ "$VIA_RELAY" = --relay ]; then
  expected=103
  allowed_skip='expect100.*SKIPPED \(skipping for SSL server\)'
fi

status=0
total=0
for suite in basic copymove props locks http; do
  TESTS=$suite litmus "$BASE/litmus-root/" "$ACCOUNT" "$PASSWORD" >"$WORK/$suite.log" 2>&1 || true
  tr '\r' '\n' <"$WORK/$suite.log" >"$WORK/$suite.lines"
  summary=$(grep -E "^<- summary for" "$WORK/$suite.lines" || true)
  echo "${summary:-litmus $suite: no summary}"
  passed=$(sed -n 's/.*of \([0-9]*\) tests run: \([0-9]*\) passed, 0 failed.*/\2/p' <<<"$summary")
  run=$(sed -n 's/.*of \([0-9]*\) tests run:.*/\1/p' <<<"$summary")
  if [ -z "$passed" ] || [ "$passed" != "$run" ] \
     || grep -v -E "$allowed_skip" "$WORK/$suite.lines" | grep -q -E "FAIL|WARNING|SKIPPED|warnings? (was|were) issued"; then
    echo "litmus $suite did not pass cleanly:"; cat "$WORK/$suite.lines"; status=1
  fi
  total=$((total + ${passed:-0}))
done
echo "litmus: $total tests passed"
[ "$total" -eq "$expected" ] || { echo "litmus: expected $expected passing tests"; status=1; }
exit $status
