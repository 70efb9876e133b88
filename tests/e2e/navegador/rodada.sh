# What tests/e2e/chromium_run.sh and tests/e2e/firefox_run.sh share, sourced after scripts/lib/teste.sh:
#
#   rodada_no_navegador ALVO PASTA NOME LIMITE PROGRAMA
#
# runs tests/e2e/PASTA/teste.py for ALVO, "linux" (the native host of build/linux, $QA_BUILD_LINUX
# overrides; the certificates go into the NSS database with NSS's own tools, no importer of ours) or
# "windows" (the Windows build of build/windows, $QA_BUILD_WINDOWS overrides, under Wine in a
# throwaway prefix of its own, which the round fills: the store of "MY" and the registry), as the
# step "NOME round (ALVO)" bounded by LIMITE seconds; PROGRAMA is the browser's command. Uses DISPLAY
# when it names a running X server, else starts Xvfb.
rodada_no_navegador() {
  local alvo=$1 pasta=$2 nome=$3 limite=$4 programa=$5 host importador
  case "$alvo" in
    linux)
      qa_build linux "${QA_BUILD_LINUX:-}"
      host=$QA_BUILD/src/app/quillar-assinador
      importador=-
      ;;
    windows)
      qa_build windows "${QA_BUILD_WINDOWS:-}"
      # The exe with Wine's missing chain search emulated (tests/tools/hospedeiro_wine.cpp).
      host=$QA_BUILD/tests/tools/quillar-assinador-wine.exe
      importador=$QA_BUILD/tests/tools/qa-importar-certificado.exe
      ;;
    *)
      echo "usage: $0 linux|windows" >&2
      qa_abortar "unknown mode '$alvo'"
      ;;
  esac
  qa_exige "$host"
  [ "$importador" = - ] || qa_exige "$importador"
  qa_ferramentas "$programa" certutil pk12util openssl xdotool import
  qa_tela
  [ "$alvo" = linux ] || qa_wine --proprio

  qa_passo "$nome round ($alvo)" "$limite" python3 "$QA_RAIZ/tests/e2e/$pasta/teste.py" "$alvo" "$host" "$importador"
}
