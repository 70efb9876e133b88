#!/usr/bin/env bash
# The real update round under Wine: the 1.3.1 release, installed by its own installer, updates
# itself to a 1.3.2 release made by scripts/release, fetched from a local HTTPS site that answers
# as https://quillarpdf.com.br. Both releases are made as the publisher makes them, with throwaway
# keys: the version file signed with a release key, the exe and installers Authenticode-signed
# (1.3.2 with RFC 3161 time stamps from a local time-stamp authority, tests/windows/tsa_teste.py,
# checked with osslsigncode), the passwords given on descriptors; strace watches that no command
# the release runs has a password in its arguments or environment.
#
# The script runs itself again inside a mount and network namespace of its own (unshare, as root):
# there the loopback interface is up, a bind-mounted hosts file names the site 127.0.0.1, and the
# site (tests/windows/site_teste.py) listens on 127.0.0.1:443 with a certificate from a throwaway
# CA, which the fresh Wine prefix trusts in the current user's Root store. Nothing changes on the
# machine itself. Over pipes to the installed exe (tests/windows/atualizacao_sessao.py):
# "verificar_atualizacao" sees 1.3.2; "atualizar" asks (picture in artifacts/), is answered Yes
# with the keyboard, answers "instalando" and the host exits 0; the installer started by the host
# puts 1.3.2 in place. Before that, the same round with a version file changed after signing: the
# "sem_conexao" failure, nothing downloaded, 1.3.1 stays. After it, a re-signed version file whose
# digest does not match the installer: the "download" failure, and nothing installed. Replays: the
# 1.3.2 file re-signed with an expiry in the past, and without one, is refused before the update
# ("sem_conexao" with the reason); after it, the 1.3.2 file served again once 1.3.3 was offered is
# refused too (the highest version offered is kept in the current user's registry).
#
# Usage: tests/windows/atualizacao_run.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Builds in build/release-windows through scripts/release. Ends with "N passed, N failed".
set -uo pipefail
if [ -z "${QA_NAMESPACE_PROPRIO:-}" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount --net true 2>/dev/null; then
    exec env QA_NAMESPACE_PROPRIO=1 unshare --mount --net bash "$0" "$@"
  fi
  source "$(dirname "$0")/../../scripts/lib/teste.sh"
  qa_inicio
  qa_pular_tudo "needs root and unshare --mount --net for the site's name and port 443"
fi

source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build windows "${1:-}"
qa_exige "$QA_BUILD/tests/confiar_raiz.exe"
qa_ferramentas makensis openssl ip xdotool import python3 osslsigncode strace
aqui=$QA_RAIZ/tests/windows

# The namespace's own network and names: only loopback, and the site at 127.0.0.1.
qa_preparo "loopback up in the test's network namespace" ip link set lo up
cp /etc/hosts "$QA_TMP/hosts"
printf '127.0.0.1 quillarpdf.com.br www.quillarpdf.com.br\n' >>"$QA_TMP/hosts"
qa_preparo "hosts file for the test's mount namespace" mount --bind "$QA_TMP/hosts" /etc/hosts
qa_ao_sair "umount /etc/hosts"

qa_tela
qa_wine --proprio
mkdir -p "$QA_RAIZ/artifacts"
cd "$QA_RAIZ" || qa_abortar "no repository"

# ---------------------------------------------------------------- the releases and the site

# The publisher's secrets, throwaway: a release key and a code-signing certificate, both under one
# password that is unique enough to be searched for.
segredos=$QA_TMP/segredos
mkdir -p "$segredos"
senha="qa-senha-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$senha" >"$segredos/senha"
fazer_segredos() {
  cd "$segredos" &&
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -aes256 -pass file:senha -out versoes.pem &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout editor.key -out editor.pem -days 2 \
    -subj "/CN=Quillar Teste Editor" -addext extendedKeyUsage=codeSigning &&
  openssl pkcs12 -export -inkey editor.key -in editor.pem -passout file:senha -out editor.pfx
}
qa_preparo "the release key and the code-signing certificate" eval 'fazer_segredos >"$QA_TMP/segredos.log" 2>&1'
cd "$QA_RAIZ" || qa_abortar "no repository"

python3 "$aqui/tsa_teste.py" "$QA_TMP/tsa" --vida 1800 >"$QA_TMP/tsa.log" 2>&1 &
qa_ao_sair "kill $!"
qa_ate 60 grep -q pronto "$QA_TMP/tsa.log" || qa_abortar "the time-stamp authority did not start: $(cat "$QA_TMP/tsa.log")"
carimbo=http://127.0.0.1:$(sed -n 's/^pronto //p' "$QA_TMP/tsa.log")/

dist=$QA_TMP/dist
release=(bash scripts/release --chave-versoes "$segredos/versoes.pem" --assinar "$segredos/editor.pfx"
  --senha-chave-fd 3 --senha-pfx-fd 4)
qa_preparo "scripts/release (under strace)" eval 'QA_DIST_DIR="$dist/1.3.1" strace -f -qq --seccomp-bpf -v -s 65536 \
  -e trace=execve -o "$QA_TMP/release.strace" "${release[@]}" 3<"$segredos/senha" 4<"$segredos/senha" >"$QA_TMP/release.log" 2>&1'
qa_preparo "scripts/release --versao 1.3.2 --carimbo" eval 'QA_DIST_DIR="$dist/1.3.2" "${release[@]}" --versao 1.3.2 \
  --carimbo "$carimbo" 3<"$segredos/senha" 4<"$segredos/senha" >>"$QA_TMP/release.log" 2>&1'
instalador=Quillar-Assinador-Instalador-1.3.2.exe
tamanho=$(stat -c %s "$dist/1.3.2/$instalador")

# ---------------------------------------------------------------- the release's hygiene

programas=$(grep -o 'execve("[^"]*"' "$QA_TMP/release.strace" | sed 's/.*\///; s/"$//' | sort -u | tr '\n' ' ')
vistos=0
for p in cmake ninja makensis osslsigncode openssl; do [[ " $programas " == *" $p "* ]] && vistos=$((vistos + 1)); done
if [ "$vistos" -ne 5 ]; then
  qa_falha "the release's commands were watched" "only: $programas"
elif grep -qF "$senha" "$QA_TMP/release.strace"; then
  qa_falha "no password in any command's arguments or environment" \
    "$(grep -F "$senha" "$QA_TMP/release.strace" | grep -o 'execve("[^"]*"' | sort -u | tr '\n' ' ')"
else
  qa_ok "no password in the arguments or environment of any of the $(grep -c 'execve(' "$QA_TMP/release.strace") commands the release ran (cmake, ninja, the compilers, makensis, osslsigncode, openssl)"
fi
verificar_assinado() {
  osslsigncode verify -CAfile "$segredos/editor.pem" -TSA-CAfile "$QA_TMP/tsa/ca.pem" -in "$1" >"$QA_TMP/verify.log" 2>&1 &&
    grep -q '^Timestamp Server Signature verification: ok' "$QA_TMP/verify.log" &&
    grep -q '^Succeeded' "$QA_TMP/verify.log"
}
qa_confere "--carimbo: the 1.3.2 installer's Authenticode signature verifies with its RFC 3161 time stamp (osslsigncode)" \
  verificar_assinado "$dist/1.3.2/$instalador"
qa_confere "--carimbo: the exe inside it too" verificar_assinado "$dist/1.3.2/quillar-assinador-1.3.2.exe"
qa_confere "the version file's signature verifies with the release key (openssl)" eval \
  'openssl pkey -in "$segredos/versoes.pem" -passin file:"$segredos/senha" -pubout -out "$QA_TMP/versoes.pub" &&
   base64 -d "$dist/1.3.2/assinador.json.sig" >"$QA_TMP/versoes.sig.bin" &&
   openssl dgst -sha256 -verify "$QA_TMP/versoes.pub" -signature "$QA_TMP/versoes.sig.bin" "$dist/1.3.2/assinador.json" >/dev/null'

site=$QA_TMP/site
mkdir -p "$site/arquivos"
cp "$dist/1.3.2/$instalador" "$dist/1.3.2/assinador.json" "$dist/1.3.2/assinador.json.sig" "$site/arquivos/"
fazer_certificados() {
  cd "$site" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Quillar Teste AC do Site" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj "/CN=quillarpdf.com.br" &&
  printf 'subjectAltName=DNS:quillarpdf.com.br,DNS:www.quillarpdf.com.br\nextendedKeyUsage=serverAuth\n' >site.ext &&
  openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -set_serial 11 -days 2 -extfile site.ext -out site.pem &&
  openssl x509 -in ca.pem -outform DER -out ca.der
}
qa_preparo "the site's certificates" eval 'fazer_certificados >"$QA_TMP/certificados.log" 2>&1'
cd "$QA_RAIZ" || qa_abortar "no repository"

python3 "$aqui/site_teste.py" "$site/arquivos" "$site/site.pem" "$site/site.key" --vida 1200 >"$QA_TMP/site.log" 2>&1 &
servidor=$!
qa_ao_sair "kill $servidor"
qa_ate 30 grep -q pronto "$QA_TMP/site.log" || qa_abortar "the site did not start: $(cat "$QA_TMP/site.log")"
qa_preparo "the site's CA in the prefix's Root store" \
  qa_espera 120 wine "$QA_BUILD/tests/confiar_raiz.exe" "$(winepath -w "$site/ca.der" 2>/dev/null)"

# ---------------------------------------------------------------- 1.3.1 as its installer puts it

pasta_win='C:\users\'"$(whoami)"'\AppData\Local\Programs\Quillar Assinador'
pasta=$(winepath -u "$pasta_win" 2>/dev/null)
exe=$pasta/quillar-assinador.exe
manifesto_win="$pasta_win\\br.com.quillarpdf.assinador.json"
desinstalar='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillarAssinador'
chrome='HKCU\Software\Google\Chrome\NativeMessagingHosts\br.com.quillarpdf.assinador'
edge='HKCU\Software\Microsoft\Edge\NativeMessagingHosts\br.com.quillarpdf.assinador'
valor() {
  local v
  if [ "$2" = /ve ]; then v=(/ve); else v=(/v "$2"); fi
  qa_espera 60 wine reg query "$1" "${v[@]}" 2>/dev/null | tr -d '\r' | sed -n 's/^ \+.\+ \+REG_[A-Z_]\+ \+//p' | head -1
}
versao_instalada() { qa_espera 60 wine "$exe" --version 2>/dev/null | tr -d '\r'; }
sessao() { python3 "$aqui/atualizacao_sessao.py" "$exe" "$@" 2>"$QA_TMP/sessao.err"; }

qa_preparo "install 1.3.1 /S" qa_espera 180 wine "$dist/1.3.1/Quillar-Assinador-Instalador-1.3.1.exe" /S
[ "$(versao_instalada)" = 1.3.1 ] || qa_abortar "the installed exe says '$(versao_instalada)'"

# ---------------------------------------------------------------- a version file changed after signing

cp "$site/arquivos/assinador.json" "$QA_TMP/assinador.json.publicado"
sed -i 's/"tamanho": /"tamanho": 1/' "$site/arquivos/assinador.json"
mapfile -t r < <(sessao verificar_atualizacao atualizar)
sem_conexao='{"ok":false,"erro":"Não foi possível verificar a versão nova agora. Confira a internet.","codigo":"sem_conexao"}'
nome="a version file changed after signing"
if [ "${r[0]:-}" != "$sem_conexao" ] || [ "${r[1]:-}" != "$sem_conexao" ]; then
  qa_falha "$nome" "answers '${r[0]:-}' '${r[1]:-}', expected sem_conexao $(cat "$QA_TMP/sessao.err")"
elif grep -q "^GET /downloads/$instalador" "$QA_TMP/site.log"; then
  qa_falha "$nome" "the installer was fetched"
elif ! grep -q "^GET /downloads/assinador.json.sig 200$" "$QA_TMP/site.log"; then
  qa_falha "$nome" "the signature was never fetched: $(tr '\n' ';' <"$QA_TMP/site.log")"
else
  qa_espera 60 wineserver -w
  if [ "$(versao_instalada)" != 1.3.1 ]; then
    qa_falha "$nome" "the installed version changed: '$(versao_instalada)'"
  else
    qa_ok "$nome: both actions answer sem_conexao, nothing downloaded, 1.3.1 stays"
  fi
fi
cp "$QA_TMP/assinador.json.publicado" "$site/arquivos/assinador.json"

# ---------------------------------------------------------------- replays: an expired or undated file

# Signed with the release key, as an old file of the publisher's would be: the signature verifies,
# the file is refused for its date, and nothing is downloaded.
cp "$site/arquivos/assinador.json.sig" "$QA_TMP/assinador.json.sig.publicado"
assinar_versoes() {
  openssl dgst -sha256 -sign "$segredos/versoes.pem" -passin file:"$segredos/senha" "$site/arquivos/assinador.json" |
    base64 -w0 >"$site/arquivos/assinador.json.sig"
}
for caso in vencido sem_validade; do
  python3 - "$site/arquivos/assinador.json" "$caso" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
if sys.argv[2] == "vencido":
    j["expira"] = "2026-01-01T00:00:00Z"
else:
    del j["expira"]
json.dump(j, open(sys.argv[1], "w"))
PY
  assinar_versoes
  antes=$(grep -c "^GET /downloads/$instalador" "$QA_TMP/site.log")
  mapfile -t r < <(sessao verificar_atualizacao atualizar)
  if [ "$caso" = vencido ]; then
    detalhe="o arquivo de versões publicado no site venceu em 2026-01-01T00:00:00Z."
  else
    detalhe="o arquivo de versões publicado no site não tem data de validade."
  fi
  esperado="{\"ok\":false,\"erro\":\"Não foi possível verificar a versão nova agora: $detalhe\",\"codigo\":\"sem_conexao\"}"
  nome="a signed version file, $caso"
  if [ "${r[0]:-}" != "$esperado" ] || [ "${r[1]:-}" != "$esperado" ]; then
    qa_falha "$nome" "answers '${r[0]:-}' '${r[1]:-}', expected '$esperado' $(cat "$QA_TMP/sessao.err")"
  elif [ "$(grep -c "^GET /downloads/$instalador" "$QA_TMP/site.log")" -ne "$antes" ]; then
    qa_falha "$nome" "the installer was fetched"
  else
    qa_espera 60 wineserver -w
    if [ "$(versao_instalada)" != 1.3.1 ]; then
      qa_falha "$nome" "the installed version changed: '$(versao_instalada)'"
    else
      qa_ok "$nome: both actions answer sem_conexao with the reason, nothing downloaded, 1.3.1 stays"
    fi
  fi
  cp "$QA_TMP/assinador.json.publicado" "$site/arquivos/assinador.json"
  cp "$QA_TMP/assinador.json.sig.publicado" "$site/arquivos/assinador.json.sig"
done

# ---------------------------------------------------------------- the update

mapfile -t r < <(sessao verificar_atualizacao "atualizar:sim:$QA_RAIZ/artifacts/atualizacao-pergunta.png")
esperado="{\"ok\":true,\"dados\":{\"nova\":\"1.3.2\",\"tamanho\":$tamanho,\"versao\":\"1.3.1\"}}"
if [ "${r[0]:-}" = "$esperado" ]; then
  qa_ok "verificar_atualizacao from the site: nova 1.3.2, tamanho $tamanho"
else
  qa_falha "verificar_atualizacao" "'${r[0]:-}', expected '$esperado'"
fi
if [ "${r[1]:-}" = '{"ok":true,"dados":{"instalando":true,"versao":"1.3.2"}}' ] && [ "${r[2]:-}" = "status 0" ]; then
  qa_ok "atualizar, answered Yes: instalando 1.3.2, the host ended with status 0 (picture in artifacts/)"
else
  qa_falha "atualizar" "answers '${r[1]:-}' '${r[2]:-}' $(cat "$QA_TMP/sessao.err")"
fi
if grep -q "^GET /downloads/$instalador 200$" "$QA_TMP/site.log"; then
  qa_ok "the installer was fetched from the site"
else
  qa_falha "the installer was fetched from the site" "$(tr '\n' ';' <"$QA_TMP/site.log")"
fi

# The installer the host started runs on without it: wait for it (bounded) and look at the result.
qa_espera 300 wineserver -w
erros=()
[ "$(versao_instalada)" = 1.3.2 ] || erros+=("--version says '$(versao_instalada)'")
[ "$(valor "$desinstalar" DisplayVersion)" = 1.3.2 ] || erros+=("DisplayVersion '$(valor "$desinstalar" DisplayVersion)'")
[ "$(valor "$chrome" /ve)" = "$manifesto_win" ] || erros+=("Chrome key '$(valor "$chrome" /ve)'")
[ "$(valor "$edge" /ve)" = "$manifesto_win" ] || erros+=("Edge key '$(valor "$edge" /ve)'")
[ -f "$pasta/br.com.quillarpdf.assinador.json" ] || erros+=("no manifest beside the exe")
mapfile -t r < <(sessao ping)
[ "${r[0]:-}" = '{"ok":true,"dados":{"protocolo":2,"versao":"1.3.2"}}' ] || erros+=("a new host's ping: '${r[0]:-}'")
if [ ${#erros[@]} -eq 0 ]; then
  qa_ok "after the update: the exe, the uninstall entry and a new host's ping say 1.3.2, the browser keys point to the manifest"
else
  qa_falha "after the update" "$(printf '%s; ' "${erros[@]}")"
fi

# ---------------------------------------------------------------- a digest that does not match

python3 - "$site/arquivos/assinador.json" <<'PY'
import hashlib, json, sys
j = json.load(open(sys.argv[1]))
j["versao"] = "1.3.3"
j["sha256"] = hashlib.sha256(b"not the installer").hexdigest()
json.dump(j, open(sys.argv[1], "w"))
PY
# Signed with the release key, as a publisher's mistake would be.
openssl dgst -sha256 -sign "$segredos/versoes.pem" -passin file:"$segredos/senha" "$site/arquivos/assinador.json" |
  base64 -w0 >"$site/arquivos/assinador.json.sig"
baixados_antes=$(grep -c "^GET /downloads/$instalador 200$" "$QA_TMP/site.log")
mapfile -t r < <(sessao "atualizar:sim:$QA_TMP/pergunta-digest.png" ping)
falha_digest='{"ok":false,"erro":"O arquivo baixado não confere com o publicado no site. Nada foi instalado.","codigo":"download"}'
baixados=$(grep -c "^GET /downloads/$instalador 200$" "$QA_TMP/site.log")
nome="a published sha256 that does not match the installer"
if [ "${r[0]:-}" != "$falha_digest" ]; then
  qa_falha "$nome" "'${r[0]:-}', expected '$falha_digest' $(cat "$QA_TMP/sessao.err")"
elif [ "$baixados" -ne $((baixados_antes + 1)) ]; then
  qa_falha "$nome" "the installer was not fetched again"
elif [ "${r[1]:-}" != '{"ok":true,"dados":{"protocolo":2,"versao":"1.3.2"}}' ]; then
  qa_falha "$nome" "the host did not go on serving: '${r[1]:-}'"
else
  qa_espera 120 wineserver -w
  if [ "$(versao_instalada)" != 1.3.2 ] || [ "$(valor "$desinstalar" DisplayVersion)" != 1.3.2 ]; then
    qa_falha "$nome" "the installed version changed: '$(versao_instalada)'"
  else
    qa_ok "$nome: the digest failure, the host goes on, 1.3.2 stays installed"
  fi
fi

# ---------------------------------------------------------------- replay: an older signed file again

# 1.3.3 was offered above, so the 1.3.2 file, signed and still valid, served again is refused: the
# host recorded the highest version offered in the current user's registry.
cp "$QA_TMP/assinador.json.publicado" "$site/arquivos/assinador.json"
cp "$QA_TMP/assinador.json.sig.publicado" "$site/arquivos/assinador.json.sig"
mapfile -t r < <(sessao verificar_atualizacao atualizar)
mais_antiga='{"ok":false,"erro":"Não foi possível verificar a versão nova agora: o site oferece a versão 1.3.2, mais antiga que a 1.3.3 já oferecida a este computador.","codigo":"sem_conexao"}'
vista=$(valor 'HKCU\Software\Quillar PDF\Quillar Assinador' MaiorVersaoVista)
nome="the 1.3.2 version file served again after 1.3.3 was offered"
if [ "${r[0]:-}" != "$mais_antiga" ] || [ "${r[1]:-}" != "$mais_antiga" ]; then
  qa_falha "$nome" "answers '${r[0]:-}' '${r[1]:-}', expected '$mais_antiga' $(cat "$QA_TMP/sessao.err")"
elif [ "$vista" != 1.3.3 ]; then
  qa_falha "$nome" "the record in the registry says '$vista'"
else
  qa_ok "$nome: both actions answer sem_conexao with the reason; HKCU records 1.3.3"
fi

qa_fim
