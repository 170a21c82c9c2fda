; An installer with a window that makes one oxtarn::Extract call and closes
; itself when done, for timing the progress shown in its window against the
; same call with /QUIET and against a silent run (/S). makensis -DINPUT=
; -DOUTPUT= -DOPTIONS= (empty or /QUIET); the target comes from the command
; line.
Name "oxtarn window benchmark"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow true
Page instfiles

Section
  oxtarn::Extract ${OPTIONS} "${INPUT}" data "${OUTPUT}"
  Pop $0
  StrCmp $0 ok +2
    Abort
SectionEnd
