#!/usr/bin/env bash
# Packing while makensis runs, with the release archive as an installer
# author on Linux has it: unpacked over a copy of the NSIS folder, so that
# oxtarn.nsh's ${OxtarnPack} runs the archive's own Bin/oxtarn.
#  - Examples/oxtarn/embed.nsi and localized.nsi (Modern UI, in German and
#    English, with oxtarn_lang.nsh), built with nothing but NSISDIR set, pack
#    logo.png at compile time; their installers, run under Wine, extract the
#    picture with the digest that packing gave.
#  - An installer of checked, lenient and optioned calls: the macros pass the
#    digest, /LENIENT and any options, leave the result and the error flag
#    as they say, and ${OxtarnReasonText} gives the result's sentence.
#  - Builds whose packing or check fails stop with an error that holds the
#    command's own message, or the path of a command that cannot be run.
# On a machine that runs no 32-bit programs the x86-unicode installers are
# built, and their runs skipped with a line that says so.
# Works in build/release/embed.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=release-embed

archive=$("$root/scripts/package.sh")
work="$build/release/embed"
nsisdir="$work/nsis"
rm -rf "$work"
mkdir -p "$work"
cp -r /usr/share/nsis "$nsisdir"
unzip -q -o "$archive" -d "$nsisdir"
targets=(x86-unicode amd64-unicode)

# build SCRIPT OUTFILE [MAKENSIS-OPTION...]: makensis as a user with the
# archive installed runs it, its messages on standard error
build() {
  local script=$1 outfile=$2; shift 2
  NSISDIR="$nsisdir" makensis -V2 "$@" "$script" "-XOutFile $outfile" >&2
}

wine_start
trap wine_stop EXIT

step "release-embed: Examples/oxtarn/embed.nsi and localized.nsi (Modern UI, German and English) pack logo.png at compile time; their installers extract it under Wine"
for example in embed localized; do
  for target in "${targets[@]}"; do
    installer="$work/$example-$target.exe" installed="$work/installed-$example-$target"
    if ! build "$nsisdir/Examples/oxtarn/$example.nsi" "$installer" "-XTarget $target"; then
      fail "$target: makensis could not build Examples/oxtarn/$example.nsi"
      continue
    fi
    wine_runs_target "$target" "running the $target $example.nsi installer (compiled only)" || continue
    rc=0
    nsis_run_silent "$installer" "/D=$(wine_path "$installed")" || rc=$?
    if [ $rc -eq 0 ] && cmp -s "$root/examples/logo.png" "$installed/logo.png"; then
      echo "$target $example.nsi: packed while building, extracted and checked against its SHA-256: logo.png equals the original"
    else
      fail "$target $example.nsi: the installer exited with $rc, and $installed/logo.png is not the original"
    fi
    [ ! -e "$installed/payload.txt" ] || fail "$target $example.nsi: the installer left payload.txt behind"
  done
done

