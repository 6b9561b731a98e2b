#!/usr/bin/env python3
"""The manual pages and the bash completion of ev40sim, made from their one source each.

  docgen.py man1 EV40SIM TEMPLATE OUT        ev40sim(1): the commands and options from the
                                             program's own --help texts, into TEMPLATE
  docgen.py man5 NAME MARKDOWN OUT [SEEALSO] a section 5 page from a document of docs/
  docgen.py completion EV40SIM VCD_CPP TEMPLATE OUT
                                             the completion script: commands, options and what
                                             each option takes, from the --help texts; the
                                             signal names from the simulator's list

The help texts are read as they are laid out:
  - `ev40sim --help`: a first line "ev40sim: SUMMARY"; usage lines "  ev40sim WORDS   what"
    (a WORD that is not an option is a command, whose own text is `ev40sim COMMAND --help`);
    other paragraphs, one of them "Exit status: ...".
  - `ev40sim COMMAND --help`: "usage: ev40sim COMMAND ..." and lines below it that start with
    ev40sim; paragraphs; group headings ("Loading:"); option lines "  --name VALUE   what" (or
    "  -x, --name ...") whose description goes on in more deeply indented lines.
Non-ASCII characters are written as groff's \\[uXXXX], so the pages are plain ASCII.
"""
import re
import subprocess
import sys

# ---- The help texts ----


