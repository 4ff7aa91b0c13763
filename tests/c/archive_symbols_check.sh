#!/usr/bin/env bash
# A program that links libvxcommon.a gets every global name the archive
# defines, so the archive defines only the library's own: the C interface
# (vxc_...) and the C++ helpers in namespace vxc. Anything else could clash
# with a name of the program.
# Usage: archive_symbols_check.sh ARCHIVE NM
set -euo pipefail
archive=$1 nm=$2
[ -f "$archive" ] || { echo "no archive $archive" >&2; exit 1; }

# Defined global symbols as the linker sees them, "ADDRESS TYPE NAME"
# (member headers and blank lines have fewer fields). Besides the library's
# names (vxc_..., and C++ names in namespace vxc: _ZN3vxc..., its vtables,
# typeinfo and guard variables) the compiler's own are allowed:
# - DW.ref.__gxx_personality_v0, its hidden reference to the C++ runtime's
#   personality routine, one per object, merged by the linker;
# - what sanitizer builds add (__odr_asan..., __asan_..., __ubsan_...);
# - weak copies of the C++ runtime's templates and inline functions (std::,
#   __gnu_cxx::), which the linker merges with the program's own copies.
stray=$("$nm" --defined-only -g "$archive" | awk '
  NF < 3 { next }
  {
    type = $2; name = $3
    if (name ~ /^vxc_/ || name ~ /^_Z(N[rVKRO]*|T[VIS]N|GVN)3vxc/) next
    if (name == "DW.ref.__gxx_personality_v0" || name ~ /^__(odr_asan|asan_|ubsan_)/) next
    if ((type == "W" || type == "V") && name ~ /^_Z(N[rVKRO]*)?(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx)/)
      next
    print type, name
  }' | sort -u)
if command -v c++filt >/dev/null; then stray=$(c++filt <<<"$stray"); fi
if [ -n "$stray" ]; then
  echo "$(basename "$archive") defines global names outside vxc_ and vxc:: (make them" \
       "file-local or move them into namespace vxc):" >&2
  sed 's/^/  /' <<<"$stray" >&2
  exit 1
fi
count=$("$nm" --defined-only -g "$archive" | awk 'NF >= 3' | wc -l)
echo "$(basename "$archive"): all $count defined global symbols are vxc_ or vxc:: names" \
     "(or the compiler's own)"
