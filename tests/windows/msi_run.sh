#!/usr/bin/env bash
# The machine-wide package (msi/empacotar.sh, as scripts/release makes it) under Wine, in a fresh
# prefix of its own, with the windows build's exe packed as 1.3.0, 1.3.1 and 1.3.2:
# - the package: per-machine (ALLUSERS 1), x64 with Brazilian Portuguese, the downgrade refusal's
#   Portuguese message in its launch condition; two builds from the same inputs are the same bytes,
#   another exe gives another package code;
# - msiexec /i /qn /l*v: status 0; the exe and both manifests under C:\Program Files\Quillar PDF\;
#   the Chrome, Edge and Firefox keys under HKLM (64-bit view, nothing in the 32-bit one) point to
#   the manifests; the entry of the installed programs (name, version, publisher, help link; the icon
#   as Wine records it);
# - the host started as Chrome starts it from the HKLM key's manifest answers ping; being
#   machine-wide it never updates itself ("nova" empty, "atualizar" the "download" failure that
#   names the administrator, no network asked); diagnostico says so;
# - a user's own registration beside it ("instalar --silencioso" of a per-user copy): the HKCU keys
#   win for that user and its host answers; the administrators' settings under
#   HKLM\Software\Policies\Quillar PDF\Assinador: AtualizacaoDesativada 1 stops the per-user host's
#   update, Proxy sends its fetch through that proxy (a local listener sees the CONNECT), an invalid
#   Proxy fetches nothing; the user's "desinstalar" leaves the machine-wide keys;
# - 1.3.2 over 1.3.1: status 0, one product left; 1.3.0 over 1.3.2: refused (1603, 67 to the shell),
#   1.3.2 stays; msiexec /x: status 0, no file, folder, key or entry of the product left.
#
# Usage: tests/windows/msi_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Builds qa-manifestos in build/release when it is not there. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
exe_build=$QA_BUILD/src/app/quillar-assinador.exe
qa_exige "$exe_build"
qa_ferramentas wixl msibuild msiinfo faketime python3 cmake
qa_tela
qa_wine --proprio
aqui=$QA_RAIZ/tests/windows
tmp=$QA_TMP

# ---------------------------------------------------------------- the packages

export SOURCE_DATE_EPOCH=1765000000
empacotar() { bash "$QA_RAIZ/msi/empacotar.sh" "$@" >"$tmp/empacotar.log" 2>&1; }
empacotar_ou_contar() { empacotar "$@" || { cat "$tmp/empacotar.log"; return 1; }; }
if [ -z "${QA_MANIFESTOS:-}" ]; then
  qa_preparo "qa-manifestos (build/release)" eval '(cd "$QA_RAIZ" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target qa-manifestos >/dev/null)'
  export QA_MANIFESTOS=$QA_RAIZ/build/release/deb/qa-manifestos
fi
for v in 1.3.0 1.3.1 1.3.2; do
  qa_preparo "msi/empacotar.sh $v" empacotar_ou_contar "$v" "$exe_build" "$tmp/$v.msi"
done
msi=$tmp/1.3.1.msi

qa_preparo "a second 1.3.1 package" empacotar_ou_contar 1.3.1 "$exe_build" "$tmp/1.3.1-de-novo.msi"
qa_confere "the same inputs give the same bytes" cmp -s "$msi" "$tmp/1.3.1-de-novo.msi"
cp "$exe_build" "$tmp/outro.exe" && printf 'x' >>"$tmp/outro.exe"
qa_preparo "a package of another exe" empacotar_ou_contar 1.3.1 "$tmp/outro.exe" "$tmp/outro.msi"
revisao() { msiinfo suminfo "$1" | tr -d '\r' | sed -n 's/^Revision number (UUID): //p'; }
if [ -n "$(revisao "$msi")" ] && [ "$(revisao "$msi")" != "$(revisao "$tmp/outro.msi")" ]; then
  qa_ok "another exe gives another package code"
