; End-to-end cases for the plug-in inside a real installer. tests/e2e/run.sh
; compiles this script for each target with WORK set to the Windows path of a
; folder holding the inputs, runs the installer silently with standard input
; redirected from WORK\stdin.txt, and then checks every output file.
; Every call is made whatever the calls before it did; the last thing the
; installer does is write done.txt, which proves that it went on to its end.

Name "oxtarn end-to-end"
SilentInstall silent
RequestExecutionLevel user
ShowInstDetails nevershow

!ifndef WORK
  !error "compile with -DWORK=<folder>"
!endif

!macro Extract REQUEST
  oxtarn::Oxtarn "${REQUEST}"
!macroend

Section
  ; The decoded block, with and without line breaks.
  !insertmacro Extract "|${WORK}\block.txt|data|${WORK}\block.bin|"
  !insertmacro Extract "|${WORK}\crlf.txt|data|${WORK}\crlf.bin|"
  !insertmacro Extract "|${WORK}\large.txt|blob|${WORK}\large.bin|"
  ; No start marker: nothing written, an existing output kept.
  !insertmacro Extract "|${WORK}\nomarker.txt|data|${WORK}\nomarker.bin|"
  !insertmacro Extract "|${WORK}\nomarker.txt|data|${WORK}\kept.bin|"
  !insertmacro Extract "|${WORK}\block.txt|Data|${WORK}\case.bin|"
  ; Only the first block; an empty block truncates; no end marker runs on.
  !insertmacro Extract "|${WORK}\twoblocks.txt|data|${WORK}\first.bin|"
  !insertmacro Extract "|${WORK}\emptyblock.txt|data|${WORK}\emptied.bin|"
  !insertmacro Extract "|${WORK}\noend.txt|data|${WORK}\noend.bin|"
  ; The tag as it stands: empty, or holding "*".
  !insertmacro Extract "|${WORK}\emptytag.txt||${WORK}\emptytag.bin|"
  !insertmacro Extract "|${WORK}\star.txt|a*|${WORK}\star.bin|"
  ; Standard input, in two letter cases (the second call finds it read).
  !insertmacro Extract "|con|data|${WORK}\stdin.bin|"
  !insertmacro Extract "|CoN|data|${WORK}\stdin-again.bin|"
  ; Requests that cannot be met: nothing written, nothing reported.
  !insertmacro Extract "|${WORK}\block.txt|data|${WORK}\unterminated.bin"
  !insertmacro Extract "|${WORK}\missing.txt|data|${WORK}\missing.bin|"
  !insertmacro Extract "||data|${WORK}\noinput.bin|"
  !insertmacro Extract "|${WORK}\block.txt|data|${WORK}\no-such-folder\out.bin|"
  !insertmacro Extract ""
  !insertmacro Extract "no separator at all"
  ; An output that the installer itself holds open cannot be written.
  FileOpen $9 "${WORK}\held.bin" r
  !insertmacro Extract "|${WORK}\block.txt|data|${WORK}\held.bin|"
  FileClose $9

  ; The request from a variable, and the entries below it left alone.
  Push "below"
  StrCpy $0 "|${WORK}\block.txt|data|${WORK}\pushed.bin|"
  Push $0
  oxtarn::Oxtarn
  Pop $1
  FileOpen $9 "${WORK}\stack.txt" w
  FileWrite $9 "$1"
  FileClose $9

!if ${NSIS_PTR_SIZE} == 4
  ; 1.9 GB (sparse) is more than a 32-bit process can hold in one block.
  !insertmacro Extract "|${WORK}\huge.txt|data|${WORK}\huge.bin|"
!endif

!if ${NSIS_CHAR_SIZE} > 1
  ; Any Windows name, and a tag beyond ASCII matched as UTF-8.
  !insertmacro Extract "|${WORK}\eingabe-äöü-日本.txt|dätä|${WORK}\выход-😀.bin|"
!endif

  FileOpen $9 "${WORK}\done.txt" w
  FileWrite $9 "done"
  FileClose $9
SectionEnd
