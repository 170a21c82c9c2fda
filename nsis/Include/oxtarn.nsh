; oxtarn.nsh - extracting a tagged Base64 block with the oxtarn plug-in.
;
;   !include oxtarn.nsh
;   ${OxtarnExtract} INPUT TAG OUTPUT
;
; reads the text file INPUT, decodes the Base64 between <TAG> and </TAG> and
; writes the bytes as the file OUTPUT. INPUT "CON" reads standard input.
; The names may hold variables ("$EXEDIR\payload.txt", "$INSTDIR\app.bin");
; none of the three may hold "|", and a literal argument may not hold a
; double quote (pass such a tag in a variable).
;
; The plug-in reports nothing: it pushes no result and sets no error flag.
; When INPUT cannot be read or holds no <TAG>, no output is written and an
; existing OUTPUT stays as it was. To know that the file came out, remove it
; first and look for it afterwards:
;
;   Delete "$INSTDIR\app.bin"
;   ${OxtarnExtract} "$EXEDIR\payload.txt" data "$INSTDIR\app.bin"
;   IfFileExists "$INSTDIR\app.bin" +2
;     Abort "app.bin could not be extracted"
;
; `oxtarn check INPUT TAG` (Bin\oxtarn.exe) tells before shipping what the
; plug-in will make of an input.

!ifndef OXTARN_NSH_INCLUDED
!define OXTARN_NSH_INCLUDED
!verbose push
!verbose 3

; One request, |INPUT|TAG|OUTPUT|: the final "|" belongs to it, since a field
; counts only when a separator follows it (without it the output name is lost).
!macro OxtarnExtract INPUT TAG OUTPUT
  Push "|${INPUT}|${TAG}|${OUTPUT}|"
  oxtarn::Oxtarn
!macroend
!define OxtarnExtract "!insertmacro OxtarnExtract"

!verbose pop
!endif
