#!/usr/bin/env bash
# Authenticode signatures (SHA-256, osslsigncode) for what the Windows build ships: the programs
# before wixl packs them, then the MSI. The certificate comes from the environment:
#   CORVELL_SIGN_PKCS12            a PKCS#12 file (.p12, .pfx) holding the key and its certificate
#   or, for a key on a token or an HSM:
#   CORVELL_SIGN_PKCS11_MODULE     the token's PKCS#11 module (.so)
#   CORVELL_SIGN_PKCS11_ENGINE     the OpenSSL engine that talks to it (optional: osslsigncode's own
#                                  provider otherwise)
#   CORVELL_SIGN_KEY               the key's id on the token (a pkcs11: URI)
#   CORVELL_SIGN_CERT              the signing certificate, and any intermediates after it (PEM)
#   and for either:
#   CORVELL_SIGN_PASSWORD_FILE     a file holding the PKCS#12 password or the token's PIN, or
#   CORVELL_SIGN_PASSWORD          the password itself
#   CORVELL_SIGN_TIMESTAMP_URL     an RFC 3161 time-stamping server (optional; a release should
#                                  have one, so that its signatures outlive the certificate)
# The password reaches osslsigncode and openssl on their standard input (-readpass -, -passin
# stdin), never on a command line that another account's ps would show.
#   ./scripts/windows-sign.sh configured      exit 0 when a certificate is given, 1 when none is;
#                                             fails (2) on a half-given one
#   ./scripts/windows-sign.sh signer-sha256   the SHA-256 of the signing certificate (DER, hex):
#                                             what the update service pins
#   ./scripts/windows-sign.sh sign FILE...    signs each FILE in place
set -euo pipefail

fail() { echo "windows-sign: $*" >&2; exit 2; }

mode=""
if [ -n "${CORVELL_SIGN_PKCS12:-}" ]; then
  mode=pkcs12
  [ -f "$CORVELL_SIGN_PKCS12" ] || fail "CORVELL_SIGN_PKCS12 names no file: $CORVELL_SIGN_PKCS12"
  [ -z "${CORVELL_SIGN_PKCS11_MODULE:-}" ] || fail "give CORVELL_SIGN_PKCS12 or CORVELL_SIGN_PKCS11_MODULE, not both"
elif [ -n "${CORVELL_SIGN_PKCS11_MODULE:-}" ]; then
  mode=pkcs11
  [ -n "${CORVELL_SIGN_KEY:-}" ] || fail "CORVELL_SIGN_PKCS11_MODULE needs CORVELL_SIGN_KEY (the key's id on the token)"
  [ -f "${CORVELL_SIGN_CERT:-}" ] || fail "CORVELL_SIGN_PKCS11_MODULE needs CORVELL_SIGN_CERT (the signing certificate, PEM)"
elif [ -n "${CORVELL_SIGN_KEY:-}${CORVELL_SIGN_CERT:-}${CORVELL_SIGN_PKCS11_ENGINE:-}" ]; then
  fail "CORVELL_SIGN_KEY, CORVELL_SIGN_CERT and CORVELL_SIGN_PKCS11_ENGINE need CORVELL_SIGN_PKCS11_MODULE"
fi
if [ -n "${CORVELL_SIGN_PASSWORD_FILE:-}" ]; then
  [ -f "$CORVELL_SIGN_PASSWORD_FILE" ] || fail "CORVELL_SIGN_PASSWORD_FILE names no file"
fi

# The password on standard output, for a pipe: printf is the shell's own, so it starts no process.
password() {
  if [ -n "${CORVELL_SIGN_PASSWORD_FILE:-}" ]; then
    head -n1 "$CORVELL_SIGN_PASSWORD_FILE" | tr -d '\r\n'
  else
    printf '%s' "${CORVELL_SIGN_PASSWORD:-}"
  fi
}

signer_sha256() {
  local der
  if [ "$mode" = pkcs12 ]; then
    # -clcerts: the certificate that goes with the key, not the chain's others.
    der=$( { password; echo; } | openssl pkcs12 -in "$CORVELL_SIGN_PKCS12" -passin stdin -nokeys -clcerts 2>/dev/null |
      openssl x509 -outform DER | sha256sum | cut -d' ' -f1) || fail "cannot read the certificate in $CORVELL_SIGN_PKCS12"
  else
    der=$(openssl x509 -in "$CORVELL_SIGN_CERT" -outform DER 2>/dev/null | sha256sum | cut -d' ' -f1) ||
      fail "cannot read the certificate in $CORVELL_SIGN_CERT"
  fi
  [ "$der" != "$(printf '' | sha256sum | cut -d' ' -f1)" ] || fail "no certificate found to sign with"
  echo "$der"
}

sign() {
  local file=$1 args=(sign -h sha256 -n Corvell)
  if [ "$mode" = pkcs12 ]; then
    args+=(-pkcs12 "$CORVELL_SIGN_PKCS12")
  else
    [ -n "${CORVELL_SIGN_PKCS11_ENGINE:-}" ] && args+=(-pkcs11engine "$CORVELL_SIGN_PKCS11_ENGINE")
    args+=(-pkcs11module "$CORVELL_SIGN_PKCS11_MODULE" -certs "$CORVELL_SIGN_CERT" -key "$CORVELL_SIGN_KEY")
  fi
  [ -n "${CORVELL_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$CORVELL_SIGN_TIMESTAMP_URL")
  rm -f "$file.signed"
  if ! password | osslsigncode "${args[@]}" -readpass - -in "$file" -out "$file.signed" >"$file.sign.log" 2>&1; then
    cat "$file.sign.log" >&2
    rm -f "$file.signed" "$file.sign.log"
    fail "osslsigncode could not sign $file"
  fi
  rm -f "$file.sign.log"
  mv "$file.signed" "$file"
}

case "${1:-}" in
  configured) [ -n "$mode" ] ;;
  signer-sha256)
    [ -n "$mode" ] || fail "no certificate given (CORVELL_SIGN_PKCS12 or CORVELL_SIGN_PKCS11_MODULE)"
    signer_sha256 ;;
  sign)
    shift
    [ -n "$mode" ] || fail "no certificate given (CORVELL_SIGN_PKCS12 or CORVELL_SIGN_PKCS11_MODULE)"
    for f in "$@"; do
      [ -f "$f" ] || fail "$f is missing"
      sign "$f"
    done ;;
  *) sed -n '2,25p' "$0" >&2; exit 2 ;;
esac