def run_help(exe, *args):
    out = subprocess.run([exe, *args, "--help"], check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def split_columns(line):
    """'  spec   description' -> (spec, description); the description is '' when there is none."""
    m = re.match(r"\s*(.*?)(?:\s{2,}(.*))?$", line)
    return m.group(1), (m.group(2) or "")


OPTION_NAME = re.compile(r"-{1,2}[A-Za-z0-9][A-Za-z0-9-]*")


def parse_option_spec(spec):
    """'--load FILE@ADDR' -> (['--load'], 'FILE@ADDR'); '--version, -V' -> (['--version', '-V'], '');
    '--guard[=stop]' -> (['--guard'], '[=stop]')."""
    names, rest = [], spec
    while True:
        m = OPTION_NAME.match(rest)
        if not m:
            break
        names.append(m.group(0))
        rest = rest[m.end():]
        if rest.startswith(", -"):
            rest = rest[2:]
            continue
        break
    return names, rest.strip()


class Command:
    def __init__(self, name):
        self.name = name
        self.synopsis = []   # usage lines without "usage:", as (synopsis, note)
        self.blocks = []     # ('para', text) ('group', title) ('option', spec, text) ('pre', lines)

    def options(self):
        return [b for b in self.blocks if b[0] == "option"]


def parse_command_help(name, lines):
    cmd = Command(name)
    para, i = [], 0

    def end_para():
        if para:
            cmd.blocks.append(("para", " ".join(para)))
            para.clear()

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            end_para()
        elif line.startswith("usage:"):
            end_para()
            cmd.synopsis.append(split_columns(line[len("usage:"):]))
            while i + 1 < len(lines) and lines[i + 1].strip().startswith("ev40sim"):
                i += 1
                cmd.synopsis.append(split_columns(lines[i]))
        elif re.match(r"\s{1,3}-", line):
            end_para()
            spec, text = split_columns(line)
            indent = len(line) - len(line.lstrip())
            while i + 1 < len(lines) and lines[i + 1].strip() and \
                    len(lines[i + 1]) - len(lines[i + 1].lstrip()) > indent + 1:
                i += 1
                text = (text + " " + lines[i].strip()).strip()
            cmd.blocks.append(("option", spec, text))
        elif not line[0].isspace() and stripped.endswith(":") and len(stripped) < 40 and not para:
            cmd.blocks.append(("group", stripped[:-1]))
        elif line[0].isspace():
            end_para()
            pre = [line]
            while i + 1 < len(lines) and lines[i + 1].startswith(" ") and lines[i + 1].strip():
                i += 1
                pre.append(lines[i])
            cmd.blocks.append(("pre", pre))
        else:
            para.append(stripped)
        i += 1
    end_para()
    return cmd


class Program:
    def __init__(self, exe):
        main = run_help(exe)
        m = re.match(r"ev40sim: (.*)", main[0])
        if not m:
            raise SystemExit(f"docgen: {exe} --help: the first line is not 'ev40sim: SUMMARY'")
        self.summary = m.group(1)
        self.usage = []       # (synopsis, what)
        self.paragraphs = []  # the other text of the main help
        self.commands = []    # Command, in the order the usage lines name them
        para = []
        for line in main[1:] + [""]:
            if line.startswith("  ev40sim "):
                self.usage.append(split_columns(line))
            elif line.strip() and line.startswith("   ") and self.usage and not para:
                syn, what = self.usage[-1]  # a usage line's description, wrapped
                self.usage[-1] = (syn, (what + " " + line.strip()).strip())
            elif line.strip() and line.strip() != "usage:":
                para.append(line.strip())
            elif para:
                self.paragraphs.append(" ".join(para))
                para = []
        names = []
        for syn, _ in self.usage:
            word = syn.split()[1]
            if not word.startswith("-") and word not in names:
                names.append(word)
        self.commands = [parse_command_help(n, run_help(exe, n)) for n in names]
        # The program's own options: the usage lines "ev40sim --name[, -x] ..."
        self.options = []
        for syn, what in self.usage:
            spec = syn[len("ev40sim "):]
            if spec.startswith("-"):
                self.options.append((spec, what))
        version = subprocess.run([exe, "--version"], check=True, capture_output=True, text=True).stdout
        self.version = version.split()[-1]


# ---- roff ----

# Option names and file names are not broken across lines, nor lines spread to the margin.
NO_HYPHENATION = ".nh\n.ad l"


def roff_escape(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-":
            out.append("\\-")
        elif ord(ch) > 126:
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


# The documents the section 5 pages are made from, as the help texts and documents name them;
# an installed page points a reader to the page, not to a file of the source tree.
DOC_PAGES = {"docs/events.md": "ev40sim-events(5)", "docs/scenarios.md": "ev40sim-scenario(5)",
             "docs/control.md": "ev40sim-control(5)"}


def doc_refs(text):
    for doc, page in DOC_PAGES.items():
        text = text.replace(doc, page)
    return text


def roff_line(text):
    """Text as one roff input line: a leading '.' or "'" would be read as a request."""
    s = roff_escape(doc_refs(text))
    return "\\&" + s if s[:1] in (".", "'") else s


def roff_spec(spec):
    """An option or synopsis in the usual faces: names bold, placeholders (IMAGE.elf, FILE@T,
    [HOST:]PORT) italic, brackets and punctuation roman."""
    def word(m):
        w = m.group(0)
        if re.fullmatch(r"[A-Z][A-Z0-9_]*(\.[a-z0-9]+)?", w):
            return "\\fI" + roff_escape(w) + "\\fR"
        if re.fullmatch(r"-{0,2}[A-Za-z0-9][A-Za-z0-9_-]*", w) and not w.isupper():
            return "\\fB" + roff_escape(w) + "\\fR"
        return roff_escape(w)
    return re.sub(r"[A-Za-z0-9_.-]+", word, spec)


def option_entry(spec, text):
    return [".TP", roff_spec(spec), roff_line(text)]


def render_command(cmd, what):
    """A command's section: what the program's own usage lines say it does, its usage, its text
    and its options."""
    out = ['.SS "ev40sim ' + roff_escape(cmd.name) + '"']
    for w in what:
        out += [".PP", roff_line(w[:1].upper() + w[1:] + ".")]
    out += [".PP", ".nf"]
    out += [roff_spec(syn) + ("   " + roff_escape(note) if note else "") for syn, note in cmd.synopsis]
    out += [".fi"]
    for block in cmd.blocks:
        kind = block[0]
        if kind == "para":
            out += [".PP", roff_line(block[1])]
        elif kind == "group":
            out += [".PP", "\\fI" + roff_escape(block[1]) + "\\fR"]
        elif kind == "option":
            out += option_entry(block[1], block[2])
        elif kind == "pre":
            out += [".PP", ".nf", ".RS 4"] + [roff_line(l.strip()) for l in block[1]] + [".RE", ".fi"]
    return out


def man1(exe, template, out_path):
    prog = Program(exe)
    synopsis = []
    for syn, _ in prog.usage:
        synopsis += [roff_spec(syn), ".br"]
    described = []
    for cmd in prog.commands:
        # The main help's lines for this command, but for the one that points at its --help.
        what = [w for syn, w in prog.usage if syn.split()[1] == cmd.name and "--help" not in syn.split()]
        described += render_command(cmd, what)
    options = []
    for spec, what in prog.options:
        options += option_entry(spec, what)
    exit_status, other = [], []
    for p in prog.paragraphs:
        if p.startswith("Exit status:"):
            s = p[len("Exit status:"):].strip()
            exit_status += [".PP", roff_line(s[:1].upper() + s[1:])]
        else:
            other += [".PP", roff_line(p)]
    fill = {
        "NO_HYPHENATION": NO_HYPHENATION,
        "VERSION": roff_escape(prog.version),
        "SUMMARY": roff_escape(prog.summary),
        "SYNOPSIS": "\n".join(synopsis[:-1]),
        "DESCRIPTION": "\n".join(other),
        "OPTIONS": "\n".join(options),
        "COMMANDS": "\n".join(described),
        "EXIT_STATUS": "\n".join(exit_status),
    }
    names = {c.name for c in prog.commands}
    lines, keep = [], [True]
    for line in open(template, encoding="utf-8").read().splitlines():
        # "@IF_COMMAND name@" ... "@END@": kept only when ev40sim has that command.
        m = re.fullmatch(r"@IF_COMMAND (\S+)@", line)
        if m:
            keep.append(keep[-1] and m.group(1) in names)
            continue
        if line == "@END@":
            keep.pop()
            continue
        if not keep[-1] or line.startswith('.\\"'):
            continue
        lines.append(re.sub(r"@([A-Z_]+)@", lambda m: fill[m.group(1)], line))
    write(out_path, "\n".join(lines) + "\n")


# ---- Markdown (the subset docs/ uses) to roff ----


def md_inline(text):
    """`code` bold, **strong** bold, *em* or _em_ italic, [text](link) as its text."""
    text = doc_refs(text)
    out, pos = [], 0
    for m in re.finditer(r"`([^`]+)`", text):
        out.append(md_plain(text[pos:m.start()]))
        out.append("\\fB" + roff_escape(m.group(1)) + "\\fR")
        pos = m.end()
    out.append(md_plain(text[pos:]))
    s = "".join(out)
    return "\\&" + s if s[:1] in (".", "'") else s


def md_plain(text):
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)",
                  lambda m: m.group(1) + (f" <{m.group(2)}>" if "://" in m.group(2) else ""), text)
    s = roff_escape(text)
    s = re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", s)
    s = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"\\fI\1\\fR", s)
    s = re.sub(r"(?<!\w)_(?!\s)(.+?)(?<!\s)_(?!\w)", r"\\fI\1\\fR", s)
    return s


