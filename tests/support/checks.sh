# The checks that the test scripts share; sourced.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_in() {  # TEXT NEEDLE
  grep -qF -- "$2" <<<"$1" || fail "expected '$2' in:"$'\n'"$1"
}
