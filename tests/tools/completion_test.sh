#!/usr/bin/env bash
# The bash completion of tolvar-settings, called the way bash calls it: the
# script is sourced, COMP_WORDS and COMP_CWORD are set, and the completion
# function fills COMPREPLY.
#   completion_test.sh TOOL COMPLETION_SCRIPT
set -uo pipefail
TOOL="$1"
SCRIPT="$2"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-completion.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
# The tool only prints its catalogue here, but keep it off the machine anyway.
export TOLVAR_ROOT="$WORK/machine" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"
mkdir -p "$TOLVAR_ROOT" "$HOME"

# shellcheck disable=SC1090
source "$SCRIPT"
failures=0

# complete WORD... : the sorted candidates for the last word.
complete_words() {
    COMP_WORDS=("$TOOL" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tolvar_settings
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local want="$1"
    shift
    local got
    got="$(complete_words "$@")"
    if [ "$got" != "$want" ]; then
        echo "FAIL: tolvar-settings $* <TAB>: got \"$got\", want \"$want\""
        failures=$((failures + 1))
    else
        echo "ok: tolvar-settings $* <TAB> -> $got"
    fi
}

# Every command the tool's help lists, and help itself, and nothing more.
help_text="$("$TOOL" --help)"
commands="$(printf '%s\n' "$help_text" | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]*\).*/\1/p')"
commands="$(printf '%s\nhelp\n' "$commands" | sort -u | tr '\n' ' ' | sed 's/ $//')"
expect "$commands" ""
expect "reset" "res"
expect "set" --location it-admin se
expect "HideTaskTrayOOBE HideTrayIcon" get HideT
expect "Interval" --json describe Interv
expect "" get HideTrayIcon ""
expect "it it-tool" dump --store i
expect "it-admin" --location it
expect "--all" reset --a
expect "--length --location" get --l
expect "--json" get x --j
expect "describe" help desc

# Setting, store and kind names in any letter case, as the tool takes them.
expect "HideTaskTrayOOBE HideTrayIcon" get hidet
expect "HideTaskTrayOOBE HideTrayIcon" set HIDET
expect "it it-tool" list --store IT
expect "binary" names --kind B
expect "--kind" names --k
# A flag's values, whatever case its name was typed in; other kinds have none.
expect "0 1" set HideTrayIcon ""
expect "1" set hidetrayicon 1
expect "" set Interval ""
expect "" set HideTrayIcon 1 ""
expect "" get HideTrayIcon ""
# paths --user: the option, and the caller's own DOMAIN\NAME, quoted for the shell.
expect "--help --json --location --user --version" paths --
me="$(hostname -s 2>/dev/null || uname -n)\\$(id -un)"
printf -v quoted '%q' "$me"
expect "$quoted" paths --user ""
expect "" paths --user nobody-at-all

# Every setting name of the catalogue is offered.
names="$("$TOOL" names | sort | tr '\n' ' ' | sed 's/ $//')"
expect "$names" writable ""

# load, verify and stamp complete file names.
touch "$WORK/dump.ini"
cd "$WORK" || exit 1
expect "dump.ini" load du

if [ "$failures" -ne 0 ]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
