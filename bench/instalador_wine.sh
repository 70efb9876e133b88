#!/usr/bin/env bash
# Figures of the Windows release, for scripts/bench: the exe's and the installer's sizes, and the
# time of a silent install, upgrade and uninstall under Wine (median of three rounds in a fresh
# prefix). Builds the releases 1.3.1 and 1.3.2 with scripts/release into a temporary folder and
# prints table rows in scripts/bench's columns (Measure | Host | Baseline | Ratio | Target).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
trabalho=$(mktemp -d /tmp/qa-bench-instalador.XXXXXX)
# A prefix of its own, ended and removed at exit.
export WINEPREFIX=$trabalho/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 60 wineserver -k 2>/dev/null; rm -rf "$trabalho"' EXIT

QA_DIST_DIR=$trabalho/1.3.1 bash scripts/release >/dev/null
QA_DIST_DIR=$trabalho/1.3.2 bash scripts/release --versao 1.3.2 >/dev/null
inst131=$trabalho/1.3.1/Quillar-Assinador-Instalador-1.3.1.exe
inst132=$trabalho/1.3.2/Quillar-Assinador-Instalador-1.3.2.exe

timeout 300 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
pasta=$(winepath -u 'C:\users\'"$(whoami)"'\AppData\Local\Programs\Quillar Assinador' 2>/dev/null)

# Seconds that a command and every process of the prefix that it started take.
medir() {
  local inicio=$EPOCHREALTIME
  timeout 300 wine "$@" >/dev/null 2>&1 || { echo "bench: wine $* failed" >&2; exit 1; }
  timeout 300 wineserver -w
  awk -v a="$inicio" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }'
}
mediana() { sort -n | sed -n 2p; }

: >"$trabalho/instalar" ; : >"$trabalho/atualizar" ; : >"$trabalho/desinstalar"
for _ in 1 2 3; do
  medir "$inst131" /S >>"$trabalho/instalar"
  medir "$inst132" /S >>"$trabalho/atualizar"
  medir "$pasta/desinstalar.exe" /S >>"$trabalho/desinstalar"
done

kib() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.0f KiB (%d bytes)", n / 1024, n }'; }
echo "| Windows exe, stripped (1.3.1) | $(kib "$trabalho/1.3.1/quillar-assinador-1.3.1.exe") | | | |"
echo "| Installer (1.3.1) | $(kib "$inst131") | | | |"
echo "| Silent install under Wine (median of 3) | $(mediana <"$trabalho/instalar") s | | | |"
echo "| Silent upgrade 1.3.1 to 1.3.2 under Wine (median of 3) | $(mediana <"$trabalho/atualizar") s | | | |"
echo "| Silent uninstall under Wine (median of 3) | $(mediana <"$trabalho/desinstalar") s | | | |"
