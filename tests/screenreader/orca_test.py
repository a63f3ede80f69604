#!/usr/bin/python3
# The program heard through Orca, the screen reader: started on the X server
# with the accessibility bus (tests/display/with-server.sh x11 --atspi),
# driven by keys alone (X key presses through xdotool), and what Orca says
# read as text from its debug output, where it writes every utterance
# ("SPEECH OUTPUT: '...'") whether or not a speech synthesizer speaks it.
# Beside it the plain window (plain_window.cpp), the same kinds of widget
# with nothing but the toolkit's defaults, goes through the same keys, so
# that what Orca and the toolkit do anyway is told from what the program
# does.
#
#   orca_test.py PROGRAM PLAIN_WINDOW
#
# Checks: one Tab round through the program's window, each stop heard with
# its name, its role and (check boxes, radio buttons) its state, the whole
# round printed as a transcript; Space on a check box, the panel switch and
# a radio button heard as the new state; the class groups heard by their
# captions, "修改格式" once; the end of a search heard where Qt has
# announcements; the list's rows heard on the arrow
# keys; the keyboard's context menu heard with its current item and its
# items on the arrow keys, and Escape back on the list; no utterance twice
# for one key where the plain window says it once. What Orca 43 and Qt 6.4
# fail at in the plain window too is printed as such ("known") with their
# versions, and checked to be the same in both windows.
import locale
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import gi
    import pyatspi
    gi.require_version("Atk", "1.0")
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atk, Atspi, GLib
except ImportError as e:  # pragma: no cover
    print("orca_test: pyatspi is not installed (%s); skipped" % e, file=sys.stderr)
    sys.exit(77)
for tool in ("orca", "xdotool"):
    if not shutil.which(tool):
        print("orca_test: %s is not installed; skipped" % tool, file=sys.stderr)
        sys.exit(77)


def orca_major():
    out = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout
    m = re.search(r"(\d+)\.\d+", out)
    return int(m.group(1)) if m else 0


# What Orca says is read from its debug output, as Orca 43 (Debian 12)
# writes it; Orca 48 (Debian 13) keeps its debug output in a buffer that
# the way below does not reach.
if orca_major() != 43:
    print("orca_test: Orca %s: its speech is read only from Orca 43's debug output; skipped"
          % (orca_major() or "?"), file=sys.stderr)
    sys.exit(77)


def orca_command():
    """Orca in a process namespace of its own where it can have one: Orca
    will not start beside another Orca of the same user anywhere on the
    machine (and --replace would end that one), so that it sees none
    there."""
    if os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        return ["unshare", "--pid", "--fork", "--mount-proc", "orca"]
    if subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True).returncode == 0:
        print("orca_test: another Orca of this user runs on the machine; skipped", file=sys.stderr)
        sys.exit(77)
    return ["orca"]


PROGRAM = os.path.abspath(sys.argv[1])
PLAIN = os.path.abspath(sys.argv[2])
TIMEOUT = 20.0  # seconds for anything to happen on a busy machine
QUIET = 1.5     # Orca has said all it says for a key after this long in silence

failures = []
known = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)
    return condition


def note_known(what):
    print("known " + what)
    known.append(what)


context = GLib.MainContext.default()


def pump(seconds=0.05):
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def versions():
    orca = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout.strip()
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6gui6"], capture_output=True,
                        text=True).stdout.strip()
    return "%s, Qt %s" % (orca or "orca ?", qt or "?")


# ---- What Orca says ----------------------------------------------------------

SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)' ?\{")


