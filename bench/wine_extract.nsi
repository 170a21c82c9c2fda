; A silent installer that makes one oxtarn call, for timing the plug-in under
; Wine. makensis -DREQUEST=|IN|TAG|OUT|, or -DEXTRACT="WORDS" for
; oxtarn::Extract WORDS (and -DEMPTY for the same installer without the
; call); the target (x86-unicode, amd64-unicode) comes from the command line.
Name "oxtarn benchmark"
SilentInstall silent
RequestExecutionLevel user

Section
!ifdef EMPTY
!else ifdef EXTRACT
  oxtarn::Extract ${EXTRACT}
  Pop $0
!else
  oxtarn::Oxtarn "${REQUEST}"
!endif
SectionEnd
