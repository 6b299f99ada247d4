#!/usr/bin/env bash
# Lists every definition of a member, a module-wide value, a thread-local, an
# enumerator or a type in an anonymous namespace that breaks the naming scheme
# of docs/naming.md, as "file:line: what name: why", and exits non-zero when
# there is one. Scans the tracked C and C++ sources but python/; the names the
# exported interface was given (include/ enumerators, result codes and the
# fields listed below) are not ours to change and are not reported.
# Usage: scripts/check-names.sh [tree]   (default: the checkout holding the
# current folder)
set -euo pipefail
TREE="${1:-$(git rev-parse --show-toplevel 2>/dev/null || pwd)}"
cd "$TREE"
if ! command -v ctags >/dev/null || ! ctags --version 2>/dev/null | grep -F 'Universal Ctags' >/dev/null; then
  echo "check-names: needs Universal Ctags (package universal-ctags; scripts/setup.sh installs it)" >&2
  exit 2
fi
list="$(mktemp)"
tags="$(mktemp)"
tags_else="$(mktemp)"
else_tree="$(mktemp -d)"
trap 'rm -rf "$list" "$tags" "$tags_else" "$else_tree"' EXIT
git ls-files -- '*.cpp' '*.h' '*.c' '*.hpp' '*.cc' | grep -v '^python/' >"$list" || true
scan() {
  ctags --language-force=C++ --kinds-C++=+mlvezxp --fields=+nKsaz '--fields-C++=+{properties}' \
    --extras=-q -L "$1" -f "$2"
}
scan "$list" "$tags"
# Ctags reads only the first branch of an #if. A second scan reads copies in
# which every conditional keeps its last branch (the #else), blank lines
# standing for the rest so that line numbers hold.
python3 - "$list" "$else_tree" <<'PY'
import os
import re
import sys

DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b")
listed, out_root = sys.argv[1], sys.argv[2]
names = []
for path in open(listed).read().split("\n"):
    if not path:
        continue
    lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    if not any(re.match(r"^\s*#\s*(else|elif)\b", l) for l in lines):
        continue
    # Where each conditional's last branch starts, then the lines of every
    # earlier branch blanked.
    kept = list(lines)
    last_start = {}
    opened = []
    for number, line in enumerate(lines):
        m = DIRECTIVE.match(line)
        if not m:
            continue
        word = m.group(1)
        if word.startswith("if"):
            opened.append(number)
            last_start[number] = number
        elif word in ("elif", "else") and opened:
            last_start[opened[-1]] = number
        elif word == "endif" and opened:
            opened.pop()
    opened = []
    for number, line in enumerate(lines):
        m = DIRECTIVE.match(line)
        if m:
            word = m.group(1)
            if word.startswith("if"):
                opened.append([number, number != last_start[number]])
            elif word in ("elif", "else") and opened:
                opened[-1][1] = number != last_start[opened[-1][0]]
            elif word == "endif" and opened:
                opened.pop()
            kept[number] = ""
            continue
        kept[number] = "" if any(drop for _, drop in opened) else line
    target = os.path.join(out_root, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(kept))
    names.append(path)
with open(os.path.join(out_root, ".list"), "w") as handle:
    handle.write("\n".join(names) + "\n")
PY
(cd "$else_tree" && scan .list "$tags_else")
python3 - "$tags" "$tags_else" <<'PY'
import re
import sys

# Given by the exported interface: spelled as the design spells them.
GIVEN = {"m_ItSettingLoc", "m_UserSettings", "m_OsVersionInfo"}
# Type prefixes of docs/naming.md; an atomic puts "a" before its value's.
PREFIXES = ["b", "n", "dw", "u", "d", "c", "by", "sz", "str", "p", "h", "fn", "mtx", "cv",
            "once", "thr", "vec", "set", "map", "st", "e", "tm"]
PREFIX_RE = "(?:a?(?:%s))" % "|".join(sorted(PREFIXES, key=len, reverse=True))
FIELD = re.compile(r"^m_%s[A-Z0-9]" % PREFIX_RE)
GLOBAL = re.compile(r"^g_%s[A-Z0-9]" % PREFIX_RE)
LOCAL_THREAD = re.compile(r"^t_%s[A-Z0-9]" % PREFIX_RE)
CONSTANT = re.compile(r"^k[A-Z][A-Za-z0-9]*$")
RECORD_FIELD = re.compile(r"^[a-z][A-Za-z0-9]*(?:_[a-z0-9]+)*$")
ENUMERATOR = re.compile(r"^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$")

# Types whose prefix is certain; a name of one of them with another prefix
# is reported. Other types (typedefs, pointers, own structs) are not guessed.
CERTAIN = [
    (r"bool|BOOL", "b"),
    (r"std::string|std::string_view", "str"),
    (r"std::mutex|std::recursive_mutex|pthread_mutex_t|CRITICAL_SECTION", "mtx"),
    (r"std::condition_variable", "cv"),
    (r"std::once_flag|pthread_once_t|INIT_ONCE", "once"),
    (r"std::thread|pthread_t", "thr"),
    (r"std::vector<.*>|std::deque<.*>|std::array<.*>", "vec"),
    (r"std::set<.*>|std::unordered_set<.*>", "set"),
    (r"std::map<.*>|std::unordered_map<.*>", "map"),
    (r"std::atomic<bool>", "ab"),
    (r"DWORD|unsigned long", "dw"),
    (r"double", "d"),
]


