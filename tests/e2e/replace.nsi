; An installer that replaces one output, for tests/e2e/replace.sh. WORK is its
; folder. With SWAPS it extracts payload0.txt and payload1.txt in turn into
; out.bin that many times; with EACH it extracts the <app> and <cert> blocks
; of EACH.txt into EACH-app.bin and EACH-cert.bin in one
; oxtarn::ExtractEach call through the include's macros; else it extracts
; payload.txt into OUTPUT once through the include's ${OxtarnExtractWith}.
; OPTIONS (such as /REBOOTOK) go to the single call. Each result goes to
; log.txt as a line, then, once, whether the reboot flag is set.
Name "oxtarn replace"
SilentInstall silent
RequestExecutionLevel user
!include LogicLib.nsh
!include oxtarn.nsh
!ifndef OPTIONS
  !define OPTIONS ""
!endif

Section
  FileOpen $9 "${WORK}\log.txt" w
!ifdef SWAPS
  StrCpy $1 0
  ${Do}
    IntOp $2 $1 % 2
    oxtarn::Extract "${WORK}\payload$2.txt" data "${WORK}\out.bin"
    Pop $0
    FileWrite $9 "$0$\r$\n"
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= ${SWAPS}
!else ifdef EACH
  ${OxtarnExtractEachBegin} "${OPTIONS}" "${WORK}\${EACH}.txt"
  ${OxtarnExtractEachAdd} app "${WORK}\${EACH}-app.bin" ""
  ${OxtarnExtractEachAdd} cert "${WORK}\${EACH}-cert.bin" ""
  ${OxtarnExtractEachEnd} $0
  FileWrite $9 "$0$\r$\n"
!else
  ${OxtarnExtractWith} "${OPTIONS}" "${WORK}\payload.txt" data "${WORK}\${OUTPUT}" "" $0
  FileWrite $9 "$0$\r$\n"
!endif
  ${If} ${RebootFlag}
    FileWrite $9 "reboot flag set$\r$\n"
  ${Else}
    FileWrite $9 "reboot flag clear$\r$\n"
  ${EndIf}
  FileClose $9
SectionEnd