else
  qa_falha "another exe gives another package code" "$(revisao "$msi") and $(revisao "$tmp/outro.msi")"
fi
# Any version, even a wrong one, is refused before wixl runs.
if empacotar 1.256.0 "$exe_build" "$tmp/x.msi"; then qa_falha "version 1.256.0 refused" "packed"
else qa_ok "version 1.256.0 refused (Windows Installer's limit)"; fi

propriedade() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
qa_confere "ALLUSERS is 1 (per machine)" test "$(propriedade "$msi" ALLUSERS)" = 1
qa_confere "the template is x64 with Brazilian Portuguese" \
  test "$(msiinfo suminfo "$msi" | tr -d '\r' | sed -n 's/^Template: //p')" = "x64;1046"
recusa="Uma versão mais nova do Quillar Assinador já está instalada neste computador. Para instalar esta, desinstale antes a mais nova."
condicao() { msiinfo export "$msi" LaunchCondition | tr -d '\r' | grep -qF "NOT WIX_DOWNGRADE_DETECTED	$recusa"; }
qa_confere "the downgrade is refused with a Portuguese message (LaunchCondition)" condicao
produto131=$(propriedade "$msi" ProductCode)
produto132=$(propriedade "$tmp/1.3.2.msi" ProductCode)

# ---------------------------------------------------------------- helpers

pasta_win='C:\Program Files\Quillar PDF\Quillar Assinador'
pasta=$(winepath -u "$pasta_win" 2>/dev/null)
raiz_editor=$(dirname "$pasta")
chaves=(
  'HKLM\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
  'HKLM\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
  'HKLM\Software\Mozilla\NativeMessagingHosts\br.com.quillarpdf.assinador'
)
chrome_hkcu='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
politicas='HKLM\Software\Policies\Quillar PDF\Assinador'

# One value as `reg query` shows it ("/ve": the default value) in the given view; empty when absent.
valor() {
  local v
  if [ "$2" = /ve ]; then v=(/ve); else v=(/v "$2"); fi
  qa_espera 60 wine reg query "$1" "${v[@]}" "${3:-/reg:64}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ \+.\+ \+REG_[A-Z_]\+ \+//p' | head -1
}

# msiexec under Wine: its status in $status.
msiexec() {
  qa_espera 300 wine msiexec "$@" >/dev/null 2>&1
  status=$?
  qa_espera 120 wineserver -w
}

# Requests to the host that a key's manifest names (tests/windows/msi_sessao.py): output in $tmp/sessao.
sessao() { timeout 300 python3 "$aqui/msi_sessao.py" "$@" >"$tmp/sessao" 2>"$tmp/sessao.err"; }
respondeu() { grep -qxF -- "$1" "$tmp/sessao"; }

pasta_usuario_win='C:\users\'"$(whoami)"'\AppData\Local\Programs\Quillar Assinador'
pasta_usuario=$(winepath -u "$pasta_usuario_win" 2>/dev/null)

# ---------------------------------------------------------------- install 1.3.1

msiexec /i "$(winepath -w "$msi")" /qn /l*v "$(winepath -w "$tmp/instalar.log")"
qa_confere "msiexec /i 1.3.1 /qn: status 0" test "$status" = 0
arquivos=$(cd "$pasta" 2>/dev/null && ls -A | LC_ALL=C sort | tr '\n' ' ')
qa_confere "the exe and both manifests are in $pasta_win" test \
  "$arquivos" = "br.com.quillarpdf.assinador.firefox.json br.com.quillarpdf.assinador.json quillar-assinador.exe "
qa_confere "the exe is the windows build's" cmp -s "$pasta/quillar-assinador.exe" "$exe_build"
esperados=("$pasta_win\\br.com.quillarpdf.assinador.json" "$pasta_win\\br.com.quillarpdf.assinador.json"
  "$pasta_win\\br.com.quillarpdf.assinador.firefox.json")
