#!/usr/bin/env bash
# Ed25519 keys and signatures for Corvell's update manifests (OpenSSL 3's command line).
#   ./scripts/update-signing.sh keygen DIR       writes DIR/update-key.pem (the private key, 0600;
#                                                keep it offline) and DIR/update-key.pub (the public
#                                                key: 32 raw bytes in base64, one line), which the
#                                                build takes as -DCORVELL_UPDATE_PUBLIC_KEYS=<text>
#   ./scripts/update-signing.sh sign KEY.pem FILE  writes FILE.sig: the signature over FILE's exact
#                                                bytes, base64 on one line (version.json ->
#                                                version.json.sig, published beside it)
#   ./scripts/update-signing.sh public KEY.pem   prints the public key of KEY.pem
# Sign the manifest as it will be served: any byte changed afterwards (an editor's newline too)
# breaks the signature.
set -euo pipefail
usage() { sed -n '2,12p' "$0" >&2; exit 2; }
public_of() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0; echo; }
case "${1:-}" in
  keygen)
    [ $# -eq 2 ] || usage
    mkdir -p "$2"
    [ ! -e "$2/update-key.pem" ] || { echo "update-signing: $2/update-key.pem exists: not replaced" >&2; exit 1; }
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$2/update-key.pem")
    public_of "$2/update-key.pem" > "$2/update-key.pub"
    echo "public key: $(cat "$2/update-key.pub")" ;;
  sign)
    [ $# -eq 3 ] || usage
    openssl pkeyutl -sign -inkey "$2" -rawin -in "$3" | base64 -w0 > "$3.sig.partial"
    echo >> "$3.sig.partial"
    mv "$3.sig.partial" "$3.sig" ;;
  public)
    [ $# -eq 2 ] || usage
    public_of "$2" ;;
  *) usage ;;
esac
