#!/usr/bin/env python3
"""Include-order check for the plugin's layers.

The plugin's sources live in src/<layer>/, lowest layer first:
support, spline, fourier, datafile, device, stamp, host. A file may include
headers of its own layer and of lower layers only. This reads every
`#include "..."` in src/, resolves it as the compiler does (beside the
including file first, then from src/), and reports each include that reaches
a higher layer, leaves src/ or cannot be found, as file:line with the rule
it breaks. Exit status: 0 when every include keeps to the order, 1 when any
does not, 2 on bad arguments.

    scripts/check-layers.py [--src DIR] [--layers support,spline,...]
"""

import argparse
import re
import sys
from pathlib import Path

LAYERS = ("support", "spline", "fourier", "datafile", "device", "stamp", "host")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}
QUOTED_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.MULTILINE)
COMMENT_OR_LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)


def blank_comments(text):
    """The text with every comment replaced by blanks, keeping line breaks
    (so line numbers stay right) and keeping string literals as they are."""
    def blank(match):
        token = match.group(0)
        if token.startswith(("//", "/*")):
            return re.sub(r"[^\n]", " ", token)
        return token
    return COMMENT_OR_LITERAL.sub(blank, text)


def quoted_includes(text):
    """(line number, included path) for every `#include "..."` outside comments."""
    code = blank_comments(text)
    for match in QUOTED_INCLUDE.finditer(code):
        yield code.count("\n", 0, match.start()) + 1, match.group(1)


def resolve_include(including_file, name, src):
    """The file an `#include "name"` in including_file reaches: beside the
    including file first, then from src/. None when neither exists."""
    for base in (including_file.parent, src):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def layer_of(path, src):
    """The layer folder of a path inside src/, or None when it lies outside."""
    try:
        parts = path.relative_to(src).parts
    except ValueError:
        return None
    return parts[0] if len(parts) > 1 else None


def include_violations(source, src, rank):
    """Messages for every include in one source file that breaks the order."""
    text = source.read_text(encoding="utf-8", errors="replace")
    shown = source.relative_to(src.parent)
    own = layer_of(source, src)
    for line, name in quoted_includes(text):
        target = resolve_include(source, name, src)
        where = f"{shown}:{line}"
        if target is None:
            yield f'{where}: "{name}" is not found beside the file or under src/'
            continue
        layer = layer_of(target, src)
        if layer is None:
            yield (f'{where}: "{name}" lies outside the layer folders of src/; '
                   f"the plugin includes only its own headers and the standard library")
        elif layer not in rank:
            yield f'{where}: "{name}" is in src/{layer}/, which is no layer'
        elif rank[layer] > rank[own]:
            yield (f'{where}: {own} includes "{name}" from the higher layer {layer}; '
                   f"{own} may include only {', '.join(lower_layers(own, rank))}")


def lower_layers(layer, rank):
    """The layers a layer may include: itself and those below it."""
    return [name for name, position in rank.items() if position <= rank[layer]]


def misplaced_files(src, rank):
    """Messages for source files that sit in no layer folder."""
    for path in sorted(src.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            layer = layer_of(path, src)
            if layer not in rank:
                yield (f"{path.relative_to(src.parent)}: not in a layer folder "
                       f"(src/<layer>/ with layer one of {', '.join(rank)})")


def check(src, layers):
    """Every message about src/; empty when the layering holds."""
    rank = {name: position for position, name in enumerate(layers)}
    messages = list(misplaced_files(src, rank))
    for layer in layers:
        folder = src / layer
        if not folder.is_dir():
            messages.append(f"src/{layer}/: the layer folder is missing")
            continue
        for source in sorted(folder.rglob("*")):
            if source.is_file() and source.suffix in SOURCE_SUFFIXES:
                messages.extend(include_violations(source, src, rank))
    return messages


def parse_layers(text):
    """The comma-separated layer list, lowest first; rejects empty or repeated names."""
    layers = [name.strip() for name in text.split(",")]
    if not all(layers) or len(set(layers)) != len(layers):
        raise argparse.ArgumentTypeError(
            f"'{text}' is no list of distinct layer names, lowest first")
    return tuple(layers)


def main(argv):
    repo = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--src", type=Path, default=repo / "src",
                        help="the plugin's source folder (default: src/ of this repository)")
    parser.add_argument("--layers", type=parse_layers, default=LAYERS,
                        help="comma-separated layer folders, lowest first "
                             f"(default: {','.join(LAYERS)})")
    args = parser.parse_args(argv)
    src = args.src.resolve()
    if not src.is_dir():
        parser.error(f"--src {args.src}: no such folder")
    messages = check(src, args.layers)
    for message in messages:
        print(message)
    if messages:
        print(f"layer check: {len(messages)} include(s) break the order "
              f"{' < '.join(args.layers)}", file=sys.stderr)
        return 1
    print(f"layer check: every include keeps to {' < '.join(args.layers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
