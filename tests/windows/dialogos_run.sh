#!/usr/bin/env bash
# The dialogs of the Windows build under Wine, on a virtual display, answered as a person would:
# xdotool presses keys and clicks the close box. Each scenario runs one interactive test of
# qa_windows_tests.exe (tests/windows/dialogos_wintest.cpp) in its own process, bounded in time.
# The test executable is copied to a temporary folder together with the application manifest of
# quillar-assinador.exe, so that it gets common controls version 6 the same way.
#
# Usage: tests/windows/dialogos_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses DISPLAY and WINEPREFIX when set (scripts/test sets both); starts its own otherwise.
# Screenshots go to artifacts/. Ends with "N passed, N failed".
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$raiz/build/windows}" && pwd)
exe=$build/tests/qa_windows_tests.exe
[ -f "$exe" ] || { echo "missing $exe"; echo "0 passed, 1 failed"; exit 1; }

source "$raiz/scripts/lib/tela.sh"
source "$raiz/scripts/lib/wine.sh"
iniciar_tela || { echo "0 passed, 1 failed"; exit 1; }
proprio_wine=0
if [ -z "${WINEPREFIX:-}" ]; then
  iniciar_wine
  proprio_wine=1
fi
export WINEDEBUG=-all
base_overrides=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$raiz/artifacts"

tmp=$(mktemp -d /tmp/qa-dialogos.XXXXXX)
limpar() {
  wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null 2>&1
  [ "$proprio_wine" -eq 1 ] && parar_wine
  parar_tela
  rm -rf "$tmp"
}
trap limpar EXIT

# Two copies of the test executable: with the manifest, and bare (for the control). The planted
# comctl32.dll stands beside both and in the current folder of every run.
mkdir -p "$tmp/com-manifesto" "$tmp/sem-manifesto" "$tmp/atual"
cp "$exe" "$tmp/com-manifesto/"
cp "$raiz/src/app/quillar-assinador.manifest" "$tmp/com-manifesto/qa_windows_tests.exe.manifest"
cp "$exe" "$tmp/sem-manifesto/"
if ! x86_64-w64-mingw32-gcc-posix -shared -o "$tmp/comctl32.dll" "$raiz/tests/windows/dialogos_plantada.c"; then
  echo "could not build the planted DLL"; echo "0 passed, 1 failed"; exit 1
fi
for d in com-manifesto sem-manifesto atual; do cp "$tmp/comctl32.dll" "$tmp/$d/"; done

titulo='^Quillar Assinador - teste$'
passou=0
falhou=0

resultado() {  # name, ok(0/1), log
  if [ "$2" -eq 0 ]; then
    echo "ok    $1"; passou=$((passou + 1))
  else
    echo "FAIL  $1"; falhou=$((falhou + 1))
    [ -n "${3:-}" ] && sed 's/^/      /' "$3"
  fi
}

# Starts one interactive test in the background; its process id in $pid, its output in $log.
iniciar() {  # folder, filter, env assignments...
  local pasta=$1 filtro=$2; shift 2
  log="$tmp/log.$RANDOM"
  (cd "$tmp/atual" && env "$@" WINEDLLOVERRIDES="$base_overrides;comctl32=n,b" \
     timeout 90 wine "$tmp/$pasta/qa_windows_tests.exe" --gtest_filter="$filtro" --gtest_color=no >"$log" 2>&1) &
  pid=$!
}

# The test passed: exit status 0 and one test passed, none skipped.
terminou_bem() {
  wait "$pid"
  local status=$?
  [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' "$log" && ! grep -q 'SKIPPED' "$log"
}

janela() { timeout 60 xdotool search --sync --onlyvisible --name "$titulo" 2>/dev/null | head -1; }

# 1. Return accepts. comctl32 version 6 comes from the side-by-side store, not the planted DLL.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=aceitar QA_DIALOGO_V6=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  import -window root "$raiz/artifacts/dialogo-tarefa.png" 2>/dev/null
  xdotool key --window "$w" Return 2>/dev/null
fi
terminou_bem; resultado "task dialog: Return accepts (comctl32 v6, planted DLL ignored)" $? "$log"

# 2. Escape refuses; a question without highlight and footer. The bare executable, without the
# process-wide restriction: the host's own loading must still pass over the planted DLL, which
# would have answered "accepted" without showing anything.
iniciar sem-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_PERGUNTA=simples QA_DIALOGO_SEM_PROTECAO=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  import -window root "$raiz/artifacts/dialogo-tarefa-simples.png" 2>/dev/null
  xdotool key --window "$w" Escape 2>/dev/null
fi
terminou_bem; resultado "task dialog: Escape refuses, no footer without one, planted DLL ignored" $? "$log"

# 2b. Alt+F4 refuses.
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_V6=1
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  xdotool key --window "$w" alt+F4 2>/dev/null
fi
terminou_bem; resultado "task dialog: Alt+F4 refuses" $? "$log"

# 3. The close box refuses. With no window manager on the display, Wine draws the frame itself when
# told not to leave it to one; the test finds the close box with the window's hit test.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
fecho="$tmp/fecho.txt"
iniciar com-manifesto 'DialogoInterativo.Tarefa' QA_DIALOGO=recusar QA_DIALOGO_FECHO="Z:$fecho"
w=$(janela)
for _ in $(seq 1 100); do [ -s "$fecho" ] && break; sleep 0.1; done
if [ -n "$w" ] && read -r x y <"$fecho" 2>/dev/null && [ "$x" != nenhum ]; then
  import -window root "$raiz/artifacts/dialogo-tarefa-moldura.png" 2>/dev/null
  xdotool mousemove "$x" "$y" click 1 2>/dev/null
else
  echo "      no close box found: $(cat "$fecho" 2>/dev/null)"
  kill "$pid" 2>/dev/null
fi
terminou_bem; resultado "task dialog: the close box refuses" $? "$log"
wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null 2>&1

# 4. No task dialog: the message box shows the plain text, and Return takes its default, No.
iniciar com-manifesto 'DialogoInterativo.CaixaQuandoNaoHaTarefa' QA_DIALOGO=caixa
w=$(janela)
if [ -n "$w" ]; then
  sleep 1
  import -window root "$raiz/artifacts/dialogo-caixa.png" 2>/dev/null
  xdotool key --window "$w" Return 2>/dev/null
fi
terminou_bem; resultado "fallback message box: Return gives No" $? "$log"

# 5. Control: a plain load from the folder of a bare executable takes the planted DLL, so the first
# scenario would have caught it being used.
iniciar sem-manifesto 'DialogoInterativo.ControleDaDllPlantada' QA_DIALOGO=controle
terminou_bem; resultado "control: a plain load takes the planted comctl32.dll" $? "$log"

echo "$passou passed, $falhou failed"
[ "$falhou" -eq 0 ]
