#!/usr/bin/env bash
# The Word bridge as the README uses it: registered with regsvr, driven by
# qzmacro; files read back with unzip and xmllint, the example's PDF with pdftotext.
set -euo pipefail
REGSVR=$1
QZMACRO=$2
LIB=$3
EXAMPLE=$4
. "$(dirname "$0")/../../scripts/temp-home.sh"
# A loaded machine starts the office slowly and answers its calls slowly (opening
# a file took over a minute at a load of 40 on 8 cores); this test is not about that.
export KORVANE_WORDBRIDGE_START_TIMEOUT_MS=${KORVANE_WORDBRIDGE_START_TIMEOUT_MS:-240000}
export KORVANE_WORDBRIDGE_CALL_TIMEOUT_MS=${KORVANE_WORDBRIDGE_CALL_TIMEOUT_MS:-240000}
"$REGSVR" /s "$LIB" || fail "regsvr"

# No office process of the run may be left: each carries its profile path, below our runtime folder.
office_left() { pgrep -f "UserInstallation=file://$XDG_RUNTIME_DIR" >/dev/null; }
# An office told to end can take long to go on a loaded machine: up to 2 minutes.
wait_gone() { for _ in $(seq 1200); do office_left || return 0; sleep 0.1; done; return 1; }

printf 'DO WORDOPEN()\r\nDO WORDNEWFILE()\r\nDO WORDPUTSTR(0, "abc")\r\nDO WORDSAVEDOCAS("%s")\r\nDO WORDQUIT()\r\nRETURN\r\n' "$tmp/x.docx" >"$tmp/abc.mas"
"$QZMACRO" run "$tmp/abc.mas" || fail "abc macro"
[ "$(unzip -p "$tmp/x.docx" word/document.xml | xmllint --xpath 'string(//*[local-name()="body"])' -)" = abc ] || fail "abc not in word/document.xml"
wait_gone || fail "an office is left after WORDQUIT"
[ -z "$(ls -d "$XDG_RUNTIME_DIR"/korvane-wordbridge-* 2>/dev/null)" ] || fail "profile left: $(ls "$XDG_RUNTIME_DIR")"

# Without WORDQUIT the office ends with the process, and the process ends
# cleanly: its exit once raced the bridge's reader (a heap fault one run in three).
printf 'DO WORDOPEN()\r\nDO WORDNEWFILE()\r\nDO WORDPUTSTR(0, "kept")\r\nRETURN\r\n' >"$tmp/noquit.mas"
for run in 1 2 3 4; do
  "$QZMACRO" run "$tmp/noquit.mas" || fail "noquit macro (run $run)"
  wait_gone || fail "an office is left after the process ended"
done

# A missing office program: the automation error, no crash.
if KORVANE_WORDBRIDGE_OFFICE=/nonexistent/soffice "$QZMACRO" run "$tmp/abc.mas" 2>"$tmp/err"; then fail "WORDOPEN without office succeeded"; fi
grep -qF 'Server execution failed, ProgID: "Word.Application"' "$tmp/err" || fail "missing office: $(cat "$tmp/err")"

# The README's example, then LibreOffice's PDF of the result.
cp "$EXAMPLE/template.docx" "$EXAMPLE/fill.mas" "$tmp/"
(cd "$tmp" && "$QZMACRO" run fill.mas) || fail "example macro"
wait_gone || fail "an office is left after the example"
soffice -env:UserInstallation=file://$tmp/pdfprofile --headless --convert-to pdf --outdir "$tmp" "$tmp/delivery-note.docx" >/dev/null 2>&1 || fail "convert"
pdftotext "$tmp/delivery-note.pdf" "$tmp/note.txt"
for want in "Delivery note 2024-0117" "Customer: Lin Hua" "Address: 12 Garden Road, Hangzhou" \
            "Goods: Steel pipes DN100, quantity 40, delivered on 2024-03-05." "Signed: Wang"; do
  grep -qF "$want" "$tmp/note.txt" || fail "PDF lacks '$want': $(cat "$tmp/note.txt")"
done
# The filled table, the header and the page number in the footer.
for want in "Steel pipes DN100" "Flanges DN100" "pcs" "Korvane Logistics" "Page 1"; do
  grep -qF "$want" "$tmp/note.txt" || fail "PDF lacks '$want': $(cat "$tmp/note.txt")"
done
xp() { unzip -p "$tmp/delivery-note.docx" "$1" | xmllint --xpath "$2" -; }
[ "$(xp word/document.xml 'count(//*[local-name()="tbl"]/*[local-name()="tr"])')" = 3 ] || fail "the table has not 3 rows"
footer=word/$(xp word/_rels/document.xml.rels 'string(//*[local-name()="Relationship"][contains(@Type,"/footer")]/@Target)')
[ "$(xp "$footer" 'count(//*[local-name()="fldSimple"][contains(@*[local-name()="instr"],"PAGE")] | //*[local-name()="instrText"][contains(.,"PAGE")])')" != 0 ] ||
  fail "no page field in $footer"
# One page field after "Page ": the page reads "Page 1", never "Page 11".
grep -qE '^Page 1$|Page 1\b' "$tmp/note.txt" && ! grep -qF "Page 11" "$tmp/note.txt" || fail "footer: $(grep Page "$tmp/note.txt")"
if /usr/bin/python3 -c 'import docx' 2>/dev/null; then
  /usr/bin/python3 - "$tmp/delivery-note.docx" <<'PY' || fail "python-docx: the footer is not 'Page ' and one page field"