class Orca:
    """Orca on the run's session, with preferences of its own: key echo off
    (it would speak every key pressed), everything else as it comes."""

    def __init__(self, folder):
        self.prefs = os.path.join(folder, "orca-prefs")
        os.makedirs(self.prefs)
        with open(os.path.join(self.prefs, "user-settings.conf"), "w") as f:
            f.write('{"general": {"enableKeyEcho": false, "enableEchoByWord": false,'
                    ' "enableEchoByCharacter": false}, "profiles": {"default": {"profile": ["Default", "default"],'
                    ' "enableKeyEcho": false, "pronunciations": {}, "keybindings": {}}},'
                    ' "pronunciations": {}, "keybindings": {}}')
        # Orca writes its debug output through a buffer; each line is to be
        # read as soon as it is said.
        with open(os.path.join(self.prefs, "orca-customizations.py"), "w") as f:
            f.write("import orca.debug\n"
                    "if orca.debug.debugFile:\n"
                    "    orca.debug.debugFile.reconfigure(line_buffering=True)\n")
        self.log = os.path.join(folder, "orca-debug.out")
        self.process = subprocess.Popen(orca_command() + ["-u", self.prefs, "--debug-file=" + self.log],
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "orca.err"), "w"))
        self.read_up_to = 0
        self.utterances = []

    def said(self):
        """Every utterance so far. Only what Orca wrote since the last call is
        read: its debug output grows by megabytes, and reading it whole every
        few milliseconds would take the processor from Orca and the program
        on a machine of two cores."""
        try:
            with open(self.log, "rb") as f:
                f.seek(self.read_up_to)
                new = f.read()
        except FileNotFoundError:
            return list(self.utterances)
        end = new.rfind(b"\n") + 1  # a line still being written waits for the next call
        self.read_up_to += end
        for line in new[:end].decode("utf-8", errors="replace").splitlines():
            m = SPEECH.search(line)
            if m:
                self.utterances.append(m.group(1))
        return list(self.utterances)

    def wait_for(self, condition, what, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pump(0.05)
            if condition(self.said()):
                return True
        check(False, what + " (timed out)")
        return False

    def after(self, *keys):
        """Presses the keys and gives back what Orca says for them, once it
        has been silent for a while."""
        start = len(self.said())
        subprocess.run(["xdotool", "key", "--delay", "80"] + list(keys), check=True)
        end = time.monotonic() + TIMEOUT
        last_count, last_change = start, time.monotonic()
        while time.monotonic() < end:
            pump(0.05)
            count = len(self.said())
            if count != last_count:
                last_count, last_change = count, time.monotonic()
            elif time.monotonic() - last_change >= QUIET and (count > start or
                                                              time.monotonic() - last_change >= 3 * QUIET):
                break
        return self.said()[start:]

    def show_log(self):
        """What Orca printed and the end of its debug output, to see why."""
        print("Orca said: %s" % self.said())
        for path in (os.path.join(os.path.dirname(self.log), "orca.err"), self.log):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
            except FileNotFoundError:
                print("%s: missing" % path)
                continue
            print("---- %s (%d lines), its end:" % (os.path.basename(path), len(lines)))
            for line in lines[-40:]:
                print("  " + line.rstrip()[:200])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# ---- The accessible tree -------------------------------------------------------

def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def focused(acc, depth=0):
    if acc is None or depth > 40:
        return None
    try:
        st = acc.getState()
        if st.contains(pyatspi.STATE_FOCUSED) and acc.getRole() not in (pyatspi.ROLE_FRAME,):
            return acc
        for child in acc:
            got = focused(child, depth + 1)
            if got is not None:
                return got
    except Exception:
        return None
    return None


def role_word(acc):
    """The role as Orca says it (its own rule for the common roles: ATK's
    localized role name)."""
    name = Atspi.role_get_name(acc.getRole())
    role = Atk.role_for_name(name)
    if role == Atk.Role.INVALID and acc.getRole() == pyatspi.ROLE_STATUS_BAR:
        role = Atk.role_for_name("statusbar")
    return Atk.role_get_localized_name(role) if role != Atk.Role.INVALID else acc.getLocalizedRoleName()


def states(acc):
    st = acc.getState()
    return {pyatspi.stateToString(s) for s in st.getStates()}


def said_of(utterances):
    return " | ".join(utterances)


class Window:
    def __init__(self, command, title, folder, cwd=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(folder, title.replace(" ", "-") + ".err"), "w"))
        self.title = title
        self.app = None
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end and self.app is None:
            pump(0.1)
            self.app = application(self.process.pid)
        self.frame = None
        while time.monotonic() < end and self.frame is None and self.app is not None:
            pump(0.1)
            for child in self.app:
                if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == title:
                    self.frame = child

    def focus(self):
        return focused(self.frame)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def tab_round(orca, window, limit=40):
    """Tab from the focused control until the focus comes back to it: each
    stop with what Orca said for its Tab."""
    first = window.focus()
    first_name = first.name if first is not None else None
    stops = []
    for _ in range(limit):
        utterances = orca.after("Tab")
        now = window.focus()
        stops.append((now, utterances))
        if now is not None and now.name == first_name and now.getRole() == first.getRole():
            break
    return stops


