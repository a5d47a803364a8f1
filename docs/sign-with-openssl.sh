#!/bin/bash
# Signs an update manifest with nothing but openssl and coreutils, the way a service written in any language can:
#
#   docs/sign-with-openssl.sh KEY.pem UNSIGNED.xml > SIGNED.xml
#
# UNSIGNED.xml must already carry serial (and, if wanted, expires) on root child 0. The signed bytes are the whole
# file; the block goes after them, so nothing before it may change afterwards (not even a line ending).
set -euo pipefail
key=$1
manifest=$2

# Key id: the first 16 hex digits of SHA-256 of the public key's DER SubjectPublicKeyInfo.
key_id=$(openssl pkey -in "$key" -pubout -outform DER | openssl dgst -sha256 -r | cut -c1-16)

# openssl writes an ECDSA signature as DER SEQUENCE { INTEGER r, INTEGER s }; the block carries r and s raw, each
# 32 bytes big-endian (an INTEGER may have a leading zero byte, or be shorter).
raw_hex=$(openssl dgst -sha256 -sign "$key" "$manifest" | openssl asn1parse -inform DER |
    awk -F: '/INTEGER/ { printf "%064s", substr($NF, length($NF) > 64 ? length($NF) - 63 : 1) }' | tr ' ' 0)
value=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$raw_hex")" | openssl base64 -A)

cat "$manifest"
printf '<?vornik-signature key="%s" value="%s"?>\n' "$key_id" "$value"
