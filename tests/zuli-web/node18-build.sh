#!/usr/bin/env bash
# Builds the browser editor the way the README's commands do on a fresh Debian 12, whose nodejs and npm are 18.20.4
# and 9.2.0: those two come first on PATH (from the npm registry, at the versions of Debian's packages), then
# scripts/node-runtime brings the newer Node.js the build tools need, and the page's own build runs on that. The page
# built must be the one the main build made, file for file. Everything happens in a copy of the project under the
# work folder.
# Usage: node18-build.sh PROJECT_ROOT MAIN_BUILD_DIST WORK_FOLDER
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 3 ] || fail "usage: $0 PROJECT_ROOT MAIN_BUILD_DIST WORK_FOLDER"
root="$1"
main_dist="$2"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -d "$main_dist" ] || fail "no page built by the main build at $main_dist"
rm -rf "$work"
mkdir -p "$work/debian-node" "$work/project"

cp "$here/node18/package.json" "$here/node18/package-lock.json" "$work/debian-node/"
(cd "$work/debian-node" && npm ci --no-audit --no-fund --loglevel=error) >"$work/debian-node.log" 2>&1 ||
    fail "Node.js 18 and npm 9 did not install (log: $work/debian-node.log)"

# The project's copy: the page and the scripts, without anything installed into them.
cp -r "$root/scripts" "$work/project/"
tar -C "$root" --exclude=node_modules --exclude=dist --exclude=node-runtime/bin -cf - zuli-web | tar -C "$work/project" -xf -

# npm 9 links no command named node for the registry's Node.js package, so both commands are linked here.
source "$root/scripts/lib.sh"
mkdir -p "$work/debian-node/bin"
ln -s "$work/debian-node/node_modules/$(kovo_node_package)/bin/node" "$work/debian-node/bin/node"
ln -s "$work/debian-node/node_modules/npm/bin/npm-cli.js" "$work/debian-node/bin/npm"
export PATH="$work/debian-node/bin:$PATH"
[ "$(node --version)" = v18.20.4 ] || fail "node on PATH is $(node --version), not Debian's 18.20.4"
[ "$(npm --version)" = 9.2.0 ] || fail "npm on PATH is $(npm --version), not Debian's 9.2.0"
echo "first on PATH: node $(node --version), npm $(npm --version)"

bash "$work/project/scripts/node-runtime" || fail "scripts/node-runtime did not bring a newer Node.js"
# What scripts/run and scripts/test do next: the project's PATH, then the build.
source "$work/project/scripts/lib.sh"
echo "the build runs on node $(node --version), npm $(npm --version)"
cmake -S "$here/node18" -B "$work/build" -G Ninja -DKOVO_WEB_SOURCE="$work/project/zuli-web" >"$work/configure.log" 2>&1 ||
    fail "configuring the page's build failed (log: $work/configure.log)"
cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "building the page failed (log: $work/build.log)"

dist="$work/build/zuli-web/dist"
[ -f "$dist/index.html" ] || fail "the build made no index.html in $dist"
diff -r "$main_dist" "$dist" >"$work/dist.diff" || fail "the page differs from the main build's (diff: $work/dist.diff)"
echo "the page built with Node.js 18 first on PATH is the main build's, $(find "$dist" -type f | wc -l) files alike"
