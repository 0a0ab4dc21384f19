#!/usr/bin/env python3
"""Checks the statements of docs/ARCHITECTURE.md that the tree can show, against the tree.

    scripts/check_plan.py [TREE]

Each check is a function that takes the tree and yields a Problem per place where the plan and
the code part ways; the script prints them as "file:line: what" and fails when there is any.
A new check is a function decorated with @check: it reads what it needs through the Tree (the
plan's sections, the code files and their lines) and yields Problems. The checks read files only,
with no build and no git, so they take a second and run on a copy of the tree as well.
"""

import os
import re
import sys
from dataclasses import dataclass

PLAN = "docs/ARCHITECTURE.md"
# The folders of the code the plan speaks of: the agent, its layer and its programs.
CODE_FOLDERS = ("Corvane_Agent", "platform", "shared", "helper_tool", "launcher", "uninstaller",
                "user_worker", "remote_support_runner", "testing_framework")
SOURCE_SUFFIXES = (".h", ".cpp")


@dataclass
class Problem:
    path: str
    line: int
    message: str

    def __str__(self):
        return f"{self.path}:{self.line}: {self.message}"


class Tree:
    def __init__(self, root):
        self.root = root
        self._lines = {}
        self._sources = None

    def lines(self, path):
        """The lines of a file of the tree, without their ends."""
        if path not in self._lines:
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as file:
                self._lines[path] = file.read().split("\n")
        return self._lines[path]

    def sources(self):
        """Every C++ file of the code folders, as a path relative to the tree, in order."""
        if self._sources is None:
            found = []
            for top in CODE_FOLDERS:
                for folder, subfolders, files in os.walk(os.path.join(self.root, top)):
                    subfolders.sort()
                    found += [os.path.relpath(os.path.join(folder, name), self.root)
                              for name in sorted(files) if name.endswith(SOURCE_SUFFIXES)]
            self._sources = found
        return self._sources

    def grep(self, pattern, paths):
        """(path, line number, text) of each line of the files that matches the pattern."""
        expression = re.compile(pattern)
        for path in paths:
            for number, text in enumerate(self.lines(path), 1):
                if expression.search(text):
                    yield path, number, text

    def plan_section(self, title):
        """(line number, text) of each line of the plan's section that starts with the title."""
        lines = self.lines(PLAN)
        starts = [index for index, text in enumerate(lines) if text.startswith("#")
                  and text.lstrip("#").strip().startswith(title)]
        if not starts:
            raise LookupError(f"{PLAN} has no section \"{title}\"")
        level = len(lines[starts[0]]) - len(lines[starts[0]].lstrip("#"))
        section = []
        for index in range(starts[0] + 1, len(lines)):
            text = lines[index]
            heading = len(text) - len(text.lstrip("#"))
            if 0 < heading <= level and text[heading:heading + 1] == " ":
                break
            section.append((index + 1, text))
        return section


CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


# --- The order of the folders -----------------------------------------------------------------

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unit_of(path):
    """The folder a path counts in for the order: a room, `platform`, or a top folder."""
    parts = path.split("/")
    if parts[0] == "Corvane_Agent" and len(parts) > 2:
        return parts[1]
    return parts[0] if len(parts) > 1 else None


