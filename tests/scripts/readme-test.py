#!/usr/bin/env python3
"""Runs the README's command blocks as a new user would, from a fresh folder
after "scripts/run tools", and checks that each ends where the README says;
then the blocks of the files under docs/ the README links to, in the order it
links them (a file of docs/ it does not link fails the test).

    readme-test.py SOURCE_DIR BUILD_DIR [--list]

Every command of every block (fenced "sh" blocks and indented ones) must be in
the table COMMANDS, found by the text it starts with: a block the table does
not know fails the test, so the list stays the README's. The commands run in
order, block by block, in one working folder standing for the repository
(build/bin and build/lib are the build's, build/samples and build/examples
copies), with a home, registry and drive of their own, in a network namespace
of the test's own so that the default port 18650 is free. A program with a
window runs under the test's display and must still be up after a while.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# How each command is checked, by the text it starts with (blanks squeezed):
#   ("run", [texts])          runs to its end, exit status 0, every text in its output
#   ("exit", N, [texts])      runs to its end with exit status N, every text in its output
#   ("window", [texts])       a program with a window: still up after WINDOW_SECONDS,
#                             every text in what it wrote by then; then ended
#   ("background",)           started and left running (ended with the test)
#   ("as", COMMAND, check)    checked as COMMAND instead, with check
#   ("recipe twice", HELPER)  a block whose program has a window (the last command
#                             but one), run twice: between the runs HELPER from the
#                             block's program folder "$h/bin" runs as that program
#                             would leave it, both runs must show their window, and
#                             the block's last command, run then, must end HELPER
#   ("block", {OLD: NEW}, check)  this command and the rest of its block run as one
#                             script (they share its shell variables), every OLD
#                             replaced by NEW ("{work}": the test's own folder), with check
#   ("in block",)             run with the block of a "block" command above it
#   ("left", REASON)          not run here, for REASON
COMMANDS = [
    ("scripts/run #", ("left", "the first of the two commands: installs and builds (test_run_script)")),
    ("scripts/test #", ("left", "the second of the two commands: runs the tests, this one among them")),
    ("scripts/run tools", ("left", "run before the examples: builds what they use (test_run_script checks its targets)")),
    # The second client's program folder and home, in the test's home; its
    # Nimbra shows its first window (the user agreement) and stays up, twice
    # over a shellhost of the first run still running, and its last line ends
    # that shellhost.
    ("h=~/korvane-second-client;", ("block", {}, ("recipe twice", "shellhost"))),
    ("cp --remove-destination build/bin/nimbra build/bin/OffLineUpdate", ("in block",)),
    ("cp --remove-destination build/bin/Varo/libshelvane.so", ("in block",)),
    ("env HOME=\"$h\"", ("in block",)),
    ("pkill -f \"^$h/bin/\"", ("in block",)),
    ("build/bin/korvane-cloud meta put template/cost.xsl build/samples/cost.xsl", ("run", [])),
    ("build/bin/korvane-cloud meta derive demo /plan.KWB", ("left", "needs plan.KWB uploaded by a signed-in Nimbra")),
    ("build/bin/korvane-cloud meta derive demo /model.TMDL", ("left", "needs model.TMDL uploaded by a signed-in Nimbra")),
    ("build/bin/qzprint pdf --libdir build/samples/print --type 1 table.pdf", ("run", ["共 3 页"])),
    ("build/bin/qzprint preview --libdir build/samples/print --type 1", ("window", [])),
    ("build/bin/qzprint pdf --libdir build/samples/print --doc build/samples/print/project.FGC --table 清单 --type 3 out.pdf",
     ("run", [])),
    ("build/bin/qzprint xlsx --libdir build/samples/print --type 1 table.xlsx", ("run", [])),
    ("build/bin/qzprint xlsx build/samples/print/materials.PTB", ("run", [])),
    ("build/bin/qzprint pdf --report --libdir build/samples/print --type 2 report.pdf", ("run", [])),
    ("build/bin/qzprint preview --report --libdir build/samples/print --def PrintDef2", ("window", [])),
    ("build/bin/qzprint pdf build/samples/print/materials.PTB", ("run", [])),
    ("build/bin/sample_project --show build/samples/print/示例工程.iOqx", ("window", [])),
    ("scripts/run lumetra #", ("as", "build/bin/lumetra build/samples/sample.dxf", ("window", []))),
    ("scripts/run lumetra path/to/drawing.dwg", ("left", "a placeholder for the user's own drawing")),
    ("scripts/run lumetra build/samples/sample.pvg", ("as", "build/bin/lumetra build/samples/sample.pvg", ("window", []))),
    ("scripts/run lumetra build/samples/sample.TMDL", ("as", "build/bin/lumetra build/samples/sample.TMDL", ("window", []))),
    ("build/bin/tmdl gen my.TMDL floors=-1,1,2 per-kind=40", ("run", [])),
    ("build/bin/lumetra path/to/drawing.dwg", ("left", "a placeholder for the user's own drawing")),
    ("build/bin/korvane-cloud --help", ("run", ["korvane-cloud"])),
    ("build/bin/korvane-cloud user add alice", ("run", [])),
    ("build/bin/korvane-cloud token create alice", ("run", [])),
    ("build/bin/korvane-cloud #", ("window", [])),
    ("build/bin/qzeval '1+2*3'", ("run", ["7"])),
    ("build/bin/qzeval 'SIN(30)'", ("run", ["0.5"])),
    ("build/bin/qzeval 'LEFT(\"一二\", 2)'", ("run", ["一"])),
    ("build/bin/qzeval '1/0'", ("exit", 1, ["qzeval: Error 11: 表达式错误 (浮点运算错误：除数为零或结果溢出)"])),
    ("printf 'S := 0", ("run", [])),
    ("build/bin/qzmacc sum.mas -o sum.mac", ("run", ["sum.mac: 6 instructions, 0 functions"])),
    ("build/bin/qzmacc --dump sum.mac", ("run", ["name:", "functions: 0"])),
    ("build/bin/qzmacc --libdir lib main.mas -o main.mac", ("left", "lib and main.mas stand for the user's own files")),
    ("printf 'PRINT \"sum\", 1+2", ("run", [])),
    ("build/bin/qzmacro run hello.mas", ("run", ["sum", "3"])),
    ("build/bin/qzmacro run main.mac --libdir lib", ("left", "lib and main.mac stand for the user's own files")),
    ("cat > order.mas <<'MAS'", ("run", [])),
    ("build/bin/qzmacro run order.mas", ("run", ["True", "12"])),
    ("build/bin/korvane-cloud --data macro-cloud serve --port 8790 &", ("background",)),
    ("cat > fetch.mas <<'MAS'", ("run", [])),
    ("build/bin/qzmacro run fetch.mas", ("run", ["1.0.0", "True"])),
    ("unzip -l answer.zip", ("run", ["answer.xml"])),
    ("build/bin/regsvr /s build/lib/libwordbridge.so", ("run", [])),
    ("cd build/examples/word", ("run", [])),
    ("../../bin/qzmacro run fill.mas", ("run", [])),
    ("soffice --headless --convert-to pdf delivery-note.docx",
     ("run", ["Lin Hua", "12 Garden Road, Hangzhou", "Flanges DN100", "Korvane Logistics", "Page 1"])),
    ("printf 'W := GETACTIVEOBJ(\"Word.Application\")", ("run", [])),
    ("build/bin/qzmacro run attach.mas", ("left", "needs another qzmacro holding a document open in the office")),
]

WINDOW_SECONDS = 6
RUN_SECONDS = 240


def squeeze(text):
    return re.sub(r"\s+", " ", text.strip())


def blocks(readme):
    """The README's command blocks: (first line number, [commands])."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    fenced_open = re.compile(r"^(\s*)```sh\s*$")
    while i < len(lines):
        m = fenced_open.match(lines[i])
        if m:
            indent = len(m.group(1))
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i][indent:])
                i += 1
            found.append((start + 1, body))
        elif lines[i].startswith("    ") and i > 0 and lines[i - 1].strip() == "" and not lines[i].lstrip().startswith(("-", "|")):
            start = i
            body = []
            while i < len(lines) and lines[i].startswith("    "):
                body.append(lines[i][4:])
                i += 1
            found.append((start + 1, body))
            continue
        i += 1
    return [(n, commands(body)) for n, body in found]