import sys, docx
d = docx.Document(sys.argv[1])
f = d.sections[0].footer._element
ns = {"w": "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}
fields = f.xpath('.//w:fldSimple[contains(@w:instr,"PAGE")] | .//w:instrText[contains(.,"PAGE")]')
text = "".join(t.text or "" for t in f.xpath('.//w:t[not(ancestor::w:fldSimple)]'))
print("footer fields", len(fields), "text", repr(text))
sys.exit(0 if len(fields) == 1 and text.startswith("Page ") else 1)
PY
fi

# A macro that fails after WORDOPENFILE closes the template unsaved: no lock is
# left beside it, its half-done changes are not in it, and fill.mas then works.
lockof() { echo "$1/.~lock.template.docx#"; }
filled() { unzip -p "$1/delivery-note.docx" word/document.xml | grep -qF "Lin Hua"; }
fails=$tmp/fails
mkdir -p "$fails"
cp "$EXAMPLE/template.docx" "$EXAMPLE/fill.mas" "$fails/"
printf 'DO WORDOPEN()\r\nDO WORDOPENFILE("template.docx")\r\nDO WORDPUTSTR(0, "half done ")\r\nDO NOSUCHFUNCTION(1)\r\nRETURN\r\n' >"$fails/fails.mas"
if (cd "$fails" && "$QZMACRO" run fails.mas 2>"$tmp/err"); then fail "the failing macro succeeded"; fi
wait_gone || fail "an office is left after the failing macro"
[ ! -e "$(lockof "$fails")" ] || fail "the failing macro left the template locked: $(cat "$(lockof "$fails")")"
cmp -s "$EXAMPLE/template.docx" "$fails/template.docx" || fail "the failing macro's changes were written into the template"
(cd "$fails" && "$QZMACRO" run fill.mas) || fail "fill.mas after a failing macro"
filled "$fails" || fail "fill.mas after a failing macro: the note is not filled"
wait_gone || fail "an office is left after fill.mas"
[ ! -e "$(lockof "$fails")" ] || fail "fill.mas left the template locked"

# A macro that opens the folder's template and keeps it open: its pid in $holder.
hold() {
  printf 'DO WORDOPEN()\r\nDO WORDOPENFILE("template.docx")\r\nPRINT "ready"\r\nDO SLEEP(240000)\r\nRETURN\r\n' >"$1/hold.mas"
  (cd "$1" && exec "$QZMACRO" run hold.mas >"$tmp/hold.out" 2>&1) &
  holder=$!
  for _ in $(seq 4800); do grep -q ready "$tmp/hold.out" 2>/dev/null && break; kill -0 $holder 2>/dev/null || break; sleep 0.1; done
  grep -q ready "$tmp/hold.out" || { kill -9 $holder 2>/dev/null; fail "the holding macro did not open the template: $(cat "$tmp/hold.out")"; }
}

# A template another live macro holds: a second macro is told who holds it,
# in Chinese, whether it opens the template or saves another document over
# it, and nothing is written into it.
held=$tmp/held
mkdir -p "$held"
cp "$EXAMPLE/template.docx" "$held/"
hold "$held"
me=$(id -un)
printf 'DO WORDOPEN()\r\nDO WORDOPENFILE("template.docx")\r\nDO WORDPUTSTR(0, "second ")\r\nDO WORDSAVECURDOC()\r\nRETURN\r\n' >"$held/open.mas"
printf 'DO WORDOPEN()\r\nDO WORDNEWFILE()\r\nDO WORDPUTSTR(0, "other")\r\nDO WORDSAVEDOCAS("%s")\r\nRETURN\r\n' "$held/template.docx" >"$held/saveas.mas"
for m in open:无法打开 saveas:无法保存到; do
  if (cd "$held" && "$QZMACRO" run "${m%%:*}.mas" >"$tmp/second.out" 2>&1); then
    kill -9 $holder; fail "${m%%:*}.mas over a held template succeeded: $(cat "$tmp/second.out")"
  fi
  grep -q "${m#*:} [^ ]*template.docx：它正被占用（$me@" "$tmp/second.out" ||
    { kill -9 $holder; fail "${m%%:*}.mas over a held template: not told who holds it: $(cat "$tmp/second.out")"; }
  cmp -s "$EXAMPLE/template.docx" "$held/template.docx" || { kill -9 $holder; fail "${m%%:*}.mas wrote over a held template"; }
done
kill -9 $holder
wait $holder 2>/dev/null || true
wait_gone || fail "an office is left after the held template's runs"

# A run killed -9 while it holds the template open: its office goes, its lock
# stays (a killed process closes nothing) and is taken over by the next run.
killed=$tmp/killed
mkdir -p "$killed"
cp "$EXAMPLE/template.docx" "$EXAMPLE/fill.mas" "$killed/"
hold "$killed"
[ -e "$(lockof "$killed")" ] || { kill -9 $holder; fail "no lock while the template is open"; }
kill -9 $holder
wait $holder 2>/dev/null || true
wait_gone || fail "an office is left after the run was killed"
[ -e "$(lockof "$killed")" ] || fail "the killed run's lock is gone before the next run: nothing is left to take over"
(cd "$killed" && "$QZMACRO" run fill.mas 2>"$tmp/err") || fail "fill.mas after a killed run: $(cat "$tmp/err")"
filled "$killed" || fail "fill.mas after a killed run: the note is not filled"
grep -qF "已接管" "$tmp/err" || fail "the takeover is not reported: $(cat "$tmp/err")"
wait_gone || fail "an office is left after fill.mas"
[ ! -e "$(lockof "$killed")" ] || fail "fill.mas left the template locked"
echo "word bridge tools: 1 passed, 0 failed"
