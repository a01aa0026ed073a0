#!/usr/bin/env python3
"""Checks the stages of the generator (tool/<stage>/) against their CMake targets.

For every stage it lists what the stage's files include (other stages, engine areas, FreeImage) and compares that
with what the stage's target links (DEPENDS of kst_add_area_library, or target_link_libraries): each must name
exactly the other. It then checks that the stages' includes form no cycle. Prints one line per stage and exits
with 1 on any mismatch or cycle.

    python3 scripts/check-tool-includes.py [repository root]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
# Third-party headers the generator may use, and the targets that bring them.
LIBRARY_HEADERS = {"FreeImage.h": "FreeImage::FreeImage", "squish.h": "Squish::Squish", "zlib.h": "ZLIB::ZLIB"}


def engine_target(engine: pathlib.Path, header: str):
    """The engine target that owns a header ("utility/archive.h" -> kst_utility), or None if it is not the engine's."""
    folder = (engine / header).parent
    while folder != engine and engine in folder.parents:
        if (folder / "CMakeLists.txt").exists():
            return "kst_" + str(folder.relative_to(engine)).replace("/", "_")
        folder = folder.parent
    return None


def included_targets(root: pathlib.Path, stage: str):
    engine = root / "engine" / "source"
    targets = set()
    for path in sorted((root / "tool" / stage).rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            parts = header.split("/")
            if parts[0] == "tool" and len(parts) > 2:
                if parts[1] != stage:
                    targets.add("sheetcook_" + parts[1])
            elif header in LIBRARY_HEADERS:
                targets.add(LIBRARY_HEADERS[header])
            elif (engine / header).is_file():
                targets.add(engine_target(engine, header))
    return targets


def linked_targets(lists: str):
    """The targets named after DEPENDS of kst_add_area_library or in target_link_libraries of the stage library."""
    linked = set()
    for call in re.findall(r"(kst_add_area_library|target_link_libraries)\s*\(([^)]*)\)", lists):
        words = call[1].split()
        if call[0] == "kst_add_area_library":
            words = words[words.index("DEPENDS") + 1:] if "DEPENDS" in words else []
        elif not words or not words[0].startswith("sheetcook_"):
            continue  # the executable's links, not the stage library's
        else:
            words = [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE")]
        linked.update(words)
    return linked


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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    stages = re.search(r"set\(SHEETCOOK_STAGES ([^)]*)\)", (root / "tool" / "CMakeLists.txt").read_text()).group(1)
    failed = False
    graph = {}
    for stage in stages.split():
        lists = root / "tool" / stage / "CMakeLists.txt"
        if not lists.exists():
            continue
        includes = included_targets(root, stage)
        links = linked_targets(lists.read_text())
        graph[stage] = {t[len("sheetcook_"):] for t in includes if t.startswith("sheetcook_")}
        missing, extra = sorted(includes - links), sorted(links - includes)
        status = "ok" if not missing and not extra else "MISMATCH"
        print(f"{stage:6} {status:8} includes and links: {' '.join(sorted(includes & links)) or '(nothing)'}")
        if missing:
            print(f"       included but not linked: {' '.join(missing)}")
        if extra:
            print(f"       linked but not included: {' '.join(extra)}")
        failed = failed or status != "ok"
    cycle = find_cycle(graph)
    if cycle:
        print("stages include each other: " + " -> ".join(cycle))
        failed = True
    else:
        print("the include graph of the stages has no cycle")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
