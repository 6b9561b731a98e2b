#!/bin/bash
# The unpacked package: its name and Depends, its ev40sim, and the product it carries.
#   package_runs.sh PKG_DIR BUILD_DIR
set -euo pipefail
pkg=$1 build=$2
root=$pkg/root
ev=$root/usr/bin/ev40sim
share=$root/usr/share/ev40sim
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The version it reports is the one in the file name.
version=$("$ev" --version)
[[ $version =~ ^ev40sim\ ([0-9][0-9.]*)$ ]] || fail "--version printed '$version'"
deb=$pkg/ev40sim_${BASH_REMATCH[1]}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"

# Every shared library the program loads comes from a package that Depends names, so that it
# installs on a machine that has none of them.
depends=$(dpkg-deb -f "$deb" Depends)
while read -r lib; do
  owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "$lib") || fail "no package holds $lib"
  owner=${owner%%:*}
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "$lib is from $owner, which Depends ($depends) does not name"
done < <(ldd "$ev" | awk '$3 ~ /^\// { print $3 }')

# The product from share/ev40sim/ behaves as the build tree's: the same events, byte for byte
# (the pictures' hashes among them, so the assets are the same too).
for where in installed build; do
  if [[ $where == installed ]]; then elf=$share/cajas.elf assets=$share/assets; exe=$ev
  else elf=$build/firmware/cajas.elf assets=$build/assets exe=$build/bin/ev40sim; fi
  "$exe" run "$elf" --assets "$assets" --until 3 --quiet --keys a@1,3@1.3 --events "$tmp/$where.jsonl" ||
    fail "the $where product did not run"
done
cmp "$tmp/installed.jsonl" "$tmp/build.jsonl" || fail "the installed product's events differ from the build tree's"
grep -q '"dev":"lcd".*"hash"' "$tmp/installed.jsonl" || fail "the installed product showed no picture"
cmp "$share/cajas.bin" "$build/firmware/cajas.bin" || fail "cajas.bin differs from the build's"

# A scenario with its defaults: ev40sim finds the image and assets beside itself.
if "$ev" --help | grep -q '^  ev40sim test '; then
  scenarios=("$share"/scenarios/*.yaml)
  [[ -f ${scenarios[0]} ]] || fail "ev40sim has 'test' but the package holds no scenario"
  (cd "$tmp" && "$ev" test "${scenarios[0]}") || fail "ev40sim test ${scenarios[0]##*/} failed"
fi
echo "package runs: $version, Depends: $depends"
