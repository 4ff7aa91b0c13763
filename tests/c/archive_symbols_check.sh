#!/usr/bin/env bash
# A program that links libvxcommon.a gets every global name the archive
# defines, so the archive defines only the library's own: the C interface
# (vxc_...) and the C++ helpers in namespace vxc. Anything else could clash
# with a name of the program.
# Usage: archive_symbols_check.sh ARCHIVE NM
set -euo pipefail
archive=$1 nm=$2
[ -f "$archive" ] || { echo "no archive $archive" >&2; exit 1; }

# Defined global symbols, demangled: "ADDRESS TYPE NAME..." (member headers
# and blank lines have fewer fields). Allowed besides the library's names:
# - DW.ref.__gxx_personality_v0, the compiler's hidden reference to the C++
#   runtime's personality routine, one per object, merged by the linker;
# - weak copies of the C++ runtime's templates and inline functions (std::,
#   __gnu_cxx::), which the linker merges with the program's own copies.
stray=$("$nm" -C --defined-only -g "$archive" | awk '
  NF < 3 { next }
  {
    type = $2
    name = $0
    sub(/^[^ ]* [^ ]* /, "", name)
    if (name ~ /^vxc_/ || name ~ /^vxc::/) next
    if (name ~ /^(vtable|typeinfo|typeinfo name|guard variable) for vxc::/) next
    if (name == "DW.ref.__gxx_personality_v0") next
    if ((type == "W" || type == "V") && name ~ /^(std|__gnu_cxx)::/) next
    print type, name
  }' | sort -u)
if [ -n "$stray" ]; then
  echo "$(basename "$archive") defines global names outside vxc_ and vxc:: (make them" \
       "file-local or move them into namespace vxc):" >&2
  sed 's/^/  /' <<<"$stray" >&2
  exit 1
fi
count=$("$nm" --defined-only -g "$archive" | awk 'NF >= 3' | wc -l)
echo "$(basename "$archive"): all $count defined global symbols are vxc_ or vxc:: names" \
     "(or the compiler's own)"
