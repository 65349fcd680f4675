#!/usr/bin/env bash
# The bash completion of vxprog as a shell offers it: option values, port lists and the
# serial numbers of the attached cables, which it asks `vxprog list --json` for (a stand-in
# here that prints the lines the real program prints for two cables).
# Usage: CompletionTest.sh COMPLETION_FILE
set -euo pipefail
completion=$1
[ -f /usr/share/bash-completion/bash_completion ] || { echo "completion_test: no bash-completion, skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/vxprog" <<'SCRIPT'
#!/bin/sh
[ "$1 $2" = "list --json" ] || exit 2
echo '{"port":1,"index":0,"cable":"FT232R USB UART","serial":"A10K3X7Q"}'
echo '{"port":2,"index":1,"cable":"FT232R USB UART","serial":"A9ZZ01"}'
echo '{"port":3,"index":2,"cable":"FT232R USB UART","serial":null}'
SCRIPT
chmod +x "$work/vxprog"

PATH=$work:$PATH bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  compopt() { :; }  # only a running completion may set its options
  failed=0
  # expect LINE WANTED: completes LINE (cursor at its end) and compares the offers.
  expect() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    # Words as bash splits them: at blanks, and around "=" (one of its word breaks).
    read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vxprog vxprog "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$2" ]; then
      echo "completion_test: \"$1\" offered \"$got\", expected \"$2\"" >&2
      failed=1
    fi
  }
  expect "vxprog pro" "program"
  expect "vxprog program f.bin --family o" "older"
  expect "vxprog list --j" "--json"
  expect "vxprog program f.bin --color=" "auto always never"
  expect "vxprog program f.bin --color=ne" "never"
  expect "vxprog program f.bin --ports 25" "25 250 251 252 253 254 255 256"
  expect "vxprog program f.bin --ports 1,3,25" "1,3,25 1,3,250 1,3,251 1,3,252 1,3,253 1,3,254 1,3,255 1,3,256"
  expect "vxprog program f.bin --ports a" "all"
  expect "vxprog program f.bin --simulate 256" "256"
  expect "vxprog program f.bin --cable " "A10K3X7Q A9ZZ01"
  expect "vxprog list --cable A9" "A9ZZ01"
  expect "vxprog program f.bin --extension VX735" "VX735x="
  expect "vxprog program f.bin --extension VX735x=/dev/nul" "/dev/null"
  exit $failed
' _ "$completion"
echo "completion_test: ok"
