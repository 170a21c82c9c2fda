; oxtarn_lang.nsh - the reason words of oxtarn::Extract's result as sentences
; for the installer's user, in the installer's language.
;
;   !include oxtarn.nsh
;   !insertmacro MUI_LANGUAGE English
;   !insertmacro MUI_LANGUAGE German
;   !include oxtarn_lang.nsh        ; after the languages
;
; For each reason word W (usage, input, no-block, damaged, digest, output,
; in-use, memory) the LangString OXTARN_REASON_W holds a sentence, naming in
; $0 the file the result is about (as NSIS's own sentences for File do), in every
; language the script has loaded: in English, German and French, and in
; English for any other language of NSIS's, so that no language lacks one
; (makensis would warn 6040 for each, and -WX stop). Include it after the
; languages: with MUI2, after the MUI_LANGUAGE lines (before them it stops
; with an error that says so).
;
; To give a language's sentences yourself, your wording or a translation,
; define OXTARN_LANG_OWN_<LANGUAGE> before this include and set all eight
; after it, $0 for the file's name (a LangString set twice warns 6030); the
; question of /RETRY, OXTARN_ASK_in-use, is then NSIS's own for File:
;
;   !define OXTARN_LANG_OWN_SPANISH
;   !include oxtarn_lang.nsh
;   LangString OXTARN_REASON_usage ${LANG_SPANISH} "..."
;   ... and the seven other words
;
; ${OxtarnReasonText} RESULT TEXT puts the sentence for a result of
; oxtarn::Extract ("error: digest: ...") in the variable TEXT, or "" for "ok";
; RESULT and TEXT may be the same variable, and $0 is kept. RESULT itself, with the file's
; name and what exactly failed, is the line for the log:
;
;   ${OxtarnExtractChecked} "$INSTDIR\payload.txt" data "$INSTDIR\app.bin" ${APP_SHA256} $0
;   ${If} $0 != ok                 ; the plug-in's own line is in the details
;     ${OxtarnReasonText} $0 $1
;     MessageBox MB_ICONSTOP "$1"
;     Abort
;   ${EndIf}
;
; A script that loads no language (a plain script loads none) gets the
; English sentences for its own. The file is UTF-8 (with a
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

; MUI2 sets up its languages in MUI_LANGUAGE: before it this file would make
; a language table of its own, and makensis would then miss MUI's texts in it.
!ifdef MUI_INCLUDED
  !ifndef MUI_LANGDLL_LANGUAGES
    !error "oxtarn_lang.nsh: include it after the !insertmacro MUI_LANGUAGE lines"
  !endif
!endif

; The sentences, in the order of the reason words: usage, input, no-block,
; damaged, digest, output, in-use, memory; one value, the words quoted.
!define _OXTARN_SENTENCES_ENGLISH \
  `"The installer's call to unpack a file is malformed." \
  "The installer's data file $0 cannot be read." \
  "The installer's data file $0 holds no packed file." \
  "The installer's data file $0 is damaged." \
  "A file unpacked from $0 does not match its checksum: the installer's data is damaged or has been changed." \
  "The file $0 cannot be written: the disk may be full, or the folder write-protected." \
  "The file $0 is in use by another program." \
  "There is not enough memory."`
!define _OXTARN_SENTENCES_GERMAN \
  `"Der Aufruf zum Entpacken einer Datei ist im Installationsprogramm fehlerhaft." \
  "Die Datendatei $0 des Installationsprogramms kann nicht gelesen werden." \
  "Die Datendatei $0 des Installationsprogramms enthält keine gepackte Datei." \
  "Die Datendatei $0 des Installationsprogramms ist beschädigt." \
  "Eine aus $0 entpackte Datei stimmt nicht mit ihrer Prüfsumme überein: Die Daten des Installationsprogramms sind beschädigt oder verändert." \
  "Die Datei $0 kann nicht geschrieben werden: Vielleicht ist der Datenträger voll oder der Ordner schreibgeschützt." \
  "Die Datei $0 wird von einem anderen Programm verwendet." \
  "Es ist nicht genügend Arbeitsspeicher vorhanden."`
!define _OXTARN_SENTENCES_FRENCH \
  `"L'appel qui décompresse un fichier est incorrect dans le programme d'installation." \
  "Le fichier de données $0 du programme d'installation ne peut pas être lu." \
  "Le fichier de données $0 du programme d'installation ne contient aucun fichier compressé." \
  "Le fichier de données $0 du programme d'installation est endommagé." \
  "Un fichier décompressé de $0 ne correspond pas à sa somme de contrôle : les données du programme d'installation sont endommagées ou ont été modifiées." \
  "Le fichier $0 ne peut pas être écrit : le disque est peut-être plein, ou le dossier protégé en écriture." \
  "Le fichier $0 est utilisé par un autre programme." \
  "La mémoire est insuffisante."`

; The question /RETRY asks about a file in use, $0 its name: where this file
; has none in a language, NSIS's own for File (it names the file in $0 too).
!define _OXTARN_ASK_ENGLISH \
  "The file $0 is in use by another program.$\r$\n$\r$\nClose that program, then click Retry to try again, or click Cancel to stop the installation."
!define _OXTARN_ASK_GERMAN \
  "Die Datei $0 wird von einem anderen Programm verwendet.$\r$\n$\r$\nSchließen Sie das Programm und klicken Sie dann auf Wiederholen, oder klicken Sie auf Abbrechen, um die Installation abzubrechen."
!define _OXTARN_ASK_FRENCH \
  "Le fichier $0 est utilisé par un autre programme.$\r$\n$\r$\nFermez ce programme puis cliquez sur Réessayer, ou cliquez sur Annuler pour arrêter l'installation."

!macro _OxtarnReasons LANG_ID USAGE INPUT NO_BLOCK DAMAGED DIGEST OUTPUT IN_USE MEMORY
  LangString OXTARN_REASON_usage ${LANG_ID} "${USAGE}"
  LangString OXTARN_REASON_input ${LANG_ID} "${INPUT}"
  LangString OXTARN_REASON_no-block ${LANG_ID} "${NO_BLOCK}"
  LangString OXTARN_REASON_damaged ${LANG_ID} "${DAMAGED}"
  LangString OXTARN_REASON_digest ${LANG_ID} "${DIGEST}"
  LangString OXTARN_REASON_output ${LANG_ID} "${OUTPUT}"
  LangString OXTARN_REASON_in-use ${LANG_ID} "${IN_USE}"
  LangString OXTARN_REASON_memory ${LANG_ID} "${MEMORY}"
!macroend

; A language of NSIS's, when the script has loaded it: its own sentences, the
; English ones for a language this file has none for, or nothing when the
; script gives them itself (OXTARN_LANG_OWN_NAME).
!macro _OxtarnLanguage NAME
  !ifdef LANG_${NAME}
    !define /ifndef _OXTARN_SOME_LANGUAGE
    !ifdef OXTARN_LANG_OWN_${NAME}
      LangString OXTARN_ASK_in-use ${LANG_${NAME}} "$(^FileError_NoIgnore)"
    !else ifdef _OXTARN_ASK_${NAME}
      LangString OXTARN_ASK_in-use ${LANG_${NAME}} "${_OXTARN_ASK_${NAME}}"
    !else
      LangString OXTARN_ASK_in-use ${LANG_${NAME}} "$(^FileError_NoIgnore)"
    !endif
    !ifndef OXTARN_LANG_OWN_${NAME}
      !ifdef _OXTARN_SENTENCES_${NAME}
        !insertmacro _OxtarnReasons ${LANG_${NAME}} ${_OXTARN_SENTENCES_${NAME}}
      !else
        !insertmacro _OxtarnReasons ${LANG_${NAME}} ${_OXTARN_SENTENCES_ENGLISH}
      !endif
    !endif
  !endif
!macroend
!insertmacro _OxtarnLanguage AFRIKAANS
!insertmacro _OxtarnLanguage ALBANIAN
!insertmacro _OxtarnLanguage ARABIC
!insertmacro _OxtarnLanguage ARMENIAN
!insertmacro _OxtarnLanguage ASTURIAN
!insertmacro _OxtarnLanguage BASQUE
!insertmacro _OxtarnLanguage BELARUSIAN
!insertmacro _OxtarnLanguage BOSNIAN
!insertmacro _OxtarnLanguage BRETON
!insertmacro _OxtarnLanguage BULGARIAN
!insertmacro _OxtarnLanguage CATALAN
!insertmacro _OxtarnLanguage CORSICAN
!insertmacro _OxtarnLanguage CROATIAN
!insertmacro _OxtarnLanguage CZECH
!insertmacro _OxtarnLanguage DANISH
!insertmacro _OxtarnLanguage DUTCH
!insertmacro _OxtarnLanguage ENGLISH
!insertmacro _OxtarnLanguage ESPERANTO
!insertmacro _OxtarnLanguage ESTONIAN
!insertmacro _OxtarnLanguage FARSI
!insertmacro _OxtarnLanguage FINNISH
!insertmacro _OxtarnLanguage FRENCH
!insertmacro _OxtarnLanguage GALICIAN
!insertmacro _OxtarnLanguage GEORGIAN
!insertmacro _OxtarnLanguage GERMAN
!insertmacro _OxtarnLanguage GREEK
!insertmacro _OxtarnLanguage HEBREW
!insertmacro _OxtarnLanguage HINDI
!insertmacro _OxtarnLanguage HUNGARIAN
!insertmacro _OxtarnLanguage ICELANDIC
!insertmacro _OxtarnLanguage INDONESIAN
!insertmacro _OxtarnLanguage IRISH
!insertmacro _OxtarnLanguage ITALIAN
!insertmacro _OxtarnLanguage JAPANESE
!insertmacro _OxtarnLanguage KOREAN
!insertmacro _OxtarnLanguage KURDISH
!insertmacro _OxtarnLanguage LATVIAN
!insertmacro _OxtarnLanguage LITHUANIAN
!insertmacro _OxtarnLanguage LUXEMBOURGISH
!insertmacro _OxtarnLanguage MACEDONIAN
!insertmacro _OxtarnLanguage MALAY
!insertmacro _OxtarnLanguage MONGOLIAN
!insertmacro _OxtarnLanguage NORWEGIAN
!insertmacro _OxtarnLanguage NORWEGIANNYNORSK
!insertmacro _OxtarnLanguage PASHTO
!insertmacro _OxtarnLanguage POLISH
!insertmacro _OxtarnLanguage PORTUGUESE
!insertmacro _OxtarnLanguage PORTUGUESEBR
!insertmacro _OxtarnLanguage ROMANIAN
!insertmacro _OxtarnLanguage RUSSIAN
!insertmacro _OxtarnLanguage SCOTSGAELIC
!insertmacro _OxtarnLanguage SERBIAN
!insertmacro _OxtarnLanguage SERBIANLATIN
!insertmacro _OxtarnLanguage SIMPCHINESE
!insertmacro _OxtarnLanguage SLOVAK
!insertmacro _OxtarnLanguage SLOVENIAN
!insertmacro _OxtarnLanguage SPANISH
!insertmacro _OxtarnLanguage SPANISHINTERNATIONAL
!insertmacro _OxtarnLanguage SWEDISH
!insertmacro _OxtarnLanguage TATAR
!insertmacro _OxtarnLanguage THAI
!insertmacro _OxtarnLanguage TRADCHINESE
!insertmacro _OxtarnLanguage TURKISH
!insertmacro _OxtarnLanguage UKRAINIAN
!insertmacro _OxtarnLanguage UZBEK
!insertmacro _OxtarnLanguage VIETNAMESE
!insertmacro _OxtarnLanguage WELSH

; A script that has loaded no language (a plain script loads none) gets the
; English sentences for its default language, id 0.
!ifndef _OXTARN_SOME_LANGUAGE
  !insertmacro _OxtarnReasons 0 ${_OXTARN_SENTENCES_ENGLISH}
  LangString OXTARN_ASK_in-use 0 "${_OXTARN_ASK_ENGLISH}"
!endif

; The sentence for RESULT's reason word, the file RESULT names in its $0;
; "" for "ok", and RESULT itself for a word this table does not know (from a
; newer plug-in).
!macro OxtarnReasonText RESULT TEXT
  !verbose push
  !verbose ${OXTARN_VERBOSITY}
  Push $0
  Push $R0
  Push $R1
  StrCpy $R1 "${RESULT}"
  !insertmacro _OxtarnNameOf $R1 $0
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
  Exch $R0  ; the sentence below the saved $0
  Exch
  Pop $0
  Pop ${TEXT}
  !verbose pop
!macroend
!define OxtarnReasonText "!insertmacro OxtarnReasonText"

!verbose pop
!endif
