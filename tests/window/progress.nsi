; An installer with a window that extracts from its standard input, for
; tests/window/run.sh: OPTIONS are oxtarn::Extract's options (or empty),
; OUTPUT the output file, DETAILS (optional) what SetDetailsPrint says
; during the call; with EACH (a second output) oxtarn::ExtractEach takes the
; <data> and <more> blocks. The details list starts with "before" and ends with
; "result: " and what the call pushed; the window stays open until its Close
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
!ifdef EACH
  ; Two blocks in one pass: the status line names both outputs.
  oxtarn::ExtractEach ${OPTIONS} CON data "${OUTPUT}" more "${EACH}" /END
!else
  oxtarn::Extract ${OPTIONS} CON data "${OUTPUT}"
!endif
  Pop $0
  SetDetailsPrint both
  DetailPrint "result: $0"
SectionEnd
