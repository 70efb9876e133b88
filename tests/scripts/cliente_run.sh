#!/usr/bin/env bash
# The page client (client/) and the browser extension (extension/) under Node's own test runner:
# the client against a stand-in of the extension, and the extension's background and content
# script, as shipped, in a stand-in browser with a stand-in native host. Each test of the runner
# counts as one check. No display or build needed. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_ferramentas node openssl

log=$QA_TMP/node.log
cd "$QA_RAIZ"
qa_espera 300 node --test --test-reporter=tap client/test/*.test.js extension/teste/*.test.mjs >"$log" 2>&1
status=$?
# Failed tests and their details, then the runner's own count.
grep -E '^ *not ok ' "$log" | grep -v '# SKIP' | sed 's/^ */FAIL  node: /'
passou=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
falhou=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
if [ -z "$passou" ] || [ -z "$falhou" ]; then
  tail -30 "$log"
  qa_abortar "node --test gave no count (status $status)"
fi
[ "$falhou" -eq 0 ] || sed -n '/^ *not ok /,/^ *\.\.\.$/p' "$log" | head -80
QA_PASSOU=$((QA_PASSOU + passou)) QA_FALHOU=$((QA_FALHOU + falhou))
echo "node --test: $passou passed, $falhou failed (status $status)"
if [ "$status" -ne 0 ] && [ "$falhou" -eq 0 ]; then qa_falha "node --test" "status $status"; fi
qa_fim
