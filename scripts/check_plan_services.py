#!/usr/bin/env python3
"""Checks what docs/ARCHITECTURE.md says of shared services and limits against the code.

    scripts/check_plan_services.py

Each check is a small function that returns the places that break a statement of the plan; the
script prints them and fails when there is any. Run from the repository's root or anywhere in it.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CODE_FOLDERS = ("Corvane_Agent", "platform", "helper_tool", "shared")

# Accessors that still make an instance of their own with collaborators rather than hand out the
# wiring's. The list only shrinks: an entry whose accessor no longer makes one fails the check
# until it is removed.
SELF_BUILT_ACCESSORS = {
    "HelperRemote::shared",
}

SHARED_DEFINITION = re.compile(r"\b(\w+)::shared\(\)\s*(?:const\s*)?\{")
# What making an instance looks like inside an accessor's body.
BUILDS_INSTANCE = re.compile(
    r"\bmake_shared\b|\bmake_unique\b|\bnew\b|\bcreate\(|\bmake\(|"
    r"\bstatic\s+(?!std::mutex\b|std::once_flag\b)[\w:<>]+\s+\w+\s*[;({]")

# What a leaf service's accessor may make: its instance with no arguments but default values.
LEAF_CONSTRUCTIONS = [
    re.compile(r"\b[\w:]+(?:<[^<>(){};]*>)?\s*\{\s*\}"),
    re.compile(r"(?:\bnew\s+[\w:]+(?:<[^<>(){};]*>)?|\bmake|\bcreate|"
               r"\bmake_(?:shared|unique)\s*<[^<>(){};]*>)\s*\(\s*_?\s*\)"),
    re.compile(r"\bstatic\s+(?!std::mutex\b|std::once_flag\b)[\w:<>]+\s+\w+\s*;"),
    re.compile(r"\bnew\s+[\w:]+(?:<[^<>(){};]*>)?(?=\s*;)"),
]

DURATION = r"\b(?:std::chrono::)?(?:seconds|milliseconds|minutes|hours)"
LITERAL_TIMEOUTS = [
    re.compile(DURATION + r"\s*[({]\s*[1-9]"),
    re.compile(DURATION + r"\s+\w+\s*[({]\s*[1-9]"),
    re.compile(r"duration<[^>]*>\s*(?:\w+\s*)?[({]\s*[1-9]"),
    re.compile(r"(?<![\w.'])[1-9][0-9']*(?:ms|s|min|h)\b"),
]
# Calendar reference points are dates, not time-outs.
NOT_A_TIMEOUT = re.compile(r"ReferenceDate")


def code_files(suffixes=(".h", ".cpp")):
    for folder in CODE_FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in suffixes and not path.name.endswith("_test.cpp"):
                yield path


def without_comments_and_strings(text):
    """The text with comments and string and character literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.DOTALL)
    return pattern.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def body_at(text, start):
    """The text from the brace at `start` to its matching brace."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
            if depth == 0:
                return text[start:index + 1]
    return text[start:]


def without_leaf_constructions(body):
    """The body with every construction that takes no arguments but default values made `_`."""
    while True:
        reduced = body
        for pattern in LEAF_CONSTRUCTIONS:
            reduced = pattern.sub("_", reduced)
        if reduced == body:
            return body
        body = reduced


def check_shared_accessors():
    """No `shared()` makes an instance with collaborators: each hands out the one the wiring
    built, or is a leaf that makes its own with no arguments but default values."""
    problems, building = [], set()
    for path in code_files():
        text = without_comments_and_strings(path.read_text())
        for match in SHARED_DEFINITION.finditer(text):
            name = match.group(1) + "::shared"
            body = body_at(text, match.end() - 1)
            if BUILDS_INSTANCE.search(body):
                building.add(name)
                if (name not in SELF_BUILT_ACCESSORS and
                        BUILDS_INSTANCE.search(without_leaf_constructions(body))):
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append(f"{path.relative_to(ROOT)}:{line}: {name}() makes an instance"
                                    " with collaborators; hand out the one the wiring builds")
    for name in sorted(SELF_BUILT_ACCESSORS - building):
        problems.append(f"scripts/check_plan_services.py: {name}() no longer makes an instance of"
                        " its own; remove it from SELF_BUILT_ACCESSORS")
    return problems


def check_literal_timeouts():
    """No time-out or interval is a literal outside the limits headers."""
    problems = []
    for path in code_files():
        relative = str(path.relative_to(ROOT))
        if path.name.endswith("Limits.h"):
            continue
        lines = without_comments_and_strings(path.read_text()).split("\n")
        for number, line in enumerate(lines, 1):
            if NOT_A_TIMEOUT.search(line):
                continue
            if any(pattern.search(line) for pattern in LITERAL_TIMEOUTS):
                problems.append(f"{relative}:{number}: a literal time-out; name it in the"
                                " folder's limits header")
    return problems


CHECKS = [check_shared_accessors, check_literal_timeouts]


def main():
    problems = [problem for check in CHECKS for problem in check()]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
