# The common frame of every test script (tests/**/*.sh) and of scripts/test: one prologue, one
# pass/fail/skip counter, waits with time limits, and one EXIT trap that cleans up. Sourced.
#
# A script starts:
#   #!/usr/bin/env bash
#   set -uo pipefail
#   source "$(dirname "$0")/../../scripts/lib/teste.sh"   # sets QA_RAIZ, the repository root
#   qa_inicio                       # counter at zero, $QA_TMP (a temporary folder), the EXIT trap
#   qa_build windows "${1:-}"       # $QA_BUILD: the folder given, else build/<preset>
#   qa_exige "$QA_BUILD/tests/qa_windows_tests.exe"   # missing: one failure, the script ends
#   qa_ferramentas xdotool import   # a tool missing: one skip, the script ends
#   qa_tela [--opcional]            # $DISPLAY, Xvfb if none runs; no display: one skip, the script
#                                   # ends (--opcional: returns 1 instead)
#   qa_wine [--proprio]             # a fresh prefix unless WINEPREFIX is set (--proprio: always)
#   qa_preparo "what" cmd...        # a set-up step: its failure is one failure and ends the script
#   qa_ao_sair 'cmd'                # more cleanup, run by the trap before the prefix, display and $QA_TMP go
#   qa_abortar "why"                # a set-up failure of the script's own: one failure, it ends
#   qa_pular_tudo "why"             # the script cannot run here: one skip, it ends
# (These end the script only from its own shell, not from inside $(...).)
#
# It counts, one line per check ("ok    name", "FAIL  name: detail", "skip  name: reason"):
#   qa_ok "name"    qa_falha "name" "detail"    qa_pula "name" "reason"
#   qa_confere "name" cmd...        # ok when cmd succeeds
#   qa_passo "name" SECONDS cmd...  # runs a GoogleTest executable or one of these scripts under a
#                                   # time limit and adds its passed/failed/skipped counts to ours
#   qa_somar "name" LOG STATUS      # the same for a run that has ended (output in LOG)
# It waits, always with a limit:
#   qa_espera SECONDS cmd...        # cmd under timeout(1): status 124 when the time ran out
#   qa_ate SECONDS cmd...           # retries a quick cmd (or function) every 0.1 s until it succeeds
#   qa_janela SECONDS TITLE         # prints the id of the first visible window whose title matches
#   qa_janela_fechada SECONDS ID TITLE   # waits until that window is gone
#   qa_tecla ID KEY                 # sends a key to a window (bounded); qa_foto FILE: the display as a PNG
# It ends:
#   qa_fim                          # "N passed, N failed[, N skipped]"; exit status 1 on any failure
# A script that exits any other way (an error, a signal, a time limit) still prints the closing
# line, with one more failure for the early end.

QA_RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# A script run with -h or --help prints its header comment and ends there (the arguments are the
# script's own: this file is sourced without any).
source "$QA_RAIZ/scripts/lib/ajuda.sh"
# No __pycache__ in the checkout from the Python helpers.
export PYTHONDONTWRITEBYTECODE=1