def commands(body):
    """Lines joined into commands: continued lines and here-documents belong to their command."""
    out = []
    i = 0
    while i < len(body):
        line = body[i]
        if not line.strip() or line.lstrip().startswith("#"):
            i += 1
            continue
        cmd = line
        while cmd.endswith("\\") and i + 1 < len(body):
            i += 1
            cmd += "\n" + body[i]
        m = re.search(r"<<'?(\w+)'?", cmd)
        if m:
            word = m.group(1)
            while i + 1 < len(body):
                i += 1
                cmd += "\n" + body[i]
                if body[i].strip() == word:
                    break
        out.append(cmd)
        i += 1
    return out


def lookup(cmd):
    """The table's row for a command: the longest start it has; a start
    ending in " #" matches the command alone with its comment, or alone."""
    text = squeeze(cmd)
    best = None
    for start, how in COMMANDS:
        s = squeeze(start)
        if s.endswith(" #"):
            bare = s[:-2]
            ok = text == bare or text.startswith(bare + " #")
        else:
            ok = text.startswith(s)
        if ok and (best is None or len(s) > len(best[0])):
            best = (s, how)
    return best


def fresh_folder(build, work):
    repo = os.path.join(work, "repo")
    os.makedirs(os.path.join(repo, "build"))
    for sub in ("bin", "lib"):
        os.symlink(os.path.join(build, sub), os.path.join(repo, "build", sub))
    for sub in ("samples", "examples"):
        if os.path.isdir(os.path.join(build, sub)):
            shutil.copytree(os.path.join(build, sub), os.path.join(repo, "build", sub), symlinks=True)
    home = os.path.join(work, "home")
    env = dict(os.environ)
    for k in ("KORVANE_CLOUD_DIR", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": run,
        "KORVANE_REGISTRY_DIR": os.path.join(home, "registry"),
        "KORVANE_MACHINE_REGISTRY_DIR": os.path.join(home, "machine-registry"),
        "KORVANE_DRIVE_ROOT": os.path.join(home, "drive"),
        "TMPDIR": os.path.join(home, "tmp"),
    })
    os.makedirs(env["TMPDIR"])
    return repo, env


