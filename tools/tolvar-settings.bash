# bash completion for tolvar-settings: commands, options, store names, and
# setting names (asked of the tool being completed, which knows its
# catalogue without reading any store).

_tolvar_settings_commands="get set list watch reset describe writable dump load names paths verify stamp install help"
_tolvar_settings_value_options="--location --store --count --length --bin-dir --install-dir --feature-set1 --feature-set2"

_tolvar_settings_options_of() {
    case $1 in
        get) echo "--length --show-origin" ;;
        list | dump | names) echo "--store" ;;
        reset) echo "--all --store" ;;
        watch) echo "--count" ;;
        install) echo "--bin-dir --install-dir --feature-set1 --feature-set2" ;;
    esac
}

_tolvar_settings() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
        --store)
            mapfile -t COMPREPLY < <(compgen -W "user it adapter it-tool system" -- "$cur")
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
        --count | --length | --feature-set1 | --feature-set2)
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the value
    # of one; what follows it are its operands.
    local i word command= operands=0 ended=0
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
            ((operands++))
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
            if ((operands == 0)); then
                local names
                names=$("${COMP_WORDS[0]}" names 2>/dev/null)
                mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
            fi
            ;;
        load | verify | stamp)
            ((operands == 0)) && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        help)
            ((operands == 0)) && mapfile -t COMPREPLY < <(compgen -W "$_tolvar_settings_commands" -- "$cur")
            ;;
    esac
    return 0
}

complete -F _tolvar_settings tolvar-settings
