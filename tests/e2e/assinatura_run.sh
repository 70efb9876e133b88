#!/usr/bin/env bash
# End-to-end signing rounds with the built host.
#   tests/e2e/assinatura_run.sh linux   the native executable over pipes: listing, a single and a
#                                       batch signature accepted on the zenity dialog with the
#                                       keyboard, a refusal with Escape, a request without a display
#                                       (QA_HOST_BINARY overrides the executable)
#   tests/e2e/assinatura_run.sh wine    the Windows build under Wine: the request loop over real
#                                       pipes with the real store (chain search emulated), the real
#                                       task dialogs answered with Return, signatures checked with
#                                       BCrypt (QA_WINDOWS_TESTS overrides the test executable)
# Each mode ends with a summary line: "N passed, N failed" (linux) or GoogleTest's (wine).
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
alvo=${1:-linux}

source "$raiz/scripts/lib/tela.sh"

rodada_linux() {
  local host=${QA_HOST_BINARY:-$raiz/build/linux/src/app/quillar-assinador}
  if [ ! -x "$host" ]; then
    echo "host not built: $host" >&2
    echo "0 passed, 1 failed"
    return 1
  fi
  timeout 600 python3 "$raiz/tests/e2e/assinatura_e2e.py" "$host"
}

# Waits for a window with this title, presses Return on it and waits until it is gone.
responder_janela() {
  local janela
  janela=$(timeout 120 xdotool search --sync --name "^Quillar Assinador$" 2>/dev/null | head -1)
  [ -n "$janela" ] || { echo "no dialog appeared" >&2; return 1; }
  sleep 1  # let Wine finish drawing and focus the default button
  if [ -n "${QA_ARTEFATOS:-}" ]; then
    mkdir -p "$QA_ARTEFATOS"
    import -window root "$QA_ARTEFATOS/assinatura-wine-$2.png" 2>/dev/null || true
  fi
  xdotool key --window "$janela" Return
  for _ in $(seq 1 100); do
    xdotool search --name "^Quillar Assinador$" 2>/dev/null | grep -qx "$janela" || return 0
    sleep 0.1
  done
  echo "dialog $janela did not close" >&2
  return 1
}

rodada_wine() {
  local exe=${QA_WINDOWS_TESTS:-$raiz/build/windows/tests/qa_windows_tests.exe}
  if [ ! -f "$exe" ]; then
    echo "Windows tests not built: $exe" >&2
    echo "0 passed, 1 failed"
    return 1
  fi
  # The test executable carries no manifest of its own: beside a copy of it, the host's manifest
  # selects common controls version 6, where the task dialog lives.
  local pasta
  pasta=$(mktemp -d /tmp/qa-assinatura-wine.XXXXXX)
  cp "$exe" "$pasta/qa_windows_tests.exe"
  cp "$raiz/src/app/quillar-assinador.manifest" "$pasta/qa_windows_tests.exe.manifest"
  if [ -z "${WINEPREFIX:-}" ]; then
    source "$raiz/scripts/lib/wine.sh"
    iniciar_wine
  fi
  local wine
  wine=$(command -v wine64 || command -v wine)
  QA_CATALOGO_DIALOGO=1 timeout 600 "$wine" "$pasta/qa_windows_tests.exe" --gtest_color=no \
    --gtest_filter='CatalogoWine.DialogoRespondidoPeloTeclado' &
  local pid=$! falhou=0
  # One question for the signature and one for the batch; the listing asks nothing.
  responder_janela 1 assinar || falhou=1
  responder_janela 2 lote || falhou=1
  wait "$pid" || falhou=1
  rm -rf "$pasta"
  return $falhou
}

iniciar_tela || { echo "0 passed, 1 failed"; exit 1; }
trap 'declare -F parar_wine >/dev/null && parar_wine; parar_tela' EXIT

case "$alvo" in
  linux) rodada_linux ;;
  wine) rodada_wine ;;
  *)
    echo "usage: $0 linux|wine" >&2
    echo "0 passed, 1 failed"
    exit 2
    ;;
esac
