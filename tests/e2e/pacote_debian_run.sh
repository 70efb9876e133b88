#!/usr/bin/env bash
# The Debian package of the Linux host, end to end: built twice with scripts/release --linux (the same
# bytes), its contents and lintian checked, installed with dpkg, used by a real Chromium and Firefox
# ESR through the system-wide manifests only (tests/e2e/{chromium,firefox}/teste.py sistema), then
# purged, leaving nothing of it.
#   tests/e2e/pacote_debian_run.sh [linux]
# Needs root (dpkg installs it): skipped otherwise, and when a quillar-assinador package is already
# on the machine (it is left alone). Whatever happens, the package is purged on the way out.
# Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
pacote=quillar-assinador
exe=/usr/bin/$pacote
hospedeiro=br.com.quillarpdf.assinador.json

[ "$(id -u)" -eq 0 ] || qa_pular_tudo "installing a package with dpkg needs root"
if dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -qv 'not-installed'; then
  qa_pular_tudo "a $pacote package is already on this machine, and is left alone"
fi
qa_ferramentas dpkg-deb dpkg-shlibdeps lintian cmake python3 setpriv
versao=$(sed -n 's/^set(QA_VERSAO "\([^"]*\)".*/\1/p' "$QA_RAIZ/CMakeLists.txt")
nome=${pacote}_${versao}_amd64.deb
deb=$QA_TMP/um/$nome

# ---------------------------------------------------------------- built twice, the same bytes

qa_preparo "scripts/release --linux" env QA_DIST_DIR="$QA_TMP/um" bash "$QA_RAIZ/scripts/release" --linux
qa_exige "$deb"
# Again with the executable linked afresh and another umask: only what the build fixes is the same.
rm -f "$QA_RAIZ/build/release/src/app/quillar-assinador"
qa_preparo "scripts/release --linux, again" \
  bash -c 'umask 077 && QA_DIST_DIR="$1" bash "$2/scripts/release" --linux' - "$QA_TMP/dois" "$QA_RAIZ"
qa_confere "two builds of the package give the same bytes" cmp "$deb" "$QA_TMP/dois/$nome"

# ---------------------------------------------------------------- what is inside

dpkg-deb -c "$deb" >"$QA_TMP/conteudo"
awk '{ sub(/^\./, "", $6); print $6 }' "$QA_TMP/conteudo" | sed 's|/$||' | grep -v '^$' >"$QA_TMP/caminhos"
cat >"$QA_TMP/esperados" <<LISTA
/etc
/etc/chromium
/etc/chromium/native-messaging-hosts
/etc/chromium/native-messaging-hosts/$hospedeiro
/etc/opt
/etc/opt/chrome
/etc/opt/chrome/native-messaging-hosts
/etc/opt/chrome/native-messaging-hosts/$hospedeiro
/etc/opt/edge
/etc/opt/edge/native-messaging-hosts
/etc/opt/edge/native-messaging-hosts/$hospedeiro
/usr
/usr/bin
/usr/bin/quillar-assinador
/usr/lib
/usr/lib/mozilla
/usr/lib/mozilla/native-messaging-hosts
/usr/lib/mozilla/native-messaging-hosts/$hospedeiro
/usr/share
/usr/share/doc
/usr/share/doc/quillar-assinador
/usr/share/doc/quillar-assinador/changelog.gz
/usr/share/doc/quillar-assinador/copyright
/usr/share/lintian
/usr/share/lintian/overrides
/usr/share/lintian/overrides/quillar-assinador
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/quillar-assinador.1.gz
LISTA
qa_confere "the package holds exactly the executable, the four manifests and the documents" \
  diff "$QA_TMP/esperados" "$QA_TMP/caminhos"
qa_confere "every file owned by root:root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep -q .' - "$QA_TMP/conteudo"
campo() { dpkg-deb -f "$deb" "$1"; }
qa_confere "Version is the project's ($versao)" test "$(campo Version)" = "$versao"
depende=$(campo Depends)
echo "      Depends: $depende"
qa_confere "Depends: libc6 (from the binary) and what it opens or starts" \
  bash -c 'for p in "libc6 (>=" libssl3 libnss3 p11-kit libp11-kit0 libx11-6 zenity; do [[ "$1" == *"$p"* ]] || exit 1; done' - "$depende"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$QA_TMP/conffiles"
