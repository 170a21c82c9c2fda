; A silent installer that takes three blocks out of one input, for timing
; under Wine: with -DEACH one oxtarn::ExtractEach call (one pass), else three
; oxtarn::Extract calls (a pass each); -DEMPTY for neither. IN and OUT (a
; folder) are Windows paths; the target comes from the command line.
Name "oxtarn benchmark, three blocks"
SilentInstall silent
RequestExecutionLevel user

Section
  StrCpy $0 ok
!ifdef EACH
  oxtarn::ExtractEach "${IN}" a "${OUT}\a.bin" b "${OUT}\b.bin" c "${OUT}\c.bin" /END
  Pop $0
!else ifndef EMPTY
  oxtarn::Extract "${IN}" a "${OUT}\a.bin"
  Pop $0
  oxtarn::Extract "${IN}" b "${OUT}\b.bin"
  Pop $0
  oxtarn::Extract "${IN}" c "${OUT}\c.bin"
  Pop $0
!endif
  StrCmp $0 ok +2
    SetErrorLevel 1
SectionEnd
