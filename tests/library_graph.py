#!/usr/bin/env python3
"""Compares each library's quoted includes with the libraries it links.

Every folder under src/ builds one or more static libraries
(mossgate_library in its CMakeLists.txt). A source or header belongs to the
library that compiles its .cpp (a header without one, to the library that
compiles most of the sources beside it). The test fails when a library
includes a header of a library it does not link, directly or through a
PUBLIC link of one it links, and when it links a library of ours whose
headers none of its files include: the graph in the CMakeLists then says
what the code does.

A header without a .cpp of its own (header-only, as monitor/perf_monitor.hpp
is so that closing a connection reaches the monitor's state without the
sampler) is compiled into whoever includes it and needs no link. A library
built from generated sources only (the embedded interface) has no headers to
include: linking it is how its definitions are had.

    library_graph.py <source root>
"""

import glob
import os
import re
import sys
from collections import Counter, defaultdict

KEYWORDS = {"SOURCES", "PUBLIC", "PRIVATE"}


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def calls(text, name):
    """The argument texts of every call of `name` (balanced parentheses)."""
    for match in re.finditer(r"\b" + name + r"\s*\(", text):
        depth, start = 1, match.end()
        i = start
        while depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[start : i - 1]


def read_libraries(root):
    """{library: {"dir", "sources", "public", "private"}} for src/*/CMakeLists.txt."""
    libraries = {}
    for cmake in sorted(glob.glob(os.path.join(root, "src", "*", "CMakeLists.txt"))):
        folder = os.path.dirname(cmake)
        text = strip_comments(open(cmake, encoding="utf-8").read())
        globs = {}
        for args in calls(text, "file"):
            words = args.split()
            if words and words[0] == "GLOB":
                patterns = [w.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder) for w in words[2:] if "/" in w]
                globs[words[1]] = sorted(f for p in patterns for f in glob.glob(p))
        for args in calls(text, "mossgate_library"):
            words = args.split()
            lib, section = words[0], None
            entry = {"dir": folder, "sources": [], "public": [], "private": []}
            for word in words[1:]:
                if word in KEYWORDS:
                    section = word.lower()
                elif section == "sources":
                    var = re.fullmatch(r"\$\{(\w+)\}", word)
                    if var:
                        entry["sources"] += globs.get(var.group(1), [])
                    elif "$" not in word:
                        entry["sources"].append(os.path.join(folder, word))
                elif section and word.startswith("mg_"):
                    entry[section].append(word)
            libraries[lib] = entry
    return libraries


def owners(root, libraries):
    """{path relative to src/: library} for every source and header."""
    owner = {}
    for lib, entry in libraries.items():
        for source in entry["sources"]:
            owner[os.path.relpath(source, os.path.join(root, "src"))] = lib
    by_dir = defaultdict(Counter)
    for path, lib in owner.items():
        by_dir[os.path.dirname(path)][lib] += 1
    for header in glob.glob(os.path.join(root, "src", "**", "*.hpp"), recursive=True):
        rel = os.path.relpath(header, os.path.join(root, "src"))
        same = os.path.splitext(rel)[0] + ".cpp"
        if same in owner:
            owner[rel] = owner[same]
        elif by_dir[os.path.dirname(rel)]:
            owner[rel] = by_dir[os.path.dirname(rel)].most_common(1)[0][0]
    return owner


def reachable(libraries, lib):
    """The libraries whose headers `lib` may include: its direct links and,
    through each, what that one links PUBLIC."""
    seen = set()
    todo = list(libraries[lib]["public"] + libraries[lib]["private"])
    while todo:
        dep = todo.pop()
        if dep in seen or dep not in libraries:
            continue
        seen.add(dep)
        todo += libraries[dep]["public"]
    return seen


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    libraries = read_libraries(root)
    owner = owners(root, libraries)
    src = os.path.join(root, "src")
    header_only = {p for p in owner if p.endswith(".hpp") and not os.path.exists(os.path.join(src, p[:-4] + ".cpp"))}
    has_headers = {lib for p, lib in owner.items() if p.endswith(".hpp")}
    has_files = set(owner.values())
    included = defaultdict(set)
    problems = []
    for path, lib in sorted(owner.items()):
        for line in open(os.path.join(src, path), encoding="utf-8"):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m or m.group(1) not in owner:
                continue
            target = owner[m.group(1)]
            if target == lib:
                continue
            included[lib].add(target)
            if target not in reachable(libraries, lib) and m.group(1) not in header_only:
                problems.append(f"{path} ({lib}) includes {m.group(1)} of {target}, which {lib} does not link")
    for lib, entry in sorted(libraries.items()):
        if lib not in has_files:
            continue
        for dep in entry["public"] + entry["private"]:
            if dep in libraries and dep in has_headers and dep not in included[lib]:
                problems.append(f"{lib} links {dep} but none of its files includes a header of {dep}")
    for problem in problems:
        print(problem)
    if not libraries or not owner:
        print("no libraries found under", root)
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
