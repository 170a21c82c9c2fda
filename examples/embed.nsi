; An installer that packs its picture while makensis builds it: ${OxtarnPack}
; runs "oxtarn pack" on logo.png, which gives the <logo> block and the
; SHA-256 of the picture; the installer ships the block as payload.txt, and
; ${OxtarnExtractChecked} turns it back into the picture, refusing it unless
; its bytes have that SHA-256.
;
; With the release archive unpacked over the NSIS folder, "makensis embed.nsi"
; builds it: oxtarn.nsh runs the NSIS folder's Bin/oxtarn (Bin\oxtarn.exe for
; the Windows makensis). From the source tree, after ./scripts/build.sh:
;
;   makensis "-X!addplugindir /x86-unicode $PWD/build/dist/Plugins/x86-unicode" \
;            "-X!addincludedir $PWD/nsis/Include" "-DOXTARN_TOOL=$PWD/build/dist/bin/oxtarn" \
;            examples/embed.nsi "-XOutFile $PWD/build/embed-setup.exe"
;
; "-XTarget amd64-unicode" (with Plugins/amd64-unicode) makes it a 64-bit one.

!include oxtarn.nsh
!include LogicLib.nsh

Name "oxtarn example (packed at build time)"
OutFile "embed-setup.exe"
InstallDir "$TEMP\oxtarn example"
RequestExecutionLevel user

Page directory
Page instfiles

; The block goes to a temporary file, removed again at the end of the script.
!tempfile PAYLOAD
${OxtarnPack} logo.png logo "${PAYLOAD}" LOGO_SHA256

Section
  SetOutPath "$INSTDIR"
  File "/oname=payload.txt" "${PAYLOAD}"

  ; $0 is "ok", or "error: ..." saying what failed; on failure no logo.png
  ; is left, and the error flag is set as well.
  ${OxtarnExtractChecked} "$INSTDIR\payload.txt" logo "$INSTDIR\logo.png" ${LOGO_SHA256} $0
  Delete "$INSTDIR\payload.txt"
  ${If} ${OxtarnFailed} $0                    ; the details list has its line
    SetErrorLevel 2
    Abort
  ${EndIf}
  DetailPrint "extracted $INSTDIR\logo.png, SHA-256 ${LOGO_SHA256}"
SectionEnd

!delfile "${PAYLOAD}"
