#!/usr/bin/python3
# The program as a screen reader meets it: started on an X server with the
# accessibility bus (tests/display/with-server.sh x11 --atspi), its
# accessible tree read and its events heard from outside the process over
# AT-SPI, as Orca does, and one whole use driven only by keys (X input,
# through xdotool) and accessible actions.
#
#   screen_reader_test.py PROGRAM [SCALE]
#
# Checks, in this order: the window is a frame, its size and a control's
# place in it; every control that Tab reaches is announced by a focus event
# with its role, name and states, in reading order, and nothing that takes
# the focus lacks a name; Space on a check box, the toggle buttons, the
# panel switch and a radio button is heard as a state change; the
# search options and the help's 返回 by Tab; the empty list is a table with
# its column headers; the search folder is chosen through the chooser by
# typing its path (without and with a trailing "/") and Enter, after which
# the window is active again, the browse button has the focus (announced)
# and carries the whole folder, and nothing of the chooser stays; a search,
# whose end is announced with the count; the list's rows, cells and check
# marks; Space on a row announces its new check state; the menu opened by
# the keyboard announces its first enabled item, and Esc the list again; a
# template typed, "Ready", "执行" and the question answered by the keyboard;
# the files renamed on disk (checked by content); the help link opened by
# Enter, Space and its action; and nothing on the program's standard error.
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as e:  # pragma: no cover
    print("screen_reader_test: pyatspi is not installed (%s); skipped" % e, file=sys.stderr)
    sys.exit(77)

if not shutil.which("xdotool"):
    print("screen_reader_test: xdotool is not installed; skipped", file=sys.stderr)
    sys.exit(77)

PROGRAM = os.path.abspath(sys.argv[1])
SCALE = sys.argv[2] if len(sys.argv) > 2 else "1"
TIMEOUT = 20.0  # seconds for anything to happen on a busy machine

failures = []


def check(condition, what):
    if condition:
        print("ok    " + what)
    else:
        print("FAIL  " + what)
        failures.append(what)
    return condition


# ---- Events ----------------------------------------------------------------

events = []


def role_name(acc):
    """The role's name as Debian 12's AT-SPI spells it: Debian 13's calls the
    same role, pyatspi.ROLE_PUSH_BUTTON, "button" instead of "push button"."""
    return "push button" if acc.getRole() == pyatspi.ROLE_PUSH_BUTTON else acc.getRoleName()


def on_event(event):
    try:
        source = event.source
        role = role_name(source) if source else ""
        name = source.name if source else ""
    except Exception:  # the object may be gone already
        role, name = "", ""
    events.append((event.type, role, name, event.detail1, event.any_data, event.source))


for kind in ("focus:", "object:state-changed:focused", "object:state-changed:checked",
             "object:property-change:accessible-name", "object:property-change:accessible-description",
             "window:activate"):
    pyatspi.Registry.registerEventListener(on_event, kind)

context = GLib.MainContext.default()


def pump(seconds=0.05):
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(condition, what, timeout=TIMEOUT, quiet=False):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump(0.02)
        try:
            result = condition()
        except Exception:
            result = None
        if result:
            return result
    if not quiet:
        check(False, what + " (timed out)")
    return None


def focus_events_since(start):
    # A focus change: the new object's "focused" state set.
    return [(e[1], e[2], e[5]) for e in events[start:]
            if e[0] == "object:state-changed:focused" and e[3] == 1]


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


# ---- Keys --------------------------------------------------------------------

def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "30"] + list(keys), check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "25", text], check=True)


# ---- The tree ------------------------------------------------------------------

