#!/usr/bin/env bash
# The server against its yardsticks in one run, one measure after the other so they do not share
# the processors: HTTP against nginx (http_load.sh), forwarding against mavbench's floor relay
# (mavbench.sh), resident memory while forwarding with the camera running (memory.sh), and start
# to first answer against nginx (startup.sh). Each prints its rows beside their yardsticks; the
# output of each is kept under OUT. About fifteen minutes. Loopback only; not run by ctest.
#   bench/yardsticks.sh   (OUT [a fresh directory under /tmp])
set -euo pipefail
cd "$(dirname "$0")/.."
out=${OUT:-$(mktemp -d /tmp/brix-yardsticks.XXXXXX)}
for script in http_load mavbench memory startup; do
  echo "== bench/$script.sh"
  "bench/$script.sh" 2>&1 | tee "$out/$script.txt"
done
echo "outputs: $out"
