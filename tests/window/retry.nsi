; An installer that replaces OUTPUT with the <data> block of INPUT through
; ${OxtarnExtractWith} "/RETRY", for tests/window/run.sh: a file in use is
; asked about. With LANG the question is oxtarn_lang.nsh's, else NSIS's own
; for File. The details list ends with "result: " and the result, which also
; goes to LOG; the window stays open until its Close button is pressed.
Name "oxtarn retry test"
Caption "oxtarn retry test"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow false
Page instfiles
!include oxtarn.nsh
!ifdef LANG
  !include oxtarn_lang.nsh
!endif

Section
  ${OxtarnExtractWith} "/RETRY" "${INPUT}" data "${OUTPUT}" "" $0
  DetailPrint "result: $0"
  FileOpen $9 "${LOG}" w
  FileWrite $9 "$0"
  FileClose $9
SectionEnd
