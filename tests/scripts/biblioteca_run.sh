#!/usr/bin/env bash
# The test scripts' own frame (scripts/lib/teste.sh and scripts/lib/qa.py): how a finished run is
# counted, the closing line, skips that never count as passes, early ends and time limits that
# still report and clean up. scripts/test adds up every step through these, so a fault here
# would hide failures. No display, Wine or build needed. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio

# ---------------------------------------------------------------- counting a finished run

# name | output (printf format) | exit status | "passed failed skipped"
casos=(
  "our closing line|3 passed, 0 failed\n|0|3 0 0"
  "our closing line with skips|2 passed, 1 failed, 4 skipped\n|1|2 1 4"
  "the last closing line wins (nested steps)|1 passed, 0 failed\n4 passed, 2 failed\n|1|4 2 0"
  "a closing line quoted inside a line does not count|  x 9 passed, 9 failed\n2 passed, 0 failed\n|0|2 0 0"
  "GoogleTest with skips|[  PASSED  ] 5 tests.\n[  SKIPPED ] 2 tests, listed below:\n|0|5 0 2"
  "GoogleTest with failures|[  PASSED  ] 5 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.b (3 ms)\n|1|5 1 0"
  "GoogleTest that ran nothing|[  PASSED  ] 0 tests.\n|0|0 0 0"
  "a crash after the summary still fails|3 passed, 0 failed\n|134|3 1 0"
  "a time limit after GoogleTest's summary|[  PASSED  ] 2 tests.\n|124|2 1 0"
  "no summary, status 0|just words\n|0|1 0 0"
  "no summary, status 1|just words\n|1|0 1 0"
)
for caso in "${casos[@]}"; do
  IFS='|' read -r nome saida status esperado <<<"$caso"
  # shellcheck disable=SC2059
  printf "$saida" >"$QA_TMP/saida"
  obtido=$(qa_contar_saida "$QA_TMP/saida" "$status")
  if [ "$obtido" = "$esperado" ]; then qa_ok "counts: $nome"
  else qa_falha "counts: $nome" "got '$obtido', expected '$esperado'"; fi
done

# ---------------------------------------------------------------- whole scripts

biblioteca=$QA_RAIZ/scripts/lib/teste.sh
# Writes a small script that uses the library; its body is the argument. It records its $QA_TMP.
script() {
  cat >"$QA_TMP/s.sh" <<EOF
set -uo pipefail
source "$biblioteca"
qa_inicio
echo "\$QA_TMP" >"$QA_TMP/tmp-do-script"
$1
EOF
}

# Runs the script under a time limit; its output in $saida, its exit status in $status, its
# closing line in $ultima.
rodar() {
  rm -f "$QA_TMP/tmp-do-script"
  saida=$(timeout "${1:-30}" bash "$QA_TMP/s.sh" 2>&1)
  status=$?
  ultima=$(tail -1 <<<"$saida")
}

# The script's temporary folder was made and is gone.
limpou() { [ -s "$QA_TMP/tmp-do-script" ] && [ ! -e "$(cat "$QA_TMP/tmp-do-script")" ]; }

# name | body | expected closing line | expected exit status
scripts=(
  "every outcome counted once|qa_ok a; qa_falha b x; qa_pula c y; qa_fim|1 passed, 1 failed, 1 skipped|1"
  "no skip part when nothing skipped|qa_ok a; qa_confere b true; qa_fim|2 passed, 0 failed|0"
  "a failing command is a failure|qa_confere a false; qa_fim|0 passed, 1 failed|1"
  "a missing build output stops the script as a failure|qa_exige /nonexistent/qa.exe; qa_ok never; qa_fim|0 passed, 1 failed|1"
  "a failed set-up step stops the script|qa_ok a; qa_preparo 'copy' false; qa_ok never; qa_fim|1 passed, 1 failed|1"
  "a missing tool skips, never passes|qa_ferramentas qa-no-such-tool; qa_ok never; qa_fim|0 passed, 0 failed, 1 skipped|0"
  "an early exit still reports, as a failure|qa_ok a; exit 0|1 passed, 1 failed|1"
  "a step's counts join the script's|qa_passo inner 10 bash -c 'echo 2 passed, 1 failed, 3 skipped; exit 1'; qa_ok a; qa_fim|3 passed, 1 failed, 3 skipped|1"
  "a step past its time limit is a failure|qa_passo slow 1 sleep 20; qa_fim|0 passed, 1 failed|1"
)
for caso in "${scripts[@]}"; do
  IFS='|' read -r nome corpo linha esperado <<<"$caso"
  script "$corpo"
  rodar
  if [ "$ultima" = "$linha" ] && [ "$status" = "$esperado" ] && limpou; then qa_ok "script: $nome"
  else qa_falha "script: $nome" "status $status, last line '$ultima', temporary folder removed: $(limpou && echo yes || echo no)"; fi
done

# A parent's time limit (TERM) still gets the closing line and the cleanup, and the cleanup added
# by the script runs.
script "qa_ao_sair 'touch $QA_TMP/limpeza-rodou'; qa_ok a; sleep 30; qa_fim"
rodar 2
if [ "$ultima" = "1 passed, 1 failed" ] && [ "$status" -ne 0 ] && limpou && [ -e "$QA_TMP/limpeza-rodou" ]; then
  qa_ok "script: ended by a time limit, it reports and cleans up"
else
  qa_falha "script: ended by a time limit, it reports and cleans up" "status $status, last line '$ultima'"
fi

# A bounded wait gives up in its time.
inicio=$SECONDS
if qa_ate 1 false; then qa_falha "qa_ate gives up" "a false condition held"
elif [ $((SECONDS - inicio)) -gt 3 ]; then qa_falha "qa_ate gives up" "took $((SECONDS - inicio)) s"
else qa_ok "qa_ate gives up when its time runs out"; fi

# ---------------------------------------------------------------- the Python counter

cat >"$QA_TMP/c.py" <<EOF
import sys
sys.path.insert(0, "$QA_RAIZ/scripts/lib")
import qa
qa.confere("a", True)
qa.confere("b", 0, "zero is false")
qa.pula("c", "why")
if len(sys.argv) > 1:
    qa.confere("d", False)
sys.exit(qa.fim())
EOF
saida=$(timeout 30 python3 "$QA_TMP/c.py" 2>&1); status=$?
esperado=$'ok    a\nFAIL  b: zero is false\nskip  c: why\n1 passed, 1 failed, 1 skipped'
if [ "$saida" = "$esperado" ] && [ "$status" -eq 1 ]; then qa_ok "qa.py: the same lines and closing line"
else qa_falha "qa.py: the same lines and closing line" "status $status: $saida"; fi

# One framed message in and out, as a browser frames it.
if timeout 30 python3 - "$QA_RAIZ/scripts/lib" <<'EOF'
import io, sys
sys.path.insert(0, sys.argv[1])
import qa
q = qa.quadro({"acao": "ping", "texto": "ação"})
corpo = '{"acao": "ping", "texto": "ação"}'.encode()
assert q == len(corpo).to_bytes(4, "little") + corpo, q
assert qa.ler_quadro(io.BytesIO(q)) == corpo
assert qa.ler_quadro(io.BytesIO(q[:-1])) is None  # cut short
assert qa.ler_quadro(io.BytesIO(b"\x05\x00")) is None
EOF
then qa_ok "qa.py: a message framed with its length, little-endian, and read back"
else qa_falha "qa.py: a message framed with its length, little-endian, and read back"; fi

qa_fim
