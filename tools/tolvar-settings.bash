# bash completion for tolvar-settings: commands, options, store names, kinds,
# setting names (asked of the tool being completed, which knows its
# catalogue without reading any store), the values of flags, and files.
# Setting, store and kind names match in any letter case, as the tool
# takes them; commands and options are matched as typed, as the tool
# takes them only so.

_tolvar_settings_commands="get set list watch reset describe writable dump load names paths verify stamp install help"
_tolvar_settings_value_options="--location --store --kind --count --length --bin-dir --install-dir --feature-set1 --feature-set2 --user"

_tolvar_settings_options_of() {
    case $1 in
        get) echo "--length --show-origin" ;;
        list | dump) echo "--store" ;;
        names) echo "--store --kind" ;;
        reset) echo "--all --store" ;;
        watch) echo "--count" ;;
        paths) echo "--user" ;;
        install) echo "--bin-dir --install-dir --feature-set1 --feature-set2" ;;
    esac
}

# COMPREPLY: the words of $1 that begin with $2, in any letter case.
_tolvar_settings_fold() {
    local word prefix=${2,,}
    COMPREPLY=()
    for word in $1; do
        [[ ${word,,} == "$prefix"* ]] && COMPREPLY+=("$word")
    done
}

_tolvar_settings() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
        --store)
            _tolvar_settings_fold "user it adapter it-tool system" "$cur"
            return
            ;;
        --kind)
            _tolvar_settings_fold "flag number text binary" "$cur"
            return
            ;;
        --location)
            mapfile -t COMPREPLY < <(compgen -W "it-admin default" -- "$cur")
            return
            ;;
        --bin-dir | --install-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --user)
            # The caller's own entry in the folder map, DOMAIN\NAME, where
            # the domain is the short host name; quoted, since the shell
            # would take the backslash away.
            local me
            printf -v me '%q' "$(hostname -s 2>/dev/null || uname -n)\\$(id -un)"
            [[ $me == "$cur"* ]] && COMPREPLY=("$me")
            return
            ;;
        --count | --length | --feature-set1 | --feature-set2)
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the value
    # of one; what follows it are its operands.
    local i word command= ended=0 operands=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((!ended)); then
            if [[ $word == -- ]]; then
                ended=1
                continue
            fi
            if [[ " $_tolvar_settings_value_options " == *" $word "* ]]; then
                ((i++))
                continue
            fi
            [[ $word == -* ]] && continue
        fi
        if [[ -z $command ]]; then
            command=$word
        else
            operands+=("$word")
        fi
    done

    if ((!ended)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--json --help --location --version $(_tolvar_settings_options_of "$command")" -- "$cur")
        return
    fi
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_tolvar_settings_commands" -- "$cur")
        return
    fi
    case $command in
        get | set | reset | describe | writable)
            if ((${#operands[@]} == 0)); then
                _tolvar_settings_fold "$("${COMP_WORDS[0]}" names 2>/dev/null)" "$cur"
            elif [[ $command == set ]] && ((${#operands[@]} == 1)); then
                # A flag takes 0 or 1; other kinds have no list of values.
                local flag
                for flag in $("${COMP_WORDS[0]}" names --kind flag 2>/dev/null); do
                    if [[ ${flag,,} == "${operands[0],,}" ]]; then
                        mapfile -t COMPREPLY < <(compgen -W "0 1" -- "$cur")
                        break
                    fi
                done
            fi
            ;;
        load | verify | stamp)
            ((${#operands[@]} == 0)) && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        help)
            ((${#operands[@]} == 0)) && mapfile -t COMPREPLY < <(compgen -W "$_tolvar_settings_commands" -- "$cur")
            ;;
    esac
    return 0
}

complete -F _tolvar_settings tolvar-settings
