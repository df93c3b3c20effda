# fish completion for korvane; installed as
# share/fish/vendor_completions.d/korvane.fish.

set -l korvane_commands login register logout whoami my-works list read pull cite validate upload push propose comment comments history revisions revision comment-state merge close compare collaborators collaborator archive api status diff pack help version

# The positional words of the command line so far, the command word first.
function __korvane_words
    set -l words (commandline -opc)
    set -e words[1]
    set -l value_options --state --url --username --display-name --type --field --offset --limit --output -o --version --note --base-version --resolves --title --file --from-version --to-version
    set -l skip 0
    set -l ended 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if test $ended = 1
            echo $word
        else if test "$word" = --
            set ended 1
        else if contains -- $word $value_options
            set skip 1
        else if not string match -q -- '-?*' $word
            echo $word
        end
    end
end

# True when the command is one of the arguments and the cursor is at its
# positional argument number $argv[1] (from 1).
function __korvane_at
    set -l words (__korvane_words)
    test (count $words) -ge 1; or return 1
    contains -- $words[1] $argv[2..-1]; or return 1
    test (count $words) -eq $argv[1]
end

# Directories and ZIP files, in any letter case.
function __korvane_packages
    __fish_complete_suffix .zip | string match -ri -- '^.*(?:\.zip|/)(?:\t.*)?$'
end

complete -c korvane -f
complete -c korvane -n "not __fish_seen_subcommand_from $korvane_commands" -a "$korvane_commands"
complete -c korvane -s h -l help -n "not __fish_seen_subcommand_from $korvane_commands" -d 'Print the help text'
complete -c korvane -l url -x -n "not __fish_seen_subcommand_from pack help version" -d 'Origin of the service'

# login and register
complete -c korvane -n '__fish_seen_subcommand_from login register' -l username -x -d 'User name'
complete -c korvane -n '__fish_seen_subcommand_from login register' -l password-stdin -d 'Read the password from standard input'
complete -c korvane -n '__fish_seen_subcommand_from register' -l display-name -x -d 'Name shown to others'
complete -c korvane -n '__fish_seen_subcommand_from register' -l accept-terms -d 'Accept the terms and privacy policy'

# list
complete -c korvane -n '__fish_seen_subcommand_from list' -l type -x -d 'Type of work'
complete -c korvane -n '__fish_seen_subcommand_from list' -l field -x -d 'Field of work'
complete -c korvane -n '__fish_seen_subcommand_from list' -l offset -x -d 'Works to skip'
complete -c korvane -n '__fish_seen_subcommand_from list' -l limit -x -d 'Most works to list'
complete -c korvane -n '__fish_seen_subcommand_from list' -l hide-demos -d 'Leave demonstration works out'

# The version options
complete -c korvane -n '__fish_seen_subcommand_from read cite pull comment status diff' -l version -x -d Version
complete -c korvane -n '__fish_seen_subcommand_from compare diff' -l from-version -x -d 'First version'
complete -c korvane -n '__fish_seen_subcommand_from compare diff' -l to-version -x -d 'Second version'

# pull
complete -c korvane -n '__fish_seen_subcommand_from pull' -s o -l output -x -a '(__fish_complete_directories)' -d 'Directory to create'

# pack, status and diff, validate, upload, push, propose: a work directory or a ZIP file
complete -c korvane -n '__fish_seen_subcommand_from pack' -s o -l output -r -F -d 'ZIP file to write'
complete -c korvane -n '__korvane_at 1 validate upload pack; or __korvane_at 2 push propose status diff' -x -a '(__korvane_packages)'
complete -c korvane -n '__fish_seen_subcommand_from validate upload push propose' -l note -x -d 'Change note'
complete -c korvane -n '__fish_seen_subcommand_from validate upload push propose' -l demo -d 'Mark as a demonstration'
complete -c korvane -n '__fish_seen_subcommand_from push propose' -l base-version -x -d 'Version it was made from'
complete -c korvane -n '__fish_seen_subcommand_from push' -l resolves -x -d 'What it resolves'
complete -c korvane -n '__fish_seen_subcommand_from propose' -l title -x -d 'Title of the revision'

# review
complete -c korvane -n '__fish_seen_subcommand_from comment api' -l file -r -F -d 'JSON file'
complete -c korvane -n '__fish_seen_subcommand_from comment-state' -l state -x -a 'open suspected counterexample confirmed fixed closed' -d 'Review state'
complete -c korvane -n '__fish_seen_subcommand_from collaborator' -l remove -d 'Remove the collaborator'
complete -c korvane -n '__fish_seen_subcommand_from archive' -l undo -d 'Bring the work back'

# api
complete -c korvane -n '__korvane_at 1 api' -x -a 'GET POST PATCH PUT DELETE'
