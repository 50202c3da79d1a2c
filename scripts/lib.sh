# Shared by the scripts: where the build lives and how it is configured.
KOVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KOVO_BUILD_DIR="${KOVO_BUILD_DIR:-$KOVO_ROOT/build}"
KOVO_BUILD_TYPE="${KOVO_BUILD_TYPE:-Release}"
KOVO_JOBS="${KOVO_JOBS:-$(nproc)}"

kovo_configure_and_build() {
    cmake -S "$KOVO_ROOT" -B "$KOVO_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$KOVO_BUILD_TYPE" "$@"
    cmake --build "$KOVO_BUILD_DIR" -j "$KOVO_JOBS"
}
