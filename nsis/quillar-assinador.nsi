; The per-user installer of Quillar Assinador. Built by scripts/release (makensis works in this
; folder: paths given to it are absolute):
;
;   makensis -DVERSAO=X.Y.Z -DEXE=<quillar-assinador.exe> -DSAIDA=<installer to write>
;            [-DASSINAR=<command that signs, in place, the file named as its last argument>]
;            nsis/quillar-assinador.nsi
;
; Installs, without asking for elevation, into %LOCALAPPDATA%\Programs\Quillar Assinador\ the exe
; and the uninstaller, registers the host with the browsers ("instalar --silencioso") and writes the
; entry of the installed programs under HKCU. "/S" shows no window; the exit code is 0 only when
; everything worked. The host's own update starts this installer with exactly "/S".

!ifndef VERSAO | EXE | SAIDA
  !error "VERSAO, EXE and SAIDA must be defined (see scripts/release)"
!endif

Unicode true
; This 64-bit installer also runs where there is no 32-bit side at all.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; No build time in the installer: the same exe gives the same installer.
SetDateSave off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUTO "Quillar Assinador"
!define EDITOR "Quillar PDF"
!define SITE "https://quillarpdf.com.br"
!define EXE_NOME "quillar-assinador.exe"
!define DESINSTALADOR "desinstalar.exe"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillarAssinador"
; How long an upgrade or uninstall waits for an old exe that is still running or held open:
; 40 tries, 250 ms apart.
!define TENTATIVAS 40
!define PAUSA_MS 250

Name "${PRODUTO}"
Caption "${PRODUTO} ${VERSAO}"
OutFile "${SAIDA}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUTO}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${EDITOR}"

!ifdef ASSINAR
  ; The uninstaller is written into the installer: it is signed while the installer is built, and
  ; the installer itself once it is complete.
  !uninstfinalize `${ASSINAR} "%1"` = 0
  !finalize `${ASSINAR} "%1"` = 0
!endif

!define MUI_ICON "../src/app/quillar-assinador.ico"
!define MUI_UNICON "../src/app/quillar-assinador.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Instalar o ${PRODUTO} ${VERSAO}"
!define MUI_WELCOMEPAGE_TEXT "O ${PRODUTO} permite que o Quillar PDF use os certificados digitais deste computador para assinar documentos, no Chrome, no Edge e no Firefox.$\r$\n$\r$\nEle é instalado só para você, em:$\r$\n$INSTDIR$\r$\n$\r$\nClique em Instalar para continuar."
!define MUI_WELCOMEPAGE_TITLE_3LINES
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUTO} instalado"
!define MUI_FINISHPAGE_TEXT "Feche e abra o navegador para começar a usar."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

; The welcome page's own button installs: there is nothing to choose.
LangString ^NextBtn ${LANG_PORTUGUESEBR} "&Instalar"

; The installer's version record.
VIProductVersion "${VERSAO}.0"
VIFileVersion "${VERSAO}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUTO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUTO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${EDITOR}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "OriginalFilename" "Quillar-Assinador-Instalador-${VERSAO}.exe"

; Ends the installation as failed: the message in the wizard (none with "/S") and exit code 2.
!macro FALHAR TEXTO
  DetailPrint "${TEXTO}"
  SetDetailsView show
  MessageBox MB_OK|MB_ICONSTOP "${TEXTO}" /SD IDOK
  SetErrorLevel 2
  Abort "${TEXTO}"
!macroend

; Waits, within the bounded time, until nobody holds the file open against writing (a running host
; does: its exe is mapped). $R9 is 1 when the file became free, 0 when the time ran out.
!macro ESPERAR_LIVRE UN
Function ${UN}esperarLivre
  Exch $R0  ; the file
  Push $R1
  Push $R2
  StrCpy $R9 1
  StrCpy $R1 0
  ${Do}
    ClearErrors
    FileOpen $R2 $R0 a
    ${IfNot} ${Errors}
      FileClose $R2
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R1 >= ${TENTATIVAS}
      StrCpy $R9 0
      ${Break}
    ${EndIf}
    Sleep ${PAUSA_MS}
  ${Loop}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro ESPERAR_LIVRE ""
!insertmacro ESPERAR_LIVRE "un."

