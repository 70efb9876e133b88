#!/usr/bin/env bash
# The WinHTTP fetch of the Windows build under Wine against the local HTTPS test server: the HTTPS
# client's contract in qa_windows_rede_tests.exe, run by tests/windows/baixar_wine.sh, which starts
# the server. (The update's other Wine tests need no server and run in qa_windows_tests.exe.)
#
# Usage: tests/windows/atualizar_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses WINEPREFIX when set (scripts/test sets it); a throw-away one otherwise. Bounded in time
# by tests/windows/baixar_wine.sh. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
qa_exige "$QA_BUILD/tests/qa_windows_rede_tests.exe"
qa_passo "the HTTPS client's contract under Wine with the local HTTPS server" 1000 \
  bash "$QA_RAIZ/tests/windows/baixar_wine.sh" "$QA_BUILD/tests"
qa_fim