# The calls, one a row: NAME|NSIS LINES (";" between lines)|the log line it
# must write, an extended regular expression|OUTPUT's expected content: a
# file to compare with, or "absent". Each row's output is NAME.bin.
# payload.txt holds logo.png packed at compile time; pasted.txt a block whose
# "=" ends decoding before more digits, which only /LENIENT accepts (as "AB").
calls=$(cat <<'END'
checked|SetErrors;${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked.bin" ${LOGO_SHA256} $0|ok, no flag|logo.png
checked-variable|StrCpy $1 ${LOGO_SHA256};${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-variable.bin" $1 $0|ok, no flag|logo.png
checked-no-digest|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-no-digest.bin" "" $0|ok, no flag|logo.png
checked-wrong-digest|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-wrong-digest.bin" ${WRONG} $0|error: digest: the decoded bytes have SHA-256 LOGO_SHA, not 0{64}: nothing written from .*payload.txt.*, flag|absent
checked-pasted|${OxtarnExtractChecked} "$EXEDIR\pasted.txt" data "$EXEDIR\checked-pasted.bin" "" $0|error: damaged: .*pasted.txt.*, flag|absent
reason-damaged|${OxtarnExtractChecked} "$EXEDIR\pasted.txt" data "$EXEDIR\reason-damaged.bin" "" $0;${OxtarnReason} $0 $0|damaged, flag|absent
reason-no-block|StrCpy $5 keep;${OxtarnExtractChecked} "$EXEDIR\pasted.txt" other "$EXEDIR\reason-no-block.bin" "" $0;${OxtarnReason} $0 $1;StrCpy $0 "$1 $5"|no-block keep, flag|absent
reason-ok|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\reason-ok.bin" "" $0;${OxtarnReason} $0 $0|ok, no flag|logo.png
into-lf|${OxtarnExtractChecked} "$EXEDIR\packed-lf.xml" app "$EXEDIR\into-lf.bin" ${APP_LF} $0|ok, no flag|logo.png
into-crlf|${OxtarnExtractChecked} "$EXEDIR\packed-crlf.xml" app "$EXEDIR\into-crlf.bin" ${APP_CRLF} $0|ok, no flag|logo.png
xml-packed|${OxtarnExtractXml} "$EXEDIR\packed-crlf.xml" app "$EXEDIR\xml-packed.bin" ${APP_CRLF} $0|ok, no flag|logo.png
lenient-pasted|${OxtarnExtractLenient} "$EXEDIR\pasted.txt" data "$EXEDIR\lenient-pasted.bin" "" $0|ok, no flag|AB
lenient-wrong-digest|${OxtarnExtractLenient} "$EXEDIR\payload.txt" logo "$EXEDIR\lenient-wrong-digest.bin" ${WRONG} $0|error: digest: .*, flag|absent
with-quiet-text|${OxtarnExtractWith} "/QUIET /TEXT=Entpacken: " "$EXEDIR\payload.txt" logo "$EXEDIR\with-quiet-text.bin" ${LOGO_SHA256} $0|ok, no flag|logo.png
with-lenient-quiet|${OxtarnExtractWith} "/LENIENT /QUIET" "$EXEDIR\pasted.txt" data "$EXEDIR\with-lenient-quiet.bin" "" $0|ok, no flag|AB
with-unknown|${OxtarnExtractWith} "/QUIET /FAST" "$EXEDIR\payload.txt" logo "$EXEDIR\with-unknown.bin" "" $0|error: usage: unknown option "/FAST".*, flag|absent
reason-text-digest|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\reason-text-digest.bin" ${WRONG} $0;${OxtarnReasonText} $0 $0|A file unpacked from [A-Z]:\\.*\\payload\.txt does not match its checksum: the installer's data is damaged or has been changed\., flag|absent
reason-text-output|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\none\reason-text-output.bin" "" $0;${OxtarnReasonText} $0 $0|The file [A-Z]:\\.*\\none\\reason-text-output\.bin cannot be written: the disk may be full, or the folder write-protected\., flag|absent
reason-text-each|StrCpy $0 kept;${OxtarnExtractEachBegin} "" "$EXEDIR\two.txt";${OxtarnExtractEachAdd} a "$EXEDIR\reason-text-each.bin" ${WRONG};${OxtarnExtractEachAdd} b "$EXEDIR\other.bin" "";${OxtarnExtractEachEnd} $1;${OxtarnReasonText} $1 $2;StrCpy $0 "$0 $2"|kept A file unpacked from [A-Z]:\\.*\\two\.txt does not match its checksum: .*, flag|absent
retry-ok|${OxtarnExtractWith} /RETRY "$EXEDIR\payload.txt" logo "$EXEDIR\retry-ok.bin" ${LOGO_SHA256} $0|ok, no flag|logo.png
retry-digest|${OxtarnExtractWith} "/QUIETERROR /Retry" "$EXEDIR\payload.txt" logo "$EXEDIR\retry-digest.bin" ${WRONG} $0|error: digest: .*, flag|absent
xml-checked|${OxtarnExtractXml} "$EXEDIR\attr.xml" data "$EXEDIR\xml-checked.bin" ${XML_SHA256} $0|ok, no flag|ABC
reason-text-ok|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\reason-text-ok.bin" "" $0;${OxtarnReasonText} $0 $1;StrCpy $0 "[$1]"|\[\], no flag|logo.png
END
)

# The script: each row's lines, then "NAME: $0, flag" (or "no flag") in the
# log. The installer works in its own folder, where makensis packed
# payload.txt.
calls_script() {
  echo '!include oxtarn.nsh'
  echo '!include oxtarn_lang.nsh'
  echo '!include LogicLib.nsh'
  echo 'RequestExecutionLevel user'
  echo '${OxtarnPack} logo.png logo payload.txt LOGO_SHA256'
  # Checked again against the digest and size that packing defined.
  echo '${OxtarnCheckPayload} payload.txt logo LOGO_SHA256'
  # Into XML files, LF and CR LF, before an indented element: the digest is
  # that of logo.png, the size its KiB.
  echo '${OxtarnPackInto} logo.png app config-lf.xml "<settings/>" packed-lf.xml APP_LF APP_LF_KIB'
  echo '${OxtarnPackInto} logo.png app config-crlf.xml "<settings/>" packed-crlf.xml APP_CRLF APP_CRLF_KIB'
  # Compressed: the digest and size are still logo.png's.
  echo '${OxtarnPack} "/GZIP logo.png" logo payload-gz.txt LOGO_GZ'
  local define value
  for define in APP_LF APP_CRLF APP_LF_KIB APP_CRLF_KIB LOGO_SHA256_SIZE LOGO_GZ LOGO_GZ_SIZE; do
    value=$logo_kib
    [[ $define == *_KIB || $define == *_SIZE ]] || value=$logo_sha
    echo "!if \${$define} S!= $value"
    echo "  !error \"$define is \${$define}, not $value as for logo.png\""
    echo '!endif'
  done
  # Checked at compile time as /XML reads it; the window's options change nothing.
  echo '${OxtarnCheckPayloadWith} "/QUIET /XML /REBOOTOK" attr.xml data XML_SHA256'
  echo "!if \${XML_SHA256} S!= b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78"
  echo '  !error "XML_SHA256 is ${XML_SHA256}, not that of ABC"'
  echo '!endif'
  echo '!define WRONG 0000000000000000000000000000000000000000000000000000000000000000'
  echo 'Section'
  echo '  AddSize ${APP_LF_KIB}'
  echo '  FileOpen $9 "$EXEDIR\log.txt" w'
  local name lines pattern output
  while IFS='|' read -r name lines pattern output; do
    printf '  %s\n' "${lines//;/$'\n'  }"
    echo '  ${If} ${Errors}'
    echo "    FileWrite \$9 \"$name: \$0, flag\$\\n\""
    echo '  ${Else}'
    echo "    FileWrite \$9 \"$name: \$0, no flag\$\\n\""
    echo '  ${EndIf}'
  done <<<"$calls"
  echo '  FileClose $9'
  echo 'SectionEnd'
}

logo_sha=$(sha256sum "$root/examples/logo.png" | cut -d' ' -f1)
logo_kib=$((($(stat -c %s "$root/examples/logo.png") + 1023) / 1024))

step "release-embed: \${OxtarnExtractChecked}, \${OxtarnExtractXml} and \${OxtarnExtractLenient} in installers under Wine"
for target in "${targets[@]}"; do
  dir="$work/calls-$target"
  mkdir -p "$dir"
  cp "$root/examples/logo.png" "$dir/"
  printf '<data>QUI=QUJD</data>' >"$dir/pasted.txt"
  printf 'AB' >"$dir/AB"
  printf 'ABC' >"$dir/ABC"
  printf '<a>QUJD</a>\r\n<b>QUJD</b>\r\n' >"$dir/two.txt"
  printf '<c>\r\n  <data encoding="base64">QUJD<!-- v2 --></data>\r\n</c>\r\n' >"$dir/attr.xml"
  printf '<config>\n  <name>x</name>\n  <settings/>\n</config>\n' >"$dir/config-lf.xml"
  printf '<config>\r\n\t<name>x</name>\r\n\t<settings/>\r\n</config>\r\n' >"$dir/config-crlf.xml"
  calls_script >"$dir/calls.nsi"
  if ! build "$dir/calls.nsi" "$dir/calls.exe" "-XTarget $target"; then
    fail "$target: makensis could not build $dir/calls.nsi"
    continue
  fi
  python3 -c 'import base64, re, sys, zlib
text = open(sys.argv[1], "rb").read()
block = re.search(rb"<logo>(.*)</logo>", text, re.S).group(1)
sys.exit(zlib.decompress(base64.b64decode(b"".join(block.split())), 31) != open(sys.argv[2], "rb").read())' \
    "$dir/payload-gz.txt" "$dir/logo.png" || fail "$target: payload-gz.txt does not gunzip to logo.png"
  for xml in packed-lf packed-crlf; do
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$dir/$xml.xml" ||
      fail "$target: $xml.xml is not well-formed XML"
  done
  grep -q $'^    <app>$' "$dir/packed-lf.xml" && grep -q $'^\t\t</app>\r$' "$dir/packed-crlf.xml" ||
    fail "$target: the blocks are not indented one level deeper than <settings/>"
  wine_runs_target "$target" "running the $target installer of calls (compiled only)" || continue
  rc=0
  nsis_run_silent "$dir/calls.exe" || rc=$?
  if [ $rc -ne 0 ] || [ ! -f "$dir/log.txt" ]; then
    fail "$target: the installer of calls exited with $rc and wrote no log"
    continue
  fi
  before=$failures
  log=$(tr -d '\r' <"$dir/log.txt")
  while IFS='|' read -r name lines pattern output; do
    line=$(grep "^$name: " <<<"$log") || true
    pattern=${pattern//LOGO_SHA/$logo_sha}
    [[ $line =~ ^$name:\ $pattern$ ]] || fail "$target $name: the log says \"$line\", expected /$pattern/"
    if [ "$output" = absent ]; then
      [ ! -e "$dir/$name.bin" ] || fail "$target $name: $name.bin was left"
    else
      cmp -s "$dir/$output" "$dir/$name.bin" || fail "$target $name: $name.bin is not the same as $output"
    fi
  done <<<"$calls"
  [ "$(wc -l <<<"$log")" -eq "$(wc -l <<<"$calls")" ] || fail "$target: the log has other lines:"$'\n'"$log"
  [ "$failures" -ne "$before" ] ||
    echo "$target: $(wc -l <<<"$calls") calls through the include gave their results, error flags and files"
done

# Builds that must stop, one a row: NAME|makensis option or "-"|the script's
# line. Each runs in a folder of its own with logo.png and pasted.txt.
# Each must stop with the include's error, which gives the command's exit
# code and what it said, and leave no file: no installer, no payload, no
# temporary file of makensis's. A row's ";" separates script lines.
failing="pack: a missing file|-|\${OxtarnPack} missing.png logo payload.txt D|exited with 1: cannot read \"missing.png\"
pack: OXTARN_TOOL names no program|-DOXTARN_TOOL=$work/no-such-oxtarn|\${OxtarnPack} logo.png logo payload.txt D|exited with 127: cannot run $work/no-such-oxtarn
pack: a tag with \"*\"|-|\${OxtarnPack} logo.png \"a*b\" payload.txt D|exited with 2: the tag may not hold \"*\"
pack into: an empty BEFORE|-|\${OxtarnPackInto} logo.png app good.xml \"\" payload.txt D S|exited with 2: --before needs a text to look for
pack into: a missing text file|-|\${OxtarnPackInto} logo.png app missing.xml </config> payload.txt D S|exited with 1: cannot read \"missing.xml\"
pack end: one of two files missing|-|\${OxtarnPackBegin} good.xml </c> payload.txt;\${OxtarnPackAdd} logo.png app A;\${OxtarnPackAdd} missing.png cert C;\${OxtarnPackEnd}|exited with 1: cannot read \"missing.png\"
pack into: BEFORE not in the text|-|\${OxtarnPackInto} logo.png app good.xml </nothere> payload.txt D S|exited with 1: \"good.xml\" does not hold
check: a damaged block|-|\${OxtarnCheckPayload} pasted.txt data D|exited with 1: the \"=\" at byte 9 ends decoding
check: a comment in the block|-|\${OxtarnCheckPayload} comment.xml data D|exited with 1: an XML comment
check: a wrong expected digest|-|!define D 0000000000000000000000000000000000000000000000000000000000000000;\${OxtarnCheckPayload} good.xml data D|exited with 1: the decoded bytes have SHA-256 b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78, not 0000000000000000000000000000000000000000000000000000000000000000
check with: the XML read as Extract /XML reads it, a wrong digest among the options|-|\${OxtarnCheckPayloadWith} \"/XML /SHA256=0000000000000000000000000000000000000000000000000000000000000000\" comment.xml data D|exited with 1: the decoded bytes have SHA-256 b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78, not 0000000000000000000000000000000000000000000000000000000000000000
check with: a comment without /XML|-|\${OxtarnCheckPayloadWith} /QUIET comment.xml data D|exited with 1: an XML comment
check: a payload without the block|-|\${OxtarnCheckPayload} logo.png data D|exited with 1: no block"

step "release-embed: a build whose packing or check fails stops with the command's exit code and message"
n=0
while IFS='|' read -r name option line message; do
  n=$((n + 1))
  dir="$work/failing-$n"
  mkdir -p "$dir"
  cp "$root/examples/logo.png" "$dir/"
  printf '<data>QUI=QUJD</data>' >"$dir/pasted.txt"
  printf '<c>\n<data>\nQUJD\n<!-- v2 -->\n</data>\n</c>\n' >"$dir/comment.xml"
  printf '<c>\n<data>QUJD</data>\n</c>\n' >"$dir/good.xml"
  printf '!include oxtarn.nsh\n%s\nSection\nSectionEnd\n' "${line//;/$'\n'}" >"$dir/failing.nsi"
  options=()
  [ "$option" = - ] || options=("$option")
  temporaries=$(ls /tmp | grep '^makensis' || true)
  if build "$dir/failing.nsi" "$dir/failing.exe" "${options[@]}" 2>"$dir/makensis.txt"; then
    fail "$name: makensis built the installer"
  elif [ -e "$dir/failing.exe" ] || [ -e "$dir/payload.txt" ]; then
    fail "$name: makensis failed but left $(ls "$dir")"
  elif [ "$(ls /tmp | grep '^makensis' || true)" != "$temporaries" ]; then
    fail "$name: makensis failed but left a temporary file in /tmp"
  elif ! grep '^!error: oxtarn ' "$dir/makensis.txt" | grep -qF -- "$message"; then
    fail "$name: makensis failed without the include's error ($message):"$'\n'"$(cat "$dir/makensis.txt")"
  else
    echo "$name: the build stopped: $(grep '^!error: ' "$dir/makensis.txt" | cut -c1-110)..."
  fi
done <<<"$failing"

step "release-embed: oxtarn_lang.nsh with a language it has no sentences for builds with -WX; before MUI_LANGUAGE it says so"
dir="$work/languages"
mkdir -p "$dir"
# SCRIPT LINES...: a Modern UI script of these lines, with a section that
# looks up a sentence
languages_script() {
  printf '%s\n' '!include MUI2.nsh' '!include oxtarn.nsh' '!insertmacro MUI_PAGE_INSTFILES' "$@" \
    'Section' '${OxtarnReasonText} "error: digest: x" $1' 'DetailPrint $1' 'SectionEnd'
}
own_spanish=()
for word in usage input no-block damaged digest output in-use memory; do
  own_spanish+=("LangString OXTARN_REASON_$word \${LANG_SPANISH} \"($word)\"")
done
while IFS='|' read -r name lines; do
  IFS=';' read -r -a script_lines <<<"$lines"
  [ "$name" != own ] || script_lines+=("${own_spanish[@]}")
  languages_script "${script_lines[@]}" >"$dir/$name.nsi"
  build "$dir/$name.nsi" "$dir/$name.exe" -WX 2>"$dir/$name.txt" ||
    fail "languages $name: makensis -WX failed: $(grep -i 'warning\|error' "$dir/$name.txt" | head -3)"
done <<'END'
spanish|!insertmacro MUI_LANGUAGE Spanish;!insertmacro MUI_LANGUAGE English;!include oxtarn_lang.nsh
spanish-alone|!insertmacro MUI_LANGUAGE Spanish;!include oxtarn_lang.nsh
own|!insertmacro MUI_LANGUAGE Spanish;!insertmacro MUI_LANGUAGE English;!define OXTARN_LANG_OWN_SPANISH;!include oxtarn_lang.nsh
END
languages_script '!include oxtarn_lang.nsh' '!insertmacro MUI_LANGUAGE English' >"$dir/before.nsi"
if build "$dir/before.nsi" "$dir/before.exe" 2>"$dir/before.txt"; then
  fail "languages: oxtarn_lang.nsh before MUI_LANGUAGE built"
elif ! grep -q 'oxtarn_lang.nsh: include it after the !insertmacro MUI_LANGUAGE lines' "$dir/before.txt"; then
  fail "languages: oxtarn_lang.nsh before MUI_LANGUAGE failed otherwise: $(head -3 "$dir/before.txt")"
fi

checks_summary "$(wine_skipped "(" ")")"