def md_cells(row):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|"):
        row = row[:-1]
    return [c.strip() for c in re.split(r"(?<!\\)\|", row)]


def md_table(rows):
    """A table as a list: each row tagged by its first cell; with more than two columns each
    further cell is a paragraph of its own, led by its column's name."""
    head = md_cells(rows[0])
    out = []
    for row in rows[2:]:
        cells = md_cells(row)
        out += [".TP", md_inline(cells[0])]
        rest = [(h, c) for h, c in zip(head[1:], cells[1:]) if c]
        for n, (h, c) in enumerate(rest):
            if n:
                out.append(".br")
            if len(head) > 2:
                out.append("\\fI" + roff_escape(h.replace("`", "")) + ":\\fR " + md_inline(c))
            else:
                out.append(md_inline(c))
    return out


def markdown_to_roff(md):
    lines = md.splitlines()
    title, body, para = None, [], []
    in_description = True

    def end_para():
        if para:
            body.extend([".PP", md_inline(" ".join(para))])
            para.clear()

    i = 0
    body.append(".SH DESCRIPTION")
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            end_para()
            i += 1
            pre = []
            while i < len(lines) and not lines[i].startswith("```"):
                pre.append(lines[i])
                i += 1
            body += [".PP", ".nf", ".RS 4"] + [roff_line(l) for l in pre] + [".RE", ".fi"]
        elif line.startswith("    ") and not para:
            pre = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                pre.append(lines[i][4:])
                i += 1
            while pre and not pre[-1].strip():
                pre.pop()
            body += [".PP", ".nf", ".RS 4"] + [roff_line(l) for l in pre] + [".RE", ".fi"]
            continue
        elif m := re.match(r"(#{1,6})\s+(.*)", line):
            end_para()
            level, text = len(m.group(1)), m.group(2).strip()
            if level == 1 and title is None:
                title = text
            elif level <= 2:
                if in_description and body == [".SH DESCRIPTION"]:
                    body.clear()
                in_description = False
                body.append('.SH "' + roff_escape(text.replace("`", "").upper()) + '"')
            else:
                body.append('.SS "' + roff_escape(text.replace("`", "")) + '"')
        elif line.lstrip().startswith("|") and i + 1 < len(lines) and re.match(r"\s*\|?\s*:?-{3,}", lines[i + 1]):
            end_para()
            rows = []
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                rows.append(lines[i])
                i += 1
            body += md_table(rows)
            continue
        elif m := re.match(r"(\s*)([-*+]|\d+[.)])\s+(.*)", line):
            end_para()
            mark = "\\(bu" if m.group(2) in "-*+" else m.group(2)
            item, indent = [m.group(3)], len(m.group(1))
            while i + 1 < len(lines) and lines[i + 1].strip() and \
                    not re.match(r"\s*([-*+]|\d+[.)])\s+", lines[i + 1]) and \
                    len(lines[i + 1]) - len(lines[i + 1].lstrip()) > indent:
                i += 1
                item.append(lines[i].strip())
            body += [".IP " + mark + " 4", md_inline(" ".join(item))]
        elif not line.strip():
            end_para()
        else:
            para.append(line.strip())
        i += 1
    end_para()
    return title, body


