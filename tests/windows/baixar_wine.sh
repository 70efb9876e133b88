#!/usr/bin/env bash
# Runs the HTTPS client's contract under Wine (qa_windows_rede_tests.exe: the WinHTTP fetch)
# against the local HTTPS test server.
#
#   tests/windows/baixar_wine.sh <folder of qa_windows_rede_tests.exe>
#
# Starts tests/support/baixar_servidor.py on 127.0.0.1 (a throw-away CA, which the tests add to the
# Wine prefix's root store), runs the tests with QA_HTTPS_PORTA, QA_HTTPS_PORTA2, QA_HTTPS_ESTRANHA
# and QA_HTTPS_CA set, and stops the server. Uses $WINEPREFIX when set, otherwise a throw-away
# prefix of its own. Bounded: 15 minutes for the tests, 2 for the server to come up.
# Ends with "N passed, N failed" (GoogleTest's counts).
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio

if [ $# -lt 1 ]; then
  echo "uso: $0 <pasta de qa_windows_rede_tests.exe>" >&2
  qa_abortar "no folder of qa_windows_rede_tests.exe given"
fi
[ -d "$1" ] || qa_abortar "no folder $1"
pasta=$(cd "$1" && pwd)
qa_exige "$pasta/qa_windows_rede_tests.exe"
qa_ferramentas openssl
qa_wine

qa_preparo "a folder for the certificates" mkdir -p "$QA_TMP/certs"
python3 "$QA_RAIZ/tests/support/baixar_servidor.py" "$QA_TMP/certs" --vida 1200 >"$QA_TMP/saida" &
servidor=$!
qa_ao_sair "kill $servidor; wait $servidor"
# The server prints its three ports once it listens; it may also end early.
servidor_acabou_de_iniciar() { grep -q '^estranha [0-9]*$' "$QA_TMP/saida" || ! kill -0 "$servidor" 2>/dev/null; }
qa_ate 120 servidor_acabou_de_iniciar
porta=$(sed -n 's/^porta \([0-9]*\)$/\1/p' "$QA_TMP/saida")
porta2=$(sed -n 's/^porta2 \([0-9]*\)$/\1/p' "$QA_TMP/saida")
estranha=$(sed -n 's/^estranha \([0-9]*\)$/\1/p' "$QA_TMP/saida")
[ -n "$estranha" ] || qa_abortar "the test server did not start"

export QA_HTTPS_PORTA="$porta" QA_HTTPS_PORTA2="$porta2" QA_HTTPS_ESTRANHA="$estranha"
export QA_HTTPS_CA="Z:$(echo "$QA_TMP/certs/ca.pem" | tr / '\\')"

qa_passo "qa_windows_rede_tests.exe (wine)" 900 wine "$pasta/qa_windows_rede_tests.exe" --gtest_color=no
qa_fim
