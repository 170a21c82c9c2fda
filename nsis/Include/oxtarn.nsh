; oxtarn.nsh - extracting a tagged Base64 block with the oxtarn plug-in, and
; packing a file into such a block while makensis runs.
;
;   !include oxtarn.nsh
;
; At install time
; ---------------
;   ${OxtarnExtract}         INPUT TAG OUTPUT
;   ${OxtarnExtractChecked}  INPUT TAG OUTPUT SHA256 RESULT
;   ${OxtarnExtractLenient}  INPUT TAG OUTPUT SHA256 RESULT
;
; Each reads the text file INPUT, decodes the Base64 between <TAG> and </TAG>
; and writes the bytes as the file OUTPUT. INPUT "CON" reads standard input.
; The names may hold variables ("$EXEDIR\payload.txt", "$INSTDIR\app.bin");
; none of the three may hold "|", and a literal argument may not hold a
; double quote (pass such a tag in a variable).
;
; ${OxtarnExtract} calls oxtarn::Oxtarn, which reports nothing: no result, no
; error flag. When INPUT cannot be read or holds no <TAG>, no output is
; written and an existing OUTPUT stays as it was.
;
; ${OxtarnExtractChecked} calls oxtarn::Extract, which says how it went: it
; stores "ok" or "error: <what failed, and the file>" in the variable RESULT,
; and sets the error flag on failure (the macro clears the flag first, so
; ${Errors} afterwards speaks of this extraction alone). It refuses a block
; that `oxtarn check` warns about (no </TAG> after the start, Base64 after an
; "=", a pad in the first or second place of a group, a lone digit at the end)
; and then leaves no OUTPUT. SHA256 is "" or the 64 hex digits of the SHA-256
; the decoded bytes must have (from ${OxtarnPack} below, `oxtarn pack` or
; `oxtarn check`); when they differ, no OUTPUT is left. INPUT may not start
; with "/", which the plug-in reads as an option.
;
;   ${OxtarnExtractChecked} "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" "" $0
;   StrCmp $0 ok +2
;     Abort "$0"
;
; ${OxtarnExtractLenient} is the same call with /LENIENT: it writes exactly
; what ${OxtarnExtract} writes, still with a result, and checks SHA256 when
; given.
;
; At compile time
; ---------------
;   ${OxtarnPack}         FILE TAG PAYLOAD DIGEST
;   ${OxtarnCheckPayload} PAYLOAD TAG DIGEST
;
; ${OxtarnPack} runs `oxtarn pack` while makensis reads the script: it writes
; FILE as a <TAG> block into the text file PAYLOAD (created or replaced), then
; does ${OxtarnCheckPayload}, which runs `oxtarn check` on PAYLOAD and defines
; DIGEST as the SHA-256 (64 hex digits) of the bytes the block decodes to.
; The build fails when packing fails or the block is not clean. Relative
; names are taken from the script's folder, as File takes them.
;
;   !tempfile PAYLOAD
;   ${OxtarnPack} app.bin data "${PAYLOAD}" APP_SHA256
;   Section
;     SetOutPath "$INSTDIR"
;     File "/oname=payload.txt" "${PAYLOAD}"
;     ${OxtarnExtractChecked} "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" ${APP_SHA256} $0
;     StrCmp $0 ok +2
;       Abort "$0"
;   SectionEnd
;   !delfile "${PAYLOAD}"
;
; The command is OXTARN_TOOL: define it before the include (or with -D) to
; name another one; by default it is Bin\oxtarn.exe in the NSIS folder for the
; Windows makensis, Bin/oxtarn in it for any other.

!ifndef OXTARN_NSH_INCLUDED
!define OXTARN_NSH_INCLUDED
!verbose push
!verbose 3

!ifndef OXTARN_TOOL
  !ifdef NSIS_WIN32_MAKENSIS
    !define OXTARN_TOOL "${NSISDIR}\Bin\oxtarn.exe"
  !else
    !define OXTARN_TOOL "${NSISDIR}/Bin/oxtarn"
  !endif
