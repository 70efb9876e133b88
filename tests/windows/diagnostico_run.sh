#!/usr/bin/env bash
# "diagnostico" of the real quillar-assinador.exe under Wine, on a virtual display: with a Chrome
# registration pointing at another executable, the report printed on the standard output when it
# is redirected, written to the user's temporary folder (UTF-8 with its mark, CR LF), and, without
# "--sem-abrir", opened for reading in Notepad (photographed into artifacts/, then closed).
#
# Usage: tests/windows/diagnostico_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Uses DISPLAY and WINEPREFIX when set (scripts/test sets both); starts its own otherwise.
# Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
exe=$QA_BUILD/src/app/quillar-assinador.exe
qa_exige "$exe"
qa_ferramentas xdotool import
qa_tela
qa_wine
export WINEDEBUG=-all
tmp=$QA_TMP
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'

manifesto="$tmp/outro.json"
printf '{"name":"br.com.quillarpdf.assinador","path":"C:\\\\outro\\\\quillar-assinador.exe","type":"stdio","allowed_origins":[]}' >"$manifesto"
manifesto_win=$(timeout 60 winepath -w "$manifesto" 2>/dev/null)
[ -n "$manifesto_win" ] || qa_abortar "winepath gave no Windows path"
qa_preparo "the Chrome key" timeout 60 wine reg add "$chrome" /ve /d "$manifesto_win" /f
qa_ao_sair "timeout 60 wine reg delete '$chrome' /f"

# Redirected output: the report and where it was written.
(cd "$tmp" && timeout 120 wine "$exe" diagnostico --sem-abrir >"$tmp/out" 2>"$tmp/err")
status=$?
qa_confere "diagnostico --sem-abrir exits 0" test "$status" = 0
tr -d '\r' <"$tmp/out" >"$tmp/out.txt"
tem() { grep -qF -- "$1" "$tmp/out.txt"; }
qa_confere "the report is printed" tem "Diagnóstico do Quillar Assinador"
qa_confere "it names the system" tem "Sistema: Windows"
qa_confere "the Chrome registration is found" tem "Chrome (usuário atual): registrado"
qa_confere "and it points elsewhere" tem "Aponta para este executável: não (aponta para C:\\outro\\quillar-assinador.exe, que não existe)"
qa_confere "the store is named" tem 'Repositório "Pessoal" (MY) do usuário atual'
arquivo_win=$(sed -n 's/^Relatório gravado em //p' "$tmp/out.txt" | head -1)
arquivo=$(timeout 60 winepath -u "$arquivo_win" 2>/dev/null)
qa_confere "the file is in the temporary folder" test -n "$arquivo" -a -f "$arquivo"
if [ -f "$arquivo" ]; then
  bom_crlf() { [ "$(head -c 3 "$arquivo" | od -An -tx1 | tr -d ' ')" = efbbbf ] && grep -q $'\r$' "$arquivo"; }
  qa_confere "the file is UTF-8 with its mark and CR LF" bom_crlf
  mesmo_texto() { tail -c +4 "$arquivo" | tr -d '\r' | grep -qF "Chrome (usuário atual): registrado"; }
  qa_confere "the file holds the report" mesmo_texto
fi

# Without --sem-abrir: the file is opened for reading.
(cd "$tmp" && timeout 120 wine "$exe" diagnostico >"$tmp/out2" 2>"$tmp/err2") &
pid=$!
janela=$(qa_janela 60 "quillar-assinador-diagnostico")
qa_confere "the report opens in a window" test -n "$janela"
if [ -n "$janela" ]; then
  sleep 1
  qa_foto "$QA_RAIZ/artifacts/diagnostico-windows.png"
  qa_tecla "$janela" alt+F4
  qa_confere "the window closes" qa_janela_fechada 30 "$janela" "quillar-assinador-diagnostico"
fi
wait "$pid"
qa_confere "diagnostico exits 0" test "$?" = 0
qa_fim
