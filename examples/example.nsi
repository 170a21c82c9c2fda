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

  ; The plug-in reports nothing: when the input cannot be read, holds no
  ; <logo> or the output cannot be written, no file comes out. So remove the
  ; output first and look for it afterwards.
  Delete "$INSTDIR\logo.png"
  ${OxtarnExtract} "$INSTDIR\payload.txt" logo "$INSTDIR\logo.png"
  IfFileExists "$INSTDIR\logo.png" extracted
    DetailPrint "logo.png could not be extracted from payload.txt"
    SetErrorLevel 2
    Abort
  extracted:
  DetailPrint "extracted $INSTDIR\logo.png"

  Delete "$INSTDIR\payload.txt"
SectionEnd
