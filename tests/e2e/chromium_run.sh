#!/usr/bin/env bash
# The host in a real browser: Debian's Chromium with the test extension and the test page served
# over HTTPS as https://quillarpdf.com.br (tests/e2e/chromium/teste.py tells the flow).
#   tests/e2e/chromium_run.sh linux     the native host of build/linux ($QA_BUILD_LINUX overrides)
#   tests/e2e/chromium_run.sh windows   the Windows build of build/windows ($QA_BUILD_WINDOWS
#                                       overrides) under Wine, in a throwaway prefix of its own
# Uses DISPLAY when it names a running X server, else starts Xvfb. Screenshots go to artifacts/
# ($QA_ARTEFATOS overrides). Ends with "N passed, N failed".
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
alvo=${1:-linux}

source "$raiz/scripts/lib/tela.sh"

falhar() {
  echo "$1" >&2
  echo "0 passed, 1 failed"
  exit 1
}

case "$alvo" in
  linux)
    build=${QA_BUILD_LINUX:-$raiz/build/linux}
    host=$build/src/app/quillar-assinador
    importador=$build/tests/tools/qa-importar-certificado
    ;;
  windows)
    build=${QA_BUILD_WINDOWS:-$raiz/build/windows}
    # The exe with Wine's missing chain search emulated (tests/tools/hospedeiro_wine.cpp).
    host=$build/tests/tools/quillar-assinador-wine.exe
    importador=$build/tests/tools/qa-importar-certificado.exe
    ;;
  *)
    echo "usage: $0 linux|windows" >&2
    echo "0 passed, 1 failed"
    exit 2
    ;;
esac
for f in "$host" "$importador"; do
  [ -f "$f" ] || falhar "not built: $f"
done
command -v chromium >/dev/null || falhar "chromium is not installed (scripts/deps installs it)"

iniciar_tela || falhar "no display"
if [ "$alvo" = windows ]; then
  # A prefix of its own: the test fills the store of "MY" and writes the registry.
  source "$raiz/scripts/lib/wine.sh"
  iniciar_wine
  trap 'parar_wine; parar_tela' EXIT
else
  trap 'parar_tela' EXIT
fi

timeout 600 python3 "$raiz/tests/e2e/chromium/teste.py" "$alvo" "$host" "$importador"
status=$?
[ "$status" -eq 124 ] && echo "the browser round did not finish in 600 s" && echo "0 passed, 1 failed"
exit "$status"