def facility_of(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "platform" and len(parts) > 2 else None


# Folders of which the rooms may include only some headers, as the plan's order says.
ROOMS_TAKE_ONLY = {"user_worker": ("user_worker/WorkerLimits.h",)}


def folder_order(tree):
    """The plan's numbered list of folders: {unit: (level, plan line)}."""
    order = {}
    for number, text in tree.plan_section("The order of the folders"):
        item = re.match(r"^(\d+)\. (.*)", text)
        if not item:
            continue
        level = int(item.group(1))
        names = re.findall(r"`([a-z_]+)/?`", item.group(2).split(":")[0])
        for name in names:
            order[name] = (level, number)
    return order


@check
def includes_follow_the_folder_order(tree):
    order = folder_order(tree)
    if not order:
        yield Problem(PLAN, 1, "the section \"The order of the folders\" lists no folder")
        return
    units = {unit_of(path) for path in tree.sources()}
    first_line = min(line for _, line in order.values())
    for unit in sorted(units - set(order)):
        yield Problem(PLAN, first_line, f"the order of the folders does not place \"{unit}\"")
    for unit in sorted(set(order) - units):
        yield Problem(PLAN, order[unit][1], f"the order of the folders names \"{unit}\", "
                      "which holds no code")
    facility_edges = {}
    for path, number, text in tree.grep(INCLUDE, tree.sources()):
        included = INCLUDE.match(text).group(1)
        target = unit_of(included) if "/" in included else None
        source = unit_of(path)
        if target not in order or source not in order or target == source:
            if target == source == "platform" and facility_of(path) != facility_of(included):
                facility_edges.setdefault(facility_of(path), {}).setdefault(
                    facility_of(included), (path, number))
            continue
        if path.startswith("Corvane_Agent/") and included not in ROOMS_TAKE_ONLY.get(
                target, (included,)):
            yield Problem(path, number, f"a room includes \"{included}\": of {target}/ the "
                          f"rooms take only {', '.join(ROOMS_TAKE_ONLY[target])}")
        if order[target][0] >= order[source][0]:
            yield Problem(path, number,
                          f"\"{source}\" (line {order[source][0]} of the plan's order) includes "
                          f"\"{included}\" of \"{target}\" (line {order[target][0]})")
    yield from facility_cycles(facility_edges)


def facility_cycles(edges):
    """One problem per include that closes a loop among the platform's facilities."""
    state = {}

    def visit(facility, trail):
        state[facility] = "open"
        for target, (path, number) in sorted(edges.get(facility, {}).items()):
            if state.get(target) == "open":
                loop = trail[trail.index(target):] + [facility, target]
                yield Problem(path, number, "the facilities include each other: " +
                              " -> ".join(loop))
            elif target not in state:
                yield from visit(target, trail + [facility])
        state[facility] = "done"

    for facility in sorted(edges):
        if facility not in state:
            yield from visit(facility, [])


# --- Namespaces ---------------------------------------------------------------------------------

NAMESPACE = re.compile(r"^namespace ([A-Za-z_][A-Za-z_0-9:]*) *\{")
# Forward declarations of other libraries' classes open those libraries' namespaces.
FOREIGN_NAMESPACES = ("boost", "std")
# The desktop toolkit's maker, which the program calls by its plain name.
QT_NAMESPACE_EXCEPTIONS = ("Corvane_Agent/wiring/qt/QtDesktopToolkit.h",
                           "Corvane_Agent/wiring/qt/QtDesktopToolkit.cpp")


@check
def namespaces_follow_the_plan(tree):
    for path in tree.sources():
        opened = [(number, match.group(1)) for number, text in enumerate(tree.lines(path), 1)
                  if (match := NAMESPACE.match(text))]
        own = [(number, name) for number, name in opened
               if name.split("::")[0] not in FOREIGN_NAMESPACES]
        if own and own[0][1].split("::")[0] != "corvane":
            yield Problem(path, own[0][0], f"namespace \"{own[0][1]}\" is not inside corvane")
        qt_folder = re.search(r"/(qt|webview)/", path) and "/qt/core/" not in path
        if qt_folder and own and path not in QT_NAMESPACE_EXCEPTIONS and not any(
                name.startswith("corvane::") and name.endswith("::qt") for _, name in own):
            yield Problem(path, own[0][0], "Qt code opens no corvane::…::qt namespace")


# --- Platform facilities ------------------------------------------------------------------------

# What a facility row of the plan names as the thing it answers from, and what its code then
# shows: the plan's word (a pattern on the row) and a pattern the folder's code must match.
FACILITY_EVIDENCE = [
    (r"\bthreads\b", r"std::thread|std::jthread"),
    (r"\btimerfd\b", r"timerfd_"),
    (r"\binotify\b", r"inotify_"),
    (r"\bICU\b", r"<unicode/|icu::"),
    (r"syslog\(3\)", r"\bsyslog\("),
    (r"\bSQLite\b", r"sqlite3|SQLite::"),
    (r"\blibcurl\b", r"curl_"),
    (r"SO_PEERCRED", r"SO_PEERCRED"),
    (r"SHA-256", r"SHA256|sha256"),
    (r"Unix socket", r"AF_UNIX"),
    (r"\bsystemd\b", r"systemd|systemctl"),
    (r"posix_spawn", r"posix_spawn"),
    (r"\bpidfds\b", r"pidfd"),
    (r"/usr/bin/env", r"/usr/bin/env"),
    (r"\blibzip\b", r"zip_open|<zip\.h>"),
    (r"\bsysfs\b", r"/sys/|sysfs"),
    (r"\bDMI\b", r"dmi|DMI"),
    (r"\blsblk\b", r"lsblk"),
    (r"\blspci\b", r"lspci"),
    (r"\bupower\b", r"upower"),
    (r"\budisksctl\b", r"udisksctl"),
    (r"\bfstab\b", r"fstab"),
    (r"/proc/swaps", r"/proc/swaps"),
    (r"\blogind\b", r"login1"),
    (r"systemd-inhibit", r"systemd-inhibit"),
    (r"screen saver", r"ScreenSaver"),
    (r"\bnetlink\b", r"NETLINK|netlink"),
    (r"\bgetifaddrs\b", r"getifaddrs"),
    (r"NetworkManager", r"nmcli|NetworkManager"),
    (r"GeoClue", r"GeoClue"),
    (r"\bXShm\b", r"XShm"),
    (r"\bXRandR\b", r"XRR"),
    (r"\bXTest\b", r"XTest"),
    (r"\bxcb\b", r"xcb_"),
    (r"\bALSA\b", r"snd_"),
    (r"CLIPBOARD", r"CLIPBOARD"),
    (r"pseudo-terminals", r"forkpty|openpty|posix_openpt"),
    (r"Boost\.Beast", r"boost/beast"),
    (r"\bdpkg\b", r"dpkg"),
    (r"\bflatpak\b", r"flatpak"),
    (r"Qt 6 Widgets", r"QWidget"),
    (r"freedesktop notifications", r"org\.freedesktop\.Notifications"),
]


@check
def facility_rows_name_what_the_folders_use(tree):
    rows = [(number, [cell.strip() for cell in text.strip().strip("|").split("|")])
            for number, text in tree.plan_section("Platform facilities")
            if text.startswith("| `")]
    listed = set()
    for number, cells in rows:
        names = re.findall(r"`([a-z_/]+)`", cells[0])
        listed.update(names)
        folders = [f"platform/{name}/" for name in names]
        missing = [folder for folder in folders if not os.path.isdir(
            os.path.join(tree.root, folder))]
        for folder in missing:
            yield Problem(PLAN, number, f"the facility row names {folder}, which does not exist")
        code = [path for path in tree.sources() if path.startswith(tuple(folders))]
        for word, evidence in FACILITY_EVIDENCE:
            if re.search(word, cells[2]) and not any(tree.grep(evidence, code)):
                shown = word.replace("\\b", "").replace("\\", "")
                yield Problem(PLAN, number, f"the row of {', '.join(names)} names \"{shown}\", "
                              "which its code does not use")
    for facility in sorted({facility_of(path) for path in tree.sources()} - {None} - listed):
        yield Problem(PLAN, rows[0][0] if rows else 1,
                      f"the facility table has no row for platform/{facility}")


# --- Dependencies -------------------------------------------------------------------------------

DEPS = "scripts/deps.sh"


@check
def dependency_table_lists_what_deps_installs(tree):
    text = "\n".join(tree.lines(DEPS))
    listed = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not listed:
        yield Problem(DEPS, 1, "no packages=( ... ) list")
        return
    installed = set(re.sub(r"#.*", "", listed.group(1)).split())
    tabled = {}
    for number, line in tree.plan_section("Dependencies"):
        cells = line.strip().strip("|").split("|")
        if line.startswith("| ") and len(cells) >= 3:
            for name in re.findall(r"`([a-z0-9][a-z0-9.+-]*)`", cells[1] + cells[2]):
                tabled.setdefault(name, number)
    for name in sorted(installed - set(tabled)):
        yield Problem(DEPS, 1, f"installs {name}, which the plan's dependency table does not list")
    for name in sorted(set(tabled) - installed):
        yield Problem(PLAN, tabled[name], f"the dependency table lists {name}, which "
                      f"{DEPS} does not install")


# --- Standard output and error ------------------------------------------------------------------

STANDARD_STREAMS = re.compile(
    r"std::cout|std::cerr|std::clog|\bprintf\(|\bputs\(|\bperror\(|fputs\([^;]*\bstd(out|err)\b|"
    r"fprintf\(\s*std(out|err)\b|write\(STD(OUT|ERR)_FILENO")

# The files that write to the standard streams on purpose, by why they do; every other write goes
# through Logger.
STANDARD_STREAM_WRITERS = {
    # The programs' own output: the agent's verbs and start line, the launcher's, the
    # uninstaller's and the remote-support runner's hints and answers.
    "programs": [
        "Corvane_Agent/wiring/main.cpp",
        "launcher/main.cpp",
        "remote_support_runner/qt/MainFlutterWindow.cpp",
        "remote_support_runner/qt/main.cpp",
        "uninstaller/qt/main.cpp",
    ],
    # The subsystems' diagnostic lines, which go to standard output (the service's journal) and
    # not to the agent's log: the windows' hints, the QR path's steps, parse and tool failures,
    # the helper's and the testing framework's echoed lines.
    "diagnostic lines": [
        "Corvane_Agent/accounts/UserManagerUserList.cpp",
        "Corvane_Agent/apps/PasswordBoxWithOk.cpp",
        "Corvane_Agent/core/CoreDataHelper.cpp",
        "Corvane_Agent/core/HtmlText.cpp",
        "Corvane_Agent/core/LogArchive.cpp",
        "Corvane_Agent/core/UtilityDownloads.cpp",
        "Corvane_Agent/enrollment/DeviceNameStep.cpp",
        "Corvane_Agent/enrollment/EnrollmentAnswers.cpp",
        "Corvane_Agent/enrollment/EnrollmentWindow.cpp",
        "Corvane_Agent/enrollment/QrEnrollmentModel.cpp",
        "Corvane_Agent/enrollment/QrPayload.cpp",
        "Corvane_Agent/enrollment/QrPayloadCipher.cpp",
        "Corvane_Agent/helper_client/CustomFileManagerOperations.cpp",
        "Corvane_Agent/helper_client/HelperRemote.cpp",
        "Corvane_Agent/inventory/ComplianceStatusReports.cpp",
        "Corvane_Agent/inventory/USBBlockHandler.cpp",
        "Corvane_Agent/jobs/JobFetcherPlaceholders.cpp",
        "Corvane_Agent/jobs/JobModels.cpp",
        "Corvane_Agent/jobs/JobServiceDynamic.cpp",
        "Corvane_Agent/jobs/JobServiceStatic.cpp",
        "Corvane_Agent/mailbox/MailboxHelper.cpp",
        "Corvane_Agent/remote_support/RemoteSupportPromptVC.cpp",
        "Corvane_Agent/shell/MainTabViewController.cpp",
        "Corvane_Agent/shell/ManagedConfigDispatcher.cpp",
        "Corvane_Agent/shell/SessionEventHandlers.cpp",
        "Corvane_Agent/shell/SettingsTabViewController.cpp",
        "Corvane_Agent/shell/TestingIntegration.cpp",
        "Corvane_Agent/shell/UserLoginMonitor.cpp",
        "testing_framework/WebViewTestingCore.cpp",
    ],
    # The last line of a process that aborts on a programming error, when the log may be what
    # failed.
    "last words": [
        "Corvane_Agent/core/CoreDataHelper.cpp",
        "Corvane_Agent/inventory/ComplianceStatusReports.cpp",
        "Corvane_Agent/mailbox/MailboxHelper.cpp",
        "platform/base/UnsetShared.h",
        "platform/dispatch/DispatchQueue.cpp",
    ],
}


@check
def standard_streams_only_where_the_plan_says(tree):
    allowed = {path for paths in STANDARD_STREAM_WRITERS.values() for path in paths}
    for path, number, text in tree.grep(STANDARD_STREAMS, tree.sources()):
        if path not in allowed and not text.lstrip().startswith("//"):
            yield Problem(path, number, "writes to a standard stream: log through Logger, or "
                          "add the file to STANDARD_STREAM_WRITERS with the reason the plan names")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    tree = Tree(os.path.abspath(root))
    problems = []
    for function in CHECKS:
        try:
            problems += list(function(tree))
        except (LookupError, OSError) as error:
            problems.append(Problem(PLAN, 1, f"{function.__name__}: {error}"))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_plan: {len(problems)} statement(s) of {PLAN} do not hold for the code.",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
