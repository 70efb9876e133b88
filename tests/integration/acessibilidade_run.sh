#!/usr/bin/env bash
# What a screen reader gets from the Linux questions (tests/integration/acessibilidade_linux.py): the
# host's signing question, shown by zenity on a virtual display with a private session bus, is found
# in the AT-SPI accessibility tree with the question, the document and the check code spelled one
# character at a time in its name, and its two buttons named "Assinar" and "Cancelar"; a document
# name that carries a copy of the code does not make a second one; after the refusal, the next
# signing request is refused without a question. QA_BUILD_LINUX overrides build/linux,
# QA_HOST_BINARY the executable. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
qa_build linux "${QA_BUILD_LINUX:-}"
host=${QA_HOST_BINARY:-$QA_BUILD/src/app/quillar-assinador}
qa_exige "$host"
qa_ferramentas openssl xdotool zenity certutil pk12util dbus-run-session
# Debian's python3-pyatspi is for the system's Python.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || qa_pular_tudo "python3-pyatspi is not installed (scripts/deps installs it)"
# A display of its own: an accessibility bus that an earlier program started on a shared display
# stays named on its root window (AT_SPI_BUS) after that program's folder is gone.
unset DISPLAY
qa_tela
qa_passo "the questions in the accessibility tree (linux)" 300 \
  dbus-run-session -- /usr/bin/python3 "$QA_RAIZ/tests/integration/acessibilidade_linux.py" "$host"
qa_fim
