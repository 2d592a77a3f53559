# Sourced by the scripts that build: how many compilers a build runs at once.
# JOBS when set (a whole number from 1 to 9999), else every core.
build_jobs() {
  local jobs=${JOBS:-$(nproc)}
  if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "JOBS must be a whole number from 1 to 9999 (the compilers a build runs at once), not '$jobs'" >&2
    return 1
  fi
  echo "$jobs"
}