qa_confere "the three manifests under /etc are conffiles" \
  diff <(grep '^/etc/.*\.json$' "$QA_TMP/esperados") "$QA_TMP/conffiles"

x=$QA_TMP/x
dpkg-deb -x "$deb" "$x"
qa_confere "the executable is stripped" bash -c '! readelf -S "$1" | grep -q "\.symtab"' - "$x$exe"
qa_confere "the executable is linked with libc alone and holds no copy of OpenSSL (it opens the system's)" bash -c \
  '[ "$(readelf -d "$1" | sed -n "s/.*(NEEDED).*\[\(.*\)\]/\1/p" | grep -v "^ld-linux" | paste -sd" ")" = "libc.so.6" ] &&
   ! grep -aq -e "crypto/bn/" -e "OpenSSL 3" "$1" && grep -aq "libcrypto\.so\.3" "$1"' - "$x$exe"
qa_confere "the executable is position independent, with full RELRO and immediate binding" bash -c \
  'readelf -h "$1" | grep -q "DYN (Position-Independent" && readelf -l "$1" | grep -q GNU_RELRO &&
   readelf -d "$1" | grep -q "FLAGS_1.*NOW.*PIE"' - "$x$exe"
qa_confere "the three Chrome-form manifests are the same bytes" bash -c \
  'cmp "$1/etc/opt/chrome/native-messaging-hosts/$2" "$1/etc/chromium/native-messaging-hosts/$2" &&
   cmp "$1/etc/opt/chrome/native-messaging-hosts/$2" "$1/etc/opt/edge/native-messaging-hosts/$2"' - "$x" "$hospedeiro"
# The host's own "instalar", run from the unpacked copy, writes the same manifests for its path.
casa_x=$QA_TMP/casa-x
mkdir -p "$casa_x"
HOME=$casa_x XDG_DATA_HOME="" "$x$exe" instalar --silencioso </dev/null >/dev/null 2>&1
qa_confere "manifests equal those that instalar writes (Chrome form and Firefox form), but for the path" bash -c \
  'cmp <(sed "s|\"$1/usr/bin/|\"/usr/bin/|" "$2/.config/chromium/NativeMessagingHosts/$3") "$1/etc/chromium/native-messaging-hosts/$3" &&
   cmp <(sed "s|\"$1/usr/bin/|\"/usr/bin/|" "$2/.mozilla/native-messaging-hosts/$3") "$1/usr/lib/mozilla/native-messaging-hosts/$3"' \
  - "$x" "$casa_x" "$hospedeiro"
qa_confere "the packaged host's instalar keeps the user's manifests in ~/.local/share/quillar-assinador" \
  test -f "$casa_x/.local/share/quillar-assinador/$hospedeiro" -a -f "$casa_x/.local/share/quillar-assinador/${hospedeiro%.json}.firefox.json"
HOME=$casa_x XDG_DATA_HOME=$casa_x/dados "$x$exe" instalar --silencioso </dev/null >/dev/null 2>&1
qa_confere "... or in \$XDG_DATA_HOME/quillar-assinador when that is set" test -f "$casa_x/dados/quillar-assinador/$hospedeiro"
qa_confere "system-wide manifests: the installed path and exactly the default extensions" python3 - "$x" "$hospedeiro" <<'PY'
import json, sys
x, nome = sys.argv[1:]
c = json.load(open(f"{x}/etc/chromium/native-messaging-hosts/{nome}"))
f = json.load(open(f"{x}/usr/lib/mozilla/native-messaging-hosts/{nome}"))
ids = ["kfbmhpjdcnoaeglibkpfhmdjoncaelgi", "ndgolaijfcpehkbmgdjanolkfcbeimph", "ejpmcakhbfoldgniepkjabhcmfdgloni",
       "pchkdmabgfeljoinhcpdmkbafgljeoni"]
ok = (c["path"] == f["path"] == "/usr/bin/quillar-assinador" and c["name"] == f["name"] == "br.com.quillarpdf.assinador"
      and c["allowed_origins"] == [f"chrome-extension://{i}/" for i in ids]
      and f["allowed_extensions"] == ["assinador@quillarpdf.com.br"] and c["type"] == f["type"] == "stdio")
print(c, f, sep="\n") if not ok else None
sys.exit(0 if ok else 1)
PY

lintian --fail-on error,warning --pedantic "$deb" >"$QA_TMP/lintian" 2>&1
status=$?
grep -v 'running with root privileges' "$QA_TMP/lintian" | sed 's/^/      /'
qa_confere "lintian: no error, no warning" test "$status" -eq 0

