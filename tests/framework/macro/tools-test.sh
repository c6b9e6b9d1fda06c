#!/usr/bin/env bash
# The two macro tools, used as the README shows them.
set -euo pipefail
QZEVAL=$1
QZMACC=$2
QZMACRO=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$QZEVAL" '1+2*3')" = 7 ] || fail "1+2*3"
[ "$("$QZEVAL" 'SIN(30)')" = 0.5 ] || fail "SIN(30)"
[ "$("$QZEVAL" 'LEN("一二")' )" = 4 ] || fail "LEN"
[ "$(LC_ALL=de_DE.UTF-8 "$QZEVAL" '1/4')" = 0.25 ] || fail "1/4 under a comma locale"
if "$QZEVAL" '1/0' 2>"$tmp/err"; then fail "1/0 succeeded"; fi
grep -qF 'qzeval: Error 11: 表达式错误 (浮点运算错误：除数为零或结果溢出)' "$tmp/err" || fail "1/0 message: $(cat "$tmp/err")"
if "$QZEVAL" 2>/dev/null; then fail "no argument accepted"; fi

printf 'S := 0\r\nFOR I := 1 TO 10 DO\r\nIF I > 5 THEN\r\nBREAK\r\nENDIF\r\nS := S + I\r\nNEXT\r\n' >"$tmp/demo.mas"
"$QZMACC" "$tmp/demo.mas" -o "$tmp/demo.mac" >"$tmp/out" || fail "compile"
grep -qF 'demo.mac: 8 instructions, 0 functions' "$tmp/out" || fail "compile summary: $(cat "$tmp/out")"
"$QZMACC" --dump "$tmp/demo.mac" >"$tmp/dump" || fail "dump"
grep -qF 'name: demo' "$tmp/dump" || fail "dump name"
grep -qE '^ +3 +2 +7 +9  I<=10·' "$tmp/dump" || fail "dump row 3: $(cat "$tmp/dump")"
grep -qE '^ +6 +6 +1 +0  S +S·\+I·$' "$tmp/dump" || fail "dump row 6: $(cat "$tmp/dump")"

printf 'IF X THEN\nX := 1\n' >"$tmp/bad.mas"
if "$QZMACC" "$tmp/bad.mas" -o "$tmp/bad.mac" 2>"$tmp/err"; then fail "open IF compiled"; fi
grep -qF 'bad.mas(1): Error 6: IF/ELSE/ENDIF 不配套' "$tmp/err" || fail "compile error: $(cat "$tmp/err")"
[ ! -e "$tmp/bad.mac" ] || fail "a failed compile wrote its output"
# An error inside a USES library is placed in the library, as compiling it alone does.
mkdir -p "$tmp/uses/lib2"
printf 'FUNCTION F\r\nRETURN 1\r\nX = 1\r\n' >"$tmp/uses/lib2/badlib.mas"
printf 'USES BADLIB\r\nY := F()\r\n' >"$tmp/uses/main.mas"
if (cd "$tmp/uses" && "$QZMACC" main.mas --libdir lib2 -o main.mac 2>"$tmp/err"); then fail "bad library compiled"; fi
grep -qxF 'qzmacc: lib2/badlib.mas(3): Error 15: 未知命令' "$tmp/err" || fail "library error: $(cat "$tmp/err")"
if (cd "$tmp/uses" && "$QZMACC" lib2/badlib.mas -o bad.mac 2>"$tmp/err"); then fail "bad library alone compiled"; fi
grep -qxF 'qzmacc: lib2/badlib.mas(3): Error 15: 未知命令' "$tmp/err" || fail "library alone: $(cat "$tmp/err")"
if (cd "$tmp/uses" && "$QZMACRO" run main.mas --libdir lib2 2>"$tmp/err"); then fail "bad library ran"; fi
grep -qF 'lib2/badlib.mas(3): Error 15: 未知命令' "$tmp/err" || fail "library error on run: $(cat "$tmp/err")"
# A run error inside a library names the library's file and line, in Chinese throughout.
printf 'FUNCTION F(X)\r\nY := 1\r\nRETURN X / 0\r\n' >"$tmp/uses/lib2/divlib.mas"
printf 'USES DIVLIB\r\nA := F(2)\r\n' >"$tmp/uses/div.mas"
if (cd "$tmp/uses" && "$QZMACRO" run div.mas --libdir lib2 2>"$tmp/err"); then fail "division in a library ran"; fi
grep -qxF 'qzmacro: lib2/divlib.mas(3): Error 11: 表达式错误（浮点运算错误：除数为零或结果溢出）' "$tmp/err" ||
  fail "library run error: $(cat "$tmp/err")"
