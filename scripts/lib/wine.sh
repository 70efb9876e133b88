# A fresh, throwaway Wine prefix for one run. Sourced by scripts; needs a display (tela.sh).
iniciar_wine() {
  QA_WINEPREFIX_CRIADO=$(mktemp -d /tmp/qa-wine.XXXXXX)
  export WINEPREFIX=$QA_WINEPREFIX_CRIADO
  export WINEDEBUG=-all
  # No Mono or Gecko download prompts in a new prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1
  wineserver -w 2>/dev/null
}

parar_wine() {
  if [ -n "${QA_WINEPREFIX_CRIADO:-}" ]; then
    WINEPREFIX=$QA_WINEPREFIX_CRIADO wineserver -k 2>/dev/null
    rm -rf "$QA_WINEPREFIX_CRIADO"
    QA_WINEPREFIX_CRIADO=""
  fi
}
