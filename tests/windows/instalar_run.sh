#!/usr/bin/env bash
# "instalar" and "desinstalar" of the real quillar-assinador.exe under Wine, on a virtual display:
# the manifests beside the executable, the Chrome, Edge and Firefox keys read back with `reg query`, the notices seen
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
manifesto_firefox="$pasta/br.com.quillarpdf.assinador.firefox.json"
manifesto_win=$(timeout 60 winepath -w "$manifesto" 2>/dev/null)
manifesto_firefox_win=$(timeout 60 winepath -w "$manifesto_firefox" 2>/dev/null)
exe_win=$(timeout 60 winepath -w "$exe" 2>/dev/null)
[ -n "$manifesto_win" ] && [ -n "$manifesto_firefox_win" ] && [ -n "$exe_win" ] ||
  qa_abortar "winepath gave no Windows path"
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
edge='HKCU\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
firefox='HKCU\Software\Mozilla\NativeMessagingHosts\br.com.quillarpdf.assinador'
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

# Firefox's manifest as it must be, for the publisher's add-on and optionally one more.
esperado_firefox() {
  local path_json=${exe_win//\\/\\\\}
  printf '{\n  "allowed_extensions": [\n'
  if [ -n "${1:-}" ]; then
    printf '    "assinador@quillarpdf.com.br",\n    "%s"\n' "$1"
  else
    printf '    "assinador@quillarpdf.com.br"\n'
  fi
  printf '  ],\n  "description": "Quillar Assinador - certificados deste computador para o Quillar PDF",\n'
  printf '  "name": "br.com.quillarpdf.assinador",\n  "path": "%s",\n  "type": "stdio"\n}' "$path_json"
}

# 1. Silent installation: both manifests and the three keys, nothing shown (a notice would hold the command
# until the time limit), status 0.
rodar instalar --silencioso
terminar
nome="instalar --silencioso"
if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
elif ! cmp -s "$manifesto" <(esperado); then qa_falha "$nome" "manifest differs: $(diff <(esperado) "$manifesto" | head -5)"
elif [ "$(valor "$chrome")" != "$manifesto_win" ]; then qa_falha "$nome" "Chrome key: '$(valor "$chrome")'"
elif [ "$(valor "$edge")" != "$manifesto_win" ]; then qa_falha "$nome" "Edge key: '$(valor "$edge")'"
elif ! cmp -s "$manifesto_firefox" <(esperado_firefox); then
  qa_falha "$nome" "Firefox manifest differs: $(diff <(esperado_firefox) "$manifesto_firefox" | head -5)"
elif [ "$(valor "$firefox")" != "$manifesto_firefox_win" ]; then qa_falha "$nome" "Firefox key: '$(valor "$firefox")'"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then qa_falha "$nome" "wrote to stdout/stderr"
else qa_ok "$nome: manifests beside the exe, Chrome and Edge keys = $manifesto_win, Firefox key = $manifesto_firefox_win, nothing shown"
fi

# 2. Without "--silencioso" the notice appears and the command waits for it; extra ids are added.
novo=abcdefghijklmnopabcdefghijklmnop
novo_firefox='{01234567-89ab-cdef-0123-456789abcdef}'
rodar instalar --extensao "$novo" --extensao-firefox "$novo_firefox"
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
  elif ! cmp -s "$manifesto_firefox" <(esperado_firefox "$novo_firefox"); then qa_falha "$nome" "Firefox manifest without the new add-on"
  else qa_ok "$nome: shown, closed with Return, status 0, fifth origin and second add-on added"
  fi
fi

# 3. desinstalar: the three keys and both manifests go, the NativeMessagingHosts parents stay,
# nothing is written.
rodar desinstalar
terminar
nome="desinstalar"
if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
elif chave_existe "$chrome" || chave_existe "$edge" || chave_existe "$firefox"; then qa_falha "$nome" "a key is still there"
elif ! chave_existe 'HKCU\Software\Google\Chrome\NativeMessagingHosts' ||
     ! chave_existe 'HKCU\Software\Microsoft\Edge\NativeMessagingHosts' ||
     ! chave_existe 'HKCU\Software\Mozilla\NativeMessagingHosts'; then qa_falha "$nome" "a parent key was deleted"
elif [ -e "$manifesto" ] || [ -e "$manifesto_firefox" ]; then qa_falha "$nome" "a manifest is still there"
elif [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then qa_falha "$nome" "wrote to stdout/stderr"
else qa_ok "$nome: keys and manifest removed, parents kept, silent, status 0"
fi

rodar desinstalar
terminar
if [ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then qa_ok "desinstalar with nothing installed"
else qa_falha "desinstalar with nothing installed" "status $status"; fi

# 4. The manifest cannot be written (a folder stands where the file goes; the tests run as root,
# so file permissions would not stop the write): the failure notice appears even with
# "--silencioso", status 1, no key written, and the failure's text is on standard error.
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
  elif chave_existe "$chrome" || chave_existe "$edge" || chave_existe "$firefox"; then qa_falha "$nome" "a key was written"
  elif ! grep -q "^Não foi possível instalar o Quillar Assinador: abrir .*br.com.quillarpdf.assinador.json: " "$tmp/err"; then
    qa_falha "$nome" "standard error: '$(head -c 300 "$tmp/err")'"
  else qa_ok "$nome: failure notice, its text on standard error, status 1, nothing registered"
  fi
fi
rmdir "$manifesto"

# 5. A manifest that cannot be deleted (a folder stands where the file goes): desinstalar still
# removes the keys, ends with status 1 and names it on standard error.
rodar instalar --silencioso
terminar
qa_preparo "a folder where the Firefox manifest goes" bash -c 'rm -f "$1" && mkdir -p "$1/dentro"' _ "$manifesto_firefox"
rodar desinstalar
terminar
nome="desinstalar, manifest not removable"
if [ "$status" -ne 1 ]; then qa_falha "$nome" "status $status"
elif chave_existe "$chrome" || chave_existe "$edge" || chave_existe "$firefox"; then qa_falha "$nome" "a key is still there"
elif [ -e "$manifesto" ]; then qa_falha "$nome" "Chrome's manifest is still there"
elif ! grep -q "^Não foi possível desinstalar o Quillar Assinador: apagar .*br.com.quillarpdf.assinador.firefox.json: " "$tmp/err"; then
  qa_falha "$nome" "standard error: '$(head -c 300 "$tmp/err")'"
else qa_ok "$nome: keys and the other manifest removed, status 1, the reason on standard error"
fi
rm -rf "$manifesto_firefox"

qa_fim
