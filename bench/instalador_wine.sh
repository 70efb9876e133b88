#!/usr/bin/env bash
# Figures of the Windows release, for scripts/bench: the exe's and the installer's sizes, and the
# time of a silent install, upgrade and uninstall under Wine (median of three rounds in a fresh
# prefix, its Wine server kept running). Builds the releases 1.3.1 and 1.3.2 with scripts/release into a temporary folder and
# prints table rows in scripts/bench's columns (Measure | Host | Baseline | Ratio | Target).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
trabalho=$(mktemp -d /tmp/qa-bench-instalador.XXXXXX)
# A prefix of its own, ended and removed at exit.
export WINEPREFIX=$trabalho/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 60 wineserver -k 2>/dev/null; timeout 60 wineserver -w 2>/dev/null; rm -rf "$trabalho"' EXIT

# A throwaway release key, not encrypted (an empty password on descriptor 3).
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$trabalho/versoes.pem" 2>/dev/null
QA_DIST_DIR=$trabalho/1.3.1 bash scripts/release --chave-versoes "$trabalho/versoes.pem" --senha-chave-fd 3 3</dev/null >/dev/null 2>&1
QA_DIST_DIR=$trabalho/1.3.2 bash scripts/release --chave-versoes "$trabalho/versoes.pem" --senha-chave-fd 3 --versao 1.3.2 3</dev/null >/dev/null 2>&1
inst131=$trabalho/1.3.1/Quillar-Assinador-Instalador-1.3.1.exe
inst132=$trabalho/1.3.2/Quillar-Assinador-Instalador-1.3.2.exe

timeout 300 wineboot -i >/dev/null 2>&1
pasta=$(winepath -u 'C:\users\'"$(whoami)"'\AppData\Local\Programs\Quillar Assinador' 2>/dev/null)

# The Wine server stays up between runs, so that no figure includes its start.
timeout 120 wineserver -w
wineserver -p
tempo() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }'; }
# Seconds until an installer has ended (it ends when everything is in place).
medir() {
  local inicio=$EPOCHREALTIME
  timeout 300 wine "$@" >/dev/null 2>&1 || { echo "bench: wine $* failed" >&2; exit 1; }
  tempo "$inicio"
}
# Seconds until the uninstaller has removed the folder: it hands over to a copy of itself in the
# temporary folder and exits at once, and that copy removes the folder last.
medir_desinstalacao() {
  local inicio=$EPOCHREALTIME fim=$((SECONDS + 300))
  timeout 300 wine "$pasta/desinstalar.exe" /S >/dev/null 2>&1 || { echo "bench: uninstaller failed" >&2; exit 1; }
  while [ -d "$pasta" ]; do
    [ "$SECONDS" -lt "$fim" ] || { echo "bench: the folder stayed after the uninstaller" >&2; exit 1; }
    sleep 0.05
  done
  tempo "$inicio"
  # Its copy ends just after.
  while pgrep -f '~nsu.*Un\.exe' >/dev/null && [ "$SECONDS" -lt "$fim" ]; do sleep 0.05; done
}
mediana() { sort -n | sed -n 2p; }

: >"$trabalho/instalar" ; : >"$trabalho/atualizar" ; : >"$trabalho/desinstalar"
for _ in 1 2 3; do
  medir "$inst131" /S >>"$trabalho/instalar"
  medir "$inst132" /S >>"$trabalho/atualizar"
  medir_desinstalacao >>"$trabalho/desinstalar"
done

kib() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.0f KiB (%d bytes)", n / 1024, n }'; }
echo "| Windows exe, stripped (1.3.1) | $(kib "$trabalho/1.3.1/quillar-assinador-1.3.1.exe") | | | |"
echo "| Installer (1.3.1) | $(kib "$inst131") | | | |"
echo "| Silent install under Wine (median of 3) | $(mediana <"$trabalho/instalar") s | | | |"
echo "| Silent upgrade 1.3.1 to 1.3.2 under Wine (median of 3) | $(mediana <"$trabalho/atualizar") s | | | |"
echo "| Silent uninstall under Wine (median of 3) | $(mediana <"$trabalho/desinstalar") s | | | |"
