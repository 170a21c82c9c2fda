; An installer with a window that extracts from its standard input, for
; tests/window/run.sh: OPTIONS are oxtarn::Extract's options (or empty),
; OUTPUT the output file. The details list starts with "before" and ends
; with "result: " and what Extract pushed; the window stays open until its
; Close button is pressed.
Name "oxtarn window test"
Caption "oxtarn window test"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow false
Page instfiles

Section
  DetailPrint "before"
  oxtarn::Extract ${OPTIONS} CON data "${OUTPUT}"
  Pop $0
  DetailPrint "result: $0"
SectionEnd
