#!/usr/bin/env python3
"""The plan checker on a small tree of its own: it passes the tree as written, and each fault
put into it is reported at its file and line."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check_plan.py")

PLAN = """\
# Plan

### The order of the folders

1. `platform/`: the facilities
2. `shared/`, `user_worker/`
3. `core`
4. `jobs`, `ui`
5. `wiring`

## Platform facilities (`platform/`)

| facility | stands for | answers from | in tests |
|---|---|---|---|
| `base` | results | | |
| `dispatch` | queues, file watches | threads, inotify | a manual clock |

## Dependencies (Debian packages)

| need | the agent's packages | the tests' packages | why |
|---|---|---|---|
| XML | pugixml: `libpugixml-dev` | `libgtest-dev` | |

## Testing
"""

FILES = {
    "docs/ARCHITECTURE.md": PLAN,
    "scripts/deps.sh": "packages=(\n  libpugixml-dev\n  libgtest-dev\n)\n",
    "platform/base/Result.h": "namespace corvane {}\n",
    "platform/dispatch/Queue.cpp": textwrap.dedent("""\
        #include "platform/base/Result.h"
        #include <sys/inotify.h>
        namespace corvane {
        void f() { std::thread t; inotify_init1(0); }
        }
        """),
    "user_worker/WorkerLimits.h": "namespace corvane::user_worker {}\n",
    "shared/Protocol.h": '#include "platform/dispatch/Queue.h"\nnamespace corvane {}\n',
    "Corvane_Agent/core/Logger.h": "namespace corvane {}\n",
    "Corvane_Agent/jobs/Jobs.cpp": '#include "Corvane_Agent/core/Logger.h"\n'
                                   '#include "user_worker/WorkerLimits.h"\nnamespace corvane {}\n',
    "Corvane_Agent/ui/qt/Page.h": "namespace corvane {}\nnamespace corvane::ui::qt {}\n",
    "Corvane_Agent/wiring/main.cpp": '#include "Corvane_Agent/jobs/Jobs.h"\n'
                                     'int main() { std::printf("x"); }\n',
}


class CheckPlanTest(unittest.TestCase):
    def run_checker(self, changes):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**FILES, **changes}.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                    file.write(text)
            ran = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                                 check=False)
            return ran.returncode, ran.stderr

    def test_the_tree_as_the_plan_says_passes(self):
        # The program's main is on the list of files that write to standard streams.
        status, output = self.run_checker({})
        self.assertEqual((status, output), (0, ""))

    def test_each_fault_is_named_at_its_place(self):
        cases = [
            ("a room includes one of its own line",
             {"Corvane_Agent/jobs/Jobs.cpp": '#include "Corvane_Agent/ui/Page.h"\n'},
             'Corvane_Agent/jobs/Jobs.cpp:1: "jobs" (line 4 of the plan\'s order) includes'),
            ("a lower folder includes a higher one",
             {"Corvane_Agent/core/Logger.h": '\n#include "Corvane_Agent/wiring/Deps.h"\n'},
             "Corvane_Agent/core/Logger.h:2:"),
            ("a room includes more of the worker than its limits",
             {"Corvane_Agent/jobs/Jobs.cpp": '#include "user_worker/FileTasks.h"\n'},
             'Corvane_Agent/jobs/Jobs.cpp:1: a room includes "user_worker/FileTasks.h"'),
            ("two facilities include each other",
             {"platform/base/Result.h": '#include "platform/dispatch/Queue.h"\n'},
             "the facilities include each other: base -> dispatch -> base"),
            ("a folder the order does not place",
             {"Corvane_Agent/mailbox/Box.cpp": "namespace corvane {}\n"},
             'does not place "mailbox"'),
            ("a namespace outside corvane",
             {"Corvane_Agent/jobs/Jobs.cpp": "namespace jobs {\n}\n"},
             'Corvane_Agent/jobs/Jobs.cpp:1: namespace "jobs" is not inside corvane'),
            ("Qt code outside a ::qt namespace",
             {"Corvane_Agent/ui/qt/Page.h": "namespace corvane {}\n"},
             "Corvane_Agent/ui/qt/Page.h:1: Qt code opens no"),
            ("a facility row names what its folder does not use",
             {"docs/ARCHITECTURE.md": PLAN.replace("threads, inotify", "threads, timerfd")},
             'docs/ARCHITECTURE.md:16: the row of dispatch names "timerfd"'),
            ("a facility without a row",
             {"platform/zip/Zip.h": "namespace corvane {}\n"},
             "the facility table has no row for platform/zip"),
            ("a package the table does not list",
             {"scripts/deps.sh": "packages=(\n  libpugixml-dev libgtest-dev lsof\n)\n"},
             "scripts/deps.sh:1: installs lsof"),
            ("a write to standard error outside the list",
             {"Corvane_Agent/jobs/Jobs.cpp": 'void f() {\n  std::cerr << "x";\n}\n'},
             "Corvane_Agent/jobs/Jobs.cpp:2: writes to a standard stream"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                status, output = self.run_checker(changes)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)


if __name__ == "__main__":
    unittest.main()
