# shellcheck shell=bash
# Shared by scripts/fuzz.sh and scripts/fuzz-campaign.sh (sourced from the repository's root,
# with root set): the targets and their clang build in build/fuzz/.

# shellcheck disable=SC2034  # used by the scripts that source this file
fuzz_all_targets="options quote json packet greeting auth text_rows binary_rows matcher utf8 option_file"
# shellcheck disable=SC2154  # root: set by the script that sources this file
fuzz_build_dir="$root/build/fuzz"

# Builds the targets: fuzz_build NAME JOBS LOG. NAME begins the messages; the build's output goes
# to LOG and is shown only when it fails. Exits with status 2 when the compiler is missing or
# the build fails.
fuzz_build() {
  local name=$1 jobs=$2 log=$3
  local compiler=${SQLSIFT_FUZZ_CXX:-clang++-16}
  if ! command -v "$compiler" >/dev/null; then
    echo "$name: $compiler not found (scripts/install-deps.sh installs clang-16)" >&2
    exit 2
  fi
  # A build made with another compiler cannot be reconfigured in place.
  local compiler_path
  compiler_path=$(command -v "$compiler")
  if [ -f "$fuzz_build_dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$compiler_path" "$fuzz_build_dir/CMakeCache.txt"; then
    rm -rf "$fuzz_build_dir"
  fi
  if ! { cmake -S fuzz -B "$fuzz_build_dir" -DCMAKE_CXX_COMPILER="$compiler" \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$fuzz_build_dir" -j "$jobs"; } \
         >"$log" 2>&1; then
    cat "$log" >&2
    echo "$name: the build failed" >&2
    exit 2
  fi
}
