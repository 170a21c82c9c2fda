; The example installer as a 64-bit program: "Target amd64-unicode" builds a
; 64-bit Unicode installer, which loads Plugins/amd64-unicode/oxtarn.dll and
; runs only on 64-bit Windows. The script is otherwise that of example.nsi.
;
;   makensis "-X!addplugindir /amd64-unicode $PWD/build/dist/Plugins/amd64-unicode" \
;            "-X!addincludedir $PWD/nsis/Include" examples/example64.nsi \
;            "-XOutFile $PWD/build/example64-setup.exe"
;
; runs from the repository's root after ./scripts/build.sh (see example.nsi).

Target amd64-unicode

!include oxtarn.nsh

Name "oxtarn example (64-bit)"
OutFile "example64-setup.exe"
InstallDir "$TEMP\oxtarn example"
RequestExecutionLevel user

Page directory
Page instfiles

Section
  SetOutPath "$INSTDIR"
  File payload.txt

  ; The silent call, oxtarn::Oxtarn: it reports nothing, so remove the
  ; output first and look for it afterwards. example.nsi has the checked one.
  Delete "$INSTDIR\logo.png"
  ${OxtarnCall} "$INSTDIR\payload.txt" logo "$INSTDIR\logo.png"
  IfFileExists "$INSTDIR\logo.png" extracted
    DetailPrint "logo.png could not be extracted from payload.txt"
    SetErrorLevel 2
    Abort
  extracted:
  DetailPrint "extracted $INSTDIR\logo.png"

  Delete "$INSTDIR\payload.txt"
SectionEnd
