#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and the front end's npm packages.
# Idempotent: installs only what is missing, as root directly, otherwise through sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's npm packages, exactly as the lock file has them; installed again only when the
# lock file changed since the last install.
web="$here/../web"
if ! (cd "$web" && sha256sum --status -c node_modules/.lock.sha256 2>/dev/null); then
    echo "setup: installing the front end's npm packages"
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error && sha256sum package-lock.json > node_modules/.lock.sha256)
fi

# The MCP SDK client that the command line's MCP test drives quovix-cli with (a test-only
# package set of its own, beside the test).
mcp="$here/../cli/tests/mcp"
if ! (cd "$mcp" && sha256sum --status -c node_modules/.lock.sha256 2>/dev/null); then
    echo "setup: installing the MCP test's npm packages"
    (cd "$mcp" && npm ci --no-audit --no-fund --loglevel=error && sha256sum package-lock.json > node_modules/.lock.sha256)
fi