def certain_prefix(tag):
    typeref = tag.get("typeref", "")
    if not typeref.startswith("typename:"):
        return None
    base = re.sub(r"\b(const|mutable|static|volatile)\b", "", typeref[len("typename:"):])
    base = base.replace("&", "").strip()
    if "[" in tag["pattern"].split(tag["name"], 1)[-1].split(";")[0].split("=")[0]:
        return None  # an array of them: vec
    for types, prefix in CERTAIN:
        if re.fullmatch(types, base):
            return prefix
    return None


def prefix_of(name):
    m = re.match(r"^[mgt]_(%s)[A-Z0-9]" % PREFIX_RE, name)
    return m.group(1) if m else None


tags = []
seen = set()
for line in (l for source in sys.argv[1:] for l in open(source, encoding="utf-8", errors="replace")):
    if line.startswith("!"):
        continue
    parts = line.rstrip("\n").split("\t")
    pattern_end = 2
    while pattern_end < len(parts) and not parts[pattern_end].endswith(';"'):
        pattern_end += 1
    fields = {"name": parts[0], "path": parts[1], "pattern": "\t".join(parts[2:pattern_end + 1])}
    for field in parts[pattern_end + 1:]:
        key, _, value = field.partition(":")
        if key not in ("name", "path", "pattern"):
            fields[key] = value
    key = (fields["path"], fields.get("line"), fields["name"], fields.get("kind"))
    if key not in seen:
        seen.add(key)
        tags.append(fields)

problems = set()


def report(tag, what, why):
    line = int(tag["line"]) if tag.get("line", "").isdigit() else 0
    problems.add((tag["path"], line, "%s %s: %s" % (what, tag["name"], why)))


def is_public_header(path):
    return path.startswith("include/")


def is_constant(tag):
    # const or constexpr on the object itself, not on what a pointer points at.
    before = re.split(r"\b%s\b" % re.escape(tag["name"]), tag["pattern"])[0]
    if "constexpr" in before:
        return True
    if "*" in before:
        before = before.rsplit("*", 1)[1]
    return re.search(r"\bconst\b", before) is not None


def check_prefix(tag, what):
    expected = certain_prefix(tag)
    got = prefix_of(tag["name"])
    # BOOL and bool share b; a longer prefix that starts the same (by, by b) is another.
    if expected and got != expected:
        report(tag, what, "its type %s takes the prefix %s" % (tag["typeref"][len("typename:"):], expected))


enum_members = {}
for tag in tags:
    kind = tag.get("kind")
    name = tag["name"]
    if kind == "member":
        scope_kind = "class" if "class" in tag else "struct" if "struct" in tag else "union" if "union" in tag else None
        if scope_kind is None or name in GIVEN:
            continue
        if CONSTANT.match(name) and is_constant(tag):
            continue
        access = tag.get("access", "public")
        if scope_kind == "class" or access != "public":
            if not FIELD.match(name):
                report(tag, "member", "a field of an object is m_ and a type prefix (m_szName, m_bOpen)")
            else:
                check_prefix(tag, "member")
        elif not RECORD_FIELD.match(name) or name.startswith("m_"):
            report(tag, "record field", "a public field of a plain struct is lowerCamel, no m_, no trailing _")
    elif kind in ("variable", "externvar"):
        if "thread_local" in tag["pattern"]:
            if not LOCAL_THREAD.match(name):
                report(tag, "thread-local", "a thread-local is t_ and a type prefix (t_strRefusal)")
            else:
                check_prefix(tag, "thread-local")
        elif is_constant(tag):
            if not (CONSTANT.match(name) or GLOBAL.match(name)):
                report(tag, "constant", "a constant is kName")
        elif not GLOBAL.match(name):
            report(tag, "global", "a module-wide value is g_ and a type prefix (g_uSettingChangedMsg)")
        else:
            check_prefix(tag, "global")
    elif kind == "enumerator":
        if is_public_header(tag["path"]):
            continue
        enum = tag.get("enum", "?")
        enum_members.setdefault((tag["path"], enum), []).append(tag)
        if not ENUMERATOR.match(name):
            report(tag, "enumerator", "an enumerator is UPPER_CASE with its enum's prefix (TS_OP_GET_FLAG)")
    elif kind in ("struct", "class", "union", "enum", "typedef"):
        scope = tag.get("namespace", "")
        if "__anon" in scope.split("::")[-1] and re.match(r"^Ts[A-Z]", name):
            report(tag, kind, "a type inside an anonymous namespace carries no Ts prefix")

# The enumerators of one enum share their first word (TS_OP_..., FLUSH_...).
for (path, enum), members in enum_members.items():
    firsts = {m["name"].split("_")[0] for m in members if ENUMERATOR.match(m["name"])}
    if len(firsts) > 1 and len(members) > 1:
        for m in members:
            report(m, "enumerator", "the enumerators of %s do not share one prefix" % enum)

counts = {}
for path, line, text in sorted(problems):
    print("%s:%d: %s" % (path, line, text))
    what = text.split(" ")[0]
    what = "record field" if text.startswith("record field") else what
    counts[what] = counts.get(what, 0) + 1
if problems:
    print("check-names: %d names off the scheme (%s); see docs/naming.md" %
          (len(problems), ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    sys.exit(1)
print("check-names: every member, module-wide value, thread-local, enumerator and anonymous-namespace type follows docs/naming.md")
PY
