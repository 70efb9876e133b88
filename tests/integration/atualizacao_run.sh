#!/usr/bin/env bash
# The Linux host never fetches an update or starts a Windows installer, and answers both update
# actions without any network use (tests/integration/atualizacao_linux.py, under strace and in a network
# namespace of its own). QA_BUILD_LINUX overrides build/linux, QA_HOST_BINARY the executable.
# Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build linux "${QA_BUILD_LINUX:-}"
host=${QA_HOST_BINARY:-$QA_BUILD/src/app/quillar-assinador}
qa_exige "$host"
qa_ferramentas strace unshare python3
qa_passo "update actions on Linux" 300 python3 "$QA_RAIZ/tests/integration/atualizacao_linux.py" "$host"
qa_fim
