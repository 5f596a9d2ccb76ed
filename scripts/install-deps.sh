#!/usr/bin/env bash
# Installs every Debian and npm package the project needs, only when missing.
# Idempotent and non-interactive: safe to run before every build.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config make lld
  # libraries
  libcpp-httplib-dev nlohmann-json3-dev
  libsoci-dev libboost-dev libpq-dev libsqlite3-dev sqlite3
  libssl-dev libsodium-dev libspdlog-dev libfmt-dev libhowardhinnant-date-dev
  libxml2-dev libjemalloc-dev libxlsxwriter-dev libzip-dev zlib1g-dev libpugixml-dev
  # PDF documents: drawing, text layout, the embedded font, page counting
  libcairo2-dev libpango1.0-dev libpoppler-cpp-dev fonts-liberation
  # the signs Liberation Sans lacks (✓, ⚠, ●)
  fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev postgresql chromium wrk curl
  python3-cryptography libstb-dev libunistring-dev python3-openpyxl
  # reading the produced PDFs back (pdftoppm, pdftotext, pdfinfo)
  poppler-utils
  # e-mail, S3 and SES (libcurl), the SMTP stand-in of the tests
  libcurl4-openssl-dev python3-aiosmtpd
  # desktop launcher and its tests in a virtual X server
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev xvfb xauth
  # the QR code of the purchase order's verification address
  libqrencode-dev
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm: the machine's own when present (Debian's npm conflicts with other builds of nodejs)
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm packages for the browser tests, pinned in package-lock.json. Installed again
# only when node_modules holds other versions than the lock file names: a fresh
# clone's newer lock file date alone is no reason (node_modules may be shared).
npm_a_jour() {
  [ -f node_modules/.package-lock.json ] || return 1
  node -e '
    const fs = require("fs");
    const voulu = JSON.parse(fs.readFileSync("package-lock.json", "utf8")).packages || {};
    const present = JSON.parse(fs.readFileSync("node_modules/.package-lock.json", "utf8")).packages || {};
    const meme = (a, b) => a.version === b.version && a.integrity === b.integrity;
    const ok = Object.entries(voulu).every(([k, p]) => k === "" || (present[k] ? meme(present[k], p) : p.optional))
      && Object.keys(present).every((k) => k in voulu);
    process.exit(ok ? 0 : 1);'
}
if [ -f package.json ]; then
  if ! npm_a_jour; then
    echo "[install] npm packages"
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