for i in 0 1 2; do
  qa_confere "${chaves[i]} (64-bit view) names its manifest" test "$(valor "${chaves[i]}" /ve)" = "${esperados[i]}"
  qa_confere "${chaves[i]}: nothing in the 32-bit view" test -z "$(valor "${chaves[i]}" /ve /reg:32)"
done
manifestos_certos() {
  grep -q '"path": "quillar-assinador.exe"' "$pasta/br.com.quillarpdf.assinador.json" &&
    grep -q '"allowed_origins"' "$pasta/br.com.quillarpdf.assinador.json" &&
    grep -q '"allowed_extensions"' "$pasta/br.com.quillarpdf.assinador.firefox.json"
}
qa_confere "the manifests name the exe beside them and whom they allow" manifestos_certos
entrada='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$produto131"
while IFS='|' read -r campo esperado; do
  achado=$(valor "$entrada" "$campo")
  if [ -n "$esperado" ] && [ "$achado" = "$esperado" ] || [ -z "$esperado" ] && [ -n "$achado" ]; then
    qa_ok "the installed programs' entry: $campo ${esperado:-present} ($achado)"
  else
    qa_falha "the installed programs' entry: $campo" "'$achado'; the entry: $(qa_espera 60 wine reg query "$entrada" /reg:64 2>/dev/null | tr -d '\r' | tr '\n' ';')"
  fi
done <<EOF
DisplayName|Quillar Assinador
DisplayVersion|1.3.1
Publisher|Quillar PDF
HelpLink|https://quillarpdf.com.br
URLInfoAbout|https://quillarpdf.com.br
EOF
# The icon: Windows shows ARPPRODUCTICON as the entry's DisplayIcon; Wine's msiexec records it as the
# product's ProductIcon instead (the icon file it extracted), which the check reads.
icone() {
  [ "$(propriedade "$msi" ARPPRODUCTICON)" = quillar.ico ] &&
    qa_espera 60 wine reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null | tr -d '\r' |
    grep -q 'ProductIcon.*quillar\.ico'
}
qa_confere "the installed programs' icon (ARPPRODUCTICON, registered as the product's icon)" icone

# ---------------------------------------------------------------- the machine-wide host

sessao "${chaves[0]}" ping verificar_atualizacao atualizar
qa_confere "the host from the HKLM manifest is the one in Program Files" \
  test "$(head -1 "$tmp/sessao")" = "$pasta_win\\quillar-assinador.exe"
qa_confere "it answers ping" respondeu '{"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}}'
qa_confere "verificar_atualizacao: no new version, no fetch" respondeu '{"ok":true,"dados":{"nova":"","tamanho":0,"versao":"1.3.1"}}'
qa_confere "atualizar: the administrator updates it" respondeu \
  '{"ok":false,"erro":"Este Quillar Assinador foi instalado para todos os usuários do computador e é atualizado pelo administrador. Peça a ele para instalar a versão nova.","codigo":"download"}'
diagnostico() { (cd "$tmp" && qa_espera 120 wine "$1" diagnostico --sem-abrir 2>/dev/null | tr -d '\r' >"$tmp/relatorio"); }
relata() { grep -qF -- "$1" "$tmp/relatorio"; }
diagnostico "$pasta/quillar-assinador.exe"
qa_confere "diagnostico: a machine-wide installation" relata "Instalação: para todos os usuários (atualizada pelo administrador)"
qa_confere "diagnostico: Chrome registered for every user" relata "Chrome (todos os usuários): registrado"
qa_confere "diagnostico: the HKLM manifest's relative path is this exe" relata "  Aponta para este executável: sim"
qa_confere "diagnostico: no administrators' settings" relata "Configurações do administrador: HKLM\\Software\\Policies\\Quillar PDF\\Assinador (não existe)"

# ---------------------------------------------------------------- a user's own registration beside it

