#!/bin/sh
# Installs what the build needs (Debian packages), builds tandrelMiner and
# hashkiln in Release mode into build/, and optionally runs the tests.
#
#   ./build.sh              install missing packages and build
#   ./build.sh --test       ... then run the whole test suite
#   ./build.sh --sanitize   build with ASan+UBSan into build-sanitize/
#   ./build.sh --werror     ... with every compiler warning an error
#   ./build.sh --deps       install missing packages only, then stop
#
# The self-update runs this script in a source checkout, so it must stay
# quiet when everything is already there and must never need a terminal.
set -eu
cd "$(dirname "$0")"

run_tests=0
build_dir=build
sanitize=OFF
werror=OFF
deps_only=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        --sanitize) sanitize=ON; build_dir=build-sanitize ;;
        --werror) werror=ON ;;
        --deps) deps_only=1 ;;
        *) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

packages="cmake make g++ pkg-config git python3 clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecp256k1-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libfmt-dev libutf8proc-dev libsodium-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "→ installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi
if [ "$deps_only" -eq 1 ]; then exit 0; fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_SANITIZE="$sanitize" \
    -DTANDREL_WERROR="$werror"
cmake --build "$build_dir" -j "$jobs"

if [ "$run_tests" -eq 1 ]; then
    # PoCL's CPU device serves the OpenCL tests on machines without a GPU.
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
fi
