#!/usr/bin/env bash
# The real update round under Wine: the 1.3.1 release, installed by its own installer, updates
# itself to a 1.3.2 release made by scripts/release, fetched from a local HTTPS site that answers
# as https://quillarpdf.com.br.
#
# The script runs itself again inside a mount and network namespace of its own (unshare, as root):
# there the loopback interface is up, a bind-mounted hosts file names the site 127.0.0.1, and the
# site (tests/windows/site_teste.py) listens on 127.0.0.1:443 with a certificate from a throwaway
# CA, which the fresh Wine prefix trusts in the current user's Root store. Nothing changes on the
# machine itself. Over pipes to the installed exe (tests/windows/atualizacao_sessao.py):
# "verificar_atualizacao" sees 1.3.2; "atualizar" asks (picture in artifacts/), is answered Yes
# with the keyboard, answers "instalando" and the host exits 0; the installer started by the host
# puts 1.3.2 in place. Then a published digest that does not match the installer: the "download"
# failure, and nothing installed.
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
qa_ferramentas makensis openssl ip xdotool import python3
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

dist=$QA_TMP/dist
qa_preparo "scripts/release" env QA_DIST_DIR="$dist/1.3.1" bash scripts/release
qa_preparo "scripts/release --versao 1.3.2" env QA_DIST_DIR="$dist/1.3.2" bash scripts/release --versao 1.3.2
instalador=Quillar-Assinador-Instalador-1.3.2.exe
tamanho=$(stat -c %s "$dist/1.3.2/$instalador")

site=$QA_TMP/site
mkdir -p "$site/arquivos"
cp "$dist/1.3.2/$instalador" "$dist/1.3.2/assinador.json" "$site/arquivos/"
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

qa_fim