# ---------------------------------------------------------------- the RPM package of the same files

rpm_=$QA_TMP/um/$pacote-$versao-1.x86_64.rpm
if command -v rpmbuild >/dev/null && command -v rpmlint >/dev/null; then
  qa_confere "scripts/release --linux made the RPM package too" test -f "$rpm_"
  rpmlint -c "$QA_RAIZ/rpm/rpmlint.toml" "$rpm_" >"$QA_TMP/rpmlint" 2>&1
  sed 's/^/      /' "$QA_TMP/rpmlint" | tail -n 15
  qa_confere "rpmlint: no error" grep -q " 0 errors" "$QA_TMP/rpmlint"
  raiz_rpm=$QA_TMP/raiz-rpm
  mkdir -p "$raiz_rpm"
  qa_confere "rpm -i --nodeps --root installs it into a throwaway root" \
    rpm -i --nodeps --root "$raiz_rpm" --dbpath /var/lib/rpm "$rpm_"
  qa_confere "it installs exactly the .deb's files but lintian's override, the same bytes" bash -c \
    'diff <(grep -v lintian "$1" | while read -r p; do [ -f "$2$p" ] && echo "$p"; done | LC_ALL=C sort) \
          <(rpm -ql --root "$3" --dbpath /var/lib/rpm quillar-assinador | LC_ALL=C sort) &&
     for p in $(rpm -ql --root "$3" --dbpath /var/lib/rpm quillar-assinador); do cmp -s "$2$p" "$3$p" || exit 1; done' \
    - "$QA_TMP/caminhos" "$x" "$raiz_rpm"
  qa_confere "Requires: libcrypto.so.3, NSS, p11-kit, libX11 and zenity" bash -c \
    'r=$(rpm -qp --requires "$1" 2>/dev/null); for p in "libcrypto.so.3()(64bit)" "libnss3.so()(64bit)" "libp11-kit.so.0()(64bit)" "libX11.so.6()(64bit)" p11-kit zenity "libc.so.6"; do grep -qF "$p" <<<"$r" || exit 1; done' - "$rpm_"
else
  qa_pula "the RPM package" "needs rpmbuild and rpmlint"
fi

# ---------------------------------------------------------------- installed

# Which of the package's folders the system already had. dpkg removes a folder of the package that
# is empty and that no other package ships, even one that was there before (/etc/opt): put back.
while read -r p; do [ -d "$p" ] && echo "$p"; done <"$QA_TMP/caminhos" >"$QA_TMP/existiam"
repor_pastas() { while read -r p; do mkdir -p "$p"; done <"$QA_TMP/existiam"; }
qa_ao_sair repor_pastas
# From here on the package is purged however the script ends (the trap runs this before the above).
qa_ao_sair "dpkg --purge $pacote"
qa_preparo "dpkg -i" dpkg -i "$deb"
qa_confere "dpkg says it is installed" bash -c '[ "$(dpkg-query -W -f="\${Status}" "$1")" = "install ok installed" ]' - "$pacote"
qa_confere "$exe --version prints $versao" test "$("$exe" --version)" = "$versao"
qa_confere "the packaged host offers no update: the system's packages update it" python3 - "$exe" <<'PY'
import json, subprocess, sys
import struct
def quadro(m):
    b = json.dumps(m).encode()
    return struct.pack("<I", len(b)) + b
pedidos = b"".join(quadro({"acao": a, "origem": "app://quillar-pdf-desktop"}) for a in ("verificar_atualizacao", "atualizar"))
r = subprocess.run([sys.argv[1]], input=pedidos, capture_output=True, timeout=30).stdout
respostas = []
while len(r) >= 4:
    (n,) = struct.unpack("<I", r[:4]); respostas.append(json.loads(r[4:4 + n])); r = r[4 + n:]
v, a = (respostas + [{}, {}])[:2]
ok = (v.get("dados", {}).get("nova") == "" and a.get("codigo") == "download"
      and "pacotes do sistema" in a.get("erro", ""))
print(respostas) if not ok else None
sys.exit(0 if ok else 1)
PY

