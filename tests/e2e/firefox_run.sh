#!/usr/bin/env bash
# The host in Firefox ESR: Debian's firefox-esr with the reference extension and the test page, which
# uses the page client, served over HTTPS as https://quillarpdf.com.br (tests/e2e/firefox/teste.py
# tells the flow).
#   tests/e2e/firefox_run.sh linux     the native host of build/linux ($QA_BUILD_LINUX overrides)
#   tests/e2e/firefox_run.sh windows   the Windows build of build/windows ($QA_BUILD_WINDOWS
#                                      overrides) under Wine, started by Firefox through a wrapper
# Uses DISPLAY when it names a running X server, else starts Xvfb. Screenshots go to artifacts/
# ($QA_ARTEFATOS overrides). Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
alvo=${1:-linux}

case "$alvo" in
  linux)
    qa_build linux "${QA_BUILD_LINUX:-}"
    host=$QA_BUILD/src/app/quillar-assinador
    importador=-
    ;;
  windows)
    qa_build windows "${QA_BUILD_WINDOWS:-}"
    host=$QA_BUILD/tests/tools/quillar-assinador-wine.exe
    importador=$QA_BUILD/tests/tools/qa-importar-certificado.exe
    ;;
  *)
    echo "usage: $0 linux|windows" >&2
    qa_abortar "unknown mode '$alvo'"
    ;;
esac
qa_exige "$host"
[ "$importador" = - ] || qa_exige "$importador"
qa_ferramentas firefox-esr certutil pk12util openssl xdotool import
qa_tela
[ "$alvo" = linux ] || qa_wine --proprio

qa_passo "Firefox round ($alvo)" 840 python3 "$QA_RAIZ/tests/e2e/firefox/teste.py" "$alvo" "$host" "$importador"
qa_fim
