# Sourced by the scripts, from the checkout's root: the Node.js and npm that the page's tooling
# runs on. Where the system's were too old, install-deps.sh brought a release of its own into the
# build folder (QUORNVALE_BUILD_DIR, default build); it then comes first on PATH.
node_dir=$(realpath -m "${QUORNVALE_BUILD_DIR:-build}/node")
if [ -x "$node_dir/bin/node" ]; then
  PATH=$node_dir/bin:$PATH
fi
