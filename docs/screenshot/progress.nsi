; The installer of docs/progress.png (scripts/screenshot.sh builds it): a
; Modern UI installer that installs a few files with File, then extracts a
; large application from a payload on disk with ${OxtarnExtractChecked},
; showing its progress in the status line as File does. INPUT is the payload
; (a Windows path), INSTDIR_PATH where it installs.
!include MUI2.nsh
!include oxtarn.nsh

Name "Example App 2.4"
Caption "Example App 2.4 Setup"
OutFile "progress.exe"
InstallDir "${INSTDIR_PATH}"
RequestExecutionLevel user
ShowInstDetails show

!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Installation Complete"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Section
  SetOutPath "$INSTDIR"
  File "/oname=license.txt" "${__FILEDIR__}/../../LICENSE"
  File "/oname=logo.png" "${__FILEDIR__}/../../examples/logo.png"
  ${OxtarnExtractChecked} "${INPUT}" app "$INSTDIR\app.bin" "" $0
  DetailPrint "result: $0"
SectionEnd
