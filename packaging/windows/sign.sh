#!/usr/bin/env bash
# Signs Windows files in place with an Authenticode signature (SHA-256), with osslsigncode:
#   bash packaging/windows/sign.sh FILE...      (PE executables and MSI packages)
# The certificate and key come from the environment, never from the repository:
#   PELKWARDT_SIGN_CERT            the code-signing certificate, PEM or DER, with the chain up to (not
#                                  including) the root, if there is one;
#   PELKWARDT_SIGN_KEY             its private key, PEM or DER;
#   PELKWARDT_SIGN_PASSWORD        optional: the key's password; handed to osslsigncode in a file that
#                                  only this user can read, never on a command line;
#   PELKWARDT_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamping server; its countersignature keeps
#                                  the signature valid after the certificate has expired.
# Without PELKWARDT_SIGN_CERT and PELKWARDT_SIGN_KEY it signs nothing and exits 0; with only one of them
# it fails.
set -euo pipefail
cert=${PELKWARDT_SIGN_CERT-}
key=${PELKWARDT_SIGN_KEY-}
if [ -z "$cert" ] && [ -z "$key" ]; then
  exit 0
fi
if [ -z "$cert" ] || [ -z "$key" ]; then
  echo "sign.sh: PELKWARDT_SIGN_CERT and PELKWARDT_SIGN_KEY go together; only one of them is set" >&2
  exit 1
fi
for file in "$cert" "$key"; do
  [ -r "$file" ] || { echo "sign.sh: cannot read $file" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=(-certs "$cert" -key "$key" -h sha256 -n PELKWARDT)
if [ -n "${PELKWARDT_SIGN_PASSWORD-}" ]; then
  (umask 077 && printf '%s' "$PELKWARDT_SIGN_PASSWORD" >"$work/password")
  options+=(-readpass "$work/password")
fi
if [ -n "${PELKWARDT_SIGN_TIMESTAMP_URL-}" ]; then
  options+=(-ts "$PELKWARDT_SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign.sh: osslsigncode could not sign $file" >&2
    exit 1
  fi
  # Keeps the file's mode: the signed copy replaces it.
  cat "$work/signed" >"$file"
  rm -f "$work/signed"
done
