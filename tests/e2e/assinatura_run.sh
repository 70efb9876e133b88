#!/usr/bin/env bash
# End-to-end signing round with the built host over pipes: listing, a single and a batch signature
# accepted on the dialog with the keyboard, a refusal, and a request without a display.
#   tests/e2e/assinatura_run.sh linux     the native build (build/linux), the zenity stand-in dialogs
# QA_HOST_BINARY overrides the executable. Ends with the line "N passed, N failed".
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
alvo=${1:-linux}

case "$alvo" in
  linux)
    host=${QA_HOST_BINARY:-$raiz/build/linux/src/app/quillar-assinador}
    ;;
  *)
    echo "usage: $0 linux" >&2
    echo "0 passed, 1 failed"
    exit 2
    ;;
esac
if [ ! -x "$host" ]; then
  echo "host not built: $host" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# A display of our own unless the caller has one.
source "$raiz/scripts/lib/tela.sh"
iniciar_tela || { echo "0 passed, 1 failed"; exit 1; }
trap parar_tela EXIT

timeout 600 python3 "$raiz/tests/e2e/assinatura_e2e.py" "$host"
