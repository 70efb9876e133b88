#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode, SHA-256 (osslsigncode):
#
#   QA_ASSINAR_PFX=<certificate.pfx> QA_SENHA_FD=<descriptor> [QA_CARIMBO=<url>] nsis/assinar.sh <file>
#
# The password is read by osslsigncode from the open descriptor QA_SENHA_FD (a file the caller
# opened, read through /proc/self/fd), never from the environment or a command line. With
# QA_CARIMBO, an RFC 3161 time stamp from that authority is added. Used by scripts/release for the
# exe and, through makensis, for the uninstaller and the installer.
set -euo pipefail
arquivo=${!#}
: "${QA_ASSINAR_PFX:?the PKCS #12 file to sign with}"
: "${QA_SENHA_FD:?the descriptor that holds the password of the PKCS #12 file}"
[ -r "/proc/self/fd/$QA_SENHA_FD" ] || { echo "assinar.sh: descriptor $QA_SENHA_FD is not open" >&2; exit 2; }
carimbo=()
[ -z "${QA_CARIMBO:-}" ] || carimbo=(-ts "$QA_CARIMBO")
assinado=$arquivo.assinado
osslsigncode sign -pkcs12 "$QA_ASSINAR_PFX" -readpass "/proc/self/fd/$QA_SENHA_FD" \
  -h sha256 -n "Quillar Assinador" -i https://quillarpdf.com.br "${carimbo[@]}" \
  -in "$arquivo" -out "$assinado" >/dev/null
mv -f "$assinado" "$arquivo"
