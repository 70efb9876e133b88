#!/usr/bin/env bash
# The dialogs of the Windows build under Wine, on a virtual display, answered as a person would:
# xdotool presses keys and clicks the close box. Each scenario runs one interactive test of
# qa_windows_tela_tests.exe (tests/windows/dialogos_wintela.cpp) in its own process, bounded in time.
# The test executable is copied to a temporary folder together with the application manifest of
# quillar-assinador.exe, so that it gets common controls version 6 the same way.
#
# Usage: tests/windows/dialogos_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses DISPLAY and WINEPREFIX when set (scripts/test sets both); starts its own otherwise.
# Screenshots go to artifacts/. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
exe=$QA_BUILD/tests/qa_windows_tela_tests.exe
manifesto=$QA_BUILD/gerado/quillar-assinador.manifest
qa_exige "$exe" "$manifesto"
qa_ferramentas xdotool import x86_64-w64-mingw32-gcc-posix
qa_tela
qa_wine
export WINEDEBUG=-all
base_overrides=${WINEDLLOVERRIDES:-mscoree,mshtml=}
artefatos=$QA_RAIZ/artifacts
tmp=$QA_TMP
qa_ao_sair "timeout 60 wine reg delete 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /f"

# Two copies of the test executable: with the manifest, and bare (for the control). The planted
# comctl32.dll stands beside both and in the current folder of every run.
copias() {
  mkdir -p "$tmp/com-manifesto" "$tmp/sem-manifesto" "$tmp/atual" &&
    cp "$exe" "$tmp/com-manifesto/" &&
    cp "$manifesto" "$tmp/com-manifesto/qa_windows_tela_tests.exe.manifest" &&
    cp "$exe" "$tmp/sem-manifesto/"
}
qa_preparo "copies of the test executable" copias
qa_preparo "the planted DLL" \
  x86_64-w64-mingw32-gcc-posix -shared -o "$tmp/comctl32.dll" "$QA_RAIZ/tests/windows/dialogos_plantada.c"
for d in com-manifesto sem-manifesto atual; do qa_preparo "the planted DLL beside $d" cp "$tmp/comctl32.dll" "$tmp/$d/"; done

# The test's title, alone or followed by what a screen reader announces.
titulo='^Quillar Assinador - teste($|: )'
resultado() {  # name, ok(0/1), log
  if [ "$2" -eq 0 ]; then
    qa_ok "$1"
  else
    qa_falha "$1"
    [ -n "${3:-}" ] && sed 's/^/      /' "$3"
  fi
}

# Starts one interactive test in the background; its process id in $pid, its output in $log.
iniciar() {  # folder, filter, env assignments...
  local pasta=$1 filtro=$2; shift 2
  log="$tmp/log.$RANDOM"
  (cd "$tmp/atual" && env "$@" WINEDLLOVERRIDES="$base_overrides;comctl32=n,b" \
     timeout 90 wine "$tmp/$pasta/qa_windows_tela_tests.exe" --gtest_filter="$filtro" --gtest_color=no >"$log" 2>&1) &
  pid=$!
}

