#!/usr/bin/env python3
"""Holds the three accounts of the module graph to one another: what the
sources of each module include, what the build lets each module use
(module_graph.txt in the build folder, one "module: used used" a line), and
the graph drawn in docs/architecture.md. Prints every difference and exits 1
when there is one, so the drawing cannot drift from the code.

Usage: module_graph.py SRC_DIR MODULE_GRAPH_TXT ARCHITECTURE_MD
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
EDGE = re.compile(r'^\s*(\w+)\s*-->\s*(\w+)\s*$')
NODE = re.compile(r'^\s*(\w+)\s*$')
# Generated headers of a module's own embedded files, not a module.
NOT_MODULES = {"embedded"}


def declared_graph(path):
    graph = {}
    for line in path.read_text().splitlines():
        if line.strip():
            name, _, uses = line.partition(":")
            graph[name.strip()] = set(uses.split())
    return graph


def included_graph(src, modules, problems):
    graph = {}
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        module = folder.name
        if module not in modules:
            problems.append(f"src/{module} is no module of the build")
            continue
        uses = graph.setdefault(module, set())
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".cpp", ".hpp"):
                continue
            for line in source.read_text(errors="replace").splitlines():
                match = INCLUDE.match(line)
                if not match or match.group(1) in NOT_MODULES:
                    continue
                used = match.group(1)
                if used not in modules:
                    problems.append(f"{source.relative_to(src.parent)} includes {used}/, which is no module")
                elif used != module:
                    uses.add(used)
    return graph


def documented_graph(path, problems):
    text = path.read_text()
    block = re.search(r"## Module graph\n.*?```mermaid\n(.*?)```", text, re.S)
    if not block:
        problems.append(f"{path.name} has no mermaid block under '## Module graph'")
        return {}
    graph = {}
    for line in block.group(1).splitlines()[1:]:  # the first line is the diagram kind
        if edge := EDGE.match(line):
            graph.setdefault(edge.group(1), set()).add(edge.group(2))
            graph.setdefault(edge.group(2), set())
        elif node := NODE.match(line):
            graph.setdefault(node.group(1), set())
        elif line.strip():
            problems.append(f"{path.name}: cannot read graph line '{line.strip()}'")
    return graph


def compare(left_name, left, right_name, right, problems):
    for module in sorted(set(left) | set(right)):
        if module not in left:
            problems.append(f"{module}: in {right_name}, missing from {left_name}")
        elif module not in right:
            problems.append(f"{module}: in {left_name}, missing from {right_name}")
        else:
            for used in sorted(left[module] - right[module]):
                problems.append(f"{module} -> {used}: in {left_name}, not in {right_name}")
            for used in sorted(right[module] - left[module]):
                problems.append(f"{module} -> {used}: in {right_name}, not in {left_name}")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    src, declared_file, doc = (pathlib.Path(arg) for arg in sys.argv[1:])
    problems = []
    declared = declared_graph(declared_file)
    included = included_graph(src, set(declared), problems)
    documented = documented_graph(doc, problems)
    compare("the includes of src/", included, "the build's USES", declared, problems)
    compare("the build's USES", declared, doc.name, documented, problems)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(declared)} modules, {sum(map(len, declared.values()))} edges: includes, build and {doc.name} agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
