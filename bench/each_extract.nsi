; A silent installer that takes three blocks (a, b, c) out of one input, for
; timing under Wine. makensis -DIN=INPUT -DOUT=FOLDER (Windows paths) and one
; of: -DEACH, one oxtarn::ExtractEach call (one pass); -DSTRIP, the same call
; with /STRIP; -DTHREE, three oxtarn::Extract calls (a pass each); -DONE, one
; oxtarn::Extract call for block a alone; -DEMPTY, the same installer without
; a call. The target comes from the command line.
; A result other than "ok" fails the installer (exit code 1).
Name "oxtarn benchmark, three blocks"
SilentInstall silent
RequestExecutionLevel user

Section
  StrCpy $0 ok
!ifdef EACH
  oxtarn::ExtractEach "${IN}" a "${OUT}\a.bin" b "${OUT}\b.bin" c "${OUT}\c.bin" /END
  Pop $0
!else ifdef STRIP
  oxtarn::ExtractEach /STRIP "${IN}" a "${OUT}\a.bin" b "${OUT}\b.bin" c "${OUT}\c.bin" /END
  Pop $0
!else ifdef THREE
  oxtarn::Extract "${IN}" a "${OUT}\a.bin"
  Pop $0
  StrCmp $0 ok 0 done
  oxtarn::Extract "${IN}" b "${OUT}\b.bin"
  Pop $0
  StrCmp $0 ok 0 done
  oxtarn::Extract "${IN}" c "${OUT}\c.bin"
  Pop $0
  done:
!else ifdef ONE
  oxtarn::Extract "${IN}" a "${OUT}\a.bin"
  Pop $0
!else ifndef EMPTY
  !error "one of EACH, STRIP, THREE, ONE, EMPTY"
!endif
  StrCmp $0 ok +2
    SetErrorLevel 1
SectionEnd
