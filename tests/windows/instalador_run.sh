#!/usr/bin/env bash
# The Windows release and its installer under Wine, in a fresh prefix of its own:
# - scripts/release 1.3.1 (unsigned, with the windows build's throwaway release key) and 1.3.2
#   (signed with a throwaway code-signing certificate, its password on a descriptor; a password in
#   the environment is refused): the exe is the windows build's byte for byte (two builds, two
#   folders, one exe), stripped, no
#   link time stamp; assinador.json names the installer's digest and size; the signatures of the
#   exe, the installer, the uninstaller and the machine-wide .msi verify against the test CA and not
#   against another (the .msi itself is tested in msi_run.sh);
# - "/S": install 1.3.1, upgrade to 1.3.2, uninstall (files, browser keys, the uninstall entry,
#   --version and a ping over pipes to the installed exe, nothing left behind);
# - the wizard on the virtual display (pictures in artifacts/), clicked through with the keyboard;
# - an upgrade while the old exe is held open as a running exe is (bounded wait, then moved aside
#   and removed by the next installation), and while it is held with no sharing at all (the
#   installation fails and the old exe stays);
# - an installation whose registration with the browsers fails ends with a failure status.
#
# Usage: tests/windows/instalador_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Builds in build/release-windows through scripts/release. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
qa_exige "$QA_BUILD/src/app/quillar-assinador.exe" "$QA_BUILD/tests/segurar_arquivo.exe"
qa_ferramentas makensis osslsigncode openssl x86_64-w64-mingw32-objdump xdotool import python3
qa_tela
qa_wine --proprio
mkdir -p "$QA_RAIZ/artifacts"

# ---------------------------------------------------------------- the two releases

ca=$QA_TMP/ca
senha='senha de teste "com aspas"'
# A throwaway CA, a code-signing certificate from it in a PKCS #12 file, and an unrelated CA.
fazer_certificados() {
  mkdir -p "$ca" && cd "$ca" || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Quillar Teste AC de Codigo" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout outra.key -out outra.pem -days 2 \
    -subj "/CN=Quillar Teste Outra AC" -addext basicConstraints=critical,CA:TRUE &&
  openssl req -newkey rsa:2048 -nodes -keyout codigo.key -out codigo.csr -subj "/O=Quillar PDF/CN=Quillar PDF Teste" &&
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >codigo.ext &&
  openssl x509 -req -in codigo.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 -extfile codigo.ext -out codigo.pem &&
  printf '%s\n' "$senha" >senha &&
  openssl pkcs12 -export -inkey codigo.key -in codigo.pem -certfile ca.pem -out codigo.pfx -passout file:senha
}
qa_preparo "test code-signing certificate" eval 'fazer_certificados >"$QA_TMP/ca.log" 2>&1'
cd "$QA_RAIZ" || qa_abortar "no repository"

# The windows build's throwaway release key (not encrypted: an empty password), so that the
# release's exe carries the same key as the build's.
chave=$QA_BUILD/chaves-teste/privada.pem
qa_exige "$chave"
dist=$QA_TMP/dist
qa_preparo "scripts/release" eval 'QA_DIST_DIR="$dist/1.3.1" bash scripts/release --chave-versoes "$chave" --senha-chave-fd 3 3</dev/null'
# A password in the environment would reach every build tool: refused.
if QA_SENHA_ASSINATURA=$senha QA_DIST_DIR="$dist/x" bash scripts/release --chave-versoes "$chave" --versao 1.3.2 \
  --assinar "$ca/codigo.pfx" --senha-chave-fd 3 3</dev/null >/dev/null 2>&1; then
  qa_falha "release with QA_SENHA_ASSINATURA in the environment" "it signed"
else
  qa_ok "release with QA_SENHA_ASSINATURA in the environment refuses"
fi
qa_preparo "scripts/release --versao 1.3.2 --assinar" eval 'QA_DIST_DIR="$dist/1.3.2" bash scripts/release --chave-versoes "$chave" \
  --versao 1.3.2 --assinar "$ca/codigo.pfx" --senha-chave-fd 3 --senha-pfx-fd 4 3</dev/null 4<"$ca/senha"' 
inst131=$dist/1.3.1/Quillar-Assinador-Instalador-1.3.1.exe
inst132=$dist/1.3.2/Quillar-Assinador-Instalador-1.3.2.exe

