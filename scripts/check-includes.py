#!/usr/bin/env python3
"""Checks what the engine's areas and the generator's stages include against what their CMake targets link.

An engine area (a folder below engine/source/ with a CMakeLists.txt of its own) includes only headers of its own,
of the areas its target links and of the areas those link in turn; since an area links only areas below it (the
test architecture.target_layers), it never includes an area above it. Nothing of the engine includes a file of
tool/, tests/ or any other folder of the repository.

A stage of the generator (tool/<stage>/) links exactly what its files include (other stages, engine areas,
FreeImage, libsquish, zlib) and includes no other file of the repository; the stages include each other in no
cycle.

An include is followed as the compiler finds it: a quoted name first beside the including file, then from
engine/source/ and from the repository root. Prints one line per area and stage and exits with 1 on any fault.

    python3 scripts/check-includes.py [repository root]
"""
import functools
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp", ".inc", ".def", ".y")
# Third-party headers the generator may use, and the targets that bring them.
LIBRARY_HEADERS = {"FreeImage.h": "FreeImage::FreeImage", "squish.h": "Squish::Squish", "zlib.h": "ZLIB::ZLIB"}


class Repository:
    def __init__(self, root: pathlib.Path):
        self.root = root.resolve()
        self.engine = self.root / "engine" / "source"
        self.tool = self.root / "tool"

    def owner(self, path: pathlib.Path):
        """The target a file of the repository belongs to: kst_<area> ("engine/source/utility/archive.h" ->
        kst_utility) or sheetcook_<stage>; for a file of no target the folder that holds it ("tests/core")."""
        return self.folder_owner(path.parent)

    @functools.cache
    def folder_owner(self, folder: pathlib.Path):
        if folder == self.engine or self.engine in folder.parents:
            area = folder
            while area != self.engine:
                if (area / "CMakeLists.txt").exists():
                    return "kst_" + str(area.relative_to(self.engine)).replace("/", "_")
                area = area.parent
        elif self.tool in folder.parents:
            return "sheetcook_" + folder.relative_to(self.tool).parts[0]
        return str(folder.relative_to(self.root))

    def includes(self, folder: pathlib.Path, target: str):
        """(file, header, included) for each include in the files of `target` below `folder` that names a file of
        another target or folder of the repository (included is its owner) or a library of LIBRARY_HEADERS."""
        found = []
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or self.owner(path) != target:
                continue
            for quote, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
                starts = ([path.parent] if quote == '"' else []) + [self.engine, self.root]
                named = next((s / header for s in starts if (s / header).is_file()), None)
                if named is not None:
                    included = self.owner(pathlib.Path(os.path.normpath(named)))
                    if included != target:
                        found.append((path.relative_to(self.root), header, included))
                elif header in LIBRARY_HEADERS:
                    found.append((path.relative_to(self.root), header, LIBRARY_HEADERS[header]))
        return found


def linked_targets(lists: str, target: str):
    """The targets that `target` links in a CMakeLists.txt: DEPENDS of kst_add_area_library or target_link_libraries."""
    linked = set()
    for call in re.findall(r"(kst_add_area_library|target_link_libraries)\s*\(([^)]*)\)", lists):
        words = call[1].split()
        if not words or words[0] != target:
            continue
        if call[0] == "kst_add_area_library":
            words = words[words.index("DEPENDS") + 1:] if "DEPENDS" in words else []
        else:
            words = [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE")]
        linked.update(words)
    return linked


def check_engine(repo: Repository):
    """Checks every engine area; returns True when all pass."""
    areas = {}
    for lists in sorted(repo.engine.rglob("CMakeLists.txt")):
        target = repo.owner(lists)
        areas[target] = (lists.parent, linked_targets(lists.read_text(), target))

    def reachable(target, seen):
        for link in areas[target][1]:
            if link in areas and link not in seen:
                seen.add(link)
                reachable(link, seen)
        return seen

    passed = True
    for target, (folder, _) in areas.items():
        allowed = reachable(target, set())
        faults = []
        used = set()
        for path, header, included in repo.includes(folder, target):
            if included not in areas:
                faults.append(f"{path} includes {header} ({included}), which is not the engine's")
            elif included not in allowed:
                faults.append(f"{path} includes {header} of {included}, which {target} does not link")
            else:
                used.add(included)
        print(f"{target:22} {'ok' if not faults else 'FAULT':8} includes: {' '.join(sorted(used)) or '(nothing)'}")
        for fault in faults:
            print("       " + fault)
        passed = passed and not faults
    return passed


def find_cycle(graph):
    """A list of stages that include each other in a circle, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for after in sorted(graph.get(node, ())):
            if state.get(after) == "open":
                return trail[trail.index(after):] + [after]
            if after not in state:
                found = visit(after, trail + [after])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def check_tool(repo: Repository):
    """Checks every stage of the generator; returns True when all pass."""
    stages = re.search(r"set\(SHEETCOOK_STAGES ([^)]*)\)", (repo.tool / "CMakeLists.txt").read_text()).group(1)
    passed = True
    graph = {}
    for stage in stages.split():
        target = "sheetcook_" + stage
        links = linked_targets((repo.tool / stage / "CMakeLists.txt").read_text(), target)
        includes = set()
        strays = []
        for path, header, included in repo.includes(repo.tool / stage, target):
            if included.startswith(("kst_", "sheetcook_")) or included in LIBRARY_HEADERS.values():
                includes.add(included)
            else:
                strays.append(f"{path} includes {header} ({included}), which is part of no library")
        graph[stage] = {t[len("sheetcook_"):] for t in includes if t.startswith("sheetcook_")}
        missing, extra = sorted(includes - links), sorted(links - includes)
        status = "ok" if not missing and not extra and not strays else "MISMATCH"
        print(f"{stage:22} {status:8} includes and links: {' '.join(sorted(includes & links)) or '(nothing)'}")
        if missing:
            print(f"       included but not linked: {' '.join(missing)}")
        if extra:
            print(f"       linked but not included: {' '.join(extra)}")
        for stray in strays:
            print("       " + stray)
        passed = passed and status == "ok"
    cycle = find_cycle(graph)
    if cycle:
        print("stages include each other: " + " -> ".join(cycle))
        passed = False
    else:
        print("the include graph of the stages has no cycle")
    return passed


def main():
    repo = Repository(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
    engine_passed = check_engine(repo)
    tool_passed = check_tool(repo)
    return 0 if engine_passed and tool_passed else 1


if __name__ == "__main__":
    sys.exit(main())
