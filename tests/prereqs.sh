# Checks of what a test stage needs from the machine, sourced by
# tests/run_all.sh and by each stage's --check. Every need_* call that finds
# something missing adds one line to the array "missing": what is missing
# and the Debian package that brings it. Nothing is installed or changed.

missing=()

# need_command COMMAND PACKAGE
# (bash's search falls back on a file it cannot run, so test that too)
need_command() {
  local path
  path=$(type -P "$1" 2>/dev/null) && [ -x "$path" ] || missing+=("$1 (package $2)")
}

# need_program WHAT PACKAGE COMPILER FLAGS... <SOURCE
# Compiles and links the program on standard input (C++ for a compiler
# whose name ends in ++, else C) with the flags after the source.
need_program() {
  local what=$1 package=$2 compiler=$3
  shift 3
  local path
  if ! path=$(type -P "$compiler" 2>/dev/null) || [ ! -x "$path" ]; then
    missing+=("$compiler, for $what")
    return
  fi
  local lang=c
  case $compiler in *++) lang=c++ ;; esac
  local scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-prereq.XXXXXX")
  if ! "$compiler" -x "$lang" - -o "$scratch/program" "$@" >"$scratch/log" 2>&1; then
    missing+=("$what (package $package)")
  fi
  rm -rf "$scratch"
}

# need_gtest: the GoogleTest programs of every build.
need_gtest() {
  need_program "GoogleTest" libgtest-dev c++ -std=c++17 -lgtest_main -lgtest -pthread <<'EOF'
#include <gtest/gtest.h>
TEST(Prerequisite, Links) { EXPECT_EQ(1, 1); }
EOF
}

# print_missing: the lines of "missing", nothing when all is there.
print_missing() {
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}