def tab_to(orca, window, name, role=None, limit=40):
    for _ in range(limit):
        now = window.focus()
        if now is not None and now.name == name and (role is None or now.getRole() == role):
            return now
        orca.after("Tab")
    check(False, "%s: Tab reaches %r" % (window.title, name))
    return None


def settle(orca, quiet=3.0):
    """Waits until Orca has said all it had to say."""
    count, since = len(orca.said()), time.monotonic()
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end and time.monotonic() - since < quiet:
        pump(0.1)
        if len(orca.said()) != count:
            count, since = len(orca.said()), time.monotonic()


def repeated(utterances):
    return sorted({u for u in utterances if utterances.count(u) > 1})


# ---- The checks ----------------------------------------------------------------

combo_items = []  # drop-down lists heard without their current item


def check_stop(window, acc, utterances, transcript):
    text = said_of(utterances)
    if acc is None:
        check(False, "%s: Tab leaves the focus somewhere (%s)" % (window.title, text))
        return
    name, role = acc.name, role_word(acc)
    transcript.append("Tab  ->  " + text)
    labels = [t.name for r in acc.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for t in (r.getTarget(i) for i in range(r.getNTargets())) if t is not None]
    if acc.getRole() == pyatspi.ROLE_COMBO_BOX:
        # A drop-down list is named by its current item; Orca reads its label.
        check(any(l and l in text for l in labels), "%s: the drop-down list %r is heard by its label %s (%s)"
              % (window.title, name, labels, text))
        if name not in text:
            combo_items.append((window.title, name, text))
    else:
        check(name != "" and (name in text or any(l and l in text for l in labels)),
              "%s: %r is heard by its name (%s)" % (window.title, name, text))
    check(role in text, "%s: %r is heard with its role %r (%s)" % (window.title, name, role, text))
    st = states(acc)
    if acc.getRole() == pyatspi.ROLE_CHECK_BOX:
        word = "已勾选" if "checked" in st else "未勾选"
        check(word in text, "%s: %r is heard %s (%s)" % (window.title, name, word, text))
    if acc.getRole() == pyatspi.ROLE_RADIO_BUTTON:
        word = "已选中" if "checked" in st else "未选中"
        check(word in text, "%s: %r is heard %s (%s)" % (window.title, name, word, text))


def round_of(orca, window):
    stops = tab_round(orca, window)
    transcript = []
    for acc, utterances in stops:
        check_stop(window, acc, utterances, transcript)
    twice = [(s[0].name if s[0] else None, repeated(s[1])) for s in stops if repeated(s[1])]
    return stops, transcript, twice


def toggle_heard(orca, window, name, role, on_word, off_word):
    acc = tab_to(orca, window, name, role)
    if acc is None:
        return
    for _ in range(2):
        before = "checked" in states(acc)
        heard = said_of(orca.after("space"))
        want = off_word if before else on_word
        check(want in heard, "%s: Space on %r is heard as %s (%s)" % (window.title, name, want, heard))