qa_inicio() {
  QA_PASSOU=0 QA_FALHOU=0 QA_PULOU=0
  QA_PASSOS_FALHOS=()
  QA_LIMPEZA=()
  QA_XVFB_PID="" QA_WINE_PROPRIO="" QA_TERMINOU=""
  QA_TMP=$(mktemp -d "/tmp/qa-$(basename "$0" .sh).XXXXXX")
  trap _qa_sair EXIT
  # A signal (a parent's time limit, Ctrl+C) ends the script through the EXIT trap too.
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

# ---------------------------------------------------------------- the counter

qa_ok() { echo "ok    $1"; QA_PASSOU=$((QA_PASSOU + 1)); }

qa_falha() {
  echo "FAIL  $1${2:+: $2}"
  QA_FALHOU=$((QA_FALHOU + 1))
}

qa_pula() { echo "skip  $1${2:+: $2}"; QA_PULOU=$((QA_PULOU + 1)); }

qa_confere() {
  local nome=$1; shift
  if "$@"; then qa_ok "$nome"; else qa_falha "$nome" "status $?"; fi
}

_qa_linha_final() {
  local linha="$QA_PASSOU passed, $QA_FALHOU failed"
  [ "$QA_PULOU" -eq 0 ] || linha+=", $QA_PULOU skipped"
  echo "$linha"
}

qa_fim() {
  if [ ${#QA_PASSOS_FALHOS[@]} -gt 0 ]; then
    local IFS=';'
    echo "failed steps: ${QA_PASSOS_FALHOS[*]}" | sed 's/;/; /g'
  fi
  _qa_linha_final
  QA_TERMINOU=1
  [ "$QA_FALHOU" -eq 0 ] && exit 0
  exit 1
}

# A set-up step that failed: one failure, and the script ends here.
qa_abortar() {
  qa_falha "set-up" "$1"
  qa_fim
}

# The script cannot run here (no display, a tool missing): one skip, and it ends.
qa_pular_tudo() {
  qa_pula "$(basename "$0")" "$1"
  qa_fim
}

qa_preparo() {
  local que=$1; shift
  "$@" || qa_abortar "$que (status $?)"
}

# Counts of a finished run from its output: our closing line, else GoogleTest's summary, else
# its exit status. A run that failed after its summary (a crash, a leak report, a time limit) has
# at least one failure. Prints "passed failed skipped".
qa_contar_saida() {
  local log=$1 status=$2 p="" f="" s="" linha
  linha=$(grep -E '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' "$log" | tail -1)
  if [ -n "$linha" ]; then
    read -r p f s < <(echo "$linha" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\1 \2 \4/')
  else
    p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    s=$(grep -E '^\[  SKIPPED \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    if [ -z "$p" ] && [ -z "$f" ]; then
      if [ "$status" -eq 0 ]; then p=1; else f=1; fi
    fi
  fi
  p=${p:-0} f=${f:-0} s=${s:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  echo "$p $f $s"
}

qa_passo() {
  local nome=$1 limite=$2; shift 2
  local log status
  log=$(mktemp "$QA_TMP/passo.XXXXXX")
  echo "== $nome"
  timeout "$limite" "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  [ "$status" -ne 124 ] || echo "$nome: did not finish in $limite s"
  qa_somar "$nome" "$log" "$status"
  local r=$?
  rm -f "$log"
  return $r
}

# Adds the counts of a run that has finished (its output in a file, its exit status) to ours.
qa_somar() {
  local nome=$1 p f s
  read -r p f s < <(qa_contar_saida "$2" "$3")
  QA_PASSOU=$((QA_PASSOU + p)) QA_FALHOU=$((QA_FALHOU + f)) QA_PULOU=$((QA_PULOU + s))
  [ "$f" -eq 0 ] || QA_PASSOS_FALHOS+=("$nome")
  [ "$f" -eq 0 ]
}

# ---------------------------------------------------------------- the prologue

# $QA_BUILD: the folder given (when not empty), else build/<preset> of the checkout.
qa_build() {
  local pasta=${2:-$QA_RAIZ/build/$1}
  [ -d "$pasta" ] || qa_abortar "no build folder $pasta (cmake --preset $1 && cmake --build --preset $1)"
  QA_BUILD=$(cd "$pasta" && pwd)
}

qa_exige() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || qa_abortar "not built: $f"
  done
}

qa_ferramentas() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 || qa_pular_tudo "$c is not installed (scripts/deps installs it)"
  done
}

# The display named by DISPLAY when it answers, else a virtual one that Xvfb picks a free number
# for (no race with other runs on the machine). "--opcional": return 1 instead of ending the script.
qa_tela() {
  if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  if command -v Xvfb >/dev/null 2>&1; then
    local numero="$QA_TMP/tela"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numero" >/dev/null 2>&1 &
    QA_XVFB_PID=$!
    local fim=$((SECONDS + 15))
    while [ "$SECONDS" -lt "$fim" ] && kill -0 "$QA_XVFB_PID" 2>/dev/null; do
      if [ -s "$numero" ]; then
        export DISPLAY=":$(head -1 "$numero")"
        timeout 10 xdpyinfo >/dev/null 2>&1 && return 0
      fi
      sleep 0.1
    done
    _qa_parar_tela
  fi
  [ "${1:-}" = --opcional ] && return 1
  qa_pular_tudo "no display: DISPLAY names none and Xvfb did not start"
}

_qa_parar_tela() {
  if [ -n "${QA_XVFB_PID:-}" ]; then
    kill "$QA_XVFB_PID" 2>/dev/null
    wait "$QA_XVFB_PID" 2>/dev/null
    QA_XVFB_PID=""
  fi
}

# A Wine prefix: the one WINEPREFIX names (scripts/test makes one for all its steps), or with
# "--proprio" or when none is named, a fresh one in $QA_TMP that the trap ends and removes.
qa_wine() {
  export WINEDEBUG=${WINEDEBUG:--all}
  if [ "${1:-}" != --proprio ] && [ -n "${WINEPREFIX:-}" ]; then
    return 0
  fi
  command -v wine >/dev/null 2>&1 || qa_pular_tudo "wine is not installed (scripts/deps installs it)"
  QA_WINE_PROPRIO=$QA_TMP/wine
  export WINEPREFIX=$QA_WINE_PROPRIO WINEDEBUG=-all
  # No Mono or Gecko download prompts in a new prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 300 wineboot -i >/dev/null 2>&1 || qa_abortar "wineboot -i did not finish well (status $?)"
  timeout 120 wineserver -w 2>/dev/null || qa_abortar "wineserver -w did not return in 120 s"
}

_qa_parar_wine() {
  if [ -n "${QA_WINE_PROPRIO:-}" ]; then
    WINEPREFIX=$QA_WINE_PROPRIO timeout 60 wineserver -k >/dev/null 2>&1
    QA_WINE_PROPRIO=""
  fi
}

qa_ao_sair() { QA_LIMPEZA+=("$1"); }

_qa_sair() {
  local status=$?
  set +e  # the cleanup runs to its end even in a script under set -e
  trap - EXIT TERM INT
  if [ -z "$QA_TERMINOU" ]; then
    qa_falha "$(basename "$0")" "ended early (status $status)"
    _qa_linha_final
    status=1
  fi
  local i
  for ((i = ${#QA_LIMPEZA[@]} - 1; i >= 0; i--)); do
    eval "${QA_LIMPEZA[i]}" >/dev/null 2>&1
  done
  _qa_parar_wine
  _qa_parar_tela
  rm -rf "$QA_TMP"
  exit "$status"
}

# ---------------------------------------------------------------- examples of the documents

# The example NOME of the document DOC (a path in the checkout): the lines of the fenced block that
# follows the line "<!-- exemplo: NOME -->", so that a test runs what the document shows. Ends the
# script when there is no such block.
qa_exemplo() {
  local texto
  texto=$(awk -v marca="<!-- exemplo: $2 -->" '
    $0 == marca { achou = 1; next }
    achou == 1 && /^```/ { achou = 2; next }
    achou == 2 && /^```/ { exit }
    achou == 2 { print }' "$QA_RAIZ/$1")
  [ -n "$texto" ] || qa_abortar "no example '$2' in $1"
  printf '%s\n' "$texto"
}

# qa_linha LINHA [COMANDO...]: runs the words of LINHA (an example's line, split as the shell splits
# it, quotes grouping, without globbing: "/l*v" stays as written) after COMANDO's words ("wine").
qa_linha() {
  local -
  set -f
  local linha=$1 palavras
  shift
  eval "palavras=($linha)"
  [ "${#palavras[@]}" -gt 0 ] || { echo "qa_linha: an empty line" >&2; return 1; }
  "$@" "${palavras[@]}"
}

# ---------------------------------------------------------------- waits with a limit

qa_espera() { timeout "$@"; }

qa_ate() {
  local fim=$((SECONDS + $1)); shift
  while true; do
    "$@" && return 0
    [ "$SECONDS" -lt "$fim" ] || return 1
    sleep 0.1
  done
}

qa_janela() {
  timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -1
}

_qa_sem_janela() { ! timeout 10 xdotool search --name "$2" 2>/dev/null | grep -qx "$1"; }

qa_janela_fechada() { qa_ate "$1" _qa_sem_janela "$2" "$3"; }

qa_tecla() { timeout 30 xdotool key --window "$1" "$2" 2>/dev/null; }

qa_foto() {
  mkdir -p "$(dirname "$1")"
  timeout 30 import -window root "$1" 2>/dev/null
}
