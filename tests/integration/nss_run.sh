#!/usr/bin/env bash
# The Linux host over NSS and PKCS#11 (tests/integration/nss_e2e.py): A1 from an NSS database made with
# certutil and pk12util, A3 on a SoftHSM2 token registered through modutil and through p11-kit,
# the PIN dialog answered on the display; a token that answers nothing, through the scripted module
# of the build (tests/support/p11_falso.cpp). QA_BUILD_LINUX overrides build/linux, QA_HOST_BINARY the
# executable; QA_ARTEFATOS keeps a picture of the PIN dialog.
# Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build linux "${QA_BUILD_LINUX:-}"
host=${QA_HOST_BINARY:-$QA_BUILD/src/app/quillar-assinador}
qa_exige "$host"
qa_ferramentas nm openssl xdotool zenity certutil pk12util modutil softhsm2-util pkcs11-tool
# The file-backed stand-in of the Windows store is a test double: the product must not carry it.
sem_substituto() { [ "$(nm -C "$host" | grep -c 'certstore::standin::')" = 0 ]; }
qa_confere "the product carries no stand-in store" sem_substituto
qa_tela
qa_passo "NSS and PKCS#11 (linux)" 600 python3 "$QA_RAIZ/tests/integration/nss_e2e.py" "$host" \
  "$QA_BUILD/tests/libqa_p11_falso.so"
qa_fim
