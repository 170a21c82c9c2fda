; An installer with a window that extracts from its standard input, for
; tests/window/run.sh: OPTIONS are oxtarn::Extract's options (or empty),
; OUTPUT the output file, DETAILS (optional) what SetDetailsPrint says
; during the call. The details list starts with "before" and ends with
; "result: " and what Extract pushed; the window stays open until its Close
; button is pressed.
Name "oxtarn window test"
Caption "oxtarn window test"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow false
Page instfiles

Section
  DetailPrint "before"
!ifdef DETAILS
  SetDetailsPrint ${DETAILS}
!endif
  oxtarn::Extract ${OPTIONS} CON data "${OUTPUT}"
  Pop $0
  SetDetailsPrint both
  DetailPrint "result: $0"
SectionEnd
