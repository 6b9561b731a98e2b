#!/bin/bash
# The unpacked package's bash completion, sourced as bash-completion sources it, asked what
# Tab offers for each command line of the table below, in a folder of a few files.
#   completion_test.sh ROOT
set -uo pipefail
root=$1
ev=$root/usr/bin/ev40sim
source /usr/share/bash-completion/bash_completion || exit 1
source "$root/usr/share/bash-completion/completions/ev40sim" || exit 1
[[ $(complete -p ev40sim) == *"-F _ev40sim"* ]] || { echo "FAIL: ev40sim has no completion"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/images"
touch "$tmp/a.elf" "$tmp/notes.txt" "$tmp/s.yaml" "$tmp/s.rec"
cd "$tmp" || exit 1

# What Tab offers at the end of LINE, one per line, sorted. The words are split as bash splits
# them ('=' is a word of its own).
offers() {
  local line=$1
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _ev40sim ev40sim "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failed=0
check() {
  local got
  got=$(offers "$1")
  if [[ $got != "$2" ]]; then
    echo "FAIL: '$1' offers '$got', expected '$2'"
    failed=1
  fi
}

# The signals ev40sim itself knows, from its answer to an unknown one.
signals=$("$ev" run "$root/usr/share/ev40sim/cajas.elf" --vcd /dev/null --vcd-signals '?' 2>&1 | sed -n 's/.*(the signals: \(.*\))$/\1/p')
[[ -n $signals ]] || { echo "FAIL: ev40sim named no signals"; exit 1; }
sorted_signals=$(tr ' ' '\n' <<<"$signals" | sort | paste -sd' ')

#     command line                          what Tab offers
check 'ev40sim run --as'                     '--assets'
check 'ev40sim --v'                          '--version'
check 'ev40sim r'                            'run'
check 'ev40sim run --gu'                     '--guard --guard='
check 'ev40sim run --guard='                 'stop'
check 'ev40sim run --guard '                 'a.elf images'
check 'ev40sim run '                         'a.elf images'
check 'ev40sim run a.elf --quiet '           'a.elf images'
check 'ev40sim run a.elf --assets '          'images'
check 'ev40sim run a.elf --lcd-dir im'       'images'
check 'ev40sim run a.elf --events '          'a.elf images notes.txt s.rec s.yaml'
check 'ev40sim run a.elf --replay '          'images s.rec'
check 'ev40sim run a.elf --load n'           'notes.txt'
check 'ev40sim run a.elf --until '           ''
check 'ev40sim run a.elf --vcd-signals '     "$sorted_signals"
check 'ev40sim run a.elf --vcd-signals le'   'led1 led2'
check 'ev40sim run a.elf --vcd-signals=le'   'led1 led2'
check 'ev40sim run a.elf --vcd-signals led1,s' 'led1,segs'
check 'ev40sim run a.elf --control '         '- unix:'
check 'ev40sim run a.elf --control u'        'unix:'
check 'ev40sim run a.elf --control unix:'    'a.elf images/ notes.txt s.rec s.yaml'
check 'ev40sim run a.elf --control unix:im'  'images/'
check 'ev40sim run -- --'                    ''
if "$ev" --help | grep -q '^  ev40sim test '; then
  check 'ev40sim t'                          "$( "$ev" --help | sed -n 's/^  ev40sim \(t[a-z]*\) .*/\1/p' | sort -u | paste -sd' ')"
  check 'ev40sim test '                      'images s.yaml'
  check 'ev40sim scenario --from-recording '  'images s.rec'
  check 'ev40sim scenario --from-recording=s' 's.rec'
fi
exit $failed
