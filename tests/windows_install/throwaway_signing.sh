# Sourced by scripts/test.sh before scripts/package.sh: makes a throw-away, self-signed code-signing
# certificate and a password-protected key for it in build/throwaway-signing (new on every run, valid for
# two days), and exports PELKWARDT_SIGN_CERT, PELKWARDT_SIGN_KEY and PELKWARDT_SIGN_PASSWORD, so that the
# test run builds signed packages the way a release does, and scripts/check_packages.sh verifies their
# signatures against this certificate. No real certificate or key is ever involved.
#   source tests/windows_install/throwaway_signing.sh
throwaway_signing=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/throwaway-signing
rm -rf "$throwaway_signing"
mkdir -p "$throwaway_signing"
chmod 700 "$throwaway_signing"
PELKWARDT_SIGN_PASSWORD=$(openssl rand -hex 16)
export PELKWARDT_SIGN_PASSWORD
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=VELMORA throw-away code signing/O=VELMORA" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,codeSigning" -passout env:PELKWARDT_SIGN_PASSWORD \
  -keyout "$throwaway_signing/key.pem" -out "$throwaway_signing/certificate.pem" 2>/dev/null
export PELKWARDT_SIGN_CERT=$throwaway_signing/certificate.pem PELKWARDT_SIGN_KEY=$throwaway_signing/key.pem
echo "throwaway_signing: packages are signed with the throw-away certificate $PELKWARDT_SIGN_CERT"
unset throwaway_signing
