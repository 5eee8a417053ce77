#!/bin/sh
# Development only. Writes the text key file krtpkg signs with (n, e, d in hexadecimal)
# from an RSA private key in PEM form made by `openssl genrsa 1024`.
#   derive_key_text.sh dev_private.pem > dev_private.key
set -e
field() {
  openssl rsa -in "$1" -text -noout 2>/dev/null |
    awk -v want="$2" '
      /^[a-zA-Z]/ { cur = $1; sub(/:.*/, "", cur); next }
      cur == want { gsub(/[ :]/, ""); printf "%s", $0 }'
}
echo "# krtpkg signing key (development key: never ship it)"
echo "n=$(field "$1" modulus)"
echo "e=$(openssl rsa -in "$1" -text -noout 2>/dev/null | sed -n 's/^publicExponent: [0-9]* (0x\([0-9a-fA-F]*\))/\1/p')"
echo "d=$(field "$1" privateExponent)"
