#!/usr/bin/env bash
# The WinHTTP fetch of the Windows build under Wine against the local HTTPS test server: the
# BaixarWin tests of qa_windows_tests.exe, which are skipped in a plain run where no server is up.
# (The AtualizarWin tests need no server and run in the plain run.)
#
# Usage: tests/windows/atualizar_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses WINEPREFIX when set (scripts/test sets it); a throw-away one otherwise. Bounded in time
# by tests/baixar_wine.sh; ends with GoogleTest's summary.
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$raiz/build/windows}" && pwd)
exe=$build/tests/qa_windows_tests.exe
[ -f "$exe" ] || { echo "missing $exe"; echo "0 passed, 1 failed"; exit 1; }
exec bash "$raiz/tests/baixar_wine.sh" "$build/tests" 'BaixarWin.*'
