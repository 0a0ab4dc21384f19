#!/usr/bin/env python3
"""Checks every file of a GCC build tree that a target's build does not compile.

    scripts/gcc_check.py BUILD_DIR TARGET JOBS

GCC warns where clang does not (a designated initialiser that leaves out a field, say), and the
whole tree must build with both compilers. The ThreadSanitizer tree compiles and links only the
threaded tests (TARGET); every other file of the tree is compiled here with its own command and
-fsyntax-only: GCC's parser, its template instantiation and every warning those raise, at a third
of the cost of generating code that nothing would run. Needs the tree's compile_commands.json
(CMAKE_EXPORT_COMPILE_COMMANDS) and Qt's generated sources, which this builds first.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def ninja(build, *arguments):
    return subprocess.run(["ninja", "-C", build, *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def object_of(command, directory):
    """The object file a compile command writes, as an absolute path; None for other commands."""
    match = re.search(r" -o (\S+\.o) ", command)
    return os.path.normpath(os.path.join(directory, match.group(1))) if match else None


def compiled_by(build, target):
    """The object files the target's own build compiles."""
    return {object_of(command, build)
            for command in ninja(build, "-t", "commands", target).splitlines()} - {None}


def syntax_only(command):
    """The compile command without its outputs (object and dependency files)."""
    words = shlex.split(command)
    checked = []
    skip = 0
    for word in words:
        if skip:
            skip -= 1
        elif word in ("-o", "-MT", "-MF"):
            skip = 1
        elif word not in ("-c", "-MD"):
            checked.append(word)
    return checked + ["-fsyntax-only"]


def check(entry):
    result = subprocess.run(syntax_only(entry["command"]), cwd=entry["directory"], text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return entry["file"], result.returncode, result.stdout


def main():
    build, target, jobs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    generated = [line.split(":")[0] for line in ninja(build, "-t", "targets", "all").splitlines()
                 if re.match(r"^[^:/]+_autogen: ", line)]
    if generated:
        ninja(build, "-j", str(jobs), *generated)
    done = compiled_by(build, target)
    with open(os.path.join(build, "compile_commands.json")) as file:
        entries = [entry for entry in json.load(file)
                   if object_of(entry["command"], entry["directory"]) not in done]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output in pool.map(check, entries):
            if output:
                print(output, end="")
            if status != 0:
                failed += 1
                print(f"GCC refuses {source}", file=sys.stderr)
    print(f"GCC checked {len(entries)} files beyond {target}: {failed} refused")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