if cmp -s "$dist/1.3.1/quillar-assinador-1.3.1.exe" "$QA_BUILD/src/app/quillar-assinador.exe"; then
  qa_ok "release exe 1.3.1 is the windows build's, byte for byte"
else
  qa_falha "release exe 1.3.1 is the windows build's, byte for byte" "they differ (is $QA_BUILD built from this checkout?)"
fi
cabecalhos=$(x86_64-w64-mingw32-objdump -h -p "$dist/1.3.1/quillar-assinador-1.3.1.exe")
if grep -q '\.debug' <<<"$cabecalhos"; then
  qa_falha "release exe stripped" "$(grep -c '\.debug' <<<"$cabecalhos") debug sections"
elif ! grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' <<<"$cabecalhos"; then
  qa_falha "release exe stripped" "link time stamp: $(grep '^Time/Date' <<<"$cabecalhos")"
else
  qa_ok "release exe: no debug sections, no link time stamp"
fi

# The version file as the host reads it: the four members, matching the installer next to it, and
# its expiry 30 days (the default of --validade) after it was made, within the length of this run.
confere_json() {
  python3 - "$1" "$2" "$3" <<'PY'
import datetime, hashlib, json, os, sys
arquivo, versao, instalador = sys.argv[1:]
j = json.load(open(arquivo))
dados = open(instalador, "rb").read()
expira = j.get("expira", "")
try:
    quando = datetime.datetime.strptime(expira, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
except ValueError:
    sys.exit("assinador.json: expira %r is not AAAA-MM-DDTHH:MM:SSZ" % expira)
falta = quando - datetime.datetime.now(datetime.timezone.utc)
if not datetime.timedelta(days=29) < falta <= datetime.timedelta(days=30):
    sys.exit("assinador.json: expira %s is not 30 days ahead" % expira)
esperado = {"versao": versao,
            "url": "https://quillarpdf.com.br/downloads/" + os.path.basename(instalador),
            "sha256": hashlib.sha256(dados).hexdigest(), "tamanho": len(dados), "expira": expira}
if j != esperado:
    sys.exit("assinador.json: %r, expected %r" % (j, esperado))
PY
}
qa_confere "assinador.json 1.3.1: versao, url, sha256 and tamanho of the installer, expira in 30 days" \
  confere_json "$dist/1.3.1/assinador.json" 1.3.1 "$inst131"
qa_confere "assinador.json 1.3.2" confere_json "$dist/1.3.2/assinador.json" 1.3.2 "$inst132"

assinatura_confere() { osslsigncode verify -CAfile "$2" -in "$1" >"$QA_TMP/verify.log" 2>&1; }
for f in "$dist/1.3.2/quillar-assinador-1.3.2.exe" "$inst132" "$dist/1.3.2/quillar-assinador-1.3.2-x64.msi"; do
  if ! assinatura_confere "$f" "$ca/ca.pem"; then
    qa_falha "signature of $(basename "$f")" "$(tail -3 "$QA_TMP/verify.log")"
  elif assinatura_confere "$f" "$ca/outra.pem"; then
    qa_falha "signature of $(basename "$f")" "verified against an unrelated CA too"
  else
    qa_ok "signature of $(basename "$f"): verified against the test CA only"
  fi
done
if assinatura_confere "$inst131" "$ca/ca.pem"; then
  qa_falha "release without --assinar" "the installer carries a signature"
elif assinatura_confere "$dist/1.3.1/quillar-assinador-1.3.1-x64.msi" "$ca/ca.pem"; then
  qa_falha "release without --assinar" "the .msi carries a signature"
elif [ ! -s "$dist/1.3.1/quillar-assinador-1.3.1-x64.msi" ]; then
  qa_falha "release without --assinar" "no quillar-assinador-1.3.1-x64.msi"
else
  qa_ok "release without --assinar: no signature on the installer and the .msi"
fi

# ---------------------------------------------------------------- helpers for the installed product

pasta_win='C:\users\'"$(whoami)"'\AppData\Local\Programs\Quillar Assinador'
pasta=$(winepath -u "$pasta_win" 2>/dev/null)
exe=$pasta/quillar-assinador.exe
manifesto_win="$pasta_win\\br.com.quillarpdf.assinador.json"
manifesto_firefox_win="$pasta_win\\br.com.quillarpdf.assinador.firefox.json"
desinstalar='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillarAssinador'
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
edge='HKCU\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
firefox='HKCU\Software\Mozilla\NativeMessagingHosts\br.com.quillarpdf.assinador'

# One value of a key as `reg query` shows it ("/ve" for the default value); empty when absent.
valor() {
  local v
  if [ "$2" = /ve ]; then v=(/ve); else v=(/v "$2"); fi
  qa_espera 60 wine reg query "$1" "${v[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ \+.\+ \+REG_[A-Z_]\+ \+//p' | head -1
}

# Runs an installer; its exit status in $status, the seconds it took in $segundos.
rodar() {
  local inicio=$EPOCHREALTIME
  qa_espera 180 wine "$@" >/dev/null 2>&1
  status=$?
  segundos=$(awk -v a="$inicio" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

# Runs the uninstaller: it starts a copy of itself from the temporary folder and exits, so the
# wait is for every process of the prefix.
rodar_desinstalador() {
  local inicio=$EPOCHREALTIME
  qa_espera 180 wine "$@" >/dev/null 2>&1
  status=$?
  qa_espera 120 wineserver -w
  segundos=$(awk -v a="$inicio" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

versao_instalada() { qa_espera 60 wine "$exe" --version 2>/dev/null | tr -d '\r'; }

# "ping" over pipes to the installed exe, as a browser would start it; prints the answer's JSON.
ping_instalado() {
  python3 - "$exe" <<'PY'
import json, struct, subprocess, sys
pedido = json.dumps({"acao": "ping", "origem": "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni",
                     "dados": {}}).encode()
r = subprocess.run(["wine", sys.argv[1], "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"],
                   input=struct.pack("<I", len(pedido)) + pedido, capture_output=True, timeout=60)
if len(r.stdout) >= 4:
    n = struct.unpack("<I", r.stdout[:4])[0]
    print(r.stdout[4:4 + n].decode())
PY
}

# What is in the installation folder, one name a line, sorted.
conteudo() { (cd "$pasta" 2>/dev/null && ls -A | LC_ALL=C sort | tr '\n' ' '); }

# The installed product as a given version: files, browser keys, uninstall entry, --version, ping.
confere_instalado() {
  local versao=$1 nome=$2 erros=()
  local esperado="br.com.quillarpdf.assinador.firefox.json br.com.quillarpdf.assinador.json desinstalar.exe quillar-assinador.exe "
  [ "$(conteudo)" = "$esperado" ] || erros+=("folder holds: $(conteudo)")
  [ "$(valor "$chrome" /ve)" = "$manifesto_win" ] || erros+=("Chrome key: '$(valor "$chrome" /ve)'")
  [ "$(valor "$edge" /ve)" = "$manifesto_win" ] || erros+=("Edge key: '$(valor "$edge" /ve)'")
  [ "$(valor "$firefox" /ve)" = "$manifesto_firefox_win" ] || erros+=("Firefox key: '$(valor "$firefox" /ve)'")
  local k v
  while IFS='|' read -r k v; do
    [ "$(valor "$desinstalar" "$k")" = "$v" ] || erros+=("$k: '$(valor "$desinstalar" "$k")', expected '$v'")
  done <<EOF
DisplayName|Quillar Assinador
DisplayVersion|$versao
Publisher|Quillar PDF
DisplayIcon|$pasta_win\\quillar-assinador.exe,0
InstallLocation|$pasta_win
UninstallString|"$pasta_win\\desinstalar.exe"
QuietUninstallString|"$pasta_win\\desinstalar.exe" /S
NoModify|0x1
NoRepair|0x1
EOF
  local tamanho kb
  tamanho=$(valor "$desinstalar" EstimatedSize)
  kb=$(du -sk --apparent-size "$pasta" | cut -f1)
  if [ -z "$tamanho" ] || [ $((tamanho)) -lt $((kb - 8)) ] || [ $((tamanho)) -gt $((kb + 8)) ]; then
    erros+=("EstimatedSize '$tamanho' for $kb KiB")
  fi
  [ "$(versao_instalada)" = "$versao" ] || erros+=("--version says '$(versao_instalada)'")
  local resposta
  resposta=$(ping_instalado)
  [ "$resposta" = "{\"ok\":true,\"dados\":{\"protocolo\":2,\"versao\":\"$versao\"}}" ] || erros+=("ping: '$resposta'")
  if [ ${#erros[@]} -eq 0 ]; then
    qa_ok "$nome: files, browser keys, uninstall entry, --version and ping say $versao"
  else
    qa_falha "$nome" "$(printf '%s; ' "${erros[@]}")"
  fi
}

# Nothing of the product in the prefix's files or in HKCU.
confere_nada() {
  local nome=$1 achados reg=$QA_TMP/hkcu.reg
  achados=$(find "$WINEPREFIX/drive_c" -iname '*quillar*' 2>/dev/null)
  # The uninstaller ran from a copy of itself in the temporary folder, which cannot delete itself:
  # that copy (~nsuN.tmp\Un.exe) is left to the system's clean-up. Nothing else may stay there.
  achados+=$(find "$WINEPREFIX/drive_c/users" -path '*Temp*' -type f ! -path '*/~nsu*.tmp/Un.exe' 2>/dev/null)
  rm -f "$reg"
  qa_espera 60 wine reg export HKCU "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
  if [ ! -s "$reg" ]; then
    qa_falha "$nome" "reg export wrote nothing"
  elif [ -n "$achados" ]; then
    qa_falha "$nome" "left in the file system: $achados"
  elif iconv -f UTF-16LE -t UTF-8 "$reg" | grep -iq 'quillar'; then
    qa_falha "$nome" "left in HKCU: $(iconv -f UTF-16LE -t UTF-8 "$reg" | grep -i quillar | head -3 | tr -d '\r')"
  else
    qa_ok "$nome: nothing of the product in the files or in HKCU"
  fi
}

# ---------------------------------------------------------------- silent install, upgrade, uninstall

rodar "$inst131" /S
echo "   silent install: $segundos s"
if [ "$status" -ne 0 ]; then qa_falha "install 1.3.1 /S" "status $status"; else qa_ok "install 1.3.1 /S: status 0"; fi
confere_instalado 1.3.1 "installed 1.3.1"

rodar "$inst132" /S
echo "   silent upgrade: $segundos s"
if [ "$status" -ne 0 ]; then qa_falha "upgrade to 1.3.2 /S" "status $status"; else qa_ok "upgrade to 1.3.2 /S: status 0"; fi
confere_instalado 1.3.2 "upgraded to 1.3.2"
if assinatura_confere "$pasta/desinstalar.exe" "$ca/ca.pem"; then
  qa_ok "signature of the installed uninstaller verified against the test CA"
else
  qa_falha "signature of the installed uninstaller" "$(tail -3 "$QA_TMP/verify.log")"
fi

rodar_desinstalador "$pasta/desinstalar.exe" /S
echo "   silent uninstall: $segundos s"
if [ "$status" -ne 0 ]; then qa_falha "uninstall /S" "status $status"; else qa_ok "uninstall /S: status 0"; fi
confere_nada "after uninstalling"

# ---------------------------------------------------------------- the wizard

wine "$inst131" >/dev/null 2>&1 &
assistente=$!
qa_ao_sair "kill $assistente"
janela=$(qa_janela 90 '^Quillar Assinador 1.3.1')
if [ -z "$janela" ]; then
  qa_falha "wizard" "no window titled 'Quillar Assinador 1.3.1' appeared"
else
  sleep 1
  qa_foto "$QA_RAIZ/artifacts/instalador-assistente.png"
  qa_tecla "$janela" Return  # "Instalar", the default button of the welcome page
  # The last page says it is installed; its default button closes the wizard.
  if qa_ate 120 test -f "$exe" && qa_ate 60 test -f "$pasta/br.com.quillarpdf.assinador.json"; then
    sleep 2
    qa_foto "$QA_RAIZ/artifacts/instalador-concluido.png"
    qa_tecla "$janela" Return
  fi
  qa_espera 60 tail --pid="$assistente" -f /dev/null
  if kill -0 "$assistente" 2>/dev/null; then
    qa_falha "wizard" "still open after its last page"
  else
    wait "$assistente"
    st=$?
    if [ "$st" -ne 0 ]; then qa_falha "wizard" "status $st"
    elif [ "$(versao_instalada)" != 1.3.1 ]; then qa_falha "wizard" "installed exe says '$(versao_instalada)'"
    else qa_ok "wizard: welcome page, Instalar, last page, closed; 1.3.1 installed (pictures in artifacts/)"
    fi
  fi
fi
qa_espera 60 wineserver -w

# ---------------------------------------------------------------- upgrade over a held exe

# Starts segurar_arquivo.exe on the installed exe in the given mode; its id in $segurador.
segurar() {
  : >"$QA_TMP/segurando"
  wine "$QA_BUILD/tests/segurar_arquivo.exe" "$pasta_win\\quillar-assinador.exe" "$1" 300 >"$QA_TMP/segurando" 2>&1 &
  segurador=$!
  qa_ao_sair "kill $segurador"
  qa_ate 60 grep -q segurando "$QA_TMP/segurando"
}
soltar() { kill "$segurador" 2>/dev/null; wait "$segurador" 2>/dev/null; qa_espera 60 wineserver -w; }

if ! segurar leitura; then
  qa_falha "upgrade over a running exe" "segurar_arquivo did not hold the exe: $(cat "$QA_TMP/segurando")"
  soltar
else
  rodar "$inst132" /S
  antigos=$(cd "$pasta" && ls -d quillar-assinador.exe.*.antigo 2>/dev/null)
  nome="upgrade over an exe held as a running one is"
  if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status"
  elif awk -v s="$segundos" 'BEGIN { exit !(s < 9) }'; then qa_falha "$nome" "no wait: done in $segundos s"
  elif [ "$(versao_instalada)" != 1.3.2 ]; then qa_falha "$nome" "exe says '$(versao_instalada)'"
  elif [ -z "$antigos" ]; then qa_falha "$nome" "the old exe is not aside: $(conteudo)"
  else qa_ok "$nome: waited ($segundos s), moved the old exe aside ($antigos), 1.3.2 in place"
  fi
  soltar
  rodar "$inst132" /S
  confere_instalado 1.3.2 "the next installation removed the old exe left aside"
fi

if ! segurar exclusivo; then
  qa_falha "upgrade over an exe held with no sharing" "segurar_arquivo did not hold the exe: $(cat "$QA_TMP/segurando")"
else
  rodar "$inst131" /S
  nome="upgrade over an exe held with no sharing"
  if [ "$status" -eq 0 ]; then qa_falha "$nome" "status 0"
  elif [ "$(conteudo)" != "br.com.quillarpdf.assinador.firefox.json br.com.quillarpdf.assinador.json desinstalar.exe quillar-assinador.exe " ]; then
    qa_falha "$nome" "folder holds: $(conteudo)"
  else qa_ok "$nome: fails with status $status after $segundos s, the old exe untouched"
  fi
fi
soltar
if [ "$(versao_instalada)" = 1.3.2 ]; then qa_ok "the old exe still works after the failed upgrade"
else qa_falha "the old exe still works after the failed upgrade" "--version says '$(versao_instalada)'"; fi

# The registration fails (a folder stands where the host writes its manifest; the tests run as
# root, so permissions would not stop the write): the host's own failure notice appears even with
# "--silencioso" and holds the installer until it is closed; then the installation fails.
rm -f "$pasta/br.com.quillarpdf.assinador.json"
mkdir "$pasta/br.com.quillarpdf.assinador.json"
inicio=$EPOCHREALTIME
wine "$inst132" /S >/dev/null 2>&1 &
instalando=$!
qa_ao_sair "kill $instalando"
aviso=$(qa_janela 120 '^Quillar Assinador$')
nome="installation whose registration fails"
if [ -z "$aviso" ]; then
  qa_falha "$nome" "the host's failure notice did not appear"
else
  qa_tecla "$aviso" Return
  qa_espera 120 tail --pid="$instalando" -f /dev/null
  wait "$instalando"
  st=$?
  if [ "$st" -eq 0 ]; then qa_falha "$nome" "status 0"
  else qa_ok "$nome: the host's notice closed, the installer ends with status $st"
  fi
fi
rmdir "$pasta/br.com.quillarpdf.assinador.json"

qa_fim
