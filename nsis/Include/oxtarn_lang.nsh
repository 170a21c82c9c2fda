; oxtarn_lang.nsh - the reason words of oxtarn::Extract's result as sentences
; for the installer's user, in the installer's language.
;
;   !include oxtarn.nsh
;   !insertmacro MUI_LANGUAGE English
;   !insertmacro MUI_LANGUAGE German
;   !include oxtarn_lang.nsh        ; after the languages
;
; For each reason word W (usage, input, no-block, damaged, digest, output,
; in-use, memory) the LangString OXTARN_REASON_W holds a sentence, in every
; language below that the script has loaded: English, German, French.
; Another language, or other wording, is one LangString more in the script,
; after this include:
;
;   LangString OXTARN_REASON_digest ${LANG_DUTCH} "..."
;
; ${OxtarnReasonText} RESULT TEXT puts the sentence for a result of
; oxtarn::Extract ("error: digest: ...") in the variable TEXT, or "" for "ok";
; RESULT and TEXT may be the same variable. RESULT itself, with the file's
; name and what exactly failed, is the line for the log:
;
;   ${OxtarnExtractChecked} "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" ${APP_SHA256} $0
;   ${If} $0 != ok
;     DetailPrint "$0"
;     ${OxtarnReasonText} $0 $1
;     MessageBox MB_ICONSTOP "$1"
;     Abort
;   ${EndIf}
;
; A script that loads none of these languages (a plain script loads none)
; gets the English sentences for its own language. The file is UTF-8 (with a
; byte order mark): makensis turns the sentences into each language's code
; page for an ANSI installer.

!ifndef OXTARN_LANG_NSH_INCLUDED
!define OXTARN_LANG_NSH_INCLUDED
!verbose push
!verbose 3

!ifndef OXTARN_NSH_INCLUDED
  !include oxtarn.nsh
!endif

!include LogicLib.nsh

; One language's sentences, when the script has loaded it. A script that has
; loaded none of these languages (a plain script has loaded none at all) gets
; the English ones for its default language, id 0.
!ifndef LANG_ENGLISH & LANG_GERMAN & LANG_FRENCH
  !define LANG_OXTARN_DEFAULT 0
!endif
!macro _OxtarnReasons LANG USAGE INPUT NO_BLOCK DAMAGED DIGEST OUTPUT IN_USE MEMORY
  !ifdef LANG_${LANG}
    LangString OXTARN_REASON_usage ${LANG_${LANG}} "${USAGE}"
    LangString OXTARN_REASON_input ${LANG_${LANG}} "${INPUT}"
    LangString OXTARN_REASON_no-block ${LANG_${LANG}} "${NO_BLOCK}"
    LangString OXTARN_REASON_damaged ${LANG_${LANG}} "${DAMAGED}"
    LangString OXTARN_REASON_digest ${LANG_${LANG}} "${DIGEST}"
    LangString OXTARN_REASON_output ${LANG_${LANG}} "${OUTPUT}"
    LangString OXTARN_REASON_in-use ${LANG_${LANG}} "${IN_USE}"
    LangString OXTARN_REASON_memory ${LANG_${LANG}} "${MEMORY}"
  !endif
!macroend

!ifdef LANG_OXTARN_DEFAULT
  !define _OXTARN_ENGLISH OXTARN_DEFAULT
!else
  !define _OXTARN_ENGLISH ENGLISH
!endif
!insertmacro _OxtarnReasons ${_OXTARN_ENGLISH} \
  "The installer's call to unpack a file is malformed." \
  "The installer's data file cannot be read." \
  "The installer's data file holds no packed file." \
  "The installer's data file is damaged." \
  "The unpacked file does not match its checksum: the installer's data is damaged or has been changed." \
  "The file cannot be written: the disk may be full, or the folder write-protected." \
  "The file is in use by another program." \
  "There is not enough memory."

!insertmacro _OxtarnReasons GERMAN \
  "Der Aufruf zum Entpacken einer Datei ist im Installationsprogramm fehlerhaft." \
  "Die Datendatei des Installationsprogramms kann nicht gelesen werden." \
  "Die Datendatei des Installationsprogramms enthält keine gepackte Datei." \
  "Die Datendatei des Installationsprogramms ist beschädigt." \
  "Die entpackte Datei stimmt nicht mit ihrer Prüfsumme überein: Die Daten des Installationsprogramms sind beschädigt oder verändert." \
  "Die Datei kann nicht geschrieben werden: Vielleicht ist der Datenträger voll oder der Ordner schreibgeschützt." \
  "Die Datei wird von einem anderen Programm verwendet." \
  "Es ist nicht genügend Arbeitsspeicher vorhanden."

!insertmacro _OxtarnReasons FRENCH \
  "L'appel qui décompresse un fichier est incorrect dans le programme d'installation." \
  "Le fichier de données du programme d'installation ne peut pas être lu." \
  "Le fichier de données du programme d'installation ne contient aucun fichier compressé." \
  "Le fichier de données du programme d'installation est endommagé." \
  "Le fichier décompressé ne correspond pas à sa somme de contrôle : les données du programme d'installation sont endommagées ou ont été modifiées." \
  "Le fichier ne peut pas être écrit : le disque est peut-être plein, ou le dossier protégé en écriture." \
  "Le fichier est utilisé par un autre programme." \
  "La mémoire est insuffisante."

; The sentence for RESULT's reason word; "" for "ok", and RESULT itself for a
; word this table does not know (from a newer plug-in).
!macro OxtarnReasonText RESULT TEXT
  Push $R0
  Push $R1
  StrCpy $R1 "${RESULT}"
  !insertmacro OxtarnReason $R1 $R0
  ${If} $R0 == ok
    StrCpy $R0 ""
  ${ElseIf} $R0 == usage
    StrCpy $R0 "$(OXTARN_REASON_usage)"
  ${ElseIf} $R0 == input
    StrCpy $R0 "$(OXTARN_REASON_input)"
  ${ElseIf} $R0 == no-block
    StrCpy $R0 "$(OXTARN_REASON_no-block)"
  ${ElseIf} $R0 == damaged
    StrCpy $R0 "$(OXTARN_REASON_damaged)"
  ${ElseIf} $R0 == digest
    StrCpy $R0 "$(OXTARN_REASON_digest)"
  ${ElseIf} $R0 == output
    StrCpy $R0 "$(OXTARN_REASON_output)"
  ${ElseIf} $R0 == in-use
    StrCpy $R0 "$(OXTARN_REASON_in-use)"
  ${ElseIf} $R0 == memory
    StrCpy $R0 "$(OXTARN_REASON_memory)"
  ${Else}
    StrCpy $R0 $R1
  ${EndIf}
  Pop $R1
  Exch $R0
  Pop ${TEXT}
!macroend
!define OxtarnReasonText "!insertmacro OxtarnReasonText"

!verbose pop
!endif
