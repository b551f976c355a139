#!/usr/bin/env bash
# Writes the seed files of this component's fuzz targets (run once; the output
# is committed): the committed test keys, keys made here once (512 and 1024
# bits, so that accepted inputs stay cheap), and their encrypted forms under
# the targets' password with cheap scrypt and PBKDF2 parameters.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus=$here/corpus
password=fuzz-mot-de-passe
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$corpus"/{spki_der,public_pem,pkcs8_der,pkcs8_pem,pkcs8_encrypted}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out "$tmp/rsa-512.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out "$tmp/rsa-1024-e3.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 -out "$tmp/rsa-1024-three-primes.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/ec-p256.pem" 2>/dev/null
cp "$root/rsa-core/tests/data/rsa-2048.pem" "$root/test-support/data/keys/alice.pem" "$tmp/"

for key in "$tmp"/*.pem; do
  name=$(basename "$key" .pem)
  openssl pkey -in "$key" -pubout -outform DER -out "$corpus/spki_der/$name.der"
  openssl pkey -in "$key" -pubout -out "$corpus/public_pem/$name.pem"
  # The key-pair check of a 4096-bit key takes a quarter of a second: private seeds stay small.
  case $name in
    alice | rsa-2048) ;;
    *)
      openssl pkcs8 -topk8 -nocrypt -in "$key" -outform DER -out "$corpus/pkcs8_der/$name.der"
      cp "$key" "$corpus/pkcs8_pem/$name.pem"
      ;;
  esac
done
cp "$root/rsa-core/tests/data/rsa-4097.pub.pem" "$corpus/public_pem/"
openssl pkey -pubin -in "$root/rsa-core/tests/data/rsa-4097.pub.pem" -outform DER -out "$corpus/spki_der/rsa-4097.der"
openssl rsa -in "$tmp/rsa-512.pem" -RSAPublicKey_out -outform DER -out "$corpus/spki_der/pkcs1-512.der" 2>/dev/null
openssl rsa -in "$tmp/rsa-512.pem" -traditional -out "$corpus/pkcs8_pem/traditional-512.pem" 2>/dev/null
printf -- '-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n' >"$corpus/public_pem/bad-base64.pem"

enc() {  # name, key, options
  openssl pkcs8 -topk8 -in "$2" -passout "pass:$password" -outform DER -out "$corpus/pkcs8_encrypted/$1.der" $3
}
enc scrypt-n16 "$tmp/rsa-512.pem" "-scrypt -scrypt_N 16 -scrypt_r 1 -scrypt_p 1"
enc scrypt-n1024-r2 "$tmp/rsa-1024-e3.pem" "-scrypt -scrypt_N 1024 -scrypt_r 2 -scrypt_p 1"
enc pbkdf2-1 "$tmp/rsa-512.pem" "-v2 aes-256-cbc -iter 1"
enc pbkdf2-2048-sha512 "$tmp/rsa-512.pem" "-v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 2048"
enc pbkdf2-three-primes "$tmp/rsa-1024-three-primes.pem" "-v2 aes-256-cbc -iter 3"
enc pbkdf2-ec "$tmp/ec-p256.pem" "-v2 aes-256-cbc -iter 3"
enc pkcs12-pbe-3des "$tmp/rsa-512.pem" "-v1 PBE-SHA1-3DES -iter 1"
sed '1d;$d' "$root/rsa-core/tests/data/pkcs8-scrypt-key.pem" | base64 -d >"$corpus/pkcs8_encrypted/vector-scrypt-n131072.der"
