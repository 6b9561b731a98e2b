#!/usr/bin/env python3
"""The converter of docs/ into section 5 pages, on the Markdown that documents use: each case
is a document and lines that man must show for it, so text that roff would take as a request,
an escape or a face change is shown as written.

  markdown_page_test.py DOCGEN
"""
import os
import subprocess
import sys
import tempfile
import unittest

DOCGEN = sys.argv[1]

CASES = [
    # (what, Markdown body, lines the rendered page shows, with their runs of blanks as one)
    ("code block lines that look like requests",
     "```yaml\nname: a\n.dot: 1\n'quote: 2\n  - at: 6.0\n    keys: \"a3\\\\n\"\n```\n",
     ["name: a", ".dot: 1", "'quote: 2", "- at: 6.0", 'keys: "a3\\\\n"']),
    ("indented code block",
     "Before:\n\n    {\"t\":0.000000000,\"dev\":\"log\"}\n    ev40sim run --until 3\n\nAfter.\n",
     ['{"t":0.000000000,"dev":"log"}', "ev40sim run --until 3", "After."]),
    ("inline code, faces and links",
     "Use `--keys a@6` with *care*, **now**; see [the log](events.md) or [a page](https://x.example/a).\n",
     ["Use --keys a@6 with care, now; see the log or a page <https://x.example/a>."]),
    ("a paragraph line that starts with a dot or a quote",
     "The file\n.yaml ends it,\n'quoted' too.\n",
     ["The file .yaml ends it, 'quoted' too."]),
    ("lists",
     "- first item\n  goes on\n- second\n1. numbered\n",
     ["\u2022 first item goes on", "\u2022 second", "1. numbered"]),
    ("a two-column table",
     "| key | what |\n|---|---|\n| `at` | seconds (`\\d`) |\n",
     ["at seconds (\\d)"]),
    ("a three-column table with an empty cell",
     "| key | type | what |\n|---|---|---|\n| `keys` | text | |\n| `at` | seconds | when |\n",
     ["keys type: text", "at type: seconds", "what: when"]),
    ("sections and subsections",
     "## Steps and `keys`\n\ntext\n\n### One step\n\nmore\n",
     ["STEPS AND KEYS", "One step"]),
    ("non-ASCII text",
     "Caja 1–10 × 2 — «ú»\n",
     ["Caja 1–10 × 2 — «ú»"]),
]


def render(markdown):
    with tempfile.TemporaryDirectory() as tmp:
        md, page = os.path.join(tmp, "doc.md"), os.path.join(tmp, "doc.5")
        with open(md, "w", encoding="utf-8") as f:
            f.write("# The document\n\n" + markdown)
        subprocess.run([sys.executable, DOCGEN, "man5", "ev40sim-doc", md, page, "ev40sim(1)"], check=True)
        env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
        return r.returncode, r.stdout, r.stderr


class MarkdownPage(unittest.TestCase):
    def test_cases(self):
        for what, markdown, expected in CASES:
            with self.subTest(what):
                rc, out, err = render(markdown)
                self.assertEqual((rc, err), (0, ""))
                shown = [" ".join(line.split()) for line in out.splitlines()]
                for line in expected:
                    self.assertIn(line, shown)

    def test_name_line_from_the_title(self):
        _, out, _ = render("text\n")
        self.assertIn("ev40sim-doc - the document", [l.strip() for l in out.splitlines()])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