def find(acc, pred, depth=0):
    if acc is None or depth > 30:
        return None
    try:
        if pred(acc):
            return acc
        for child in acc:
            hit = find(child, pred, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def find_all(acc, pred, out=None, depth=0):
    if out is None:
        out = []
    if acc is None or depth > 30:
        return out
    try:
        if pred(acc):
            out.append(acc)
        for child in acc:
            find_all(child, pred, out, depth + 1)
    except Exception:
        pass
    return out


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def focused(app):
    # What a screen reader takes for the focus: the last object announced as
    # focused that still is, else the first focused one in the tree.
    for e in reversed(events):
        if e[0] == "object:state-changed:focused" and e[3] == 1:
            try:
                if "focused" in states(e[5]):
                    return e[5]
            except Exception:
                pass
            break
    return find(app, lambda a: "focused" in states(a))


def describe(acc):
    return "%s %r" % (role_name(acc), acc.name) if acc is not None else "nothing"


# ---- The run -------------------------------------------------------------------

def main():
    work = tempfile.mkdtemp(prefix="fs-screenreader.")
    folder = os.path.join(work, "photos")
    inner = os.path.join(folder, "holiday")
    os.makedirs(inner)
    contents = {"a.txt": "first", "b.txt": "second", "c.txt": "third"}
    for name, text in contents.items():
        with open(os.path.join(inner, name), "w") as f:
            f.write(text)

    env = dict(os.environ)
    env["QT_SCALE_FACTOR"] = SCALE
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env.pop("QT_QPA_PLATFORM", None)
    env["QT_QPA_PLATFORM"] = "xcb"
    # The browser: a script that notes what it is asked to open.
    global OPENED
    OPENED = os.path.join(work, "opened")
    browser = os.path.join(work, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\necho "$1" >> "%s"\n' % OPENED)
    os.chmod(browser, 0o755)
    env["DEFAULT_BROWSER"] = browser
    env["BROWSER"] = browser
    stderr_path = os.path.join(work, "stderr")
    global STDERR
    STDERR = stderr_path
    with open(stderr_path, "w") as err:
        program = subprocess.Popen([PROGRAM], env=env, stderr=err, cwd=work)
    try:
        run(program, folder, inner, contents)
    except Exception:
        traceback.print_exc()
        failures.append("the run ended with an exception")
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    with open(stderr_path) as f:
        stderr = f.read()
    check(stderr.strip() == "", "nothing on standard error" + ("" if not stderr.strip() else ":\n" + stderr))
    shutil.rmtree(work, ignore_errors=True)
    print("%s: %d failed" % ("screen reader test at scale " + SCALE, len(failures)))
    for f in failures:
        print("  failed: " + f.splitlines()[0])
    return 1 if failures else 0


STDERR = None
OPENED = None


def mark(what):
    if STDERR and os.environ.get("FS_SCREENREADER_TRACE"):
        with open(STDERR) as f:
            print("-- %s: %d bytes on standard error" % (what, len(f.read())))


def run(program, folder, inner, contents):
    app = wait_for(lambda: application(program.pid), "the program is on the accessibility bus")
    if app is None:
        return
    frame = wait_for(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_FRAME and a.name == "Files Search"),
                     "the window is a frame named Files Search")
    if frame is None:
        return
    wait_for(lambda: "active" in states(frame), "the window is active")
    # Places on screen. The bridges of Qt 6.4 and of Qt 6.8 alike give them in
    # the window's logical pixels also when the device pixel ratio is 2 (a
    # magnifier that zooms to them is off by that ratio there; with Qt's own
    # scale factor and with a screen's, on 6.8.2 as on 6.4.2); within the
    # window they are right:
    # the window's size and the browse button's place in it are the design's.
    ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    button = find(frame, lambda a: a.name == "选择搜索位置").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check((ext.width, ext.height) == (628, 569), "the window is 628 x 569 (%d x %d)" % (ext.width, ext.height))
    check((button.x - ext.x, button.y - ext.y, button.width, button.height) == (151, 83, 28, 21),
          "the browse button lies at 151, 83, 28 x 21 in the window (%d, %d, %d x %d)"
          % (button.x - ext.x, button.y - ext.y, button.width, button.height))
    start_focus = wait_for(lambda: focused(app), "a control has the focus at start")
    check(start_focus is not None and start_focus.name == "全部或部分文件名",
          "the name field has the focus at start (%s)" % describe(start_focus))

    def tab_to(name, limit=40):
        for _ in range(limit):
            now = focused(app)
            if now is not None and now.name == name:
                return now
            start = len(events)
            key("Tab")
            wait_for(lambda: focus_events_since(start), "Tab to %r moves the focus" % name)
        check(False, "Tab reaches %r" % name)
        return None

    def tab_walk(stops):
        heard = []
        for _ in range(stops):
            start = len(events)
            key("Tab")
            got = wait_for(lambda: focus_events_since(start), "a focus change is announced after Tab")
            if not got:
                break
            heard.append(got[-1][:2])
        return heard

    def heard_checked(name, since):
        return [e for e in events[since:] if e[0] == "object:state-changed:checked" and e[2] == name]

    # -- Every Tab stop, announced in reading order with role, name and states.
    expected = [
        ("push button", "选择搜索位置"), ("check box", "包含子文件夹"),
        ("check box", "显示文件夹"), ("push button", "搜索"), ("check box", "清空列表后搜索"),
        ("check box", "搜索结果追加到列表"), ("check box", "显示搜索选项"), ("text", "设置通配符"),
        ("push button", "帮助"), ("radio button", "从（数字序列）"), ("text", "起始数字"),
        ("text", "结束数字"), ("combo box", "1"), ("radio button", "从（字母序列）"), ("text", "文件名规则"),
        ("check box", "保持原有后缀"), ("push button", "Ready"), ("push button", "执行"),
        ("table", "文件列表"), ("link", "使用帮助"), ("text", "全部或部分文件名"),
    ]
    heard = []
    for _ in expected:
        start = len(events)
        key("Tab")
        got = wait_for(lambda: focus_events_since(start), "a focus change is announced after Tab")
        if not got:
            break
        role, name, acc = got[-1]
        heard.append((role, name))
        st = states(acc)
        check(name != "", "%s %r has a name" % (role, name))
        check({"focusable", "focused", "enabled", "showing"} <= st,
              "%s %r is focusable, focused, enabled and showing" % (role, name))
        if role in ("check box", "radio button"):
            check(("checked" in st) == (name in ("清空列表后搜索", "从（数字序列）", "保持原有后缀")),
                  "%r is %schecked" % (name, "" if name in ("清空列表后搜索", "从（数字序列）", "保持原有后缀") else "not "))
    check(heard == expected, "Tab goes through the controls in reading order:\n  heard    %s\n  expected %s"
          % (heard, expected))
    # Nothing that takes the focus lacks a name.
    nameless = find_all(frame, lambda a: {"focusable", "showing", "enabled"} <= states(a) and not a.name
                        and a.getRole() not in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM))
    check(not nameless, "every focusable control has a name (%s)" % [describe(a) for a in nameless])
    link = find(frame, lambda a: a.getRole() == pyatspi.ROLE_LINK)
    actions = link.queryAction() if link is not None else None
    names = [actions.getName(i) for i in range(actions.nActions)] if actions else []
    check("press" in [n.lower() for n in names], "the help link is a link that can be pressed (%s)" % names)

    mark('The empty list')
    # -- State changes from the keyboard are heard: a check box, the panel
    # switch's new name, the search options by Tab, a radio button and the
    # fields it makes reachable.
    tab_to("包含子文件夹")
    for want in (1, 0):
        start = len(events)
        key("space")
        heard = wait_for(lambda: heard_checked("包含子文件夹", start), "Space on 包含子文件夹 is announced")
        check(bool(heard) and heard[-1][3] == want, "as 包含子文件夹 going %s" % ("on" if want else "off"))
    # The two toggle buttons: one goes down, the other up, both heard.
    for down, up in (("搜索结果追加到列表", "清空列表后搜索"), ("清空列表后搜索", "搜索结果追加到列表")):
        tab_to(down)
        start = len(events)
        key("space")
        wait_for(lambda: [e for e in heard_checked(down, start) if e[3] == 1] and
                 [e for e in heard_checked(up, start) if e[3] == 0], "Space on %s: it goes down and %s up, both heard"
                 % (down, up))
    tab_to("显示搜索选项")
    start = len(events)
    key("space")
    wait_for(lambda: [e for e in heard_checked("显示搜索选项", start) if e[3] == 1],
             "the panel switch is heard checked: the search options are shown")
    options = [("check box", "包含隐藏文件"), ("check box", "区分大小写"), ("radio button", "不记得"),
               ("radio button", "小 (小于100KB)"), ("radio button", "中 (小于1MB)"), ("radio button", "大 (大于1MB)"),
               ("radio button", "指定大小(MB)"), ("radio button", "不记得"), ("radio button", "一个星期内"),
               ("radio button", "一个月内"), ("radio button", "一年内"), ("radio button", "指定日期"),
               ("table", "文件列表")]
    heard = tab_walk(len(options))
    check(heard == options, "Tab goes through the search options in reading order:\n  heard    %s\n  expected %s"
          % (heard, options))
    tab_to("指定大小(MB)")
    start = len(events)
    key("space")
    wait_for(lambda: heard_checked("指定大小(MB)", start), "Space on 指定大小(MB) is announced")
    heard = tab_walk(2)
    check(heard == [("combo box", "至少"), ("spin button", "指定大小(MB)")],
          "Tab then reaches the size fields (%s)" % heard)
    tab_to("显示搜索选项")
    start = len(events)
    key("space")
    wait_for(lambda: [e for e in heard_checked("显示搜索选项", start) if e[3] == 0],
             "the panel switch is heard unchecked: the rename panel is back")

    # -- The help: 返回 is reached after the list and hides it again.
    tab_to("帮助")
    key("space")
    heard = tab_walk(len(expected))
    tail = heard[heard.index(("table", "文件列表")):] if ("table", "文件列表") in heard else heard
    check(tail[:3] == [("table", "文件列表"), ("push button", "返回"), ("link", "使用帮助")],
          "with the help shown Tab reaches 返回 after the list (%s)" % tail[:3])
    tab_to("返回")
    start = len(events)
    key("Return")
    back = wait_for(lambda: focus_events_since(start), "返回 hides the help and the focus moves on")
    check(bool(back) and back[-1][1] != "返回", "the focus left the hidden 返回 (%s)" % (back[-1][1] if back else None))

    # -- The empty list: a table with its column headers.
    table_acc = find(frame, lambda a: a.getRole() == pyatspi.ROLE_TABLE and a.name == "文件列表")
    table = table_acc.queryTable()
    headers = ["文件名", "所在路径", "修改后名称", "状态"]
    check(table.nColumns == 4 and table.nRows == 0, "the empty list is a table of 4 columns and no rows")
    check([table.getColumnDescription(c) for c in range(4)] == headers, "the column headers by description")
    header_cells = [c.name for c in table_acc if c is not None and c.getRole() == pyatspi.ROLE_TABLE_COLUMN_HEADER]
    check(header_cells == headers, "the column headers as header cells (%s)" % header_cells)

    mark('The folder chooser')
    # -- The folder chooser by keyboard, without and with a trailing "/".
    browse = find(frame, lambda a: a.name == "选择搜索位置")
    for typed, chosen in ((folder, folder), (inner + "/", inner)):
        start = len(events)
        browse.queryComponent().grabFocus()
        wait_for(lambda: "focused" in states(browse), "the browse button takes the focus")
        key("space")
        dialog = wait_for(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_DIALOG
                                       and "active" in states(a)), "the chooser opens, active")
        if dialog is None:
            return
        field = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and "focused" in states(a)),
                         "the chooser's field has the focus")
        if field is None:
            return
        key("ctrl+a")
        mark("chooser open")
        type_text(typed)
        pump(0.5)
        closing = len(events)
        key("Return")
        # A first Enter may take the completion; a second one confirms.
        if not wait_for(lambda: "active" in states(frame), "", timeout=2, quiet=True) and find(
                app, lambda a: a.getRole() == pyatspi.ROLE_DIALOG and "showing" in states(a)):
            key("Return")
        what = "after the chooser (%s)" % ("with a trailing /" if typed.endswith("/") else "without a trailing /")
        wait_for(lambda: "active" in states(frame), what + ": the window is active again")
        now = wait_for(lambda: focused(app), what + ": a control has the focus")
        check(now is not None and now.name == "选择搜索位置",
              what + ": the browse button has the focus (%s)" % describe(now))
        wait_for(lambda: [f for f in focus_events_since(closing) if f[1] == "选择搜索位置"],
                 what + ": the browse button's focus is announced")
        left = [describe(w) for w in app if w is not None and w is not frame and "showing" in states(w)]
        check(not left, what + ": nothing of the chooser stays on screen (%s)" % left)
        wanted = "搜索位置：" + chosen + "/"
        wait_for(lambda: browse.description == wanted, what + ": the browse button carries the whole folder "
                 "(%r, wanted %r)" % (browse.description, wanted))
        # Keys reach the window: Tab goes on to the next control.
        start = len(events)
        key("Tab")
        got = wait_for(lambda: focus_events_since(start), what + ": Tab moves the focus on")
        check(bool(got) and got[-1][1] == "包含子文件夹", what + ": Tab goes on to 包含子文件夹")

    mark('A search,')
    # -- A search, and its end announced with the count.
    tab_to("搜索")
    start = len(events)
    key("space")
    ended = wait_for(lambda: [e for e in events[start:] if e[0] == "object:property-change:accessible-name"
                              and e[2].startswith("搜索结束，")], "the end of the search is announced")
    check(bool(ended) and ended[-1][2] == "搜索结束，Count:3", "it is announced with the count (%s)"
          % (ended[-1][2] if ended else None))

    mark('The rows:')
    # -- The rows: cells, check marks.
    wait_for(lambda: table.nRows == 3, "the list has 3 rows")
    rows = []
    for r in range(table.nRows):
        caption = table.getAccessibleAt(r, 0)
        rows.append(caption.name)
        check("checked" in states(caption),
              "row %d's first cell %r is checked (%s)" % (r, caption.name, sorted(states(caption))))
        check(table.getAccessibleAt(r, 1).name == inner + "/", "row %d's folder cell" % r)
    check(sorted(rows) == sorted(contents), "the rows are the files found (%s)" % rows)
    header = table.getColumnHeader(0)
    check(header is not None and header.name == "文件名", "the first column's header through a cell")

    mark('Space on a row')
    # -- Space on a row: the new check state is announced; Space again restores it.
    tab_to("文件列表")
    key("Home")
    pump(0.3)
    for want in (0, 1):
        start = len(events)
        key("space")
        heard = wait_for(lambda: [e for e in events[start:] if e[0] == "object:state-changed:checked"],
                         "Space on a row is announced")
        check(bool(heard) and heard[-1][3] == want and heard[-1][2] == rows[0],
              "as the check mark of %r going %s" % (rows[0], "on" if want else "off"))

    mark('The menu from')
    # -- The menu from the keyboard starts on its first item.
    start = len(events)
    key("shift+F10")
    item = wait_for(lambda: [e for e in focus_events_since(start) if e[0] == "menu item"],
                    "the menu's current item is announced")
    menu = item[-1][2].parent if item else None
    enabled = [c.name for c in menu if c is not None and "enabled" in states(c)] if menu else []
    # No row is selected (Home moved the current row only): the first item,
    # which shows the selected row, is off.
    check(bool(item) and enabled and item[-1][1] == enabled[0],
          "it is the first enabled item (%s of %s)" % (item[-1][1] if item else None, enabled))
    start = len(events)
    key("Escape")
    back = wait_for(lambda: focus_events_since(start), "Esc closes the menu and the focus comes back")
    check(bool(back) and back[-1][1] == "文件列表", "the focus is on the list again")

    mark('A template,')
    # -- A template, Ready, 执行, the question answered by the keyboard.
    template = tab_to("文件名规则")
    key("ctrl+a")
    type_text("new*")
    pump(0.3)
    check(template.queryText().getText(0, -1) == "new*", "the template is typed")
    tab_to("Ready")
    key("space")
    wait_for(lambda: table.getAccessibleAt(2, 2).name != "", "Ready writes the new names")
    planned = {table.getAccessibleAt(r, 0).name: table.getAccessibleAt(r, 2).name for r in range(3)}
    check(sorted(planned.values()) == ["new0.txt", "new1.txt", "new2.txt"], "the new names (%s)" % planned)
    tab_to("执行")
    start = len(events)
    key("space")
    question = wait_for(lambda: find(app, lambda a: a.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)
                                     and "showing" in states(a)), "the question box opens")
    if question is not None:
        check(question.name == "提示", "the question box is titled 提示 (%r)" % question.name)
        text = find(question, lambda a: a.getRole() == pyatspi.ROLE_LABEL and a.name == "确认修改?")
        check(text is not None, "it asks 确认修改?")
        yes = wait_for(lambda: [f for f in focus_events_since(start) if f[0] == "push button"],
                       "a button of the question has the focus")
        check(bool(yes) and yes[-1][1] == "是", "it is 是 (%s)" % (yes[-1][1] if yes else None))
        answered = len(events)
        key("Return")
        wait_for(lambda: [f for f in focus_events_since(answered) if f[1] == "执行"],
                 "after the question the focus on 执行 is announced again")
    wait_for(lambda: all(table.getAccessibleAt(r, 3).name == "OK" for r in range(3)), "every row reads OK")
    for old, new in planned.items():
        path = os.path.join(inner, new)
        ok = os.path.isfile(path) and open(path).read() == contents[old] and not os.path.exists(
            os.path.join(inner, old))
        check(ok, "%s became %s, content and all" % (old, new))

    # -- The help link opens by Enter, by Space and by its action.
    tab_to("使用帮助")
    key("Return")
    key("space")
    link = find(frame, lambda a: a.getRole() == pyatspi.ROLE_LINK)
    action = link.queryAction()
    action.doAction([action.getName(i).lower() for i in range(action.nActions)].index("press"))
    opened = wait_for(lambda: os.path.exists(OPENED) and len(open(OPENED).read().split()) == 3 and
                      open(OPENED).read().split(), "the help link opens three times")
    check(bool(opened) and all(u.startswith("https://") for u in opened), "in the browser (%s)" % opened)


if __name__ == "__main__":
    sys.exit(main())
