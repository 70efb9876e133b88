#!/usr/bin/env bash
# The WinHTTP fetch of the Windows build under Wine against the local HTTPS test server: the
# BaixarWin tests of qa_windows_tests.exe, which are skipped in a plain run where no server is up.
# (The AtualizarWin tests need no server and run in the plain run.)
#
# Usage: tests/windows/atualizar_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses WINEPREFIX when set (scripts/test sets it); a throw-away one otherwise. Bounded in time
# by tests/baixar_wine.sh. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
qa_exige "$QA_BUILD/tests/qa_windows_tests.exe"
qa_passo "BaixarWin under Wine with the local HTTPS server" 1000 \
  bash "$QA_RAIZ/tests/baixar_wine.sh" "$QA_BUILD/tests" 'BaixarWin.*'
qa_fim
