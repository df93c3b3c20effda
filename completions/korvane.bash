# bash completion for korvane                              -*- shell-script -*-
# Installed as share/bash-completion/completions/korvane; works without the
# bash-completion package too (source it from ~/.bashrc).

_korvane_value_options='--state --url --username --display-name --type --field --offset --limit --output -o --version --note --base-version --resolves --title --file --from-version --to-version'

# The options a command reads; every command that reaches the service reads
# --url (pack, help and version reach none).
_korvane_options_of() {
    local options IFS=$' \t\n'
    case $1 in
        login) options='--username --password-stdin' ;;
        register) options='--username --display-name --password-stdin --accept-terms' ;;
        list) options='--type --field --offset --limit --hide-demos' ;;
        read | cite | status) options='--version' ;;
        pack) options='--output -o' ;;
        pull) options='--version --output -o' ;;
        validate | upload) options='--note --demo' ;;
        push) options='--base-version --note --resolves --demo' ;;
        propose) options='--base-version --title --note --demo' ;;
        comment) options='--version --file' ;;
        comment-state) options='--state' ;;
        compare) options='--from-version --to-version' ;;
        diff) options='--version --from-version --to-version' ;;
        collaborator) options='--remove' ;;
        archive) options='--undo' ;;
        api) options='--file' ;;
        help | version) options='' ;;
        '') options='--help -h --version' ;;
        *) options='' ;;
    esac
    case $1 in
        pack | help | version) ;;
        *) options="$options --url" ;;
    esac
    printf '%s\n' $options
}

# What a command's positional argument number $2 (from 0) is.
_korvane_positional_kind() {
    case $1:$2 in
        validate:0 | upload:0 | push:1 | propose:1 | pack:0 | status:1 | diff:1) echo package ;;
        api:0) echo method ;;
        *) echo other ;;
    esac
}

_korvane_files() {
    # Only inside a completion can the reply be marked as file names; then
    # readline marks a folder with one "/" itself and adds no blank after
    # it, so folders are offered bare (with a "/" of their own, readline's
    # list would show "chapters//").
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    case $1 in
        folder) COMPREPLY=($(compgen -d -- "$2")) ;;
        package) COMPREPLY=($(compgen -d -- "$2") $(compgen -f -X '!*.[zZ][iI][pP]' -- "$2")) ;;
        *) COMPREPLY=($(compgen -f -- "$2")) ;;
    esac
}

# The value of option $1 at $2 for command $3.
_korvane_value() {
    case $3:$1 in
        # pull makes a new directory: an existing folder is only a place to
        # go into. pack writes a file, into a folder that may be a new one,
        # and before the command word it may be either.
        pull:--output | pull:-o) _korvane_files folder "$2" ;;
        *:--output | *:-o | *:--file) _korvane_files file "$2" ;;
        *:--state) COMPREPLY=($(compgen -W 'open suspected counterexample confirmed fixed closed' -- "$2")) ;;
        *) COMPREPLY=() ;;
    esac
}

# Fills COMPREPLY with what may stand at words[cword] ($cur); sets $base
# to what the answers complete when that is less than $cur (an option's
# value after "=").
_korvane_reply() {
    # The command word, how many positional arguments precede the cursor,
    # and the value option whose value the cursor is at, if any.
    local i word command='' positionals=0 ends=0 valueof=''
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ((ends)) || [[ $word != -?* ]]; then
            if [[ -z $command ]]; then command=$word; else ((positionals++)); fi
        elif [[ $word == -- ]]; then
            ends=1
        elif [[ " $_korvane_value_options " == *" $word "* ]]; then
            # A value option takes the next word, whatever it is.
            ((i + 1 == cword)) && valueof=$word
            ((i++))
        fi
    done

    if [[ -n $valueof ]]; then
        _korvane_value "$valueof" "$cur" "$command"
        return
    fi
    if ((!ends)) && [[ $cur == --*=* ]]; then
        base=${cur#*=}
        _korvane_value "${cur%%=*}" "$base" "$command"
        return
    fi
    if ((!ends)) && [[ $cur == -* ]]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(_korvane_options_of "$command")" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'login register logout whoami my-works list read pull cite validate upload push propose comment comments history revisions revision comment-state merge close compare collaborators collaborator archive api status diff pack help version' -- "$cur"))
        return
    fi
    local kind
    kind=$(_korvane_positional_kind "$command" "$positionals")
    case $kind in
        package | folder) _korvane_files "$kind" "$cur" ;;
        method) COMPREPLY=($(compgen -W 'GET POST PATCH PUT DELETE' -- "${cur^^}")) ;;
    esac
}

_korvane() {
    COMPREPLY=()
    # bash breaks words at ":" and "=" too (COMP_WORDBREAKS), so
    # "--url=http://host:8080" comes as seven pieces. To korvane it is one
    # word: pieces that touch in the line are put together again.
    local -a words=()
    local i piece gap cword=-1 line=${COMP_LINE:0:COMP_POINT}
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        piece=${COMP_WORDS[i]}
        if [[ -z $piece ]]; then
            gap=$line line=''
        elif [[ $line == *"$piece"* ]]; then
            gap=${line%%"$piece"*}
            line=${line#*"$piece"}
        else
            # Lost in the line (a word after the cursor): join no more.
            gap=' ' line=' '
        fi
        local n=${#words[@]}
        if ((n > 0)) && [[ -z $gap ]] && [[ $piece =~ ^[:=]+$ || ${words[n - 1]} =~ [:=]$ ]]; then
            words[n - 1]+=$piece
        else
            words+=("$piece")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    ((cword < 0)) && cword=${#words[@]} && words+=("")
    local cur=${words[cword]} base=${words[cword]}

    _korvane_reply

    # readline puts an answer in place of the last piece only (after a
    # piece of ":" or "=", at the cursor), so the answers, made for $base,
    # lose what the pieces before the last one already hold.
    local typed=${COMP_WORDS[COMP_CWORD]}
    [[ $typed =~ ^[:=]+$ ]] && typed=''
    local before=${base%"$typed"}
    if [[ -n $before && $base == *"$typed" ]]; then
        COMPREPLY=("${COMPREPLY[@]#"$before"}")
    fi
}

complete -F _korvane korvane
