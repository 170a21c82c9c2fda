; oxtarn.nsh - extracting a tagged Base64 block with the oxtarn plug-in, and
; packing a file into such a block while makensis runs.
;
;   !include oxtarn.nsh
;
; At install time
; ---------------
;   ${OxtarnExtractChecked}  INPUT TAG OUTPUT SHA256 RESULT
;   ${OxtarnExtractLenient}  INPUT TAG OUTPUT SHA256 RESULT
;   ${OxtarnExtractXml}      INPUT TAG OUTPUT SHA256 RESULT
;   ${OxtarnExtractWith}     OPTIONS INPUT TAG OUTPUT SHA256 RESULT
;   ${OxtarnExtractEachBegin} OPTIONS INPUT
;   ${OxtarnExtractEachAdd}   TAG OUTPUT SHA256
;   ${OxtarnExtractEachAddWith} OPTIONS TAG OUTPUT SHA256
;   ${OxtarnExtractEachEnd}   RESULT
;   ${OxtarnReason}          RESULT WORD
;   ${OxtarnCall}            INPUT TAG OUTPUT     (old name: ${OxtarnExtract})
;   ${If} ${OxtarnFailed} RESULT                  (LogicLib)
;
; Each reads the text file INPUT, decodes the Base64 between <TAG> and </TAG>
; and writes the bytes as the file OUTPUT. INPUT "CON" reads standard input.
; The names may hold variables ("$EXEDIR\payload.txt", "$INSTDIR\app.bin");
; none of the three may hold "|", and a literal argument may not hold a
; double quote (pass such a tag in a variable).
;
; ${OxtarnCall} calls oxtarn::Oxtarn, which reports nothing: no result, no
; error flag; ${OxtarnExtract}, its name before, stays the same call. When
; INPUT cannot be read or holds no <TAG>, no output is written and an
; existing OUTPUT stays as it was.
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
; what ${OxtarnCall} writes, still with a result, and checks SHA256 when
; given.
;
; ${OxtarnExtractXml} is the same call with /XML: the block is the text of the
; first element <TAG ...> of an XML file, attributes allowed, with comments,
; CDATA and references to white space (&#13;&#10;) inside, as XML tools write
; it (see the release guide's XML section).
;
; With /INFLATE in OPTIONS the decoded bytes are a gzip or zlib stream (told
; by the header), with /INFLATE=RAW raw deflate: OUTPUT is what it inflates
; to, and SHA256 its digest, the file as installed.
;
; ${OxtarnExtractWith} is the checked call with OPTIONS: any of the options
; oxtarn::Extract takes, each starting with "/" and separated by a space
; ("" for none; an option's own text may not hold " /" or a double quote):
;
;   ${OxtarnExtractWith} "/QUIET" "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" "" $0
;   ${OxtarnExtractWith} "/LENIENT /TEXT=$(UnpackText)" "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" "" $0
;
; With /REBOOTOK an OUTPUT that another program holds open (the application
; being upgraded still runs) is not refused: the new file waits beside it and
; replaces it at the next start of Windows, RESULT is "ok" and the reboot flag
; is set, as Delete /REBOOTOK and Rename /REBOOTOK set it (IfRebootFlag,
; ${RebootFlag}). File has no /REBOOTOK: it asks Abort/Retry/Ignore.
;
;   ${OxtarnExtractWith} /REBOOTOK "$INSTDIR\payload.txt" data "$INSTDIR\app.exe" "" $0
;
; With /RETRY, the macros' own option (never passed to the plug-in), a
; result "in-use" is asked about as File asks: a Retry/Cancel box names the
; file, Retry makes the call again, and Cancel, or a silent installer,
; leaves RESULT and the error flag as the call left them. The question is
; oxtarn_lang.nsh's $(OXTARN_ASK_in-use) when that is included before the
; call, else NSIS's own for File, $(^FileError_NoIgnore). /QUIETERROR keeps
; the plug-in's English "error: ..." line out of the window, for a script
; that shows ${OxtarnReasonText}'s sentence itself.
;
;   ${OxtarnExtractWith} "/RETRY /QUIETERROR" "$INSTDIR\payload.txt" data "$INSTDIR\app.exe" "" $0
;
; With /IFDIFF, as SetOverwrite ifdiff, an OUTPUT that already holds exactly
; the block's bytes is left alone: not written, its times kept, no restart
; needed even while it is held open. RESULT is "ok"; the details line ends
; with "unchanged".
;
; ${OxtarnExtractEachBegin}, one ${OxtarnExtractEachAdd} a block and
; ${OxtarnExtractEachEnd} make one oxtarn::ExtractEach call: INPUT is read
; once and the first block of each TAG goes to its OUTPUT, all or none: no
; OUTPUT is put in place unless every block was found, whole and, where its
; SHA256 is not "", matched it; then they are put in place in the order
; added. OPTIONS is "" or words among /STRIP (INPUT is then rewritten without
; the blocks' content, the markers kept), /XML, /LENIENT, /QUIET, /QUIETERROR,
; /TEXT=LEAD, /REBOOTOK, /IFDIFF and /RETRY, as for ${OxtarnExtractWith}. At most 16 blocks in one call. End
; makes the call: RESULT and the error flag as above, a failure naming the
; block's tag. Windows cannot put several files in place in one step: when
; one of them cannot be replaced (held open, without /REBOOTOK), those before
; it already are, and RESULT ends with '; already replaced: "..."' naming them.
;
;   ${OxtarnExtractEachBegin} /STRIP "$INSTDIR\config.xml"
;   ${OxtarnExtractEachAdd} app "$INSTDIR\app.bin" ${APP_SHA256}
;   ${OxtarnExtractEachAdd} cert "$INSTDIR\cert.der" ""
;   ${OxtarnExtractEachAddWith} /INFLATE readme "$INSTDIR\readme.txt" ""
;   ${OxtarnExtractEachEnd} $0
;   StrCmp $0 ok +2
;     Abort "$0"
;
; ${OxtarnReason} puts the reason word of RESULT ("digest" for "error:
; digest: ...") in the variable WORD, or "ok"; RESULT and WORD may be the same
; variable. oxtarn_lang.nsh, beside this file, holds the reason words as
; sentences in English, German and French ($(OXTARN_REASON_digest), ...) and
; ${OxtarnReasonText}, which turns a result into its sentence in the
; installer's language: include it after the languages (MUI_LANGUAGE).
;
; oxtarn::Extract and oxtarn::Oxtarn take their words off the installer's
; stack: a word the script forgets is taken from what the script pushed
; before. The macros always push all of them. oxtarn::ExtractEach takes
; nothing below the word /END that ends its words, and without one nothing.
;
; ${If} ${OxtarnFailed} $0 (with LogicLib.nsh) holds unless the result in $0
; is "ok".
;
; OXTARN_VERSION is the release this file belongs to, as the DLLs' version
; resource says. The macros' own lines show in makensis's output from
; verbosity 4 when OXTARN_VERBOSITY is defined as 4 before the include (as
; LOGICLIB_VERBOSITY does for LogicLib).
;
; At compile time
; ---------------
;   ${OxtarnPack}         FILE TAG PAYLOAD DIGEST
;   ${OxtarnPackInto}     FILE TAG TEXT_FILE BEFORE OUT DIGEST SIZE
;   ${OxtarnCheckPayload} PAYLOAD TAG DIGEST
;   ${OxtarnCheckPayloadWith} OPTIONS PAYLOAD TAG DIGEST
;   ${OxtarnPackBegin}    TEXT_FILE BEFORE OUT
;   ${OxtarnPackAdd}      FILE TAG DIGEST
;   ${OxtarnPackEnd}
;
; ${OxtarnPack} runs `oxtarn pack` while makensis reads the script: it writes
; FILE as a <TAG> block into the text file PAYLOAD (created or replaced), then
; does ${OxtarnCheckPayload}, which runs `oxtarn check` on PAYLOAD and defines
; DIGEST as the SHA-256 (64 hex digits) of the bytes the block decodes to.
; The build fails when packing fails or the block is not clean, and a
; DIGEST defined already that the block does not decode to stops it with
; both digests. ${OxtarnCheckPayloadWith} checks as Extract with OPTIONS
; would take the block: "/XML" for an XML config, /SHA256=HEX for its digest
; (the window's options, /REBOOTOK, /RETRY and /STRIP change nothing; /LENIENT
; is refused, check knowing strict blocks only). Relative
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
; FILE written as "/GZIP app.bin" (in ${OxtarnPack} and ${OxtarnPackInto})
; packs app.bin compressed, a gzip stream (`oxtarn pack --gzip`), for an
; extraction that inflates it. DIGEST and the size are still those of
; app.bin, the file as it will be installed: from pack's own lines, while
; the check only makes sure the block is clean.
;
; ${OxtarnPackBegin}, one ${OxtarnPackAdd} a file and ${OxtarnPackEnd} pack
; several files into one text in one step: OUT gets TEXT_FILE with each FILE
; as a <TAG> block, one after another before the first BEFORE in it ("": at
; its end); TEXT_FILE stays as it is. Each block is then checked, and its
; DIGEST (and DIGEST_SIZE, in KiB) defined, as ${OxtarnPack} does.
;
;   !tempfile CONFIG
;   ${OxtarnPackBegin} config.xml "</config>" "${CONFIG}"
;   ${OxtarnPackAdd} app.bin app APP_SHA256
;   ${OxtarnPackAdd} cert.der cert CERT_SHA256
;   ${OxtarnPackEnd}
;
; ${OxtarnPackInto} puts the block into a copy of the text file TEXT_FILE
; (a config XML, say), before the first BEFORE in it ("</config>"), one level
; deeper than BEFORE's line, and writes the copy as OUT; DIGEST is defined as
; the SHA-256 of FILE and SIZE as its size in KiB (for AddSize). TEXT_FILE
; stays as it is. OUT's folder must exist: a !tempfile name is safest.
;
;   !tempfile CONFIG
;   ${OxtarnPackInto} app.bin app config.xml "</config>" "${CONFIG}" APP_SHA256 APP_KIB
;   Section
;     AddSize ${APP_KIB}
;     SetOutPath "$INSTDIR"
;     File "/oname=config.xml" "${CONFIG}"
;     ${OxtarnExtractChecked} "$INSTDIR\config.xml" app "$INSTDIR\app.bin" ${APP_SHA256} $0
;   SectionEnd
;   !delfile "${CONFIG}"
;
; The installed config.xml keeps the <app> block, as big as a third more
; than app.bin: extract with ${OxtarnExtractEachBegin} /STRIP, which leaves
; the element empty, delete the file after the call when the program does not
; need it, or pack into a file of its own (${OxtarnPack}) and ship the
; config apart.
;
; When a step fails, the build stops with the command's exit code and its
; own message, or, when the command cannot be run, its path.
;
; The command is OXTARN_TOOL: define it before the include (or with -D) to
; name another one; by default it is Bin\oxtarn.exe in the NSIS folder for the
; Windows makensis, Bin/oxtarn in it for any other.

!ifndef OXTARN_NSH_INCLUDED
!define OXTARN_NSH_INCLUDED
!verbose push
!verbose 3

; The release this file belongs to: the plug-in DLLs' version resource and
; `oxtarn --version` carry the same.
!define OXTARN_VERSION "1.0.0"

; How much makensis shows of the macros' own lines (as LogicLib's
; LOGICLIB_VERBOSITY): 3 by default, 4 to see them.
!ifndef OXTARN_VERBOSITY
  !define OXTARN_VERBOSITY 3
!endif

!include LogicLib.nsh

; Numbers the calls made again on Retry (/RETRY), for their labels.
!define _OXTARN_ASKS 0

!ifndef OXTARN_TOOL
  !ifdef NSIS_WIN32_MAKENSIS
    !define OXTARN_TOOL "${NSISDIR}\Bin\oxtarn.exe"
  !else
    !define OXTARN_TOOL "${NSISDIR}/Bin/oxtarn"
  !endif
!endif

; One request, |INPUT|TAG|OUTPUT|: the final "|" belongs to it, since a field
; counts only when a separator follows it (without it the output name is lost).
!macro OxtarnCall INPUT TAG OUTPUT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  Push "|${INPUT}|${TAG}|${OUTPUT}|"
  oxtarn::Oxtarn
  !verbose pop
!macroend
!define OxtarnCall "!insertmacro OxtarnCall"
; The name scripts used before ${OxtarnCall}: the same silent call.
!define OxtarnExtract "!insertmacro OxtarnCall"

; Pushes the options in _OXTARN_OPTIONS one at a time: each starts with "/"
; and they are cut apart before " /", so "/QUIET /TEXT=Entpacken: " gives
; "/QUIET" and "/TEXT=Entpacken: ". Ten passes take ten options, more than
; the plug-in knows.
!macro _OxtarnPushNextOption
  !ifdef _OXTARN_OPTIONS
    !searchparse /noerrors "${_OXTARN_OPTIONS}" "" _OXTARN_OPTION " /" _OXTARN_REST
    !ifndef _OXTARN_OPTION
      !define _OXTARN_OPTION "${_OXTARN_OPTIONS}"
    !endif
    ; /RETRY is the macros' own (_OxtarnAskBegin), never passed on.
    !if "${_OXTARN_OPTION}" == "/RETRY"
    !else if "${_OXTARN_OPTION}" != ""
      Push "${_OXTARN_OPTION}"
    !endif
    !undef _OXTARN_OPTION
    !undef _OXTARN_OPTIONS
    !ifdef _OXTARN_REST
      !define _OXTARN_OPTIONS "/${_OXTARN_REST}"
      !undef _OXTARN_REST
    !endif
  !endif
!macroend

; Pushes each word of OPTIONS ("" for none), ten at most.
!macro _OxtarnPushOptions OPTIONS
  !if "${OPTIONS}" != ""
    !define _OXTARN_OPTIONS "${OPTIONS}"
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !insertmacro _OxtarnPushNextOption
    !ifdef _OXTARN_OPTIONS
      !error "oxtarn: more than ten options in ${OPTIONS}"
    !endif
  !endif
!macroend

; The file a result is about, for a sentence: the last quoted name in RESULT
; before any "; already replaced" ("<tag>" is a tag, no file); "" when it
; names none. NAME may be RESULT.
!macro _OxtarnNameOf RESULT NAME
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrCpy $R0 "${RESULT}"
  StrCpy $R1 0   ; where the scan is
  StrCpy $R2 -1  ; where the open quote's text starts, or -1
  StrCpy $R3 ""  ; the last name
  ${Do}
    StrCpy $R4 $R0 18 $R1
    ${If} $R4 == ""
    ${OrIf} $R4 == "; already replaced"
      ${ExitDo}
    ${EndIf}
    StrCpy $R4 $R4 1
    ${If} $R4 == '"'
      ${If} $R2 < 0
        IntOp $R2 $R1 + 1
      ${Else}
        IntOp $R4 $R1 - $R2
        StrCpy $R4 $R0 $R4 $R2
        StrCpy $R2 -1
        StrCpy $R5 $R4 1
        ${If} $R5 != "<"
          StrCpy $R3 $R4
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  StrCpy $R0 $R3
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
  Pop ${NAME}
!macroend

; /RETRY among a checked macro's OPTIONS: the call is made again for as long
; as it says in-use and the user answers Retry in a dialog that names the
; file, as File asks. Begin marks where the call starts; End asks. The text is
; $(OXTARN_ASK_in-use) when oxtarn_lang.nsh is included before the call, else
; NSIS's own for File, $(^FileError_NoIgnore); either names the file in $0.
; A silent installer answers Cancel, as does the user who gives up: RESULT
; and the error flag then stay as the call left them.
!macro _OxtarnAskBegin OPTIONS
  !searchparse /ignorecase /noerrors " ${OPTIONS} " " /RETRY " _OXTARN_ASK
  !ifdef _OXTARN_ASK
    !define /redef /math _OXTARN_ASKS ${_OXTARN_ASKS} + 1
    _oxtarn_call_${_OXTARN_ASKS}:
  !endif
!macroend

!macro _OxtarnAskEnd RESULT
  !ifdef _OXTARN_ASK
    !undef _OXTARN_ASK
    Push $0
    Push $1
    StrCpy $1 "${RESULT}"
    !insertmacro OxtarnReason $1 $0
    StrCmp $0 in-use 0 _oxtarn_asked_${_OXTARN_ASKS}
    !insertmacro _OxtarnNameOf $1 $0
    !ifdef OXTARN_LANG_NSH_INCLUDED
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$(OXTARN_ASK_in-use)" /SD IDCANCEL IDCANCEL _oxtarn_asked_${_OXTARN_ASKS}
    !else
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$(^FileError_NoIgnore)" /SD IDCANCEL IDCANCEL _oxtarn_asked_${_OXTARN_ASKS}
    !endif
    Pop $1
    Pop $0
    Goto _oxtarn_call_${_OXTARN_ASKS}
    _oxtarn_asked_${_OXTARN_ASKS}:
    Pop $1
    Pop $0
  !endif
!macroend

; oxtarn::Extract pops its options first, then INPUT, TAG and OUTPUT, so they
; are pushed in the reverse order. The digest option is pushed only when
; SHA256 is not empty, which may be known only at run time (a variable).
!macro OxtarnExtractWith OPTIONS INPUT TAG OUTPUT SHA256 RESULT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro _OxtarnAskBegin "${OPTIONS}"
  Push "${OUTPUT}"
  Push "${TAG}"
  Push "${INPUT}"
  StrCmp "${SHA256}" "" +2
    Push "/SHA256=${SHA256}"
  !insertmacro _OxtarnPushOptions "${OPTIONS}"
  ClearErrors
  oxtarn::Extract
  Pop ${RESULT}
  !insertmacro _OxtarnAskEnd ${RESULT}
  !verbose pop
!macroend
!define OxtarnExtractWith "!insertmacro OxtarnExtractWith"

!macro OxtarnExtractChecked INPUT TAG OUTPUT SHA256 RESULT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro OxtarnExtractWith "" "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
  !verbose pop
!macroend
!define OxtarnExtractChecked "!insertmacro OxtarnExtractChecked"

!macro OxtarnExtractLenient INPUT TAG OUTPUT SHA256 RESULT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro OxtarnExtractWith /LENIENT "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
  !verbose pop
!macroend
!define OxtarnExtractLenient "!insertmacro OxtarnExtractLenient"

!macro OxtarnExtractXml INPUT TAG OUTPUT SHA256 RESULT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro OxtarnExtractWith /XML "${INPUT}" "${TAG}" "${OUTPUT}" "${SHA256}" ${RESULT}
  !verbose pop
!macroend
!define OxtarnExtractXml "!insertmacro OxtarnExtractXml"

; Begin and Add gather the call's words while makensis reads them; End pushes
; them all at once, so that nothing is left on the stack between them:
; oxtarn::ExtractEach pops its options, INPUT, then each pair's /SHA256= (if
; any), TAG and OUTPUT, down to /END, so they are pushed the other way round.
!macro OxtarnExtractEachBegin OPTIONS INPUT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !ifdef _OXTARN_EACH_COUNT
    !error "oxtarn: OxtarnExtractEachBegin again before OxtarnExtractEachEnd"
  !endif
  !define _OXTARN_EACH_OPTIONS "${OPTIONS}"
  !define _OXTARN_EACH_INPUT "${INPUT}"
  !define _OXTARN_EACH_COUNT 0
  !verbose pop
!macroend
!define OxtarnExtractEachBegin "!insertmacro OxtarnExtractEachBegin"

; OPTIONS: the pair's own words ("" or /INFLATE, /INFLATE=RAW).
!macro OxtarnExtractEachAddWith OPTIONS TAG OUTPUT SHA256
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !ifndef _OXTARN_EACH_COUNT
    !error "oxtarn: OxtarnExtractEachAdd without OxtarnExtractEachBegin"
  !endif
  !define /redef /math _OXTARN_EACH_COUNT ${_OXTARN_EACH_COUNT} + 1
  !if ${_OXTARN_EACH_COUNT} > 16
    !error "oxtarn: one oxtarn::ExtractEach call takes at most 16 blocks"
  !endif
  !define _OXTARN_EACH_TAG_${_OXTARN_EACH_COUNT} "${TAG}"
  !define _OXTARN_EACH_OUTPUT_${_OXTARN_EACH_COUNT} "${OUTPUT}"
  !define _OXTARN_EACH_SHA256_${_OXTARN_EACH_COUNT} "${SHA256}"
  !define _OXTARN_EACH_WORDS_${_OXTARN_EACH_COUNT} "${OPTIONS}"
  !verbose pop
!macroend
!define OxtarnExtractEachAddWith "!insertmacro OxtarnExtractEachAddWith"

!macro OxtarnExtractEachAdd TAG OUTPUT SHA256
  !insertmacro OxtarnExtractEachAddWith "" "${TAG}" "${OUTPUT}" "${SHA256}"
!macroend
!define OxtarnExtractEachAdd "!insertmacro OxtarnExtractEachAdd"

; The N-th pair added, if any: OUTPUT, TAG, then its digest on top. As in
; ${OxtarnExtractWith}, an empty SHA256 may be known only at run time.
!macro _OxtarnPushEachPair N
  !ifdef _OXTARN_EACH_TAG_${N}
    Push "${_OXTARN_EACH_OUTPUT_${N}}"
    Push "${_OXTARN_EACH_TAG_${N}}"
    StrCmp "${_OXTARN_EACH_SHA256_${N}}" "" +2
      Push "/SHA256=${_OXTARN_EACH_SHA256_${N}}"
    !insertmacro _OxtarnPushOptions "${_OXTARN_EACH_WORDS_${N}}"
    !undef _OXTARN_EACH_WORDS_${N}
    !undef _OXTARN_EACH_TAG_${N}
    !undef _OXTARN_EACH_OUTPUT_${N}
    !undef _OXTARN_EACH_SHA256_${N}
  !endif
!macroend

!macro OxtarnExtractEachEnd RESULT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !ifndef _OXTARN_EACH_COUNT
    !error "oxtarn: OxtarnExtractEachEnd without OxtarnExtractEachBegin"
  !endif
  !if ${_OXTARN_EACH_COUNT} = 0
    !error "oxtarn: OxtarnExtractEachEnd without an OxtarnExtractEachAdd"
  !endif
  !insertmacro _OxtarnAskBegin "${_OXTARN_EACH_OPTIONS}"
  Push /END
  !insertmacro _OxtarnPushEachPair 16
  !insertmacro _OxtarnPushEachPair 15
  !insertmacro _OxtarnPushEachPair 14
  !insertmacro _OxtarnPushEachPair 13
  !insertmacro _OxtarnPushEachPair 12
  !insertmacro _OxtarnPushEachPair 11
  !insertmacro _OxtarnPushEachPair 10
  !insertmacro _OxtarnPushEachPair 9
  !insertmacro _OxtarnPushEachPair 8
  !insertmacro _OxtarnPushEachPair 7
  !insertmacro _OxtarnPushEachPair 6
  !insertmacro _OxtarnPushEachPair 5
  !insertmacro _OxtarnPushEachPair 4
  !insertmacro _OxtarnPushEachPair 3
  !insertmacro _OxtarnPushEachPair 2
  !insertmacro _OxtarnPushEachPair 1
  Push "${_OXTARN_EACH_INPUT}"
  !insertmacro _OxtarnPushOptions "${_OXTARN_EACH_OPTIONS}"
  ClearErrors
  oxtarn::ExtractEach
  Pop ${RESULT}
  !insertmacro _OxtarnAskEnd ${RESULT}
  !undef _OXTARN_EACH_OPTIONS
  !undef _OXTARN_EACH_INPUT
  !undef _OXTARN_EACH_COUNT
  !verbose pop
!macroend
!define OxtarnExtractEachEnd "!insertmacro OxtarnExtractEachEnd"

; The word before the sentence in Extract's result ("damaged" for
; "error: damaged: ..."), or the whole result when it is "ok": what a script
; branches on, or maps to a message of its own. RESULT and WORD may be the
; same variable.
!macro OxtarnReason RESULT WORD
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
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
  !verbose pop
!macroend
!define OxtarnReason "!insertmacro OxtarnReason"

; A LogicLib test on a result: ${If} ${OxtarnFailed} $0 holds unless $0 is
; "ok" (include LogicLib.nsh to use it).
!macro _OxtarnFailed _a _b _t _f
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  StrCmp `${_b}` ok `${_f}` `${_t}`
  !verbose pop
!macroend
!define OxtarnFailed `"" OxtarnFailed`

; --- at compile time ---

; Stops the build after a failed step with the command's own exit code (makensis
; on POSIX gives the wait status, 256 times it) and the line it printed that
; says why: a usage error ("oxtarn COMMAND: ..."), a warning of check's, a
; failure ("oxtarn: ..."). A tool that could not be started (the shell's 127 or
; 126, cmd's 9009) is named by its path. The step's report file is removed
; first.
!macro _OxtarnFail COMMAND STEP STATUS REPORT
  !ifdef NSIS_WIN32_MAKENSIS
    !define _OXTARN_CODE ${STATUS}
  !else
    !define /math _OXTARN_CODE ${STATUS} / 256
  !endif
  !if ${_OXTARN_CODE} = 127
    !define _OXTARN_NOT_RUN
  !endif
  !if ${_OXTARN_CODE} = 126
    !define /ifndef _OXTARN_NOT_RUN
  !endif
  !if ${_OXTARN_CODE} = 9009
    !define /ifndef _OXTARN_NOT_RUN
  !endif
  !ifdef _OXTARN_NOT_RUN
    !define _OXTARN_WHY "cannot run ${OXTARN_TOOL}: no such program, or not executable; install the oxtarn command there or define OXTARN_TOOL as its path"
  !endif
  !ifndef _OXTARN_WHY
    !searchparse /noerrors /file "${REPORT}" "oxtarn ${COMMAND}: " _OXTARN_WHY
  !endif
  !ifndef _OXTARN_WHY
    !searchparse /noerrors /file "${REPORT}" "warning: " _OXTARN_WHY
  !endif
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
    !define _OXTARN_WHY "it said nothing (is ${OXTARN_TOOL} the oxtarn command? define OXTARN_TOOL as its path)"
  !endif
  ; In back quotes: the command's message quotes names.
  !error `oxtarn ${STEP} exited with ${_OXTARN_CODE}: ${_OXTARN_WHY}`
!macroend

; Runs `oxtarn check` on PAYLOAD into a temporary report: a block strict
; extraction would refuse fails the build. When DIGEST is defined already, the
; block must decode to it (check --sha256); else DIGEST is defined as the
; digest of what it decodes to. SIZE is defined as the decoded size in KiB,
; rounded up, for AddSize.
; ARGS are check's own options before the names ("--xml "), or "".
!macro _OxtarnCheck ARGS PAYLOAD TAG DIGEST SIZE
  !tempfile _OXTARN_REPORT
  !ifdef ${DIGEST}
    !define _OXTARN_EXPECT '--sha256 "${${DIGEST}}" '
  !else
    !define _OXTARN_EXPECT ""
  !endif
  !system '"${OXTARN_TOOL}" check ${ARGS}${_OXTARN_EXPECT}"${PAYLOAD}" "${TAG}" > "${_OXTARN_REPORT}" 2>&1' _OXTARN_STATUS
  !undef _OXTARN_EXPECT
  !if ${_OXTARN_STATUS} <> 0
    ; Both digests, as the installer's own result gives them.
    !searchparse /noerrors /file "${_OXTARN_REPORT}" "warning: the decoded bytes' SHA-256 is not the expected " _OXTARN_NOT
    !ifdef _OXTARN_NOT
      !searchparse /noerrors /file "${_OXTARN_REPORT}" "sha256:" _OXTARN_DIGEST
      !searchreplace _OXTARN_DIGEST "${_OXTARN_DIGEST}" " " ""
      !define _OXTARN_WHY "the decoded bytes have SHA-256 ${_OXTARN_DIGEST}, not ${_OXTARN_NOT}"
    !endif
    !insertmacro _OxtarnFail check "check of ${PAYLOAD}" ${_OXTARN_STATUS} "${_OXTARN_REPORT}"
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
  !define /redef /math _OXTARN_DECODED ${_OXTARN_DECODED} / 1024
  !ifdef ${SIZE}
    !if ${${SIZE}} <> ${_OXTARN_DECODED}
      !error "oxtarn: ${SIZE} is ${${SIZE}}, but the <${TAG}> block of ${PAYLOAD} decodes to ${_OXTARN_DECODED} KiB"
    !endif
  !else
    !define ${SIZE} ${_OXTARN_DECODED}
  !endif
  !undef _OXTARN_DECODED
!macroend

; Defines _OXTARN_FILE as FILE without a leading "/GZIP ", and _OXTARN_GZIP
; as the option that word asks for ("--gzip " or "").
!macro _OxtarnPackWords FILE
  !define _OXTARN_FILE "${FILE}"
  !define _OXTARN_GZIP ""
  !searchparse /noerrors "${FILE}" "/GZIP " _OXTARN_AFTER
  !ifdef _OXTARN_AFTER
    !if "/GZIP ${_OXTARN_AFTER}" == "${FILE}"
      !define /redef _OXTARN_FILE "${_OXTARN_AFTER}"
      !define /redef _OXTARN_GZIP "--gzip "
    !endif
    !undef _OXTARN_AFTER
  !endif
!macroend

; After a pack step: the block checked. A compressed one decodes to the
; stream, not FILE: the check then only makes sure it is clean, and SIZE is
; FILE's size in KiB from pack's size line.
!macro _OxtarnCheckPacked PAYLOAD TAG DIGEST SIZE
  !if "${_OXTARN_GZIP}" == ""
    !insertmacro _OxtarnCheck "" "${PAYLOAD}" "${TAG}" ${DIGEST} ${SIZE}
  !else
    !insertmacro _OxtarnCheck "" "${PAYLOAD}" "${TAG}" _OXTARN_STREAM_SHA256 _OXTARN_STREAM_KIB
    !undef _OXTARN_STREAM_SHA256
    !undef _OXTARN_STREAM_KIB
    !define /redef /math _OXTARN_PACKED_SIZE ${_OXTARN_PACKED_SIZE} + 1023
    !define /redef /math _OXTARN_PACKED_SIZE ${_OXTARN_PACKED_SIZE} / 1024
    !ifdef ${SIZE}
      !if ${${SIZE}} <> ${_OXTARN_PACKED_SIZE}
        !error "oxtarn: ${SIZE} is ${${SIZE}}, but ${_OXTARN_FILE} is ${_OXTARN_PACKED_SIZE} KiB"
      !endif
    !else
      !define ${SIZE} ${_OXTARN_PACKED_SIZE}
    !endif
  !endif
  !ifdef _OXTARN_PACKED_SIZE
    !undef _OXTARN_PACKED_SIZE
  !endif
  !undef _OXTARN_FILE
  !undef _OXTARN_GZIP
!macroend

; Runs `oxtarn pack` with ARGS (FILE last) and defines DIGEST as the SHA-256
; of FILE itself, from the line pack prints (and, with --gzip,
; _OXTARN_PACKED_SIZE as FILE's size in bytes).
!macro _OxtarnPackStep ARGS DIGEST
  !tempfile _OXTARN_REPORT
  !system '"${OXTARN_TOOL}" pack ${ARGS} > "${_OXTARN_REPORT}" 2>&1' _OXTARN_STATUS
  !if ${_OXTARN_STATUS} <> 0
    !insertmacro _OxtarnFail pack pack ${_OXTARN_STATUS} "${_OXTARN_REPORT}"
  !endif
  !undef _OXTARN_STATUS
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "sha256:" _OXTARN_DIGEST
  !searchparse /noerrors /file "${_OXTARN_REPORT}" "size:" _OXTARN_PACKED_SIZE " byte"
  !ifdef _OXTARN_PACKED_SIZE
    !searchreplace _OXTARN_PACKED_SIZE "${_OXTARN_PACKED_SIZE}" " " ""
  !endif
  !delfile "${_OXTARN_REPORT}"
  !undef _OXTARN_REPORT
  !ifndef _OXTARN_DIGEST
    !error "oxtarn: ${OXTARN_TOOL} pack printed no sha256 line; it is older than this oxtarn.nsh"
  !endif
  !searchreplace ${DIGEST} "${_OXTARN_DIGEST}" " " ""
  !undef _OXTARN_DIGEST
!macroend

!macro OxtarnCheckPayload PAYLOAD TAG DIGEST
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro _OxtarnCheck "" "${PAYLOAD}" "${TAG}" ${DIGEST} ${DIGEST}_SIZE
  !verbose pop
!macroend
!define OxtarnCheckPayload "!insertmacro OxtarnCheckPayload"

; Turns the next of _OXTARN_CHECK_OPTIONS (cut apart as _OxtarnPushNextOption
; cuts them) into check's words in _OXTARN_CHECK_ARGS, or DIGEST's value.
!macro _OxtarnCheckNextOption DIGEST
  !ifdef _OXTARN_CHECK_OPTIONS
    !searchparse /noerrors "${_OXTARN_CHECK_OPTIONS}" "" _OXTARN_OPTION " /" _OXTARN_REST
    !ifndef _OXTARN_OPTION
      !define _OXTARN_OPTION "${_OXTARN_CHECK_OPTIONS}"
    !endif
    !searchparse /ignorecase /noerrors "${_OXTARN_OPTION}" "/SHA256=" _OXTARN_HEX
    !if "${_OXTARN_OPTION}" == "/XML"
      !define /redef _OXTARN_CHECK_ARGS "${_OXTARN_CHECK_ARGS}--xml "
    !else if "${_OXTARN_OPTION}" == "/LENIENT"
      !error "oxtarn: OxtarnCheckPayloadWith checks what strict Extract takes; a block only /LENIENT takes cannot be checked"
    !else ifdef _OXTARN_HEX
      !define /ifndef ${DIGEST} "${_OXTARN_HEX}"
      !undef _OXTARN_HEX
    !endif
    !undef _OXTARN_OPTION
    !undef _OXTARN_CHECK_OPTIONS
    !ifdef _OXTARN_REST
      !define _OXTARN_CHECK_OPTIONS "/${_OXTARN_REST}"
      !undef _OXTARN_REST
    !endif
  !endif
!macroend

; ${OxtarnCheckPayload} with the OPTIONS the installer's Extract call takes:
; /XML checks the element as Extract /XML reads it, /SHA256=HEX the digest;
; the window's and /REBOOTOK, /RETRY, /STRIP change nothing here.
!macro OxtarnCheckPayloadWith OPTIONS PAYLOAD TAG DIGEST
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !define _OXTARN_CHECK_ARGS ""
  !if "${OPTIONS}" != ""
    !define _OXTARN_CHECK_OPTIONS "${OPTIONS}"
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !insertmacro _OxtarnCheckNextOption ${DIGEST}
    !ifdef _OXTARN_CHECK_OPTIONS
      !error "oxtarn: more than ten options in ${OPTIONS}"
    !endif
  !endif
  !insertmacro _OxtarnCheck "${_OXTARN_CHECK_ARGS}" "${PAYLOAD}" "${TAG}" ${DIGEST} ${DIGEST}_SIZE
  !undef _OXTARN_CHECK_ARGS
  !verbose pop
!macroend
!define OxtarnCheckPayloadWith "!insertmacro OxtarnCheckPayloadWith"

!macro OxtarnPack FILE TAG PAYLOAD DIGEST
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro _OxtarnPackWords "${FILE}"
  !insertmacro _OxtarnPackStep '${_OXTARN_GZIP}--tag "${TAG}" -o "${PAYLOAD}" "${_OXTARN_FILE}"' ${DIGEST}
  !insertmacro _OxtarnCheckPacked "${PAYLOAD}" "${TAG}" ${DIGEST} ${DIGEST}_SIZE
  !verbose pop
!macroend
!define OxtarnPack "!insertmacro OxtarnPack"

!macro OxtarnPackInto FILE TAG TEXT_FILE BEFORE OUT DIGEST SIZE
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !insertmacro _OxtarnPackWords "${FILE}"
  !insertmacro _OxtarnPackStep '${_OXTARN_GZIP}--tag "${TAG}" --into "${TEXT_FILE}" --before "${BEFORE}" -o "${OUT}" "${_OXTARN_FILE}"' ${DIGEST}
  !insertmacro _OxtarnCheckPacked "${OUT}" "${TAG}" ${DIGEST} ${SIZE}
  !verbose pop
!macroend
!define OxtarnPackInto "!insertmacro OxtarnPackInto"

; Several files into one text: Begin and Add gather pack's arguments and the
; blocks to check; End runs pack once, then checks each block.
!macro OxtarnPackBegin TEXT_FILE BEFORE OUT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !if "${BEFORE}" == ""
    !define _OXTARN_PACK_ARGS '--into "${TEXT_FILE}" -o "${OUT}"'
  !else
    !define _OXTARN_PACK_ARGS '--into "${TEXT_FILE}" --before "${BEFORE}" -o "${OUT}"'
  !endif
  !define _OXTARN_PACK_OUT "${OUT}"
  !define _OXTARN_PACK_COUNT 0
  !verbose pop
!macroend
!define OxtarnPackBegin "!insertmacro OxtarnPackBegin"

!macro OxtarnPackAdd FILE TAG DIGEST
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !define /redef /math _OXTARN_PACK_COUNT ${_OXTARN_PACK_COUNT} + 1
  !define /redef _OXTARN_PACK_ARGS '${_OXTARN_PACK_ARGS} -t "${TAG}" "${FILE}"'
  !define _OXTARN_PACK_TAG_${_OXTARN_PACK_COUNT} "${TAG}"
  !define _OXTARN_PACK_DIGEST_${_OXTARN_PACK_COUNT} ${DIGEST}
  !verbose pop
!macroend
!define OxtarnPackAdd "!insertmacro OxtarnPackAdd"

; The N-th block added, if any: checked, its digest and size defined.
!macro _OxtarnPackChecked N
  !ifdef _OXTARN_PACK_TAG_${N}
    !insertmacro _OxtarnCheck "" "${_OXTARN_PACK_OUT}" "${_OXTARN_PACK_TAG_${N}}" ${_OXTARN_PACK_DIGEST_${N}} ${_OXTARN_PACK_DIGEST_${N}}_SIZE
    !undef _OXTARN_PACK_TAG_${N}
    !undef _OXTARN_PACK_DIGEST_${N}
  !endif
!macroend

!macro OxtarnPackEnd
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  !tempfile _OXTARN_REPORT
  !system '"${OXTARN_TOOL}" pack -q ${_OXTARN_PACK_ARGS} > "${_OXTARN_REPORT}" 2>&1' _OXTARN_STATUS
  !if ${_OXTARN_STATUS} <> 0
    !insertmacro _OxtarnFail pack pack ${_OXTARN_STATUS} "${_OXTARN_REPORT}"
  !endif
  !delfile "${_OXTARN_REPORT}"
  !undef _OXTARN_REPORT
  !undef _OXTARN_STATUS
  !insertmacro _OxtarnPackChecked 1
  !insertmacro _OxtarnPackChecked 2
  !insertmacro _OxtarnPackChecked 3
  !insertmacro _OxtarnPackChecked 4
  !insertmacro _OxtarnPackChecked 5
  !insertmacro _OxtarnPackChecked 6
  !insertmacro _OxtarnPackChecked 7
  !insertmacro _OxtarnPackChecked 8
  !insertmacro _OxtarnPackChecked 9
  !insertmacro _OxtarnPackChecked 10
  !insertmacro _OxtarnPackChecked 11
  !insertmacro _OxtarnPackChecked 12
  !insertmacro _OxtarnPackChecked 13
  !insertmacro _OxtarnPackChecked 14
  !insertmacro _OxtarnPackChecked 15
  !insertmacro _OxtarnPackChecked 16
  !if ${_OXTARN_PACK_COUNT} > 16
    !error "oxtarn: ${OxtarnPackEnd} checks at most 16 blocks, and one ExtractEach call takes at most 16"
  !endif
  !undef _OXTARN_PACK_ARGS
  !undef _OXTARN_PACK_OUT
  !undef _OXTARN_PACK_COUNT
  !verbose pop
!macroend
!define OxtarnPackEnd "!insertmacro OxtarnPackEnd"

!verbose pop
!endif
