#!/usr/bin/env bash
# End-to-end signing rounds with the built host.
#   tests/e2e/assinatura_run.sh linux   the native executable over pipes: listing, a single and a
#                                       batch signature accepted on the zenity dialog with the
#                                       keyboard, a refusal with Escape, a request without a display
#                                       (QA_HOST_BINARY overrides the executable)
#   tests/e2e/assinatura_run.sh wine    the Windows build under Wine: the request loop over real
#                                       pipes with the real store (chain search emulated), the real
#                                       task dialogs answered with Return, signatures checked with
#                                       BCrypt (QA_BUILD_WINDOWS overrides build/windows,
#                                       QA_WINDOWS_TESTS the test executable)
# Uses DISPLAY and WINEPREFIX when set; starts its own otherwise. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
alvo=${1:-linux}

rodada_linux() {
  local host=${QA_HOST_BINARY:-$QA_RAIZ/build/linux/src/app/quillar-assinador}
  qa_exige "$host"
  qa_ferramentas openssl xdotool
  qa_tela
  qa_passo "signing round (linux)" 600 python3 "$QA_RAIZ/tests/e2e/assinatura_e2e.py" "$host"
}

# Waits for the question window, presses Return on it and waits until it is gone.
responder_janela() {
  local janela
  janela=$(qa_janela 120 "^Quillar Assinador($|: )")
  [ -n "$janela" ] || { echo "no dialog appeared" >&2; return 1; }
  sleep 1  # let Wine finish drawing and focus the default button
  [ -z "${QA_ARTEFATOS:-}" ] || qa_foto "$QA_ARTEFATOS/assinatura-wine-$1.png"
  qa_tecla "$janela" Return
  qa_janela_fechada 10 "$janela" "^Quillar Assinador($|: )" || { echo "dialog $janela did not close" >&2; return 1; }
}

rodada_wine() {
  qa_build windows "${QA_BUILD_WINDOWS:-}"
  local exe=${QA_WINDOWS_TESTS:-$QA_BUILD/tests/qa_windows_tela_tests.exe}
  local manifesto=$QA_BUILD/gerado/quillar-assinador.manifest
  qa_exige "$exe" "$manifesto"
  qa_ferramentas xdotool
  qa_tela
  qa_wine
  # The test executable carries no manifest of its own: beside a copy of it, the host's manifest
  # selects common controls version 6, where the task dialog lives.
  qa_preparo "copy of the test executable with the host's manifest" \
    cp "$exe" "$QA_TMP/qa_windows_tela_tests.exe"
  qa_preparo "the host's manifest" \
    cp "$manifesto" "$QA_TMP/qa_windows_tela_tests.exe.manifest"
  local wine
  wine=$(command -v wine64 || command -v wine)
  # From the build folder: a build through ccache with CCACHE_BASEDIR records the test sources'
  # paths (where the fixtures are found from) relative to it.
  (cd "$QA_BUILD" && QA_CATALOGO_DIALOGO=1 timeout 600 "$wine" "$QA_TMP/qa_windows_tela_tests.exe" --gtest_color=no \
    --gtest_filter='CatalogoWine.DialogoRespondidoPeloTeclado' >"$QA_TMP/log" 2>&1) &
  local pid=$!
  # One question for the signature and one for the batch; the listing asks nothing.
  if responder_janela assinar; then qa_ok "the signature's question answered with Return"
  else qa_falha "the signature's question answered with Return"; fi
  if responder_janela lote; then qa_ok "the batch's question answered with Return"
  else qa_falha "the batch's question answered with Return"; fi
  wait "$pid"
  local status=$?
  cat "$QA_TMP/log"
  qa_somar "signing round under Wine" "$QA_TMP/log" "$status"
}

case "$alvo" in
  linux) rodada_linux ;;
  wine) rodada_wine ;;
  *)
    echo "usage: $0 linux|wine" >&2
    qa_abortar "unknown mode '$alvo'"
    ;;
esac
qa_fim
