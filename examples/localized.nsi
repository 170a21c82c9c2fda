; A Modern UI installer in German and English that packs its picture while
; makensis builds it and tells its user in the user's language what went
; wrong, if anything: oxtarn_lang.nsh holds the reason words of
; oxtarn::Extract's result as sentences ($(OXTARN_REASON_digest), ...), and
; ${OxtarnReasonText} picks the one for a result. The status line reads
; "Entpacken: logo.png 40%" through /TEXT=, a LangString of the script's own.
;
; With the release archive unpacked over the NSIS folder, "makensis
; localized.nsi" builds it. From the source tree, after ./scripts/build.sh:
;
;   makensis "-X!addplugindir /x86-unicode $PWD/build/dist/Plugins/x86-unicode" \
;            "-X!addincludedir $PWD/nsis/Include" "-DOXTARN_TOOL=$PWD/build/dist/bin/oxtarn" \
;            examples/localized.nsi "-XOutFile $PWD/build/localized-setup.exe"

!include MUI2.nsh
!include oxtarn.nsh

Name "oxtarn Beispiel"
OutFile "localized-setup.exe"
InstallDir "$TEMP\oxtarn example"
RequestExecutionLevel user

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The first language is the default one.
!insertmacro MUI_LANGUAGE German
!insertmacro MUI_LANGUAGE English
; After the languages: their sentences for the reason words.
!include oxtarn_lang.nsh

LangString UNPACKING ${LANG_GERMAN} "Entpacken: "
LangString UNPACKING ${LANG_ENGLISH} "Unpacking: "

Function .onInit
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

!tempfile PAYLOAD
${OxtarnPack} logo.png logo "${PAYLOAD}" LOGO_SHA256

Section
  AddSize ${LOGO_SHA256_SIZE}
  SetOutPath "$INSTDIR"
  File "/oname=payload.txt" "${PAYLOAD}"
  ; /QUIETERROR: the plug-in's English line stays out of the details list,
  ; where the sentence goes instead; /RETRY asks about a logo.png in use.
  ${OxtarnExtractWith} "/QUIETERROR /RETRY /TEXT=$(UNPACKING)" "$INSTDIR\payload.txt" logo "$INSTDIR\logo.png" ${LOGO_SHA256} $0
  Delete "$INSTDIR\payload.txt"
  ${If} ${OxtarnFailed} $0
    ; The user gets the sentence in their language, naming the file; the
    ; result itself, with what exactly failed, is for the log.
    ${OxtarnReasonText} $0 $1
    DetailPrint "$1"
    MessageBox MB_ICONSTOP "$1" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
SectionEnd

!delfile "${PAYLOAD}"
