#!/usr/bin/env bash
# Builds the RPM package of the Linux host, dist/quillar-assinador-X.Y.Z-1.x86_64.rpm, for the users
# of RPM distributions, from the Debian package that deb/empacotar.sh made of the same tree: the same
# executable, manifests, manual page and documents (not lintian's override), so the two packages
# never differ in what they install. Run by scripts/release --linux after the .deb.
#   rpm/empacotar.sh X.Y.Z DEB
# Requires: the libraries the executable is linked with (rpmbuild reads them from the ELF file), then
# what it opens or starts at run time, by soname where the distributions name packages differently
# (libcrypto.so.3, NSS's libnss3.so, libp11-kit.so.0, libX11.so.6), and p11-kit and zenity by name.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
versao=$1
deb=$2
pacote=quillar-assinador
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct 2>/dev/null || stat -c %Y "$raiz/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
dist=$(cd "$(dirname "$deb")" && pwd)

trabalho=$(mktemp -d /tmp/qa-rpm.XXXXXX)
trap 'rm -rf "$trabalho"' EXIT
arvore=$trabalho/arvore
dpkg-deb -x "$deb" "$arvore"
rm -rf "$arvore/usr/share/lintian"

data=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')
sed -e "s/@VERSAO@/$versao/g" -e "s|@ARVORE@|$arvore|g" -e "s/@DATA@/$data/g" "$raiz/rpm/quillar-assinador.rpmbuild.in" >"$trabalho/$pacote.spec"
rpmbuild -bb --quiet \
  --define "_topdir $trabalho/rpmbuild" \
  --define "_rpmdir $trabalho/saida" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "_buildhost quillarpdf.com.br" \
  --define "use_source_date_epoch_as_buildtime 1" \
  --define "clamp_mtime_to_source_date_epoch 1" \
  --define "_binary_payload w9.xzdio" \
  --target x86_64 \
  "$trabalho/$pacote.spec" >"$trabalho/rpmbuild.log" 2>&1 || { cat "$trabalho/rpmbuild.log" >&2; exit 1; }
saida=$dist/$pacote-$versao-1.x86_64.rpm
mv -f "$trabalho/saida/$pacote-$versao-1.x86_64.rpm" "$saida"
echo "$saida"
