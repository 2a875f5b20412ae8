# Sourced by ./run.sh and fuzz/run.sh: exports the sanitizers' settings of scripts/sanitizers.env,
# each before the value the user already has (whose flags then win), as the tests get them.
# $1: the repository's folder.
quendal_sanitizer_env() {
  local root="$1" name value
  while IFS="=" read -r name value || [ -n "$name" ]; do
    case "$name" in '' | '#'*) continue ;; esac
    value="${value//@ROOT@/$root}"
    export "$name=$value${!name:+:${!name}}"
  done <"$root/scripts/sanitizers.env"
}
