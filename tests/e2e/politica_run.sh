#!/usr/bin/env bash
# Chromium honours the managed policy NativeMessagingUserLevelHosts false with the host. The script
# runs itself again in a mount namespace of its own (unshare, as root), where /etc/chromium is a
# private copy of the machine's that holds the policy (policies/managed/quillar.json) and a
# system-wide manifest (native-messaging-hosts/) for the linux build's host that allows the test
# extension; nothing changes in the machine's own /etc/chromium. tests/e2e/chromium/teste.py politica
# then runs the page's whole round through the system-wide manifest, registers a user's own copy with
# "instalar" (not used: Chromium still starts the system's host), and with the user's registration
# alone the page is told the host is missing.
#
# Usage: tests/e2e/politica_run.sh [linux]   (the host of build/linux; $QA_BUILD_LINUX overrides)
# Uses DISPLAY when it names a running X server, else starts Xvfb. Ends with "N passed, N failed".
set -uo pipefail
if [ -z "${QA_NAMESPACE_PROPRIO:-}" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    exec env QA_NAMESPACE_PROPRIO=1 unshare --mount --propagation private bash "$0" "$@"
  fi
  source "$(dirname "$0")/../../scripts/lib/teste.sh"
  qa_inicio
  qa_pular_tudo "needs root and unshare --mount for a private /etc/chromium"
fi
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build linux "${QA_BUILD_LINUX:-}"
host=$QA_BUILD/src/app/quillar-assinador
qa_exige "$host"
qa_ferramentas chromium certutil pk12util openssl xdotool import
[ -d /etc/chromium ] || qa_pular_tudo "no /etc/chromium"
qa_tela

copia=$QA_TMP/etc-chromium
qa_preparo "a copy of /etc/chromium" cp -a /etc/chromium "$copia"
rm -rf "$copia/policies/managed" "$copia/native-messaging-hosts"
mkdir -p "$copia/policies/managed" "$copia/native-messaging-hosts"
printf '{"NativeMessagingUserLevelHosts": false}\n' >"$copia/policies/managed/quillar.json"
# The system-wide manifest, as the Debian package's but for this host and the test extension.
python3 - "$host" >"$copia/native-messaging-hosts/br.com.quillarpdf.assinador.json" <<'PY'
import json, sys
print(json.dumps({"allowed_origins": ["chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/"],
                  "description": "Quillar Assinador - certificados deste computador para o Quillar PDF",
                  "name": "br.com.quillarpdf.assinador", "path": sys.argv[1], "type": "stdio"}, indent=2))
PY
qa_preparo "the private /etc/chromium" mount --bind "$copia" /etc/chromium

qa_passo "browser round under NativeMessagingUserLevelHosts false" 600 \
  python3 "$QA_RAIZ/tests/e2e/chromium/teste.py" politica "$host" -
qa_fim