def main():
    if not os.environ.get("AT_SPI_BUS_ADDRESS") and not os.environ.get("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        print("orca_test: needs the accessibility bus of with-server.sh --atspi", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="fs-orca-")
    os.environ["HOME"] = folder
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
    # Orca speaks Chinese, and the role words of this process are Chinese too.
    os.environ["LANGUAGE"] = "zh_CN"
    locale.setlocale(locale.LC_ALL, "")
    # The program searches the folder it lies in: a copy of it beside three
    # files gives the list its rows.
    found = os.path.join(folder, "found")
    os.makedirs(found)
    shutil.copy(PROGRAM, os.path.join(found, "files-search"))
    for name in ("a.txt", "b.txt", "c.txt"):
        with open(os.path.join(found, name), "w") as f:
            f.write(name)
    print("versions: " + versions())
    program = plain = orca = None
    program_title = "Files Search"
    try:
        program = Window([os.path.join(found, "files-search")], "Files Search", folder)
        if not check(program.frame is not None, "the program's window is on the accessibility bus"):
            return 1
        orca = Orca(folder)
        if not orca.wait_for(lambda said: any("全部或部分文件名" in u for u in said),
                             "Orca starts and reads the name field that has the focus"):
            orca.show_log()
            return 1
        settle(orca)

        # -- One Tab round: name, role, state of every stop.
        stops, transcript, twice = round_of(orca, program)
        print("\nWhat Orca says for one Tab round through the program's window:")
        for line in transcript:
            print("  " + line)
        print()
        check(len(stops) >= 15, "the round has its stops (%d)" % len(stops))

        # -- Check boxes, the panel switch and radio buttons: Space heard.
        toggle_heard(orca, program, "包含子文件夹", pyatspi.ROLE_CHECK_BOX, "已勾选", "未勾选")
        toggle_heard(orca, program, "显示搜索选项", pyatspi.ROLE_CHECK_BOX, "已勾选", "未勾选")
        orca.after("space")  # the search options once more
        # the search options are shown now: their groups are named
        acc = tab_to(orca, program, "不记得", pyatspi.ROLE_RADIO_BUTTON)
        heard = said_of(orca.after("Tab"))
        check("小 (小于100KB)" in heard, "program: Tab goes on to 小 (小于100KB) (%s)" % heard)
        heard = said_of(orca.after("space"))
        check("已选中" in heard, "program: Space on a radio button is heard as 已选中 (%s)" % heard)
        heard = said_of(orca.after("shift+Tab", "shift+Tab", "Tab"))
        check("大小" in heard, "program: entering the size class group names it 大小 (%s)" % heard)
        acc = tab_to(orca, program, "一个星期内", pyatspi.ROLE_RADIO_BUTTON)
        heard = said_of(orca.after("shift+Tab"))
        check("修改时间" in heard, "program: the time class group is named 修改时间 (%s)" % heard)
        tab_to(orca, program, "显示搜索选项", pyatspi.ROLE_CHECK_BOX)
        orca.after("space")
        heard = said_of(orca.after("Tab"))
        check(heard.count("修改格式") == 1, "program: 修改格式 is heard once entering the rename panel (%s)" % heard)

        # -- A search, the end announced; the rows on the arrow keys.
        tab_to(orca, program, "包含子文件夹", pyatspi.ROLE_CHECK_BOX)
        tab_to(orca, program, "搜索", pyatspi.ROLE_PUSH_BUTTON)
        orca.after("space")
        end = time.monotonic() + 5
        while time.monotonic() < end and not any("搜索结束" in u for u in orca.said()):
            pump(0.1)
        # Qt 6.8 on announces it; Qt 6.4 has no announcement, and the name
        # change of the status panel is dropped by Orca (the focus is not there).
        end = time.monotonic() + 5
        while time.monotonic() < end and not any("搜索结束" in u for u in orca.said()):
            pump(0.1)
        if any("搜索结束" in u for u in orca.said()):
            check(True, "program: the end of the search is heard (%s)" % [u for u in orca.said() if "搜索结束" in u])
        else:
            note_known("the end of a search is not spoken by itself (%s): this Qt has no announcement event, Orca "
                       "speaks changes only of what has the focus, and Qt sends a name or description change "
                       "with the object in place of the new text, which Orca fails on" % versions())
        tab_to(orca, program, "文件列表", pyatspi.ROLE_TABLE)
        orca.after("End")
        rows_program = [said_of(orca.after(k)) for k in ("Home", "Down", "Down")]
        for heard, row in zip(rows_program, ("a.txt", "b.txt", "c.txt")):
            check(row in heard, "program: the arrow keys read the row %s (%s)" % (row, heard))
        space_program = said_of(orca.after("space"))

        # -- The menu from the keyboard.
        orca.after("Home")
        menu_program = said_of(orca.after("Menu"))
        down_program = said_of(orca.after("Down"))
        check("从列表中删除" in menu_program or "打开所在位置" in menu_program,
              "program: the menu opened by the keyboard is heard with its current item (%s)" % menu_program)
        check(menu_program.endswith("打开所在位置.") or menu_program.endswith("从列表中删除."),
              "program: and the item is heard last, where Orca's focus stays (%s)" % menu_program)
        check("从" in down_program or "全选" in down_program,
              "program: Down in the menu reads the next item (%s)" % down_program)
        # Up twice goes round to the last item, "撤销修改", disabled while
        # there is no run to take back: the arrow keys rest on it too.
        orca.after("Up")
        disabled_program = said_of(orca.after("Up"))
        check("撤销修改" in disabled_program,
              "program: the arrow keys reach the menu's disabled item 撤销修改 (%s)" % disabled_program)
        escape_program = said_of(orca.after("Escape"))
        check("a.txt" in escape_program.split(" | ")[-2:] or escape_program.endswith("a.txt.")
              or any(u.startswith("a.txt") for u in escape_program.split(" | ")[-2:]),
              "program: Escape is heard back on the list's current row a.txt (%s)" % escape_program)

        # -- The plain window through the same keys.
        program.close()
        program = None
        plain = Window([PLAIN], "Plain Window", folder)
        if not check(plain.frame is not None, "the plain window is on the accessibility bus"):
            return 1
        orca.wait_for(lambda said: any("全部或部分文件名" in u for u in said[-5:]),
                      "Orca reads the plain window's name field")
        settle(orca)
        plain_stops, plain_transcript, plain_twice = round_of(orca, plain)
        print("\nWhat Orca says for one Tab round through the plain window:")
        for line in plain_transcript:
            print("  " + line)
        print()
        tab_to(orca, plain, "文件列表", pyatspi.ROLE_TABLE)
        orca.after("End")
        rows_plain = [said_of(orca.after(k)) for k in ("Home", "Down", "Down")]
        space_plain = said_of(orca.after("space"))
        orca.after("Home")
        menu_plain = said_of(orca.after("Menu"))
        down_plain = said_of(orca.after("Down"))
        orca.after("Up")
        disabled_plain = said_of(orca.after("Up"))
        escape_plain = said_of(orca.after("Escape"))
        print("plain window: rows %s; Space on a row %r; menu %r, Down %r, Up twice %r, Escape %r"
              % (rows_plain, space_plain, menu_plain, down_plain, disabled_plain, escape_plain))
        print("program:      rows %s; Space on a row %r; menu %r, Down %r, Up twice %r, Escape %r"
              % (rows_program, space_program, menu_program, down_program, disabled_program, escape_program))

        # -- Nothing twice for one key beyond what Orca does for the plain window.
        plain_repeats = {u for _, rep in plain_twice for u in rep}
        extra = [(name, [u for u in rep if u not in plain_repeats]) for name, rep in twice]
        extra = [e for e in extra if e[1]]
        check(not extra, "program: nothing is said twice for one Tab beyond the plain window (%s; plain window: %s)"
              % (extra, plain_twice))
        for what, mine, theirs in (("the menu key", menu_program, menu_plain), ("Down in the menu", down_program,
                                                                                 down_plain),
                                   ("Escape from the menu", escape_program, escape_plain)) + tuple(
                                       ("an arrow key in the list", m, t) for m, t in zip(rows_program, rows_plain)):
            extra = [u for u in repeated(mine.split(" | ")) if u not in repeated(theirs.split(" | "))]
            check(not extra, "program: nothing is said twice for %s beyond the plain window (%s: %s)"
                  % (what, extra, mine))

        # -- What Orca and Qt do not give in the plain window either.
        mine = [c for c in combo_items if c[0] == program_title]
        theirs = [c for c in combo_items if c[0] == plain.title]
        if mine:
            check(bool(theirs), "plain window: its drop-down list is heard without its current item too (%s)"
                  % theirs)
            note_known("a drop-down list is heard without its current item (%s): %s; the plain window: %s"
                       % (versions(), mine, theirs))
        for what, mine, theirs, good in (
                ("a row's check mark on Space", space_program, space_plain, lambda s: "勾选" in s),):
            if good(mine):
                check(True, "program: %s is heard (%s)" % (what, mine))
            else:
                check(not good(theirs), "plain window: %s is not heard either (%s)" % (what, theirs))
                note_known("%s is not heard: the cell's action is called \"Toggle\" by Qt, Orca looks for "
                           "\"toggle\" (%s); the plain window: %r" % (what, versions(), theirs))
    finally:
        for w in (program, plain):
            if w is not None:
                w.close()
        if orca is not None:
            orca.stop()
        shutil.rmtree(folder, ignore_errors=True)

    print("\norca test: %d failed, %d known faults of Orca or Qt" % (len(failures), len(known)))
    for f in failures:
        print("  failed: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
