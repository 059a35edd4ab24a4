# bash completion for tavorne, the queue inspection tool (installed with it).
# Completes commands, each command's options, directories for DIR and OUT, segment
# files for the FILE of `frame`, nothing for N and OFFSET, and the values of --format
# and --time-format.

_tavorne() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="list show body segments check frame stats export recover serve help"
    local common="--json --quiet -q --utc --time-format --help -h"
    local selection="--from --limit --tail --reverse --priority --id --since --until --label --body-contains"

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    case $prev in
        --format)
            if [[ $command == stats ]]; then
                COMPREPLY=($(compgen -W "text json openmetrics" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "hex text base64 raw" -- "$cur"))
            fi
            return ;;
        --time-format) COMPREPLY=($(compgen -W "compact iso epoch" -- "$cur")); return ;;
        --from|--limit|--tail|--priority|--id|--since|--until|--label|--body-contains|--bytes|--interval|--listen|--port) return ;;
    esac

    local options
    case $command in
        list) options="$selection --strict --no-header --follow -f --interval --human $common" ;;
        show) options="--format --strict $common" ;;
        body) options="--strict $common" ;;
        segments|check) options="--human $common" ;;
        frame) options="--bytes $common" ;;
        stats) options="--strict --human --format $common" ;;
        export) options="$selection --strict $common" ;;
        recover) options="--drop-removed --verbose -v $common" ;;
        serve) options="--listen --port --allow-remote --poll $common" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        *) return ;;
    esac
    # The positional arguments before the cursor: words that are not options, nor the
    # value of an option that takes one.
    local i given=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --) ;;
            --format|--time-format|--from|--limit|--tail|--priority|--id|--since|--until|--label|--body-contains|--bytes|--interval)
                ((i++)) ;;
            -*) ;;
            *) ((given++)) ;;
        esac
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == frame ]]; then
        # FILE, then OFFSET: a number, nothing to offer.
        [[ $given -eq 0 ]] && COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ $command == show || $command == body ]]; then
        # DIR, then the position N.
        [[ $given -eq 0 ]] && COMPREPLY=($(compgen -d -- "$cur"))
    elif [[ $command == export || $command == recover ]]; then
        [[ $given -le 1 ]] && COMPREPLY=($(compgen -d -- "$cur"))
    else
        [[ $given -eq 0 ]] && COMPREPLY=($(compgen -d -- "$cur"))
    fi
}

complete -F _tavorne tavorne
