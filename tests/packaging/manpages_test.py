#!/usr/bin/env python3
"""The manual pages of the unpacked package: each renders with man(1) without a warning, and
says what the program and the documents say.

  manpages_test.py ROOT SOURCE_DIR

ev40sim(1) against the program: the commands `ev40sim --help` lists and the options each
`ev40sim COMMAND --help` lists, read here with a plain pattern of their own, are the ones the
rendered page describes, and no others. The section 5 pages against their documents: every
section and every table row of the document is in the page.
"""
import os
import re
import subprocess
import sys
import unittest

ROOT, SOURCE = sys.argv[1], sys.argv[2]
EV40SIM = os.path.join(ROOT, "usr/bin/ev40sim")
MAN = os.path.join(ROOT, "usr/share/man")
DOCS = {"ev40sim-events.5": "events.md", "ev40sim-scenario.5": "scenarios.md",
        "ev40sim-control.5": "control.md"}


def render(page):
    """The page as man shows it, wide enough that no option line wraps."""
    env = dict(os.environ, MANWIDTH="250", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    return r.returncode, r.stdout, r.stderr


def page_path(name):
    return os.path.join(MAN, "man" + name[-1], name + ".gz")


def help_text(*args):
    return subprocess.run([EV40SIM, *args, "--help"], check=True, capture_output=True, text=True).stdout


def help_options(text, lead=""):
    """The option names of a help text: every -x or --name that starts an indented line
    (after `lead`), with its aliases ("--version, -V")."""
    names = set()
    for m in re.finditer(r"^ {1,4}" + lead + r"(-[-\w]+(?:\[=\w+\])?(?:, -[-\w]+)*)", text, re.M):
        names.update(re.sub(r"\[=\w+\]", "", n) for n in m.group(1).split(", "))
    return names


def headed(lines, indent):
    """Lines -> {heading: the lines below it}, the headings being the lines that start
    `indent` spaces in: 0 for a rendered page's sections, 3 for a section's subsections."""
    out, current = {}, None
    for line in lines:
        if re.match(" " * indent + r"\S", line):
            current = line.strip()
            out[current] = []
        elif current:
            out[current].append(line)
    return out


def sections(text):
    return headed(text.splitlines(), 0)


def subsections(lines):
    return headed(lines, 3)


def tag_options(lines):
    """The options an entry list describes: the names its tags (7 spaces in) start with."""
    names = set()
    for line in lines:
        m = re.match(r" {7}(-[-\w]+(?:\[=\w+\])?(?:, -[-\w]+)*)", line)
        if m:
            names.update(re.sub(r"\[=\w+\]", "", n) for n in m.group(1).split(", "))
    return names


class ManPages(unittest.TestCase):
    def test_every_page_renders_without_warnings(self):
        pages = [f for d in os.listdir(MAN) for f in os.listdir(os.path.join(MAN, d))]
        expected = ["ev40sim.1.gz"] + [p + ".gz" for p, doc in DOCS.items()
                                       if os.path.exists(os.path.join(SOURCE, "docs", doc))]
        self.assertEqual(sorted(pages), sorted(expected))
        for page in pages:
            with self.subTest(page=page):
                rc, out, err = render(page_path(page[:-3]))
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("NAME", sections(out))
                self.assertRegex(out, r"\n {7}ev40sim\S* - \S")

    def test_commands_and_options_are_the_programs(self):
        rc, out, err = render(page_path("ev40sim.1"))
        self.assertEqual(rc, 0, err)
        secs = sections(out)
        main = help_text()
        commands = []
        for m in re.finditer(r"^  ev40sim ([a-z][-\w]*)", main, re.M):
            if m.group(1) not in commands:
                commands.append(m.group(1))
        self.assertIn("run", commands)
        self.assertEqual(tag_options(secs["OPTIONS"]), help_options(main, "ev40sim "))
        described = subsections(secs["COMMANDS"])
        self.assertEqual(sorted(described), sorted("ev40sim " + c for c in commands))
        for c in commands:
            with self.subTest(command=c):
                self.assertEqual(tag_options(described["ev40sim " + c]), help_options(help_text(c)))
                # Its first line is what the usage line says it does, as a sentence.
                first = next(l for l in described["ev40sim " + c] if l.strip())
                self.assertRegex(first, r"^ {7}[A-Z]")

    def test_pages_point_to_pages_not_source_files(self):
        for page in ["ev40sim.1", *DOCS]:
            with self.subTest(page=page):
                _, out, _ = render(page_path(page))
                self.assertEqual(re.findall(r"docs/\w+\.md", out), [])

    def test_exit_statuses_are_the_programs(self):
        _, out, _ = render(page_path("ev40sim.1"))
        m = re.search(r"^Exit status:(.*?)(?:\n\n|\Z)", help_text(), re.M | re.S)
        self.assertIsNotNone(m, "ev40sim --help has no 'Exit status:' paragraph")
        page = " ".join(" ".join(sections(out)["EXIT STATUS"]).split())
        self.assertIn(" ".join(m.group(1).split())[1:], page)

    def test_format_pages_hold_their_documents(self):
        for page, doc in DOCS.items():
            path = os.path.join(SOURCE, "docs", doc)
            if not os.path.exists(path):
                continue
            with self.subTest(page=page):
                with open(path, encoding="utf-8") as f:
                    md = f.read()
                _, out, _ = render(page_path(page))
                secs = sections(out)
                for h in re.findall(r"^## (.*)$", md, re.M):
                    self.assertIn(h.replace("`", "").upper(), secs)
                # Each table row's first cell (below the header and its rule) is an entry's tag.
                text = " ".join(out.split())
                lines = md.splitlines()
                for i, line in enumerate(lines):
                    if re.match(r"\|\s*:?-{3,}", line):
                        for row in lines[i + 1:]:
                            if not row.startswith("|"):
                                break
                            self.assertIn(" ".join(row.split("|")[1].replace("`", "").split()), text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