; Puts the new exe (already copied beside it as .novo) in place of the old one. The old one is
; renamed aside first, so that the folder never lacks a working exe: when it was free it is deleted
; at once, when it is still held (the old host still running, another browser connection) it stays
; as *.antigo and a later installation removes it.
Function trocarExe
  ${IfNot} ${FileExists} "$INSTDIR\${EXE_NOME}"
    ClearErrors
    Rename "$INSTDIR\${EXE_NOME}.novo" "$INSTDIR\${EXE_NOME}"
    ${If} ${Errors}
      !insertmacro FALHAR "Não foi possível gravar $INSTDIR\${EXE_NOME}."
    ${EndIf}
    Return
  ${EndIf}

  Push "$INSTDIR\${EXE_NOME}"
  Call esperarLivre
  ${If} $R9 == 0
    DetailPrint "O ${EXE_NOME} antigo ainda está em uso: ele será removido na próxima instalação."
  ${EndIf}

  ; A name not taken yet for the old exe.
  StrCpy $R1 1
  ${While} ${FileExists} "$INSTDIR\${EXE_NOME}.$R1.antigo"
    IntOp $R1 $R1 + 1
  ${EndWhile}
  StrCpy $R2 "$INSTDIR\${EXE_NOME}.$R1.antigo"

  ClearErrors
  Rename "$INSTDIR\${EXE_NOME}" $R2
  ${If} ${Errors}
    Delete "$INSTDIR\${EXE_NOME}.novo"
    !insertmacro FALHAR "O ${PRODUTO} está em uso e não pôde ser atualizado. Feche o navegador e tente de novo."
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${EXE_NOME}.novo" "$INSTDIR\${EXE_NOME}"
  ${If} ${Errors}
    Rename $R2 "$INSTDIR\${EXE_NOME}"
    Delete "$INSTDIR\${EXE_NOME}.novo"
    !insertmacro FALHAR "Não foi possível gravar $INSTDIR\${EXE_NOME}."
  ${EndIf}
  ${If} $R9 == 1
    Delete $R2
  ${EndIf}
FunctionEnd

Section "Instalar"
  SetOutPath "$INSTDIR"
  ; Old exes that an earlier upgrade had to leave aside: gone now, unless still held.
  Delete "$INSTDIR\${EXE_NOME}.*.antigo"

  ClearErrors
  File "/oname=$INSTDIR\${EXE_NOME}.novo" "${EXE}"
  ${If} ${Errors}
    Delete "$INSTDIR\${EXE_NOME}.novo"
    !insertmacro FALHAR "Não foi possível gravar $INSTDIR\${EXE_NOME}."
  ${EndIf}
  Call trocarExe

  ClearErrors
  WriteUninstaller "$INSTDIR\${DESINSTALADOR}"
  ${If} ${Errors}
    !insertmacro FALHAR "Não foi possível gravar $INSTDIR\${DESINSTALADOR}."
  ${EndIf}

  ; The entry of the installed programs comes before the registration, so that what was copied
  ; can be removed even when the registration fails.
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "${PRODUTO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "${EDITOR}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "URLInfoAbout" "${SITE}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\${EXE_NOME},0"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "EstimatedSize" $0

  ; The host registers itself with Chrome, Edge and Firefox (two manifests beside the exe, Chrome's
  ; and Edge's and Firefox's, and one key per browser).
  ClearErrors
  ExecWait '"$INSTDIR\${EXE_NOME}" instalar --silencioso' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    !insertmacro FALHAR "Não foi possível registrar o ${PRODUTO} no Chrome, no Edge e no Firefox."
  ${EndIf}
SectionEnd

Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\${EXE_NOME}"
    Push "$INSTDIR\${EXE_NOME}"
    Call un.esperarLivre
    ${If} $R9 == 0
      SetErrorLevel 2
      MessageBox MB_OK|MB_ICONSTOP "O ${PRODUTO} está em uso. Feche o navegador e tente de novo." /SD IDOK
      Abort
    ${EndIf}
    ; Removes the browser keys and both manifests.
    ExecWait '"$INSTDIR\${EXE_NOME}" desinstalar'
  ${EndIf}
  Delete "$INSTDIR\br.com.quillarpdf.assinador.json"
  Delete "$INSTDIR\br.com.quillarpdf.assinador.firefox.json"
  Delete "$INSTDIR\${EXE_NOME}"
  Delete "$INSTDIR\${EXE_NOME}.*.antigo"
  Delete "$INSTDIR\${EXE_NOME}.novo"
  Delete "$INSTDIR\${DESINSTALADOR}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
SectionEnd
