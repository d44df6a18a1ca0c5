#!/usr/bin/env python3
"""Checks the commands the documentation shows against the built tool.

    docs_commands_check.py TOOL SOURCE_DIR

Fails, naming the file and line, unless
  - every `tripletsim COMMAND ...` in the code of README.md and docs/*.md
    (code blocks and inline code) names a command the tool has, with options
    that command accepts, and every keyword of a module call (ts.powder(...))
    is an option of its command;
  - every option the man page names under a command is one that command
    accepts, and every option of every command is in the man page;
  - the README's test command is the one CI runs (.ci/run).
"""
import pathlib
import re
import subprocess
import sys

TOOL, SOURCE = sys.argv[1], pathlib.Path(sys.argv[2])
OPTION = re.compile(r"^(--?[A-Za-z][A-Za-z0-9-]*)")
errors = []


def help_text(*command):
    return subprocess.run([TOOL, *command, "--help"], check=True, capture_output=True, text=True).stdout


def listed_options(text):
    """The option names of a --help text: '-o,--output FILE' gives -o and --output."""
    names = set()
    for line in text.splitlines():
        match = re.match(r"^  (-[^ ]*)", line)
        if match:
            names.update(n.split("=")[0] for n in match.group(1).split(","))
    return names


commands = re.findall(r"(?m)^  ([a-z][a-z0-9-]*) ", help_text().split("Subcommands:")[1])
global_options = listed_options(help_text())
options = {c: listed_options(help_text(c)) | global_options for c in commands}


checked = 0


def check_invocation(where, words):
    """words follow 'tripletsim': [--libdir DIR] COMMAND [args]."""
    global checked
    words = [w.strip("[]()'\"`,;") for w in words]
    while words and words[0] in global_options:
        words = words[2:] if words[0] == "--libdir" else words[1:]
    if not words or not re.fullmatch(r"[a-z][a-z0-9-]*", words[0]):
        return  # the tool's own output ("tripletsim: wrote ..."), a version, a bare name
    command, args = words[0], words[1:]
    checked += 1
    if command not in commands:
        errors.append(f"{where}: 'tripletsim {command}' is not a command (the tool has {', '.join(commands)})")
        return
    for arg in args:
        if arg in ("|", "&&", ";", ">", "2>&1"):
            break
        match = OPTION.match(arg)
        if match and match.group(1) not in options[command]:
            errors.append(f"{where}: tripletsim {command} has no option {match.group(1)}")


def code_of(text):
    """(line number, code) for each line of code: fenced or indented blocks, and inline code."""
    fenced = False
    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            yield number, line
        else:
            for span in re.findall(r"`([^`]+)`", line):
                yield number, span


def joined(code):
    """Code lines with their backslash continuations joined."""
    pending, start = "", None
    for number, line in code:
        if start is None:
            start = number
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        yield start, pending + line
        pending, start = "", None


MODULE_COMMANDS = {"powder": "powder", "fields": "fields", "rotation": "rotation", "pair": "pair", "fit": "fit",
                   "load": "convert"}


def check_module_call(where, function, arguments):
    command = MODULE_COMMANDS.get(function)
    if not command:
        return
    for keyword in re.findall(r"(?:^|[,(]\s*)([A-Za-z_][A-Za-z0-9_]*)\s*=(?!=)", arguments):
        option = "--" + keyword.rstrip("_").replace("_", "-")
        if keyword != "libdir" and option not in options[command]:  # libdir is the module's own
            errors.append(f"{where}: ts.{function}() has no keyword {keyword} (tripletsim {command} has no {option})")


for path in [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]:
    name = path.relative_to(SOURCE)
    for number, line in joined(code_of(path.read_text())):
        for match in re.finditer(r"(?:^|[\s|(;&$])(?<!import )(?:[\w./]*/)?tripletsim((?: [^ ]+)*)", line):
            check_invocation(f"{name}:{number}", match.group(1).split())
        for match in re.finditer(r"\bts\.([a-z_]+)\((.*)", line):
            check_module_call(f"{name}:{number}", match.group(1), match.group(2))

# The man page: each command's section names only its options, and names them all.
page = (SOURCE / "docs" / "tripletsim.1").read_text()
page_options = set(re.findall(r"\\-\\-([A-Za-z][A-Za-z0-9\\-]*)", page))
page_options = {"--" + o.replace("\\-", "-").rstrip("-") for o in page_options}
page_options |= {"-" + o for o in re.findall(r"(?<![\\\w-])\\-([A-Za-z])\b", page)}
sections = re.split(r"\n\.SS ", page.split("\n.SH COMMANDS\n")[1].split("\n.SH ")[0])
for section in sections[1:]:
    command, body = section.split("\n", 1)
    if command not in commands:
        continue  # the man page's commands are checked by docs.man_page_commands
    for line in body.splitlines():
        if line.startswith((".TP", ".SS", ".PP", ".br")) or not line.startswith("."):
            continue
        for o in re.findall(r"(?<![\w\\-])(\\-\\-[A-Za-z][A-Za-z0-9\\-]*|\\-[A-Za-z]\b)", line):
            option = o.replace("\\-", "-")
            if option not in options[command]:
                errors.append(f"docs/tripletsim.1: the section {command} names {option}, which it does not take")
for command in commands:
    for option in sorted(options[command] - {"-h", "--help"}):
        if option not in page_options:
            errors.append(f"docs/tripletsim.1: tripletsim {command}'s option {option} is not described")

# The README's test command is what CI runs.
ci = (SOURCE / ".ci" / "run").read_text()
if "bash .ci/install && bash scripts/check" not in (SOURCE / "README.md").read_text() or \
        not re.search(r"(?m)^bash \.ci/install\nbash scripts/check$", ci):
    errors.append("README.md: the test command 'bash .ci/install && bash scripts/check' is not what .ci/run runs")

for error in errors:
    print(error, file=sys.stderr)
print(f"checked {checked} commands in README.md and docs/*.md, and the man page: {len(errors)} problems")
sys.exit(1 if errors else 0)
