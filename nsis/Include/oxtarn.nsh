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
;   ${OxtarnExtractXml}      INPUT TAG OUTPUT SHA256 RESULT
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
; ${OxtarnExtractXml} is the same call with /XML: the block is the text of the
; first element <TAG ...> of an XML file, attributes allowed, with comments,
; CDATA and references to white space (&#13;&#10;) inside, as XML tools write
; it (see the release guide's XML section).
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

!macro OxtarnExtractXml INPUT TAG OUTPUT SHA256 RESULT
  !insertmacro _OxtarnExtractCall /XML "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
!macroend
!define OxtarnExtractXml "!insertmacro OxtarnExtractXml"

; The word before the sentence in Extract's result ("damaged" for
; "error: damaged: ..."), or the whole result when it is "ok": what a script
; branches on, or maps to a message of its own. RESULT and WORD may be the
; same variable.
!macro OxtarnReason RESULT WORD
  Push $R0
  Push $R1
  Push $R2
  StrCpy $R0 "${RESULT}"
  StrCpy $R1 $R0 7
  StrCmp $R1 "error: " 0 +9
  StrCpy $R2 7
  StrCpy $R1 $R0 1 $R2
  StrCmp $R1 ":" +4
  StrCmp $R1 "" +3
  IntOp $R2 $R2 + 1
  Goto -4
  IntOp $R2 $R2 - 7
  StrCpy $R0 $R0 $R2 7
  Pop $R2
  Pop $R1
  Exch $R0
  Pop ${WORD}
!macroend
!define OxtarnReason "!insertmacro OxtarnReason"

; --- at compile time ---

; Stops the build after a failed step with the command's own exit code (makensis
; on POSIX gives the wait status, 256 times it) and the first line it printed
; that says why; the step's report file is removed first.
!macro _OxtarnFail STEP STATUS REPORT
  !ifdef NSIS_WIN32_MAKENSIS
    !define _OXTARN_CODE ${STATUS}
  !else
    !define /math _OXTARN_CODE ${STATUS} / 256
  !endif
  !searchparse /noerrors /file "${REPORT}" "warning: " _OXTARN_WHY
  !ifndef _OXTARN_WHY
    !searchparse /noerrors /file "${REPORT}" "oxtarn: " _OXTARN_WHY
  !endif
  !ifndef _OXTARN_WHY
    !searchparse /noerrors /file "${REPORT}" "no block: " _OXTARN_NO_BLOCK
    !ifdef _OXTARN_NO_BLOCK
      !define _OXTARN_WHY "no block: ${_OXTARN_NO_BLOCK}"
    !endif
  !endif
  !delfile "${REPORT}"
  !ifndef _OXTARN_WHY
    !define _OXTARN_WHY "it said nothing (is ${OXTARN_TOOL} the oxtarn command? set OXTARN_TOOL)"
  !endif
  ; In back quotes: the command's message quotes names.
  !error `oxtarn ${STEP} exited with ${_OXTARN_CODE}: ${_OXTARN_WHY}`
!macroend

; Runs `oxtarn check` on PAYLOAD into a temporary report: a block strict
; extraction would refuse fails the build. When DIGEST is defined already, the
; block must decode to it (check --sha256); else DIGEST is defined as the
; digest of what it decodes to. SIZE is defined as the decoded size in KiB,
; rounded up, for AddSize.
!macro _OxtarnCheck PAYLOAD TAG DIGEST SIZE
  !tempfile _OXTARN_REPORT
  !ifdef ${DIGEST}
    !define _OXTARN_EXPECT '--sha256 "${${DIGEST}}" '
  !else
    !define _OXTARN_EXPECT ""
  !endif
  !system '"${OXTARN_TOOL}" check ${_OXTARN_EXPECT}"${PAYLOAD}" "${TAG}" > "${_OXTARN_REPORT}" 2>&1' _OXTARN_STATUS
  !undef _OXTARN_EXPECT
  !if ${_OXTARN_STATUS} <> 0
    !insertmacro _OxtarnFail "check of ${PAYLOAD}" ${_OXTARN_STATUS} "${_OXTARN_REPORT}"
  !endif
  !undef _OXTARN_STATUS
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "sha256:" _OXTARN_DIGEST
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "decoded:" _OXTARN_DECODED " byte"
  !delfile "${_OXTARN_REPORT}"
  !undef _OXTARN_REPORT
  !ifndef _OXTARN_DIGEST | _OXTARN_DECODED
    !error "oxtarn: ${OXTARN_TOOL} check printed no sha256 or decoded line; it is older than this oxtarn.nsh"
  !endif
  !ifndef ${DIGEST}
    !searchreplace ${DIGEST} "${_OXTARN_DIGEST}" " " ""
  !endif
  !undef _OXTARN_DIGEST
  !searchreplace _OXTARN_DECODED "${_OXTARN_DECODED}" " " ""
  !define /redef /math _OXTARN_DECODED ${_OXTARN_DECODED} + 1023
  !define /math ${SIZE} ${_OXTARN_DECODED} / 1024
  !undef _OXTARN_DECODED
!macroend

; Runs `oxtarn pack` with ARGS (FILE last) and defines DIGEST as the SHA-256
; of FILE itself, from the line pack prints.
!macro _OxtarnPackStep ARGS DIGEST
  !tempfile _OXTARN_REPORT
  !system '"${OXTARN_TOOL}" pack ${ARGS} > "${_OXTARN_REPORT}" 2>&1' _OXTARN_STATUS
  !if ${_OXTARN_STATUS} <> 0
    !insertmacro _OxtarnFail pack ${_OXTARN_STATUS} "${_OXTARN_REPORT}"
  !endif
  !undef _OXTARN_STATUS
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "sha256:" _OXTARN_DIGEST
  !delfile "${_OXTARN_REPORT}"
  !undef _OXTARN_REPORT
  !ifndef _OXTARN_DIGEST
    !error "oxtarn: ${OXTARN_TOOL} pack printed no sha256 line; it is older than this oxtarn.nsh"
  !endif
  !searchreplace ${DIGEST} "${_OXTARN_DIGEST}" " " ""
  !undef _OXTARN_DIGEST
!macroend

!macro OxtarnCheckPayload PAYLOAD TAG DIGEST
  !insertmacro _OxtarnCheck "${PAYLOAD}" "${TAG}" ${DIGEST} ${DIGEST}_SIZE
!macroend
!define OxtarnCheckPayload "!insertmacro OxtarnCheckPayload"

!macro OxtarnPack FILE TAG PAYLOAD DIGEST
  !insertmacro _OxtarnPackStep '--tag "${TAG}" -o "${PAYLOAD}" "${FILE}"' ${DIGEST}
  !insertmacro _OxtarnCheck "${PAYLOAD}" "${TAG}" ${DIGEST} ${DIGEST}_SIZE
!macroend
!define OxtarnPack "!insertmacro OxtarnPack"

!macro OxtarnPackInto FILE TAG TEXT_FILE BEFORE OUT DIGEST SIZE
  !insertmacro _OxtarnPackStep '--tag "${TAG}" --into "${TEXT_FILE}" --before "${BEFORE}" -o "${OUT}" "${FILE}"' ${DIGEST}
  !insertmacro _OxtarnCheck "${OUT}" "${TAG}" ${DIGEST} ${SIZE}
!macroend
!define OxtarnPackInto "!insertmacro OxtarnPackInto"

!verbose pop
!endif