# A user's own "instalar" with the packaged host: a user who cannot write /usr/bin.
casa_u=$(mktemp -d /tmp/qa-pacote-usuario.XXXXXX)
qa_ao_sair "rm -rf '$casa_u'"
chown nobody "$casa_u"
usuario() { setpriv --reuid=nobody --regid=nogroup --clear-groups env -u XDG_DATA_HOME HOME="$casa_u" "$@" </dev/null; }
antes=$(ls /usr/bin | wc -l)
qa_confere "a user's instalar --extensao ID with the packaged host exits 0" \
  usuario "$exe" instalar --extensao ckfcgjpkfnomlgkemlcmafcjncbgobia --silencioso
qa_confere "the user's manifests: in their data folder and browser folders, pointing to $exe" python3 - "$casa_u" "$hospedeiro" <<'PY'
import json, os, sys
casa, nome = sys.argv[1:]
c = json.load(open(f"{casa}/.config/chromium/NativeMessagingHosts/{nome}"))
ok = (c["path"] == "/usr/bin/quillar-assinador" and "chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/" in c["allowed_origins"]
      and os.path.exists(f"{casa}/.local/share/quillar-assinador/{nome}")
      and os.path.exists(f"{casa}/.mozilla/native-messaging-hosts/{nome}"))
sys.exit(0 if ok else 1)
PY
qa_confere "nothing written beside the packaged host" \
  bash -c '[ "$(ls /usr/bin | wc -l)" = "$1" ] && ! ls /usr/bin/br.com.quillarpdf.* 2>/dev/null' - "$antes"
qa_confere "the user's desinstalar removes only the user's registration" bash -c \
  'setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$1" "$2" desinstalar </dev/null &&
   [ ! -e "$1/.config/chromium/NativeMessagingHosts/$3" ] && [ ! -e "$1/.local/share/quillar-assinador/$3" ] &&
   [ -f "/etc/chromium/native-messaging-hosts/$3" ]' - "$casa_u" "$exe" "$hospedeiro"

# A real Chromium through the system-wide manifest. The administrator allows the test extension's
# id in the Chromium manifest (a conffile, kept across upgrades), as an organisation allows its own.
if command -v chromium >/dev/null && command -v certutil >/dev/null && command -v xdotool >/dev/null &&
  command -v import >/dev/null && qa_tela --opcional; then
  python3 - "/etc/chromium/native-messaging-hosts/$hospedeiro" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["allowed_origins"].append("chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/")
open(sys.argv[1], "w").write(json.dumps(m, indent=2))
PY
  qa_passo "browser round (system-wide manifest)" 600 python3 "$QA_RAIZ/tests/e2e/chromium/teste.py" sistema "$exe" -
else
  qa_pula "browser round (system-wide manifest)" "needs chromium, certutil, xdotool, import and a display"
fi
# Firefox ESR through its system-wide manifest as shipped: the publisher's add-on id is the test's.
if command -v firefox-esr >/dev/null && command -v certutil >/dev/null && command -v xdotool >/dev/null &&
  qa_tela --opcional; then
  qa_passo "Firefox round (system-wide manifest)" 600 python3 "$QA_RAIZ/tests/e2e/firefox/teste.py" sistema "$exe" -
else
  qa_pula "Firefox round (system-wide manifest)" "needs firefox-esr, certutil, xdotool and a display"
fi

# ---------------------------------------------------------------- purged

dpkg -L "$pacote" >"$QA_TMP/lista"
qa_confere "dpkg --purge" dpkg --purge "$pacote"
qa_confere "dpkg knows nothing of it, no conffile left" bash -c \
  '! dpkg-query -W -f="\${Status} \${Conffiles}" "$1" 2>/dev/null | grep -q "install ok\|config-files\|/etc"' - "$pacote"
qa_confere "no file or folder of the package remains but folders the system had before" python3 - \
  "$QA_TMP/lista" "$QA_TMP/existiam" <<'PY'
import os, sys
lista = [l.strip() for l in open(sys.argv[1]) if l.strip() and l.strip() != "/."]
existiam = {l.strip() for l in open(sys.argv[2])}
restos = [p for p in lista if os.path.lexists(p) and p not in existiam]
# Nothing of it under another name either (dpkg's *.dpkg-old, *.dpkg-dist, a user's manifest).
sobras = [os.path.join(d, n) for d in {os.path.dirname(p) for p in lista} if os.path.isdir(d)
          for n in os.listdir(d) if "quillar" in n]
print("left:", restos, "leftovers:", sobras) if restos or sobras else None
sys.exit(1 if restos or sobras else 0)
PY
repor_pastas
qa_fim
