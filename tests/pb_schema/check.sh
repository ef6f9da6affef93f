#!/bin/bash
# Checks the protocol schema with protoc: it compiles, the envelope's payload oneof and the system
# service's packet oneof hold exactly their members, chosen values take the wire form the watch uses,
# and every field of the decode-only messages that starts at 1 or -1 keeps that default.
#
# Usage: tests/pb_schema/check.sh [PROTO]   (PROTO defaults to src/pb/protocol/watch.proto)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
proto="$(realpath "${1:-$root/src/pb/protocol/watch.proto}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

pkg="$(sed -n 's/^package \([A-Za-z0-9_.]*\);.*/\1./p' "$proto")"
cp "$proto" "$work/schema.proto"
if ! protoc -I"$work" --descriptor_set_out="$work/schema.pb" "$work/schema.proto" 2>"$work/protoc.err"; then
  cat "$work/protoc.err" >&2
  fail "protoc rejects the schema"
  exit 1
fi
protoc --decode=google.protobuf.FileDescriptorSet google/protobuf/descriptor.proto <"$work/schema.pb" \
  >"$work/schema.txt"

oneof_members() {  # $1: a top-level message; prints "number type" for each member of its oneofs
  awk -v want="$1" -v pkg=".$pkg" '
    /^  message_type \{/ {msg = ""; next}
    /^    name: / && msg == "" {gsub(/"/, "", $2); msg = $2}
    /^    field \{/ {num = ""; type = ""; named = ""; in_oneof = 0}
    /^      number: / {num = $2}
    /^      type: / {type = tolower(substr($2, 6))}
    /^      type_name: / {named = $2; gsub(/"/, "", named); sub(pkg, "", named)}
    /^      oneof_index: / {in_oneof = 1}
    /^    \}/ {
      if (msg == want && in_oneof && num != "") print num, (named != "" ? named : type)
      num = ""
    }' "$work/schema.txt"
}

expect_members() {  # $1: message, $2: its members as "number:type" words
  local want
  want="$(tr ' ' '\n' <<<"$2" | tr ':' ' ')"
  if [[ "$(oneof_members "$1")" != "$want" ]]; then
    fail "oneof members of $1 differ (< expected, > schema):"
    diff <(echo "$want") <(oneof_members "$1") >&2 || true
  fi
}

expect_members WatchPacket "3:AuthService 4:SystemService 6:WatchFaceService 7:ServiceTag7 9:ServiceTag9 \
10:ServiceTag10 11:ServiceTag11 12:ServiceTag12 13:ServiceTag13 14:ServiceTag14 15:ServiceTag15 16:ServiceTag16 \
17:ServiceTag17 18:ServiceTag18 19:ServiceTag19 20:ServiceTag20 21:ServiceTag21 22:AppService 23:ServiceTag23 \
24:MassService 25:ServiceTag25 100:int32"
expect_members SystemService "1:int32 2:DeviceStatus 3:DeviceIdentity 4:SystemServiceMsg4 5:int32 \
6:SystemServiceMsg6 7:SystemServiceMsg7 8:SystemServiceMsg8 9:SystemServiceMsg9 10:SystemServiceMsg10 \
11:SystemServiceMsg11 12:SystemServiceMsg12 13:SystemServiceMsg13 14:SystemServiceMsg14 15:SystemServiceMsg15 \
16:FirmwarePrepareRequest 17:FirmwarePrepareResponse 18:SystemServiceMsg18 19:SystemServiceMsg19 \
20:SystemServiceMsg20 21:SystemServiceMsg21 22:SystemServiceMsg22 23:SystemServiceMsg23 24:SystemServiceMsg24 \
25:SystemServiceMsg25 26:int32 27:SystemServiceMsg27 28:SystemServiceMsg28 29:SystemServiceMsg29 \
30:SystemServiceMsg30 31:SystemServiceMsg31 32:SystemServiceMsg32 33:SystemServiceMsg33 48:SystemServiceMsg48 \
49:SystemServiceMsg49 50:SystemServiceMsg50 51:SystemServiceMsg51 52:SystemServiceMsg52 53:SystemServiceMsg53 \
54:SystemServiceMsg54 55:SystemServiceMsg55 56:SystemServiceMsg56 57:SystemServiceMsg57 58:SystemServiceMsg58 \
59:SystemServiceMsg59 60:int32 61:SystemServiceMsg61 62:SystemServiceMsg62 63:BatteryStatus 64:SystemServiceMsg64"

# message | text-format input | expected bytes (hex)
encode_cases=(
  "ServiceTag19Msg9Sub2|f1 {f1: 0 f2: 0} f2 {f1: 0 f2: 0} f3: -1|0a 04 08 00 10 00 12 04 08 00 10 00 18 01"
  "ServiceTag19Msg9Sub2|f1 {f1: 0 f2: 0} f2 {f1: 0 f2: 0} f3: 1|0a 04 08 00 10 00 12 04 08 00 10 00 18 02"
  "ServiceTag10Msg54Sub1|f1: -1 f2: -1|08 ff ff ff ff ff ff ff ff ff 01 10 01"
  "ServiceTag10Msg40|f1: 0 f2: 0 f3: 1 f4: 0|08 00 10 00 19 00 00 00 00 00 00 f0 3f 21 00 00 00 00 00 00 00 00"
  "ServiceTag18Msg3|f1: 0 f2: 0 f3: 0|08 00 11 00 00 00 00 00 00 00 00 19 00 00 00 00 00 00 00 00"
  "ServiceTag12|f3: 1|1d 00 00 80 3f"
  "ServiceTag15Msg10Sub4|f1: \"\" f2: 0 f3: 0 f4: 0 f5: 1 f6: \"\" f7: \"\"|0a 00 10 00 18 00 20 00 2d 00 00 80 3f 32 00 3a 00"
  "ServiceTag17Msg1Sub4|f1: \"\" f2: \"\" f3: 9223372036854775808|0a 00 12 00 18 80 80 80 80 80 80 80 80 80 01"
  "ServiceTag17Msg1|f1: 5 f3: \"a\"|08 05 1a 01 61"
  "ServiceTag14Msg1|f1: \"\" f2: \"\" f3: \"\" f4: 4294967295 f5: 0 f6: false f7: -1|0a 00 12 00 1a 00 20 ff ff ff ff 0f 28 00 30 00 38 ff ff ff ff ff ff ff ff ff 01"
  "ServiceTag15|f128: \"ok\"|82 08 02 6f 6b"
  "ServiceTag10|f35: false|98 02 00"
  "ServiceTag10|f2: \"\"|12 00"
  "ServiceTag9|f8: -1|40 ff ff ff ff ff ff ff ff ff 01"
  "ServiceTag7|f10: 0|50 00"
  "ServiceTag23|f2: \"\"|12 00"
  "ServiceTag7Msg15Sub4|f1: 0 f2: 0 f3: 1 f3: 2 f3: 3|08 00 10 00 18 01 18 02 18 03"
  "ServiceTag20Msg14|f1 {} f1 {} f1 {}|0a 00 0a 00 0a 00"
  "ServiceTag20Msg19|f1 {f1: 0 f2: 0} f3 {f1 {} f2: 7}|0a 04 08 00 10 00 1a 04 0a 00 10 07"
  "ServiceTag10Msg1|f4: -1 f16: \"\" f21: \"\" f22: \"\" f23: \"\"|20 ff ff ff ff ff ff ff ff ff 01 82 01 00 aa 01 00 b2 01 00 ba 01 00"
  "ServiceTag10|f67 {}|9a 04 00"
  "ServiceTag25|f23 {}|ba 01 00"
  "SystemService|f18 {f1: 1}|92 01 02 08 01"
  "WatchPacket|f16 {}|82 01 00"
  "WatchPacket|f25 {}|ca 01 00"
)

for row in "${encode_cases[@]}"; do
  IFS='|' read -r msg text want <<<"$row"
  if ! got="$(printf '%s' "$text" |
      protoc -I"$work" --encode="$pkg$msg" "$work/schema.proto" 2>"$work/encode.err" |
      od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"; then
    fail "$msg {$text}: $(cat "$work/encode.err")"
    continue
  fi
  # The envelope's own required fields are left unset on purpose; anything else is an error.
  if grep -v 'missing required fields' "$work/encode.err" | grep -q .; then
    fail "$msg {$text}: $(cat "$work/encode.err")"
  elif [[ "$got" != "$want" ]]; then
    fail "$msg {$text}: got [$got], want [$want]"
  fi
done

# Every field whose new value is not zero: message field default.
expected_defaults="$(sort <<'EOF'
ServiceTag10Msg20Sub7 1 1
ServiceTag10Msg38Sub1 1 1
ServiceTag10Msg43Sub2 1 1
ServiceTag11Msg6 1 1
ServiceTag15Msg10 1 1
ServiceTag15Msg10 2 1
ServiceTag15Msg9Sub1 1 1
ServiceTag16Msg1Sub1Sub10 2 -1
ServiceTag16Msg1Sub1Sub18 1 -1
ServiceTag16Msg1Sub1Sub19 1 -1
ServiceTag16Msg1Sub1Sub19 2 -1
ServiceTag16Msg1Sub1Sub19Sub8 1 -1
ServiceTag16Msg1Sub1Sub22 2 -1
ServiceTag16Msg1Sub1Sub22 3 -1
ServiceTag16Msg1Sub1Sub23 2 -1
ServiceTag16Msg1Sub1Sub23 3 -1
ServiceTag16Msg1Sub1Sub7 2 -1
ServiceTag21Msg1Sub1Sub5 2 -1
ServiceTag25Msg2Sub1 1 1
ServiceTag9Msg10 1 1
ServiceTag9Msg12 1 1
ServiceTag9Msg9 1 1
SystemServiceMsg18 1 1
SystemServiceMsg19 1 1
SystemServiceMsg23 1 1
SystemServiceMsg28Sub1 2 1
SystemServiceMsg28Sub1Sub3 1 1
SystemServiceMsg31 2 1
SystemServiceMsg31 3 1
SystemServiceMsg50 1 1
SystemServiceMsg51 1 1
SystemServiceMsg52 1 1
EOF
)"
actual_defaults="$(
  awk '/^  message_type \{/ {msg = ""; next}
       /^    name: / && msg == "" {gsub(/"/, "", $2); msg = $2}
       /^    field \{/ {num = ""}
       /^      number: / {num = $2}
       /^      default_value: / {gsub(/"/, "", $2); print msg, num, $2}' "$work/schema.txt" |
    grep -E '^(ServiceTag[0-9]|SystemServiceMsg)' | sort
)"
if [[ "$actual_defaults" != "$expected_defaults" ]]; then
  fail "non-zero defaults differ (< expected, > schema):"
  diff <(echo "$expected_defaults") <(echo "$actual_defaults") >&2 || true
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "schema checks passed: $(basename "$proto"), 2 oneof tables, ${#encode_cases[@]} wire cases"
