#!/usr/bin/env bash
# Builds the machine-wide Windows Installer package of Quillar Assinador from an exe already built:
#
#   msi/empacotar.sh X.Y.Z EXE OUT.msi
#
# Run by scripts/release (and by tests/windows/msi_run.sh, which packs the windows build's exe under
# several versions). The package is msi/quillar-assinador.wxs built by wixl -a x64; any warning of
# wixl is a failure, since wixl ignores unsupported attributes with only a warning. The two
# manifests in it are made by the host's own manifest code (qa-manifestos of the "release" preset,
# built here unless QA_MANIFESTOS names one), allowing exactly the publisher's default extensions,
# with the host named by its file name alone: Chrome, Edge and Firefox on Windows read a relative
# "path" from the manifest's own folder.
#
# Two builds with the same inputs give the same bytes: wixl stamps the current time and a fresh
# package code into every package, so the time is pinned to SOURCE_DATE_EPOCH (else the last
# commit's time) with faketime, and the package code (the summary's revision number) is set
# afterwards to a UUID made from the inputs' digests. The product code is made from the version, so
# that every version is a product of its own under the one UpgradeCode of the .wxs.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 3 ] || { echo "usage: msi/empacotar.sh X.Y.Z EXE OUT.msi" >&2; exit 2; }
versao=$1 exe=$2 saida=$3
[[ "$versao" =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] ||
  { echo "msi: a package version is major.minor.build with at most 255.255.65535, not '$versao'" >&2; exit 2; }
IFS=. read -r v1 v2 v3 <<<"$versao"
if [ "$((10#$v1))" -gt 255 ] || [ "$((10#$v2))" -gt 255 ]; then
  echo "msi: Windows Installer takes at most 255 for the first two numbers of a version, not '$versao'" >&2
  exit 2
fi
[ -r "$exe" ] || { echo "msi: cannot read $exe" >&2; exit 2; }
for c in wixl msibuild faketime; do
  command -v "$c" >/dev/null || { echo "msi: $c is not installed (scripts/deps installs it)" >&2; exit 1; }
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct 2>/dev/null || stat -c %Y "$raiz/CMakeLists.txt")
fi

manifestos=${QA_MANIFESTOS:-}
if [ -z "$manifestos" ]; then
  (cd "$raiz" && cmake --preset release >/dev/null && cmake --build --preset release -j2 --target qa-manifestos >/dev/null)
  manifestos=$raiz/build/release/deb/qa-manifestos
fi

trabalho=$(mktemp -d /tmp/qa-msi.XXXXXX)
trap 'rm -rf "$trabalho"' EXIT
origem=$trabalho/origem
mkdir -p "$origem"
cp "$exe" "$origem/quillar-assinador.exe"
cp "$raiz/src/app/quillar-assinador.ico" "$origem/quillar-assinador.ico"
"$manifestos" quillar-assinador.exe chrome >"$origem/br.com.quillarpdf.assinador.json"
"$manifestos" quillar-assinador.exe firefox >"$origem/br.com.quillarpdf.assinador.firefox.json"
# The cabinet records each file's time.
touch -d "@$SOURCE_DATE_EPOCH" "$origem"/*

# Both codes from the inputs: the same inputs give the same package, any change another code.
codigo() { python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"; }
produto=$(codigo "https://quillarpdf.com.br/assinador/msi/produto/$versao")
resumo=$(cd "$origem" && sha256sum ./* "$raiz/msi/quillar-assinador.wxs" | cut -d' ' -f1 | sha256sum | cut -d' ' -f1)
pacote=$(codigo "https://quillarpdf.com.br/assinador/msi/pacote/$versao/$resumo")

instante=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
# wixl resolves source paths from the current folder.
(cd "$trabalho" && TZ=UTC faketime -f "$instante" wixl -a x64 -D Versao="$versao" -D CodigoProduto="$produto" \
  -D Origem=origem -o pacote.msi "$raiz/msi/quillar-assinador.wxs") >"$trabalho/wixl.log" 2>&1 ||
  { cat "$trabalho/wixl.log" >&2; echo "msi: wixl failed" >&2; exit 1; }
if [ -s "$trabalho/wixl.log" ]; then
  cat "$trabalho/wixl.log" >&2
  echo "msi: wixl warned (an attribute it does not support is ignored): fix the .wxs" >&2
  exit 1
fi
# The summary: the package code, and the template's language (wixl writes 1033 whatever the
# product's language is).
TZ=UTC faketime -f "$instante" msibuild "$trabalho/pacote.msi" -s "Quillar Assinador $versao" "Quillar PDF" \
  "x64;1046" "{$pacote}"
mv -f "$trabalho/pacote.msi" "$saida"
