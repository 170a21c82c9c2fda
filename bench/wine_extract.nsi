; A silent installer that makes one oxtarn call, for timing the plug-in under
; Wine. makensis -DREQUEST=|IN|TAG|OUT| (and -DEMPTY for the same installer
; without the call); the target (x86-unicode, amd64-unicode) comes from the
; command line.
Name "oxtarn benchmark"
SilentInstall silent
RequestExecutionLevel user

Section
!ifndef EMPTY
  oxtarn::Oxtarn "${REQUEST}"
!endif
SectionEnd
