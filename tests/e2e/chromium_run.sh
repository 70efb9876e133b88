#!/usr/bin/env bash
# The host in a real browser: Debian's Chromium with the test extension and the test page served
# over HTTPS as https://quillarpdf.com.br (tests/e2e/chromium/teste.py tells the flow).
#   tests/e2e/chromium_run.sh linux     the native host of build/linux ($QA_BUILD_LINUX overrides)
#   tests/e2e/chromium_run.sh windows   the Windows build of build/windows ($QA_BUILD_WINDOWS
#                                       overrides) under Wine, in a throwaway prefix of its own
# Uses DISPLAY when it names a running X server, else starts Xvfb. Screenshots go to artifacts/
# ($QA_ARTEFATOS overrides). Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
source "$(dirname "$0")/navegador/rodada.sh"
qa_inicio
rodada_no_navegador "${1:-linux}" chromium browser 600 chromium
qa_fim
