#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run    install what is missing, build (the program, vrzbundle and the demo bundle),
#                     start the program
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh test-sanitize   the same in build-sanitize, built with AddressSanitizer and
#                              UndefinedBehaviorSanitizer: any report, leaks included, fails a test
#   ./build.sh fuzz [SECONDS]  install clang and libFuzzer, then run every fuzz target for SECONDS
#                              (default 60) from its seeds: tests/fuzz/run
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev libdeflate-dev
          libbenchmark-dev libsquish-dev libstb-dev qt6-image-formats-plugins imagemagick assimp-utils xvfb xauth)
# Only the fuzz targets need these: clang with its sanitizer and libFuzzer runtimes, and the
# symbolizer that turns a crash report's addresses into file and line.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Missing packages: ${missing[*]} (run as root or install sudo)" >&2; exit 1; }
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS"
}

# -O1 keeps the instrumented suite fast while the reports still point at the right lines. The
# benchmark executable is left out: it is not run here.
build_sanitize() {
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
          -DVRZ_SANITIZE=ON -DVRZ_BENCH=OFF >/dev/null
    cmake --build build-sanitize -j "$JOBS"
}

case "${1:-}" in
run)
    install_missing
    build
    app="$BUILD_DIR/VRZBundleExplorer/VRZBundleExplorer"
    echo "Demo bundle: $BUILD_DIR/demo/demo.bndl (open it with File > Open...)"
    echo "Command line: $BUILD_DIR/VRZBundleExplorer/cli/vrzbundle --help"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: starting under Xvfb (xvfb-run)."
        exec xvfb-run -a "$app"
    fi
    exec "$app"
    ;;
test)
    install_missing
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
    ;;
test-sanitize)
    install_missing
    build_sanitize
    ctest --test-dir build-sanitize --output-on-failure -j "$JOBS"
    ;;
fuzz)
    install_missing "${FUZZ_PACKAGES[@]}"
    exec tests/fuzz/run "${2:-60}"
    ;;
*)
    echo "usage: $0 run|test|test-sanitize|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
