#!/usr/bin/env bash
# Signatures in the "cms" format (tests/e2e/cms_e2e.py) judged by OpenSSL and by poppler's pdfsig:
#   tests/e2e/cms_run.sh linux   the native host (QA_HOST_BINARY overrides it): an A1 in NSS and a
#                                SoftHSM2 token, a single CAdES signature with the AD-RB policy and a
#                                batch of 50, each verified by `openssl cms -verify`; a PDF signed in
#                                the "pades" profile, checked by pdfsig
#   tests/e2e/cms_run.sh wine    the Windows build under Wine (QA_BUILD_WINDOWS overrides
#                                build/windows), an A1 in the store of "MY", the same checks
# Uses DISPLAY when it names a running X server, else starts Xvfb. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
alvo=${1:-linux}

case "$alvo" in
  linux)
    host=${QA_HOST_BINARY:-$QA_RAIZ/build/linux/src/app/quillar-assinador}
    qa_exige "$host"
    qa_ferramentas openssl xdotool zenity certutil pk12util modutil softhsm2-util pkcs11-tool pdfsig pgrep
    qa_tela
    qa_passo "cms signatures (linux)" 600 python3 "$QA_RAIZ/tests/e2e/cms_e2e.py" linux "$host"
    ;;
  wine)
    qa_build windows "${QA_BUILD_WINDOWS:-}"
    host=$QA_BUILD/tests/tools/quillar-assinador-wine.exe
    importador=$QA_BUILD/tests/tools/qa-importar-certificado.exe
    qa_exige "$host" "$importador"
    qa_ferramentas openssl xdotool certutil pdfsig
    qa_tela
    qa_wine --proprio
    qa_passo "cms signatures (wine)" 600 python3 "$QA_RAIZ/tests/e2e/cms_e2e.py" wine "$host" "$importador"
    ;;
  *)
    echo "usage: $0 linux|wine" >&2
    qa_abortar "unknown mode '$alvo'"
    ;;
esac
qa_fim
