#!/usr/bin/env bash
# Builds the Debian package of the Linux host, dist/quillar-assinador_X.Y.Z_amd64.deb (QA_DIST_DIR
# names another folder), from the optimised, stripped build of the "release" preset (build/release),
# the Linux product that the benchmarks measure.
# Run by scripts/release --linux [--versao X.Y.Z].
#
# The package is assembled by hand and written with dpkg-deb: every file, mode, owner and time in it
# is chosen here, so that two builds of the same commit give the same bytes. Times are
# SOURCE_DATE_EPOCH, else the last commit's time; owners root:root; gzip -n; files in name order.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
versao=$1
pacote=quillar-assinador
mantenedor="Quillar PDF <suporte@quillarpdf.com.br>"
exe_instalado=/usr/bin/$pacote

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct 2>/dev/null || stat -c %Y "$raiz/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
dist=${QA_DIST_DIR:-$raiz/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

build=$raiz/build/release
cd "$raiz"
cmake --preset release -DQA_VERSAO="$versao" >/dev/null
cmake --build --preset release -j2 --target quillar-assinador qa-manifestos >/dev/null
feito=$("$build/src/app/quillar-assinador" --version)
[ "$feito" = "$versao" ] || { echo "release: the build says version '$feito', not $versao" >&2; exit 1; }

trabalho=$(mktemp -d /tmp/qa-pacote.XXXXXX)
trap 'rm -rf "$trabalho"' EXIT
umask 022
raizpct=$trabalho/$pacote
doc=$raizpct/usr/share/doc/$pacote
mkdir -p "$raizpct/DEBIAN" "$raizpct/usr/bin" "$doc" "$raizpct/usr/share/man/man1" \
  "$raizpct/usr/share/lintian/overrides"

# The executable, stripped as Debian strips its packages' programs.
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  -o "$raizpct$exe_instalado" "$build/src/app/quillar-assinador"

# The system-wide manifests, made by the host's own manifest code for the installed path, in the
# folders of the host's own table (qa-manifestos pastas: one "kind path" line each). Chrome, Chromium
# and Edge read the same form; Firefox its own.
"$build/deb/qa-manifestos" "$exe_instalado" pastas >"$trabalho/pastas"
[ -s "$trabalho/pastas" ] || { echo "release: qa-manifestos named no manifest folder" >&2; exit 1; }
while read -r tipo arquivo; do
  mkdir -p "$raizpct$(dirname "$arquivo")"
  "$build/deb/qa-manifestos" "$exe_instalado" "$tipo" >"$raizpct$arquivo"
done <"$trabalho/pastas"

cp deb/copyright "$doc/copyright"
# The changelog of the version built. The package has no Debian revision (the file name is
# quillar-assinador_X.Y.Z_amd64.deb), so it is a native package, whose changelog is changelog.gz.
data=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
printf '%s (%s) stable; urgency=medium\n\n  * Quillar Assinador %s para Linux.\n\n -- %s  %s\n' \
  "$pacote" "$versao" "$versao" "$mantenedor" "$data" | gzip -n -9 >"$doc/changelog.gz"
gzip -n -9 <deb/quillar-assinador.1 >"$raizpct/usr/share/man/man1/$pacote.1.gz"
cp deb/lintian-overrides "$raizpct/usr/share/lintian/overrides/$pacote"

# Depends: the libraries the executable is linked with (dpkg-shlibdeps reads them from the ELF file),
# then what it opens or starts at run time: OpenSSL's libcrypto.so.3 (in libssl3) for hashing and
# verification, NSS and p11-kit for the certificates, libX11 to watch the question's window, zenity
# for the dialogs.
mkdir -p "$trabalho/fonte/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$pacote" "$pacote" >"$trabalho/fonte/debian/control"
libs=$(cd "$trabalho/fonte" && dpkg-shlibdeps -O "$raizpct$exe_instalado" | sed -n 's/^shlibs:Depends=//p')
[ -n "$libs" ] || { echo "release: dpkg-shlibdeps found no libraries" >&2; exit 1; }
depends="$libs, libssl3, libnss3, libp11-kit0, libx11-6, p11-kit, zenity"
# The statically linked C++ run-time's source package, as the archive records it.
built_using=$(dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "libstdc++-$(gcc -dumpversion)-dev" |
  sort -u | paste -sd, | sed 's/,/, /g')

(cd "$raizpct" && find etc -type f | LC_ALL=C sort | sed 's|^|/|') >"$raizpct/DEBIAN/conffiles"
(cd "$raizpct" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$raizpct/DEBIAN/md5sums"
tamanho=$(find "$raizpct" -path "$raizpct/DEBIAN" -prune -o -type f -printf '%s\n' |
  awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
cat >"$raizpct/DEBIAN/control" <<CONTROLE
Package: $pacote
Version: $versao
Architecture: amd64
Maintainer: $mantenedor
Installed-Size: $tamanho
Depends: $depends
Built-Using: $built_using
Section: utils
Priority: optional
Homepage: https://quillarpdf.com.br
Description: assinador digital do Quillar PDF para navegadores
 Lista os certificados digitais do usuário (ICP-Brasil A1 no banco NSS, A3 em
 tokens e cartões) e assina documentos com eles quando uma página do Quillar
 PDF pede, sempre depois da confirmação do usuário.
 .
 Registrado para todos os usuários no Chrome, Chromium, Edge e Firefox.
CONTROLE

chmod -R u=rwX,go=rX "$raizpct"
chmod 0755 "$raizpct$exe_instalado"
find "$raizpct" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
saida=$dist/${pacote}_${versao}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$raizpct" "$saida" >/dev/null
echo "$saida"
