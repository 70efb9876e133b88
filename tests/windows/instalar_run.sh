#!/usr/bin/env bash
# "instalar" and "desinstalar" of the real quillar-assinador.exe under Wine, on a virtual display:
# the manifest beside the executable, both browser keys read back with `reg query`, the notices seen
# (and closed) with xdotool, and the exit statuses. Every run is bounded in time.
#
# Usage: tests/windows/instalar_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses DISPLAY and WINEPREFIX when set (scripts/test sets both); starts its own otherwise.
# Screenshots of the notices go to artifacts/. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
exe_build=$QA_BUILD/src/app/quillar-assinador.exe
qa_exige "$exe_build"
qa_ferramentas xdotool import
qa_tela
qa_wine
export WINEDEBUG=-all
artefatos=$QA_RAIZ/artifacts
tmp=$QA_TMP

pasta="$tmp/pasta com espaco"
exe="$pasta/quillar-assinador.exe"
qa_preparo "the folder of the executable" mkdir -p "$pasta"
qa_preparo "a copy of the executable" cp "$exe_build" "$exe"
manifesto="$pasta/br.com.quillarpdf.assinador.json"
manifesto_win=$(timeout 60 winepath -w "$manifesto" 2>/dev/null)
exe_win=$(timeout 60 winepath -w "$exe" 2>/dev/null)
[ -n "$manifesto_win" ] && [ -n "$exe_win" ] || qa_abortar "winepath gave no Windows path"
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
edge='HKCU\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
aviso='^Quillar Assinador$'


# Runs the executable in the background; process id in $pid, output in $tmp/out and $tmp/err.
rodar() {
  (cd "$tmp" && timeout 60 wine "$exe" "$@" >"$tmp/out" 2>"$tmp/err") &
  pid=$!
}
terminar() { wait "$pid"; status=$?; }

# The default value of a key as `reg query` shows it; empty when the key is not there.
valor() { timeout 60 wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'; }
chave_existe() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }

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
if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
elif ! cmp -s "$manifesto" <(esperado); then qa_falha "$nome" "manifest differs: $(diff <(esperado) "$manifesto" | head -5)"
elif [ "$(valor "$chrome")" != "$manifesto_win" ]; then qa_falha "$nome" "Chrome key: '$(valor "$chrome")'"
elif [ "$(valor "$edge")" != "$manifesto_win" ]; then qa_falha "$nome" "Edge key: '$(valor "$edge")'"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then qa_falha "$nome" "wrote to stdout/stderr"
else qa_ok "$nome: manifest beside the exe, both keys = $manifesto_win, nothing shown"
fi

# 2. Without "--silencioso" the notice appears and the command waits for it; an extra id is added.
novo=abcdefghijklmnopabcdefghijklmnop
rodar instalar --extensao "$novo"
w=$(qa_janela 60 "$aviso")
nome="instalar (notice)"
if [ -z "$w" ]; then
  qa_falha "$nome" "no notice appeared"; terminar
else
  sleep 1
  qa_foto "$artefatos/aviso-instalado.png"
  kill -0 "$pid" 2>/dev/null; esperando=$?
  qa_tecla "$w" Return
  terminar
  if [ "$esperando" -ne 0 ]; then qa_falha "$nome" "the command did not wait for the notice"
  elif [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
  elif ! cmp -s "$manifesto" <(esperado "$novo"); then qa_falha "$nome" "manifest without the new id"
  else qa_ok "$nome: shown, closed with Return, status 0, fifth origin added"
  fi
fi

# 3. desinstalar: both keys and the manifest go, the NativeMessagingHosts parents stay, nothing
# is written.
rodar desinstalar
terminar
nome="desinstalar"
if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
elif chave_existe "$chrome" || chave_existe "$edge"; then qa_falha "$nome" "a key is still there"
elif ! chave_existe 'HKCU\Software\Google\Chrome\NativeMessagingHosts' ||
     ! chave_existe 'HKCU\Software\Microsoft\Edge\NativeMessagingHosts'; then qa_falha "$nome" "a parent key was deleted"
elif [ -e "$manifesto" ]; then qa_falha "$nome" "the manifest is still there"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then qa_falha "$nome" "wrote to stdout/stderr"
else qa_ok "$nome: keys and manifest removed, parents kept, silent, status 0"
fi

rodar desinstalar
terminar
if [ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then qa_ok "desinstalar with nothing installed"
else qa_falha "desinstalar with nothing installed" "status $status"; fi

# 4. The manifest cannot be written (a folder stands where the file goes; the tests run as root,
# so file permissions would not stop the write): the failure notice appears even with
# "--silencioso", status 1, no key written.
qa_preparo "a folder where the manifest goes" mkdir -p "$manifesto"
rodar instalar --silencioso
w=$(qa_janela 60 "$aviso")
nome="instalar, manifest not writable"
if [ -z "$w" ]; then
  qa_falha "$nome" "no failure notice appeared"; terminar
else
  sleep 1
  qa_foto "$artefatos/aviso-falha.png"
  qa_tecla "$w" Return
  terminar
  if [ "$status" -ne 1 ]; then qa_falha "$nome" "status $status"
  elif chave_existe "$chrome" || chave_existe "$edge"; then qa_falha "$nome" "a key was written"
  else qa_ok "$nome: failure notice, status 1, nothing registered"
  fi
fi
rmdir "$manifesto"

qa_fim
