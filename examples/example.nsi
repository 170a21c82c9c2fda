; An installer that ships a picture as Base64 text (payload.txt, made by
; "oxtarn pack --tag logo -o payload.txt logo.png") and turns it back into
; the picture with the oxtarn plug-in, through oxtarn.nsh.
;
; With the plug-in and the include installed into NSIS (the release archive
; unpacked over the NSIS folder), "makensis example.nsi" builds it. From the
; source tree, after ./scripts/build.sh, from the repository's root:
;
;   makensis "-X!addplugindir /x86-unicode $PWD/build/dist/Plugins/x86-unicode" \
;            "-X!addincludedir $PWD/nsis/Include" examples/example.nsi \
;            "-XOutFile $PWD/build/example-setup.exe"
;
; makensis works in the script's folder, hence the absolute folders; the
; installer goes to build/, not beside the script.
;
; NSIS 3 builds a 32-bit Unicode installer, which loads
; Plugins/x86-unicode/oxtarn.dll; "-XUnicode false" (or "Unicode false" here)
; makes an ANSI one, which loads Plugins/x86-ansi/oxtarn.dll. example64.nsi is
; the 64-bit installer. ./scripts/demo.sh builds and runs all three under Wine.

!include oxtarn.nsh

Name "oxtarn example"
OutFile "example-setup.exe"
InstallDir "$TEMP\oxtarn example"
RequestExecutionLevel user

Page directory
Page instfiles

Section
  SetOutPath "$INSTDIR"
  File payload.txt

  ; The checked call: $0 is "ok", or "error: WORD: ..." naming what failed
  ; and the file, a line the plug-in also puts in the details list. On a
  ; failure no logo.png is left, and a silent run tells its caller by the
  ; exit code 2.
  ${OxtarnExtractChecked} "$INSTDIR\payload.txt" logo "$INSTDIR\logo.png" "" $0
  Delete "$INSTDIR\payload.txt"
  StrCmp $0 ok +3
    SetErrorLevel 2
    Abort
SectionEnd