# A library folder that is not one is refused before anything is compiled or run.
for dir in "$tmp/nonexist" "$tmp/uses/div.mas"; do
  case $dir in *nonexist) why=文件夹不存在 ;; *) why=这是文件，不是文件夹 ;; esac
  if "$QZMACC" --libdir "$dir" "$tmp/demo.mas" -o "$tmp/o.mac" 2>"$tmp/err"; then fail "qzmacc --libdir $dir accepted"; fi
  grep -qxF "qzmacc: 无法读取文件夹“$dir”：$why" "$tmp/err" || fail "qzmacc --libdir $dir: $(cat "$tmp/err")"
  [ ! -e "$tmp/o.mac" ] || fail "qzmacc --libdir $dir wrote its output"
  if "$QZMACRO" run "$tmp/demo.mas" --libdir "$dir" >/dev/null 2>"$tmp/err"; then fail "qzmacro --libdir $dir accepted"; fi
  grep -qxF "qzmacro: 无法读取文件夹“$dir”：$why" "$tmp/err" || fail "qzmacro --libdir $dir: $(cat "$tmp/err")"
done
# A file that ends inside a FOR block names the block left open.
printf 'FOR I := 1 TO 3 DO\nX := I\n' >"$tmp/openfor.mas"
if "$QZMACC" "$tmp/openfor.mas" -o "$tmp/openfor.mac" 2>"$tmp/err"; then fail "open FOR compiled"; fi
grep -qF 'openfor.mas(1): Error 7: WHILE/ENDDO 不配套（FOR 没有 NEXT）' "$tmp/err" || fail "open FOR: $(cat "$tmp/err")"

head -c 30 "$tmp/demo.mac" >"$tmp/cut.mac"
if "$QZMACC" --dump "$tmp/cut.mac" 2>"$tmp/err"; then fail "cut file listed"; fi
grep -qF 'cannot load' "$tmp/err" || fail "cut file message"

# A file that cannot be read: the reason is said.
if "$QZMACRO" run "$tmp/missing.mas" 2>"$tmp/err"; then fail "a missing file ran"; fi
grep -qF "无法读取“$tmp/missing.mas”：文件不存在" "$tmp/err" || fail "missing file: $(cat "$tmp/err")"
mkdir "$tmp/folder.mas"
if "$QZMACRO" run "$tmp/folder.mas" 2>"$tmp/err"; then fail "a folder ran"; fi
grep -qF "无法读取“$tmp/folder.mas”：这是文件夹，不是文件" "$tmp/err" || fail "folder: $(cat "$tmp/err")"

mkdir "$tmp/lib"
printf 'FUNCTION TWICE(X)\nRETURN X * 2\n' >"$tmp/lib/tools.mas"
printf 'USES TOOLS\nY := TWICE(2)\n' >"$tmp/main.mas"
if "$QZMACC" "$tmp/main.mas" -o "$tmp/main.mac" 2>/dev/null; then fail "USES without --libdir"; fi
"$QZMACC" --libdir "$tmp/lib" "$tmp/main.mas" -o "$tmp/main.mac" >/dev/null || fail "USES with --libdir"

printf 'S := 0\nFOR I := 1 TO 10 DO\nS := S + I\nNEXT\nPRINT "sum", S\nRETURN\n' >"$tmp/sum.mas"
[ "$("$QZMACRO" run "$tmp/sum.mas")" = "                 sum                  55" ] || fail "qzmacro run source"
"$QZMACC" "$tmp/sum.mas" -o "$tmp/sum.mac" >/dev/null
[ "$("$QZMACRO" run "$tmp/sum.mac")" = "                 sum                  55" ] || fail "qzmacro run compiled"
printf 'X := 1\nY := X / 0\nRETURN\n' >"$tmp/div.mas"
if "$QZMACRO" run "$tmp/div.mas" 2>"$tmp/err"; then fail "division by zero ran"; fi
grep -qxF "qzmacro: $tmp/div.mas(2): Error 11: 表达式错误（浮点运算错误：除数为零或结果溢出）" "$tmp/err" || fail "run error: $(cat "$tmp/err")"
printf 'USES TOOLS\nPRINT TWICE(2)\nY := TWICE(2)\nPRINT Y\nRETURN\n' >"$tmp/uses.mas"
if "$QZMACRO" run "$tmp/uses.mas" --libdir "$tmp/lib" 2>/dev/null; then fail "a macro function inside PRINT ran"; fi
printf 'USES TOOLS\nY := TWICE(2)\nPRINT Y\nRETURN\n' >"$tmp/uses.mas"
[ "$("$QZMACRO" run "$tmp/uses.mas" --libdir "$tmp/lib")" = "                   4" ] || fail "qzmacro with a library"

