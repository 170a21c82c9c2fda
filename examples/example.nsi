; An installer that ships a picture as Base64 text and turns it back into the
; picture with the oxtarn plug-in.
;
;   makensis "-X!addplugindir /x86-unicode <repo>/build/dist/Plugins/x86-unicode" example.nsi
;
; (./scripts/demo.sh compiles it for every target and runs it under Wine.)
; NSIS 3 builds Unicode installers, which use Plugins/x86-unicode/oxtarn.dll;
; with "Unicode false" it is Plugins/x86-ansi, with "Target amd64-unicode"
; Plugins/amd64-unicode.

Name "oxtarn example"
OutFile "example-setup.exe"
InstallDir "$TEMP\oxtarn example"
RequestExecutionLevel user

Page directory
Page instfiles

Section
  SetOutPath "$INSTDIR"
  File payload.txt

  ; The request is |input|tag|output|, the final "|" included. The plug-in
  ; reports nothing, so remove the output first and look for it afterwards.
  Delete "$INSTDIR\logo.png"
  oxtarn::Oxtarn "|$INSTDIR\payload.txt|logo|$INSTDIR\logo.png|"
  IfFileExists "$INSTDIR\logo.png" extracted
    SetErrorLevel 2
    Abort "logo.png could not be extracted"
  extracted:

  Delete "$INSTDIR\payload.txt"
SectionEnd