mkdir -p "$pasta_usuario" && cp "$exe_build" "$pasta_usuario/quillar-assinador.exe"
qa_espera 120 wine "$pasta_usuario/quillar-assinador.exe" instalar --silencioso >/dev/null 2>&1
qa_confere "the user's instalar --silencioso: status 0" test "$?" = 0
qa_confere "the user's Chrome key names the user's manifest" \
  test "$(valor "$chrome_hkcu" /ve)" = "$pasta_usuario_win\\br.com.quillarpdf.assinador.json"
qa_confere "the machine-wide Chrome key stays" test "$(valor "${chaves[0]}" /ve)" = "${esperados[0]}"
sessao "$chrome_hkcu" ping
qa_confere "the user's host answers ping" respondeu '{"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}}'
diagnostico "$pasta_usuario/quillar-assinador.exe"
qa_confere "diagnostico of the user's host: the user's installation" relata "Instalação: do usuário"

# AtualizacaoDesativada: the per-user host offers and installs nothing, and asks no network.
qa_preparo "AtualizacaoDesativada" qa_espera 60 wine reg add "$politicas" /v AtualizacaoDesativada /t REG_DWORD /d 1 /f /reg:64
qa_ao_sair "WINEPREFIX='$WINEPREFIX' timeout 60 wine reg delete '${politicas%\\*}' /f /reg:64"
sessao "$chrome_hkcu" verificar_atualizacao atualizar
qa_confere "AtualizacaoDesativada 1: verificar_atualizacao offers nothing" respondeu '{"ok":true,"dados":{"nova":"","tamanho":0,"versao":"1.3.1"}}'
qa_confere "AtualizacaoDesativada 1: atualizar names the administrator" respondeu \
  '{"ok":false,"erro":"As atualizações do Quillar Assinador são gerenciadas pelo administrador deste computador. Peça a ele para instalar a versão nova.","codigo":"download"}'
diagnostico "$pasta_usuario/quillar-assinador.exe"
qa_confere "diagnostico shows AtualizacaoDesativada" relata "  Atualização desativada: sim (nenhuma atualização é oferecida nem instalada)"

# Proxy: the fetch of the version file goes through it. A local listener that refuses every tunnel
# records what it was asked.
python3 - "$tmp/proxy" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(5)
open(sys.argv[1] + ".porta", "w").write(str(s.getsockname()[1]))
s.settimeout(240)
with open(sys.argv[1] + ".log", "a") as log:
    while True:
        c, _ = s.accept()
        pedido = c.recv(4096).decode("latin-1")
        log.write(pedido.split("\r\n")[0] + "\n"); log.flush()
        c.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); c.close()
PY
ouvinte=$!
qa_ao_sair "kill $ouvinte"
qa_ate 30 test -s "$tmp/proxy.porta" || qa_abortar "the proxy listener did not start"
porta=$(cat "$tmp/proxy.porta")
qa_preparo "Proxy" qa_espera 60 wine reg add "$politicas" /v Proxy /t REG_SZ /d "127.0.0.1:$porta" /f /reg:64
qa_preparo "AtualizacaoDesativada 0" qa_espera 60 wine reg add "$politicas" /v AtualizacaoDesativada /t REG_DWORD /d 0 /f /reg:64
sessao "$chrome_hkcu" verificar_atualizacao
qa_confere "Proxy: the fetch went through the administrator's proxy" grep -qxF "CONNECT quillarpdf.com.br:443 HTTP/1.1" "$tmp/proxy.log"
qa_confere "Proxy: the refused tunnel is sem_conexao" respondeu \
  '{"ok":false,"erro":"Não foi possível verificar a versão nova agora. Confira a internet.","codigo":"sem_conexao"}'
