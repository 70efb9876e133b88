#!/usr/bin/env bash
# "instalar" and "desinstalar" of the real quillar-assinador.exe under Wine, on a virtual display:
# the manifest beside the executable, both browser keys read back with `reg query`, the notices seen
# (and closed) with xdotool, and the exit statuses. Every run is bounded in time.
#
# Usage: tests/windows/instalar_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses DISPLAY and WINEPREFIX when set (scripts/test sets both); starts its own otherwise.
# Screenshots of the notices go to artifacts/. Ends with "N passed, N failed".
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$raiz/build/windows}" && pwd)
exe_build=$build/src/app/quillar-assinador.exe
[ -f "$exe_build" ] || { echo "missing $exe_build"; echo "0 passed, 1 failed"; exit 1; }

source "$raiz/scripts/lib/tela.sh"
source "$raiz/scripts/lib/wine.sh"
iniciar_tela || { echo "0 passed, 1 failed"; exit 1; }
proprio_wine=0
if [ -z "${WINEPREFIX:-}" ]; then
  iniciar_wine
  proprio_wine=1
fi
export WINEDEBUG=-all
mkdir -p "$raiz/artifacts"

tmp=$(mktemp -d /tmp/qa-instalar.XXXXXX)
limpar() {
  [ "$proprio_wine" -eq 1 ] && parar_wine
  parar_tela
  rm -rf "$tmp"
}
trap limpar EXIT

pasta="$tmp/pasta com espaco"
mkdir -p "$pasta"
exe="$pasta/quillar-assinador.exe"
cp "$exe_build" "$exe"
manifesto="$pasta/br.com.quillarpdf.assinador.json"
manifesto_win=$(winepath -w "$manifesto" 2>/dev/null)
exe_win=$(winepath -w "$exe" 2>/dev/null)
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
edge='HKCU\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
aviso='^Quillar Assinador$'

passou=0
falhou=0
ok() { echo "ok    $1"; passou=$((passou + 1)); }
falha() { echo "FAIL  $1: $2"; falhou=$((falhou + 1)); }

# Runs the executable in the background; process id in $pid, output in $tmp/out and $tmp/err.
rodar() {
  (cd "$tmp" && timeout 60 wine "$exe" "$@" >"$tmp/out" 2>"$tmp/err") &
  pid=$!
}
terminar() { wait "$pid"; status=$?; }

# The default value of a key as `reg query` shows it; empty when the key is not there.
valor() { wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'; }
chave_existe() { wine reg query "$1" >/dev/null 2>&1; }

# The manifest as it must be, for the default ids and optionally one more.
esperado() {
  local path_json=${exe_win//\\/\\\\}
  printf '{\n  "allowed_origins": [\n'
  printf '    "chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi/",\n'
  printf '    "chrome-extension://ndgolaijfcpehkbmgdjanolkfcbeimph/",\n'
  printf '    "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/",\n'
  if [ -n "${1:-}" ]; then
    printf '    "chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni/",\n'
    printf '    "chrome-extension://%s/"\n' "$1"
  else
    printf '    "chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni/"\n'
  fi
  printf '  ],\n  "description": "Quillar Assinador - certificados deste computador para o Quillar PDF",\n'
  printf '  "name": "br.com.quillarpdf.assinador",\n  "path": "%s",\n  "type": "stdio"\n}' "$path_json"
}

# 1. Silent installation: manifest and both keys, nothing shown (a notice would hold the command
# until the time limit), status 0.
rodar instalar --silencioso
terminar
nome="instalar --silencioso"
if [ "$status" -ne 0 ]; then falha "$nome" "status $status"
elif ! cmp -s "$manifesto" <(esperado); then falha "$nome" "manifest differs: $(diff <(esperado) "$manifesto" | head -5)"
elif [ "$(valor "$chrome")" != "$manifesto_win" ]; then falha "$nome" "Chrome key: '$(valor "$chrome")'"
elif [ "$(valor "$edge")" != "$manifesto_win" ]; then falha "$nome" "Edge key: '$(valor "$edge")'"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then falha "$nome" "wrote to stdout/stderr"
else ok "$nome: manifest beside the exe, both keys = $manifesto_win, nothing shown"
fi

# 2. Without "--silencioso" the notice appears and the command waits for it; an extra id is added.
novo=abcdefghijklmnopabcdefghijklmnop
rodar instalar --extensao "$novo"
w=$(timeout 60 xdotool search --sync --onlyvisible --name "$aviso" 2>/dev/null | head -1)
nome="instalar (notice)"
if [ -z "$w" ]; then
  falha "$nome" "no notice appeared"; terminar
else
  sleep 1
  import -window root "$raiz/artifacts/aviso-instalado.png" 2>/dev/null
  kill -0 "$pid" 2>/dev/null; esperando=$?
  xdotool key --window "$w" Return 2>/dev/null
  terminar
  if [ "$esperando" -ne 0 ]; then falha "$nome" "the command did not wait for the notice"
  elif [ "$status" -ne 0 ]; then falha "$nome" "status $status"
  elif ! cmp -s "$manifesto" <(esperado "$novo"); then falha "$nome" "manifest without the new id"
  else ok "$nome: shown, closed with Return, status 0, fifth origin added"
  fi
fi

# 3. desinstalar: both keys and the manifest go, the NativeMessagingHosts parents stay, nothing
# is written.
rodar desinstalar
terminar
nome="desinstalar"
if [ "$status" -ne 0 ]; then falha "$nome" "status $status"
elif chave_existe "$chrome" || chave_existe "$edge"; then falha "$nome" "a key is still there"
elif ! chave_existe 'HKCU\Software\Google\Chrome\NativeMessagingHosts' ||
     ! chave_existe 'HKCU\Software\Microsoft\Edge\NativeMessagingHosts'; then falha "$nome" "a parent key was deleted"
elif [ -e "$manifesto" ]; then falha "$nome" "the manifest is still there"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then falha "$nome" "wrote to stdout/stderr"
else ok "$nome: keys and manifest removed, parents kept, silent, status 0"
fi

rodar desinstalar
terminar
if [ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then ok "desinstalar with nothing installed"
else falha "desinstalar with nothing installed" "status $status"; fi

# 4. The manifest cannot be written (a folder stands where the file goes; the tests run as root,
# so file permissions would not stop the write): the failure notice appears even with
# "--silencioso", status 1, no key written.
mkdir -p "$manifesto"
rodar instalar --silencioso
w=$(timeout 60 xdotool search --sync --onlyvisible --name "$aviso" 2>/dev/null | head -1)
nome="instalar, manifest not writable"
if [ -z "$w" ]; then
  falha "$nome" "no failure notice appeared"; terminar
else
  sleep 1
  import -window root "$raiz/artifacts/aviso-falha.png" 2>/dev/null
  xdotool key --window "$w" Return 2>/dev/null
  terminar
  if [ "$status" -ne 1 ]; then falha "$nome" "status $status"
  elif chave_existe "$chrome" || chave_existe "$edge"; then falha "$nome" "a key was written"
  else ok "$nome: failure notice, status 1, nothing registered"
  fi
fi
rmdir "$manifesto"

echo "$passou passed, $falhou failed"
[ "$falhou" -eq 0 ]
