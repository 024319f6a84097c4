#!/bin/sh
# Runs junit_sample in WORK_DIR and checks each document it writes with a real XML parser:
# well-formed, valid against our strict schema and against the published one, on one line,
# and with captured output and failure message reading back as meant.
#
# usage: check_junit.sh STRICT_XSD PUBLISHED_XSD WORK_DIR SAMPLE_COMMAND...
set -u

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -ge 4 ] || fail "usage: check_junit.sh STRICT_XSD PUBLISHED_XSD WORK_DIR SAMPLE_COMMAND..."
strict=$1
published=$2
work=$3
shift 3

# Without either schema this check has nothing to hold the documents against, so it must not
# pass.
[ -f "$published" ] || fail "published JUnit schema not found at $published"
[ -f "$strict" ] || fail "strict JUnit schema not found at $strict"
command -v xmllint >/dev/null 2>&1 || fail "xmllint not found (package libxml2-utils)"

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
(cd "$work" && "$@" </dev/null) || fail "junit_sample failed"

for name in all_passing mixed empty_selection; do
  doc=$work/$name.xml
  [ -s "$doc" ] || fail "$name.xml was not written"
  xmllint --noout "$doc" || fail "$name.xml is not well-formed"
  xmllint --noout --schema "$strict" "$doc" || fail "$name.xml breaks the strict schema"
  xmllint --noout --schema "$published" "$doc" || fail "$name.xml breaks the published schema"
  [ "$(tr -cd '\n' <"$doc" | wc -c)" -eq 1 ] || fail "$name.xml is not exactly one line"
  [ "$(tail -c 1 "$doc" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "$name.xml does not end in LF"
done

# read_back XPATH EXPECTED_FILE: the string the parser finds equals the file (xmllint ends
# what it prints with a line feed).
read_back() {
  xmllint --xpath "$1" "$work/mixed.xml" >"$work/actual" || fail "xmllint cannot evaluate $1"
  { cat "$2" && printf '\n'; } >"$work/wanted"
  cmp -s "$work/actual" "$work/wanted" || {
    od -c "$work/actual" >&2
    fail "$1 does not read back as $2"
  }
}
read_back 'string(//testcase[@name="failing"]/system-out)' "$work/mixed.failing.expected"
read_back 'string(//testcase[@name="with_message"]/failure/@message)' \
  "$work/mixed.message.expected"

echo "all JUnit documents are well-formed, valid and read back as written"
