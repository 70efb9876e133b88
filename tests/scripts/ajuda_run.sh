#!/usr/bin/env bash
# Every script under scripts/ answers --help: exit status 0, a text on standard output that begins
# with its usage, names each of its options (those in the table below, and every option word the
# script itself matches or declares) and says what it outputs, and nothing run before it (no
# package installed, nothing built). Every test script (tests/*/*_run.sh) answers --help with its
# description, running nothing either. No display, Wine or build needed. Ends with "N passed, N failed".
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/teste.sh"
qa_inicio
cd "$QA_RAIZ"

# script | interpreter | words its help must hold besides "--help" and "Outputs"
casos=(
  "scripts/deps|bash|"
  "scripts/test|bash|N passed, N failed"
  "scripts/demo|bash|--windows --firefox QA_BUILD_DIR"
  "scripts/bench|bash|build/release"
  "scripts/fuzz|bash|SECONDS"
  "scripts/release|bash|--chave-versoes --versao --assinar --carimbo --senha-chave-fd --senha-pfx-fd QA_DIST_DIR"
  "scripts/tabela_formatos.py|python3|--dados --verificar"
  "scripts/lib/demo.py|python3|linux firefox windows ARTIFACTS"
  "scripts/lib/sessao_valgrind.py|python3|HOST"
)

# Stand-ins of what the scripts run when they work: any of them called during --help leaves a mark.
falsos=$QA_TMP/falsos
mkdir -p "$falsos"
for programa in apt-get sudo dpkg-query cmake ninja wine makensis openssl; do
  printf '#!/bin/sh\ntouch "%s/chamou-%s"\nexit 1\n' "$QA_TMP" "$programa" >"$falsos/$programa"
  chmod +x "$falsos/$programa"
done

# The option words a script itself knows: its case labels (--x) and its argparse declarations.
opcoes_do_codigo() {
  grep -oE -- '^\s*--[a-z][a-z-]*\)|add_argument\("--[a-z][a-z-]*"' "$1" | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

cobertos=()
for caso in "${casos[@]}"; do
  IFS='|' read -r script interprete palavras <<<"$caso"
  cobertos+=("$script")
  nome="$script --help"
  rm -f "$QA_TMP"/chamou-*
  PATH="$falsos:$PATH" timeout 30 "$interprete" "$script" --help >"$QA_TMP/ajuda" 2>"$QA_TMP/erro" </dev/null
  status=$?
  faltam=()
  # shellcheck disable=SC2086
  for p in --help Outputs $palavras $(opcoes_do_codigo "$script"); do
    grep -qiF -- "$p" "$QA_TMP/ajuda" || faltam+=("$p")
  done
  if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status: $(head -c 200 "$QA_TMP/erro")"
  elif ! head -1 "$QA_TMP/ajuda" | grep -qi '^usage:'; then qa_falha "$nome" "first line: $(head -1 "$QA_TMP/ajuda")"
  elif [ ${#faltam[@]} -gt 0 ]; then qa_falha "$nome" "does not name: ${faltam[*]}"
  elif compgen -G "$QA_TMP/chamou-*" >/dev/null; then qa_falha "$nome" "ran $(ls "$QA_TMP" | grep chamou- | tr '\n' ' ')"
  else qa_ok "$nome: usage, $(wc -l <"$QA_TMP/ajuda") lines, names its options and outputs, runs nothing"
  fi
done

# The test scripts answer --help with their header comment (through scripts/lib/teste.sh), before
# they start a display, Wine or a build.
for t in tests/*/*_run.sh; do
  nome="$t --help"
  rm -f "$QA_TMP"/chamou-*
  PATH="$falsos:$PATH" timeout 30 bash "$t" --help >"$QA_TMP/ajuda" 2>"$QA_TMP/erro" </dev/null
  status=$?
  if [ "$status" -ne 0 ]; then qa_falha "$nome" "status $status: $(head -c 200 "$QA_TMP/erro")"
  elif [ "$(wc -l <"$QA_TMP/ajuda")" -lt 2 ]; then qa_falha "$nome" "no description: $(cat "$QA_TMP/ajuda")"
  elif compgen -G "$QA_TMP/chamou-*" >/dev/null; then qa_falha "$nome" "ran $(ls "$QA_TMP" | grep chamou- | tr '\n' ' ')"
  else qa_ok "$nome: $(wc -l <"$QA_TMP/ajuda") lines, runs nothing"
  fi
done

# A new script joins the table: every executable under scripts/ is in it.
fora=()
for f in $(find scripts -type f -perm -u+x | sort); do
  dentro=""
  for c in "${cobertos[@]}"; do [ "$c" = "$f" ] && dentro=1; done
  [ -n "$dentro" ] || fora+=("$f")
done
if [ ${#fora[@]} -eq 0 ]; then qa_ok "every executable under scripts/ is in the table"
else qa_falha "every executable under scripts/ is in the table" "missing: ${fora[*]}"
fi

qa_fim