qa_preparo "an invalid Proxy" qa_espera 60 wine reg add "$politicas" /v Proxy /t REG_SZ /d "http://127.0.0.1:$porta" /f /reg:64
: >"$tmp/proxy.log"
sessao "$chrome_hkcu" verificar_atualizacao
invalido_nada() { respondeu '{"ok":false,"erro":"Não foi possível verificar a versão nova agora. Confira a internet.","codigo":"sem_conexao"}' && [ ! -s "$tmp/proxy.log" ]; }
qa_confere "an invalid Proxy: sem_conexao and nothing fetched, through the proxy or around it" invalido_nada
diagnostico "$pasta_usuario/quillar-assinador.exe"
qa_confere "diagnostico shows the invalid Proxy" relata "  Proxy da atualização: http://127.0.0.1:$porta (inválido: use host:porta; nenhum download é feito)"
kill "$ouvinte" 2>/dev/null
# The settings' key and its parent, which reg add made.
qa_espera 60 wine reg delete "${politicas%\\*}" /f /reg:64 >/dev/null 2>&1

# The user's desinstalar removes the user's registration only.
qa_espera 120 wine "$pasta_usuario/quillar-assinador.exe" desinstalar >/dev/null 2>&1
qa_confere "the user's desinstalar: status 0" test "$?" = 0
qa_confere "the user's Chrome key is gone" test -z "$(valor "$chrome_hkcu" /ve)"
machine_fica() { for i in 0 1 2; do [ "$(valor "${chaves[i]}" /ve)" = "${esperados[i]}" ] || return 1; done; }
qa_confere "the machine-wide keys stay" machine_fica
sessao "${chaves[0]}" ping
qa_confere "Chrome finds the machine-wide host again" respondeu '{"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}}'
rm -rf "$pasta_usuario"

# ---------------------------------------------------------------- upgrade, downgrade, uninstall

produtos() {
  qa_espera 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes' /s /reg:64 2>/dev/null |
    tr -d '\r' | grep -c 'REG_SZ'
}
msiexec /i "$(winepath -w "$tmp/1.3.2.msi")" /qn
qa_confere "1.3.2 over 1.3.1: status 0" test "$status" = 0
entrada='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$produto132"
qa_confere "1.3.2's entry, and 1.3.1's gone" test "$(valor "$entrada" DisplayVersion)" = 1.3.2 -a \
  -z "$(valor 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$produto131" DisplayVersion)"
qa_confere "one product under the UpgradeCode" test "$(produtos)" = 1
qa_confere "after the upgrade the keys and the exe are in place" eval 'machine_fica && test -f "$pasta/quillar-assinador.exe"'

msiexec /i "$(winepath -w "$tmp/1.3.0.msi")" /qn /l*v "$(winepath -w "$tmp/descer.log")"
qa_confere "1.3.0 over 1.3.2: refused (1603, 67 to the shell)" test "$status" = 67
qa_confere "1.3.2 stays" test "$(valor "$entrada" DisplayVersion)" = 1.3.2 -a -f "$pasta/quillar-assinador.exe"

msiexec /x "$(winepath -w "$tmp/1.3.2.msi")" /qn
qa_confere "msiexec /x: status 0" test "$status" = 0
# The report diagnostico wrote into the user's temporary folder is the user's, not the package's.
# It is written into a private folder of its own there.
rm -rf "$(winepath -u 'C:\users\'"$(whoami)"'\Temp' 2>/dev/null)"/quillar-assinador-diagnostico*
restos=$(find "$WINEPREFIX/drive_c" -iname '*quillar*' 2>/dev/null)
qa_confere "no file or folder of the product left ($restos)" test -z "$restos" -a ! -e "$raiz_editor"
sobras() {
  local r=$tmp/hklm.reg
  rm -f "$r"
  qa_espera 120 wine reg export HKLM "$(winepath -w "$r")" /reg:64 >/dev/null 2>&1
  [ -s "$r" ] || { echo "reg export wrote nothing"; return; }
  iconv -f UTF-16LE -t UTF-8 "$r" | tr -d '\r' | grep -i -e quillar -e "${produto132//[{\}]/}" | head -3
}
restos=$(sobras)
qa_confere "no key or value of the product left in HKLM ($restos)" test -z "$restos"
qa_fim