def man5(name, md_path, out_path, see_also):
    title, body = markdown_to_roff(open(md_path, encoding="utf-8").read())
    if not title:
        raise SystemExit(f"docgen: {md_path}: no '# title' line to name the page by")
    summary = title.replace("`", "")
    summary = summary[:1].lower() + summary[1:]
    out = ['.TH %s 5 "" "ev40sim" "File Formats"' % name.upper(), NO_HYPHENATION, ".SH NAME",
           roff_escape(name) + " \\- " + roff_escape(summary)] + body
    if see_also:
        refs = [r.rsplit("(", 1) for r in see_also.split(",")]
        out += [".SH \"SEE ALSO\"", ",\n".join(".BR %s (%s" % (roff_escape(n), s) for n, s in refs)]
    write(out_path, "\n".join(out) + "\n")


# ---- bash completion ----


def value_kind(metavar):
    """What completes an option's value (or a positional argument), from its placeholder:
    DIR directories, NAME.ext files with that extension, FILE... any file, [=a|b] those words,
    nothing for placeholders that are not files (SECONDS, N, LIST, [HOST:]PORT)."""
    if not metavar:
        return "flag"
    if m := re.fullmatch(r"\[=([\w|-]+)\]", metavar):
        return "words:" + m.group(1).replace("|", " ")
    if metavar == "DIR":
        return "dir"
    if m := re.fullmatch(r"[A-Z][A-Z0-9_]*\.([a-z0-9]+)(\.\.\.)?", metavar):
        return "ext:" + m.group(1)
    if re.fullmatch(r"FILE([@:][A-Z]+)?", metavar):
        return "file"
    return "value"


def completion(exe, vcd_cpp, template, out_path):
    prog = Program(exe)
    m = re.search(r"signal_names\(\)\s*\{[^{]*\{([^}]*)\}", open(vcd_cpp, encoding="utf-8").read())
    if not m:
        raise SystemExit(f"docgen: {vcd_cpp}: no signal_names() list")
    signals = re.findall(r'"([^"]+)"', m.group(1))

    cases = []
    global_opts = []
    for spec, _ in prog.options:
        global_opts += parse_option_spec(spec)[0]
    for cmd in prog.commands:
        opts = []
        for _, spec, text in cmd.options():
            names, metavar = parse_option_spec(spec)
            kind = {"--vcd-signals": "signals", "--control": "address"}.get(names[0]) or value_kind(metavar)
            for n in names:
                opts += [n, n + "="] if kind.startswith("words:") else [n]
                cases.append(f"    '{cmd.name} {n}') echo '{kind}' ;;")
        # The arguments, from the usage lines: literal words right after the command are its
        # subcommands ("ev40sim scenario record OUT.yaml"); the first placeholder after the
        # command (or after a subcommand) says what its argument is.
        subs = {}
        for syn, _ in cmd.synopsis:
            # A placeholder right after an option is that option's value ("[--image IMAGE.elf]").
            tokens = [w.strip("[]") for w in syn.split()[2:]]
            words = [w for n, w in enumerate(tokens) if not w.startswith("-") and
                     not (n and tokens[n - 1].startswith("-") and w[:1].isupper())]
            sub = words[0] if words and re.fullmatch(r"[a-z][a-z0-9-]*", words[0]) and words[0] != "options" else None
            kind = "value"
            for w in words[1:] if sub else words:
                if re.fullmatch(r"[A-Z][A-Z0-9_]*(\.[a-z0-9]+)?(\.\.\.)?", w):
                    kind = value_kind(w)
                    break
            subs.setdefault(sub, kind)
        if None in subs:
            cases.append(f"    '{cmd.name}') echo '{subs[None]}' ;;")
        else:
            cases.append(f"    '{cmd.name}') echo 'subs:{' '.join(subs)}' ;;")
            for sub, kind in subs.items():
                cases.append(f"    '{cmd.name} {sub}') echo '{kind}' ;;")
        cases.append(f"    '{cmd.name} options') echo '{' '.join(opts)}' ;;")
    fill = {
        "COMMANDS": " ".join(c.name for c in prog.commands),
        "GLOBAL_OPTIONS": " ".join(global_opts),
        "SIGNALS": " ".join(signals),
        "CASES": "\n".join(cases),
    }
    text = open(template, encoding="utf-8").read()
    write(out_path, re.sub(r"@([A-Z_]+)@", lambda m: fill[m.group(1)], text))


def write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def main(argv):
    if len(argv) >= 5 and argv[1] == "man1":
        man1(argv[2], argv[3], argv[4])
    elif len(argv) in (5, 6) and argv[1] == "man5":
        man5(argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else "")
    elif len(argv) == 6 and argv[1] == "completion":
        completion(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
