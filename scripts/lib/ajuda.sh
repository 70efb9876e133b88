# The --help of the project's shell scripts. Sourced first thing, with the script's arguments:
#   source "$(dirname "$0")/lib/ajuda.sh" "$@"
# When the first argument is -h or --help, prints the script's header comment (every comment line
# after the first line, up to the first line that is not a comment) without its comment marks, and
# ends the script with status 0 before it does anything else.
case "${1:-}" in
  -h | --help)
    sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
    exit 0
    ;;
esac
