#!/usr/bin/env bash
# Runs the browser tests against the velmoradesk binary given, one file at a time.
# Without the browser or the npm packages it says so and exits 77, which ctest reports as
# skipped; scripts/install-deps.sh installs both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VELMORADESK=${1:?path of the velmoradesk binary}
browser=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$browser" ]; then
  echo "SKIPPED: no browser at $browser (run scripts/install-deps.sh)"
  exit 77
fi
if ! command -v node >/dev/null || [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "SKIPPED: node or tests/web/node_modules missing (run scripts/install-deps.sh)"
  exit 77
fi
cd "$here/../.."
exec node --test --test-concurrency=1 tests/web/