def recipe_twice(script, setup, last, helper, cwd, env):
    """The check "recipe twice": a text saying what went wrong, or None."""
    def window_up(run):
        p = subprocess.Popen(["bash", "-c", script], cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        why = window_stays(p)
        return f"run {run} {why}" if why else None

    why = window_up(1)
    if why:
        return why
    h = subprocess.run(["bash", "-c", setup + '\nprintf %s "$h"'], cwd=cwd, env=env, capture_output=True,
                       text=True).stdout
    left = subprocess.Popen([os.path.join(h, "bin", helper), h], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(2)
        if left.poll() is not None:
            return f"{helper} of the first run did not stay up"
        why = window_up(2)
        if why:
            return why
        subprocess.run(["bash", "-c", f"h={shlex.quote(h)}\n{last}"], cwd=cwd, env=env)
        try:
            left.wait(10)
        except subprocess.TimeoutExpired:
            return f"the recipe's last line left {helper} running"
        return None
    finally:
        end_group(left)


def window_stays(p):
    """Waits while the program p shows its window, then ends it: what went wrong, or None."""
    try:
        p.wait(WINDOW_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    ended = p.poll()
    end_group(p)
    said = p.stdout.read().decode("utf-8", "replace")
    return None if ended is None else f"ended (exit {ended}) instead of showing its window: {said[-400:]}"


def end_group(p):
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def readme_files(src):
    """README.md and the docs/ files it links to, in its order; and the docs/ files it does not link."""
    text = open(os.path.join(src, "README.md"), encoding="utf-8").read()
    linked = []
    for name in re.findall(r"\]\((docs/[^)#\s]+\.md)\)", text):
        if name not in linked:
            linked.append(name)
    docs = os.path.join(src, "docs")
    present = sorted("docs/" + f for f in os.listdir(docs) if f.endswith(".md")) if os.path.isdir(docs) else []
    return ["README.md"] + linked, [p for p in present if p not in linked]


def main():
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files, unlinked = readme_files(src)
    # a block is named by its file and first line
    all_blocks = [(f"{name}:{n}", cmds) for name in files for n, cmds in blocks(os.path.join(src, name))]
    if "--list" in sys.argv:
        for n, cmds in all_blocks:
            for c in cmds:
                print(f"{n}: {c}")
        return 0
    # A network of its own: the default port is the test's, whatever else runs.
    if os.environ.get("KORVANE_README_NETNS") != "1":
        os.environ["KORVANE_README_NETNS"] = "1"
        flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
        try:
            return subprocess.call(["unshare", *flags, "--", sys.executable, *sys.argv])
        except OSError as e:
            print(f"skip: no network namespace ({e})")
            return 77
    subprocess.call(["ip", "link", "set", "lo", "up"])

    failed = False
    for name in unlinked:
        print(f"FAIL {name} is not linked from the README")
        failed = True
    # Every sample the README names, in its blocks or its text, is one the build made.
    text = "\n".join(open(os.path.join(src, name), encoding="utf-8").read() for name in files)
    for name in sorted(set(re.findall(r"build/samples/[^\s`\"'(),;]+", text))):
        name = name.rstrip(".")
        if not os.path.exists(os.path.join(build, name[len("build/"):])):
            print(f"FAIL README names {name}, which the build did not make")
            failed = True
    unknown = [(n, c) for n, cmds in all_blocks for c in cmds if lookup(c) is None]
    for n, c in unknown:
        print(f"FAIL {n}: a command this test does not know: {squeeze(c)[:120]}")
        failed = True
    # and the other way: a row of the table no block has (a file left unread, a block lost)
    used = {squeeze(row[0]) for _, cmds in all_blocks for c in cmds if (row := lookup(c)) is not None}
    for start, _ in COMMANDS:
        if squeeze(start) not in used:
            print(f"FAIL no block of the README or its docs/ files holds the command {squeeze(start)[:120]!r}")
            failed = True

    work = tempfile.mkdtemp(prefix="korvane-test-readme-", dir=os.environ.get("TMPDIR"))
    background = []
    left = 0
    try:
        repo, env = fresh_folder(build, work)
        cwd = repo
        for n, cmds in all_blocks:
            cwd = repo  # each block starts where the README's commands are given: the repository
            in_script = 0  # commands of this block already run with a "block" command
            for k, cmd in enumerate(cmds):
                row = lookup(cmd)
                if row is None:
                    continue
                how = row[1]
                run_cmd = cmd
                label = f"{n}: {squeeze(cmd)[:90]}"
                if how[0] == "in block":
                    if k < in_script:
                        print(f"ok   {label}: run with its block")
                    else:
                        print(f"FAIL {label}: not after the command its block starts with")
                        failed = True
                    continue
                if how[0] == "block":
                    # A command of the script that fails ends it: the check then fails.
                    run_cmd = "set -e\n" + "\n".join(cmds[k:])
                    for old, new in how[1].items():
                        run_cmd = run_cmd.replace(old, new.replace("{work}", work))
                    in_script = len(cmds)
                    how = how[2]
                if how[0] == "recipe twice":
                    why = recipe_twice(run_cmd, cmds[k], cmds[-1], how[1], cwd, env)
                    if why:
                        print(f"FAIL {label}: {why}")
                        failed = True
                    else:
                        print(f"ok   {label}: shown twice over a {how[1]} left running, which its last line ended")
                    continue
                if how[0] == "as":
                    run_cmd, how = how[1], how[2]
                if how[0] == "left":
                    print(f"left {label}: {how[1]}")
                    left += 1
                    continue
                if how[0] == "run" and squeeze(run_cmd).startswith("cd "):
                    cwd = os.path.normpath(os.path.join(cwd, squeeze(run_cmd)[3:].split(" #")[0].strip()))
                    if not os.path.isdir(cwd):
                        print(f"FAIL {label}: no folder {cwd}")
                        failed = True
                    else:
                        print(f"ok   {label}")
                    continue
                p = subprocess.Popen(["bash", "-c", run_cmd], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
                if how[0] == "background":
                    background.append(p)
                    time.sleep(1)
                    print(f"ok   {label}: started")
                    continue
                if how[0] == "window":
                    why = window_stays(p)
                    if why:
                        print(f"FAIL {label}: {why}")
                        failed = True
                    else:
                        print(f"ok   {label}: still up after {WINDOW_SECONDS} s")
                    continue
                want_rc = 0 if how[0] == "run" else how[1]
                texts = how[1] if how[0] == "run" else how[2]
                try:
                    said, _ = p.communicate(timeout=RUN_SECONDS)
                except subprocess.TimeoutExpired:
                    end_group(p)
                    print(f"FAIL {label}: still running after {RUN_SECONDS} s")
                    failed = True
                    continue
                said = said.decode("utf-8", "replace")
                missing = [t for t in texts if t not in said]
                if p.returncode != want_rc or missing:
                    print(f"FAIL {label}: exit {p.returncode} (wanted {want_rc}), missing {missing}: {said[-600:]}")
                    failed = True
                else:
                    print(f"ok   {label}")
    finally:
        for p in background:
            end_group(p)
        shutil.rmtree(work, ignore_errors=True)
    total = sum(len(cmds) for _, cmds in all_blocks)
    print(f"{total - left} of the README's {total} commands run; {left} left, each named above with why")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