# The test passed: exit status 0 and one test passed, none skipped.
terminou_bem() {
  wait "$pid"
  local status=$?
  [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' "$log" && ! grep -q 'SKIPPED' "$log"
}

janela() { qa_janela 60 "$titulo"; }

# The dialog the moment it is on the screen: the display is looked at every 50 ms (xdotool's own
# wait looks only every half second).
janela_ja() {
  local w i
  for i in $(seq 1 1200); do
    w=$(xdotool search --onlyvisible --name "$titulo" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.05
  done
  return 1
}

# Keys sent to the dialog the moment it appears; 0 when the dialog is still open afterwards.
cedo_nao_vale() {  # window, keys...
  local w=$1; shift
  timeout 30 xdotool key --window "$w" "$@" 2>/dev/null
  sleep 0.3
  xdotool search --onlyvisible --name "$titulo" 2>/dev/null | grep -qx "$w"
}

# 1. Return accepts. comctl32 version 6 comes from the side-by-side store, not the planted DLL.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=aceitar QA_DIALOGO_V6=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_foto "$artefatos/dialogo-tarefa.png"
  qa_tecla "$w" Return
fi
terminou_bem; resultado "task dialog: Return accepts (comctl32 v6, planted DLL ignored)" $? "$log"

# 2. Escape refuses; a question without highlight and footer. The bare executable, without the
# process-wide restriction: the host's own loading must still pass over the planted DLL, which
# would have answered "accepted" without showing anything.
iniciar sem-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_PERGUNTA=simples QA_DIALOGO_SEM_PROTECAO=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_foto "$artefatos/dialogo-tarefa-simples.png"
  qa_tecla "$w" Escape
fi
terminou_bem; resultado "task dialog: Escape refuses, no footer without one, planted DLL ignored" $? "$log"

# 2b. Alt+F4 refuses.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_V6=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_tecla "$w" alt+F4
fi
terminou_bem; resultado "task dialog: Alt+F4 refuses" $? "$log"

# 3. The close box refuses. With no window manager on the display, Wine draws the frame itself when
# told not to leave it to one; the test finds the close box with the window's hit test.
qa_preparo "the window frame drawn by Wine" \
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
fecho="$tmp/fecho.txt"
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_FECHO="Z:$fecho"
w=$(janela)
qa_ate 10 test -s "$fecho"
if [ -n "$w" ] && read -r x y <"$fecho" 2>/dev/null && [ "$x" != nenhum ]; then
  sleep 1  # past the delay in which the dialog takes no answer
  qa_foto "$artefatos/dialogo-tarefa-moldura.png"
  timeout 30 xdotool mousemove "$x" "$y" click 1 2>/dev/null
else
  echo "      no close box found: $(cat "$fecho" 2>/dev/null)"
  kill "$pid" 2>/dev/null
fi
terminou_bem; resultado "task dialog: the close box refuses" $? "$log"
timeout 60 wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null 2>&1

# 4. No task dialog: the message box shows the plain text, and Return takes its default, No.
iniciar com-manifesto 'DialogoInterativo.CaixaQuandoNaoHaTarefa' QA_DIALOGO=caixa
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_foto "$artefatos/dialogo-caixa.png"
  qa_tecla "$w" Return
fi
terminou_bem; resultado "fallback message box: Return gives No" $? "$log"

# 4b. An owner window that no longer exists: the question still shows, with no owner.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=aceitar QA_DIALOGO_DONO=velho
w=$(janela)
[ -n "$w" ] && { sleep 1; xdotool key --window "$w" Return 2>/dev/null; }
terminou_bem; resultado "task dialog: shown despite a stale owner window" $? "$log"
iniciar com-manifesto 'DialogoInterativo.CaixaQuandoNaoHaTarefa' QA_DIALOGO=caixa QA_DIALOGO_DONO=velho
w=$(janela)
[ -n "$w" ] && { sleep 1; xdotool key --window "$w" Return 2>/dev/null; }
terminou_bem; resultado "fallback message box: shown despite a stale owner window" $? "$log"

# 6. Input protection: Escape, Alt+F4 and Return pressed the moment the question appears do
# nothing (the buttons are still disabled); Return after the delay accepts.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=aceitar
w=$(janela_ja)
ficou=1
if [ -n "$w" ]; then
  cedo_nao_vale "$w" Escape alt+F4 Return; ficou=$?
  sleep 1
  qa_tecla "$w" Return
fi
terminou_bem; r=$?; [ "$ficou" -eq 0 ] || { r=1; echo "      the dialog closed on a key pressed at once"; }
resultado "task dialog: Escape, Alt+F4 and Return at once do nothing; Return after the delay accepts" $r "$log"

# 6b. The same protection on the plain yes/no question (the update's).
iniciar com-manifesto 'DialogoInterativo.SimOuNao' QA_DIALOGO=simnao
w=$(janela_ja)
ficou=1
if [ -n "$w" ]; then
  cedo_nao_vale "$w" Escape alt+F4 Return; ficou=$?
  sleep 1
  qa_tecla "$w" Return
fi
terminou_bem; r=$?; [ "$ficou" -eq 0 ] || { r=1; echo "      the dialog closed on a key pressed at once"; }
resultado "yes/no question: Escape, Alt+F4 and Return at once do nothing; Return after the delay accepts" $r "$log"

# 6c. The keyboard alone: once the buttons take input, Tab moves from "Assinar" (the default) to
# "Cancelar", and Return presses the one that has the focus; a second Tab comes back to "Assinar".
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_tecla "$w" Tab; sleep 0.3; qa_tecla "$w" Return
fi
terminou_bem; resultado "task dialog: Tab reaches Cancelar, Return on it refuses" $? "$log"
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=aceitar
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  qa_tecla "$w" Tab; sleep 0.3; qa_tecla "$w" Tab; sleep 0.3; qa_tecla "$w" Return
fi
terminou_bem; resultado "task dialog: Tab twice comes back to Assinar, Return accepts" $? "$log"

# 7. The batch of hostile names (right-to-left letters, Arabic digits, stacked marks): every check
# code at the end of its own line, in the picture; refused with Escape.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_PERGUNTA=hostil
w=$(janela)
if [ -n "$w" ]; then
  sleep 1.5
  qa_foto "$artefatos/dialogo-lote-hostil.png"
  qa_tecla "$w" Escape
fi
terminou_bem; resultado "task dialog: the hostile batch shown and refused" $? "$log"

# 5. Control: a plain load from the folder of a bare executable takes the planted DLL, so the first
# scenario would have caught it being used.
iniciar sem-manifesto 'DialogoInterativo.ControleDaDllPlantada' QA_DIALOGO=controle
terminou_bem; resultado "control: a plain load takes the planted comctl32.dll" $? "$log"

qa_fim
