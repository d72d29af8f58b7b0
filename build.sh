#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run    install what is missing, build (the program, vrzbundle and the demo bundle),
#                     start the program
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh test-sanitize   the same in build-sanitize, built with AddressSanitizer and
#                              UndefinedBehaviorSanitizer: any report, leaks included, fails a test
#   ./build.sh fuzz [SECONDS]  install clang and libFuzzer, then run every fuzz target for SECONDS
#                              (default 60) from its seeds: tests/fuzz/run
#   ./build.sh package         build the Debian package in build-package (Debian's hardening flags)
#   ./build.sh package-check   build it, validate it, install it into this machine, try it as a user
#                              would, remove it and check that nothing is left: packaging/check
#   ./build.sh test-blender    install Debian's Blender, build, and run the modder's cycles through it
#                              headless (our glb and OBJ into Blender and back): tests/blender/run
#   ./build.sh docs            write docs/command-line.md from the manual pages in packaging/man
#   ./build.sh screenshots     take the user guide's pictures from the window under Xvfb, into
#                              docs/screenshots: tools/screenshots/take
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libqt6opengl6-dev libgl1-mesa-dri
          zlib1g-dev libdeflate-dev libbenchmark-dev libsquish-dev libstb-dev libtinygltf-dev nlohmann-json3-dev
          libarchive-dev unzip
          qt6-image-formats-plugins imagemagick assimp-utils xvfb xauth
          libnvtt-dev xplanet-images marble-data)
# Only the fuzz targets need these: clang with its sanitizer and libFuzzer runtimes, and the
# symbolizer that turns a crash report's addresses into file and line.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
# The cycles through a modelling program: Debian's Blender, and numpy, which its glTF add-on needs.
BLENDER_PACKAGES=(blender python3-numpy)
# The package build: dpkg-buildflags and dpkg-shlibdeps, which CPack asks for the Depends line.
PACKAGE_PACKAGES=(dpkg-dev)
# The package check: Debian's and freedesktop's validators, what a desktop user's machine has for
# file types, manual pages and completion, and the accessibility bus through which the check reads
# the running window (python3-gi and the AT-SPI bindings for the script that does).
CHECK_PACKAGES=(lintian desktop-file-utils appstream shared-mime-info xdg-utils libfile-mimeinfo-perl man-db
                bash-completion dbus at-spi2-core python3-gi gir1.2-atspi-2.0)
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    # The tests run the glTF validator, an npm package, on node; a machine whose node came from
    # elsewhere (with its own npm) keeps it.
    if ! command -v node >/dev/null; then
        missing+=(nodejs npm)
    elif ! command -v npm >/dev/null; then
        missing+=(npm)
    fi
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Missing packages: ${missing[*]} (run as root or install sudo)" >&2; exit 1; }
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    # Other builds on the machine may hold the package lock for a while: wait for it, don't fail.
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
        "${missing[@]}" >/dev/null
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

# A Release build with the hardening flags Debian builds its own packages with, and only what the
# package holds (plus the demo bundle that packaging/check tries it on).
build_package() {
    local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    CXXFLAGS="$("${flags[@]}" CPPFLAGS) $("${flags[@]}" CXXFLAGS)" LDFLAGS="$("${flags[@]}" LDFLAGS)" \
        cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVRZ_BENCH=OFF \
              -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    cmake --build build-package -j "$JOBS" --target VRZBundleExplorer vrzbundle vrz_install_docs demo_bundle
    (cd build-package && cpack -G DEB)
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
test-blender)
    install_missing "${BLENDER_PACKAGES[@]}"
    build
    exec tests/blender/run "$BUILD_DIR"
    ;;
package)
    install_missing "${PACKAGE_PACKAGES[@]}"
    build_package
    ;;
package-check)
    install_missing "${PACKAGE_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
    build_package
    exec packaging/check build-package
    ;;
docs)
    install_missing
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS" --target vrzman2md_tool
    "$BUILD_DIR/tools/man2md/vrzman2md" packaging/man docs/command-line.md
    ;;
screenshots)
    install_missing
    build
    exec tools/screenshots/take "$BUILD_DIR" docs/screenshots
    ;;
*)
    echo "usage: $0 run|test|test-sanitize|test-blender|fuzz [SECONDS]|package|package-check|docs|screenshots" >&2
    exit 2
    ;;
esac