# The super library through qzmacro: the README's macro that writes XML.
( cd "$tmp" && cat > order.mas <<'MAS'
N := XMLCREATEDATANODE()
X := XMLWRITE(N, "Item", "bolt")
X := XMLWRITE(N, "Count", 12)
X := XMLWRITEATTR(N, "Date", STRTODATE("2024-3-5"))
R := XMLFORMAT(N)
PRINT XMLSAVETOFILE(N, "order.xml", "UTF-8"), XMLREAD(XMLOPENDATANODE("order.xml"), "Count", 2)
RETURN
MAS
[ "$("$QZMACRO" run order.mas)" = "                True                  12" ] || fail "README XML macro"
[ "$(xmllint --xpath 'string(/QzDataPacket/Item)' order.xml)" = bolt ] || fail "order.xml: $(cat order.xml)" )
# Lower-case names reach the library; a wrong argument count does not.
printf 'N := xmlcreatedatanode()\nC := xmlnewchildnode(N, "A")\nPRINT xmlgetnodename(xmlgetchildnode(N, "A", 1))\nRETURN\n' >"$tmp/lower.mas"
[ "$("$QZMACRO" run "$tmp/lower.mas")" = "                   A" ] || fail "lower-case XML names"
printf 'N := XMLCREATEDATANODE()\nC := XMLGETCHILDNODE(N, "A", 1, 2)\nRETURN\n' >"$tmp/four.mas"
if "$QZMACRO" run "$tmp/four.mas" 2>"$tmp/err"; then fail "four arguments accepted"; fi
grep -qxF "qzmacro: $tmp/four.mas(2): Error 11: 表达式错误" "$tmp/err" || fail "four arguments: $(cat "$tmp/err")"
# Without a display the automation errors are written to standard error and the run goes on.
printf 'O := XMLCREATEDOC()\nX := DOOBJMETHOD(O, "nothing")\nPRINT X\nRETURN\n' >"$tmp/auto.mas"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$QZMACRO" run "$tmp/auto.mas" 2>"$tmp/err")" = "                   0" ] || fail "automation error stopped the run"
grep -qF '指定属性/方法不存在nothing' "$tmp/err" || fail "lookup message: $(cat "$tmp/err")"
grep -qF 'Error:-2147352573' "$tmp/err" || fail "call message: $(cat "$tmp/err")"
# A fetch that gets no answer (nothing listens on the port): said, and the run
# fails, unless the macro looks at the answer itself.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/rfs/Service/Rfs.assx/GetVersion"
for fn in HTTPPOST HTTPGET; do
  case $fn in HTTPPOST) call="$fn(\"$url?token=sekret77\", \"a=1\")" ;; *) call="$fn(\"$url?token=sekret77\")" ;; esac
  printf 'A := %s\nPRINT A\nRETURN\n' "$call" >"$tmp/fetch.mas"
  if "$QZMACRO" run "$tmp/fetch.mas" >"$tmp/out" 2>"$tmp/err"; then fail "$fn without an answer: exit 0"; fi
  grep -qF "qzmacro: $tmp/fetch.mas: $fn 没有得到回答 ($url: " "$tmp/err" || fail "$fn without an answer: $(cat "$tmp/err")"
  grep -qF "，宏没有用 ISNULL 检查" "$tmp/err" || fail "$fn without an answer: $(cat "$tmp/err")"
  ! grep -qF "sekret77" "$tmp/err" || fail "$fn without an answer shows the query: $(cat "$tmp/err")"
  for look in 'IF ISNULL(A) THEN\nPRINT "none"\nENDIF' 'PRINT GETLASTERROR()'; do
    printf "A := %s\n$look\nRETURN\n" "$call" >"$tmp/fetch.mas"
    "$QZMACRO" run "$tmp/fetch.mas" >"$tmp/out" 2>"$tmp/err" || fail "$fn looked at ($look): $(cat "$tmp/err")"
  done
done
echo "macro tools: ok"
