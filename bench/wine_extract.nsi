; A silent installer that makes one oxtarn call, for timing the x86-ansi
; plug-in under Wine. makensis -DREQUEST=|IN|TAG|OUT| (and -DEMPTY for the
; same installer without the call).
Name "oxtarn benchmark"
SilentInstall silent
RequestExecutionLevel user

Section
!ifndef EMPTY
  oxtarn::Oxtarn "${REQUEST}"
!endif
SectionEnd
