#!/usr/bin/env bash
# Runs the Windows download and update tests under Wine against the local HTTPS test server.
#
#   tests/baixar_wine.sh <folder of qa_windows_tests.exe> [gtest filter]
#
# Starts tests/baixar_servidor.py on 127.0.0.1 (a throw-away CA, which the tests add to the Wine
# prefix's root store), runs qa_windows_tests.exe with QA_HTTPS_PORTA, QA_HTTPS_PORTA2,
# QA_HTTPS_ESTRANHA and QA_HTTPS_CA set, and stops the server. Uses $WINEPREFIX when set, otherwise a throw-away prefix of its own. Bounded:
# 15 minutes for the tests, 2 for the server to come up. Exit status: that of the tests.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "uso: $0 <pasta de qa_windows_tests.exe> [filtro]" >&2
  exit 2
fi
pasta=$(cd "$1" && pwd)
filtro=${2:-'BaixarWin.*:AtualizarWin.*'}
aqui=$(cd "$(dirname "$0")" && pwd)
trabalho=$(mktemp -d /tmp/qa-baixar-wine-XXXXXX)
mkdir -p "$trabalho/certs"
servidor=""
proprio_prefixo=""

terminar() {
  if [ -n "$servidor" ]; then
    kill "$servidor" 2>/dev/null || true
    wait "$servidor" 2>/dev/null || true
  fi
  if [ -n "$proprio_prefixo" ]; then
    timeout 60 wineserver -w 2>/dev/null || true
  fi
  rm -rf "$trabalho"
}
trap terminar EXIT

python3 "$aqui/baixar_servidor.py" "$trabalho/certs" --vida 1200 >"$trabalho/saida" &
servidor=$!
porta=""
estranha=""
for _ in $(seq 1 240); do
  porta=$(sed -n 's/^porta \([0-9]*\)$/\1/p' "$trabalho/saida")
  porta2=$(sed -n 's/^porta2 \([0-9]*\)$/\1/p' "$trabalho/saida")
  estranha=$(sed -n 's/^estranha \([0-9]*\)$/\1/p' "$trabalho/saida")
  [ -n "$estranha" ] && break
  kill -0 "$servidor" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$estranha" ]; then
  echo "baixar_wine: the test server did not start" >&2
  exit 1
fi

if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$trabalho/prefixo"
  proprio_prefixo=1
fi
export WINEDEBUG=${WINEDEBUG:--all}
export QA_HTTPS_PORTA="$porta" QA_HTTPS_PORTA2="$porta2" QA_HTTPS_ESTRANHA="$estranha"
export QA_HTTPS_CA="Z:$(echo "$trabalho/certs/ca.pem" | tr / '\\')"

status=0
timeout 900 wine "$pasta/qa_windows_tests.exe" --gtest_filter="$filtro" || status=$?
exit $status
