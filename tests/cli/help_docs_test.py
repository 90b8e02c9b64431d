#!/usr/bin/env python3
"""The options --help prints, the OPTIONS of docs/cli.md and the manual page
generated from --help must be the same set, and the page must format without
a groff warning (what Debian's checks flag).
    help_docs_test.py PROGRAM CLI_MD [MAN_PAGE]"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_options(program):
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in text.splitlines():
        # An option line: two blanks, the option column, two blanks or the end.
        match = re.match(r"^  (-\S.*?)(?:\s{2,}|$)", line)
        if match:
            found.update(OPTION.findall(match.group(1)))
    # The commands' own switches, printed in the usage lines.
    found.update(o for o in ("--help", "--version") if o in text)
    return found


def documented_options(cli_md):
    with open(cli_md, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## OPTIONS\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        sys.exit(f"{cli_md}: no '## OPTIONS' section")
    found = set()
    for line in section.group(1).splitlines():
        if line.startswith("`-"):
            for quoted in re.findall(r"`([^`]*)`", line):
                found.update(OPTION.findall(quoted))
    return found


def man_options(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                         capture_output=True, text=True, env=env)
    if run.returncode != 0 or run.stderr.strip():
        sys.exit(f"{page}: groff reports:\n{run.stderr}")
    plain = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                           env=dict(env, MANPAGER="cat")).stdout
    # Formatting may break a word with a hyphen; compare the plain text.
    return set(OPTION.findall(plain.replace("\u2010", "-")))


def main():
    program, cli_md = sys.argv[1], sys.argv[2]
    helped = help_options(program)
    if not helped:
        sys.exit("no options found in --help")
    failures = []
    documented = documented_options(cli_md)
    if helped != documented:
        failures.append(f"--help and {cli_md} differ: only in --help {sorted(helped - documented)}, "
                        f"only in the manual {sorted(documented - helped)}")
    if len(sys.argv) > 3:
        missing = helped - man_options(sys.argv[3])
        if missing:
            failures.append(f"{sys.argv[3]} lacks {sorted(missing)}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(helped)} options agree: {' '.join(sorted(helped))}")


if __name__ == "__main__":
    main()
