# bash completion for tavorne, the queue inspection tool (installed with it).
# Completes commands, each command's options, directories for DIR and OUT, segment
# files for `frame`, and the values of --format and --time-format.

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
        --format) COMPREPLY=($(compgen -W "hex text base64 raw" -- "$cur")); return ;;
        --time-format) COMPREPLY=($(compgen -W "compact iso epoch" -- "$cur")); return ;;
        --from|--limit|--tail|--priority|--id|--since|--until|--label|--body-contains|--bytes|--interval|--listen|--port) return ;;
    esac

    local options
    case $command in
        list) options="$selection --strict --no-header --follow -f --interval $common" ;;
        show) options="--format --strict $common" ;;
        body) options="--strict $common" ;;
        segments|check) options="$common" ;;
        frame) options="--bytes $common" ;;
        stats) options="--strict $common" ;;
        export) options="$selection --strict $common" ;;
        recover) options="--drop-removed --verbose -v $common" ;;
        serve) options="--listen --port --allow-remote --poll $common" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == frame ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
}

complete -F _tavorne tavorne