!endif

; One request, |INPUT|TAG|OUTPUT|: the final "|" belongs to it, since a field
; counts only when a separator follows it (without it the output name is lost).
!macro OxtarnExtract INPUT TAG OUTPUT
  Push "|${INPUT}|${TAG}|${OUTPUT}|"
  oxtarn::Oxtarn
!macroend
!define OxtarnExtract "!insertmacro OxtarnExtract"

; oxtarn::Extract pops its options first, then INPUT, TAG and OUTPUT, so they
; are pushed in the reverse order. The digest option is pushed only when
; SHA256 is not empty, which may be known only at run time (a variable).
!macro _OxtarnExtractCall OPTION INPUT TAG OUTPUT SHA256 RESULT
  Push "${OUTPUT}"
  Push "${TAG}"
  Push "${INPUT}"
  StrCmp "${SHA256}" "" +2
    Push "/SHA256=${SHA256}"
  !if "${OPTION}" != ""
    Push "${OPTION}"
  !endif
  ClearErrors
  oxtarn::Extract
  Pop ${RESULT}
!macroend

!macro OxtarnExtractChecked INPUT TAG OUTPUT SHA256 RESULT
  !insertmacro _OxtarnExtractCall "" "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
!macroend
!define OxtarnExtractChecked "!insertmacro OxtarnExtractChecked"

!macro OxtarnExtractLenient INPUT TAG OUTPUT SHA256 RESULT
  !insertmacro _OxtarnExtractCall /LENIENT "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
!macroend
!define OxtarnExtractLenient "!insertmacro OxtarnExtractLenient"

; The report of `oxtarn check` goes to a temporary file, whose line
; "sha256: <hex>" gives the digest. A report with warnings (exit 1) or without
; a block (exit 2) fails the build; check then runs again, so that its report
; shows what is wrong.
!macro OxtarnCheckPayload PAYLOAD TAG DIGEST
  !tempfile _OXTARN_REPORT
  !system '"${OXTARN_TOOL}" check "${PAYLOAD}" "${TAG}" > "${_OXTARN_REPORT}"' _OXTARN_STATUS
  !if ${_OXTARN_STATUS} <> 0
    !delfile "${_OXTARN_REPORT}"
    !system '"${OXTARN_TOOL}" check "${PAYLOAD}" "${TAG}"'
    !error "oxtarn: ${PAYLOAD} has no clean <${TAG}> block (oxtarn check returned ${_OXTARN_STATUS}; the command is ${OXTARN_TOOL}, set by OXTARN_TOOL)"
  !endif
  !undef _OXTARN_STATUS
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "sha256:" _OXTARN_DIGEST
  !delfile "${_OXTARN_REPORT}"
  !undef _OXTARN_REPORT
  !ifndef _OXTARN_DIGEST
    !error "oxtarn: ${OXTARN_TOOL} check printed no sha256 line; it is older than this oxtarn.nsh"
  !endif
  !searchreplace ${DIGEST} "${_OXTARN_DIGEST}" " " ""
  !undef _OXTARN_DIGEST
!macroend
!define OxtarnCheckPayload "!insertmacro OxtarnCheckPayload"

!macro OxtarnPack FILE TAG PAYLOAD DIGEST
  !system '"${OXTARN_TOOL}" pack --tag "${TAG}" -o "${PAYLOAD}" "${FILE}"' _OXTARN_STATUS
  !if ${_OXTARN_STATUS} <> 0
    !error "oxtarn: could not pack ${FILE} into ${PAYLOAD} (oxtarn pack returned ${_OXTARN_STATUS}; the command is ${OXTARN_TOOL}, set by OXTARN_TOOL)"
  !endif
  !undef _OXTARN_STATUS
  !insertmacro OxtarnCheckPayload "${PAYLOAD}" "${TAG}" ${DIGEST}
!macroend
!define OxtarnPack "!insertmacro OxtarnPack"

!verbose pop
!endif
