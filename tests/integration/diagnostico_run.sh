#!/usr/bin/env bash
# The diagnostic report of the Linux host (tests/integration/diagnostico_linux.py) on a throwaway
# HOME made with certutil, pk12util, modutil and SoftHSM2. QA_BUILD_LINUX overrides build/linux,
# QA_HOST_BINARY the executable. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build linux "${QA_BUILD_LINUX:-}"
host=${QA_HOST_BINARY:-$QA_BUILD/src/app/quillar-assinador}
qa_exige "$host"
qa_ferramentas openssl certutil pk12util modutil softhsm2-util pkcs11-tool
qa_passo "diagnostico (linux)" 300 python3 "$QA_RAIZ/tests/integration/diagnostico_linux.py" "$host"
qa_fim
