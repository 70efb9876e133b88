#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode, SHA-256 (osslsigncode):
#
#   QA_ASSINAR_PFX=<certificate.pfx> QA_SENHA_ASSINATURA=<password> nsis/assinar.sh <file>
#
# The password goes to osslsigncode through a pipe, never on a command line. Used by
# scripts/release for the exe and, through makensis, for the uninstaller and the installer.
set -euo pipefail
arquivo=${!#}
: "${QA_ASSINAR_PFX:?the PKCS #12 file to sign with}"
: "${QA_SENHA_ASSINATURA?the password of the PKCS #12 file}"
assinado=$arquivo.assinado
osslsigncode sign -pkcs12 "$QA_ASSINAR_PFX" -readpass <(printf '%s' "$QA_SENHA_ASSINATURA") \
  -h sha256 -n "Quillar Assinador" -i https://quillarpdf.com.br \
  -in "$arquivo" -out "$assinado" >/dev/null
mv -f "$assinado" "$arquivo"
