#!/usr/bin/env bash
# The set-up on a machine whose Node.js is Debian 12's own (18, with npm 9): install-deps.sh brings
# a Node.js release into the build folder, and the page builds with it; with a new enough Node.js
# first on PATH it brings none; a release that comes out broken (cut short, or another release
# than the one asked for) is refused and never put into the build folder. Debian's nodejs and npm
# are unpacked into a scratch folder, never installed: a private mount namespace lays their
# /usr/share/nodejs under the system's /usr/share for this test alone. The checkout is a scratch copy of this one (its tracked and new files).
# Needs the network to Debian's mirror and the npm registry, as the set-up does.
#   node_setup_test.sh <source folder>
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d /tmp/quornvale-node-setup.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Debian 12's nodejs 18, and npm with the node-* packages that it is made of; the package lists
# are brought up to date when they name what the mirror no longer has.
download() {
  local version
  version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
  [ -n "$version" ] || return 1
  (cd "$work/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" \
    "nodejs=$version" "libnode108=$version" npm \
    $(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances npm | grep '^node-' | sort -u)) >/dev/null
}
mkdir -p "$work/debs" "$work/root" "$work/bin"
download || { [ "$(id -u)" -eq 0 ] && apt-get update -qq && download; } ||
  fail "Debian's nodejs 18 and npm could not be downloaded"
for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$work/root"; done
rm -rf "$work/debs"
cat >"$work/bin/node" <<NODE
#!/bin/sh
LD_LIBRARY_PATH=$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH) exec $work/root/usr/bin/node "\$@"
NODE
chmod +x "$work/bin/node"
# Debian's node and npm find their modules in /usr/share/nodejs, under the overlay below.
ln -s /usr/share/nodejs/npm/bin/npm-cli.js "$work/bin/npm"

checkout=$work/checkout
mkdir "$checkout"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$checkout"

namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
# Runs the script $1 with Debian's node and npm first on PATH.
in_namespace() {
  "${namespace[@]}" env WORK="$work" CHECKOUT="$checkout" BROKEN="${BROKEN:-}" bash -euo pipefail -c '
    mount -t overlay overlay -o "lowerdir=/usr/share:$WORK/root/usr/share" /usr/share
    export PATH=$WORK/bin:$PATH
  '"$1"
}
in_namespace '
  echo "first on PATH: Node.js $(node --version), npm $(npm --version)"
  export QUORNVALE_BUILD_DIR=$CHECKOUT/build-old
  "$CHECKOUT/scripts/install-deps.sh"
  cmake -S "$CHECKOUT" -B "$QUORNVALE_BUILD_DIR" -DQUORNVALE_BENCHMARKS=OFF >/dev/null
  cmake --build "$QUORNVALE_BUILD_DIR" --target quornvale_page
'
brought=$checkout/build-old/node/bin
[ -x "$brought/node" ] || fail "install-deps.sh brought no Node.js into the build folder"
echo "brought: Node.js $("$brought/node" --version), npm $("$brought/npm" --version)"
[ -f "$checkout/desktop/web/dist/index.html" ] || fail "the page was not built"

# A new enough Node.js first on PATH (the one just brought) is used as it is.
PATH=$brought:$PATH QUORNVALE_BUILD_DIR=$checkout/build-new "$checkout/scripts/install-deps.sh"
[ ! -e "$checkout/build-new/node" ] || fail "install-deps.sh brought a Node.js beside a new enough one"

# Debian's npm, whose Node.js package comes out broken as $BROKEN says.
mkdir "$work/broken"
cat >"$work/broken/npm" <<'NPM'
#!/usr/bin/env bash
set -euo pipefail
"$WORK/bin/npm" "$@"
prefix=""
while [ $# -gt 1 ]; do
  [ "$1" != --prefix ] || prefix=$2
  shift
done
[ -n "$prefix" ] || exit 0
for node in "$prefix"/node_modules/node-linux-*/bin/node; do
  case $BROKEN in
    cut-short) truncate -s 1M "$node" ;;
    another-release) printf '#!/bin/sh\necho v20.19.0\n' >"$node" ;;
  esac
done
NPM
chmod +x "$work/broken/npm"
for broken in cut-short another-release; do
  status=0
  BROKEN=$broken in_namespace '
    PATH=$WORK/broken:$PATH QUORNVALE_BUILD_DIR=$CHECKOUT/build-$BROKEN "$CHECKOUT/scripts/install-deps.sh"
  ' || status=$?
  [ "$status" -ne 0 ] || fail "install-deps.sh went on with a Node.js $broken"
  [ ! -e "$checkout/build-$broken/node" ] || fail "a Node.js $broken was put into the build folder"
done
echo "PASS"
