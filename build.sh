#!/bin/sh
# Installs what the build needs (Debian packages), builds tandrelMiner and
# hashkiln in Release mode into build/, and optionally runs the tests.
#
#   ./build.sh              install missing packages and build
#   ./build.sh --test       ... then run the whole test suite
#   ./build.sh --sanitize   build with ASan+UBSan into build-sanitize/
#   ./build.sh --werror     ... with every compiler warning an error
#   ./build.sh --deps       install missing packages only, then stop
#   ./build.sh --fuzz       build the libFuzzer targets with clang into build-fuzz/
#                           and run each for a bounded number of inputs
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
fuzz=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        --sanitize) sanitize=ON; build_dir=build-sanitize ;;
        --werror) werror=ON ;;
        --deps) deps_only=1 ;;
        --fuzz) fuzz=1; build_dir=build-fuzz ;;
        *) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done
if [ "$fuzz" -eq 1 ] && { [ "$sanitize" = ON ] || [ "$run_tests" -eq 1 ]; }; then
    echo "build.sh: --fuzz goes alone (or with --werror)" >&2
    exit 2
fi

packages="cmake make g++ pkg-config git python3 clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecp256k1-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libfmt-dev libutf8proc-dev libsodium-dev libarchive-dev
  ca-certificates openssl python3-prometheus-client tmux
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd"
# Only the fuzz build needs clang and its fuzzer runtime; a user's build (and
# the self-update, which runs this script) does without them.
if [ "$fuzz" -eq 1 ]; then packages="$packages clang libclang-rt-14-dev"; fi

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

if [ "$fuzz" -eq 1 ]; then
    cmake -S . -B "$build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_FUZZ=ON -DTANDREL_BENCH=OFF \
        -DBUILD_TESTING=OFF -DTANDREL_WERROR="$werror"
    cmake --build "$build_dir" -j "$jobs"

    # They run side by side, each for a count of inputs that takes up to
    # a minute on an 8-core machine. New inputs go to a scratch folder,
    # so the checked-in seeds stay as they are; a crashing input is kept in
    # the build folder. -max_len is a little above the longest real input:
    # a pool's line, a saved config.json, the daemon's 512-byte line buffer.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    targets="stratum_line:4096:120000 config_json:4096:2000000 job_line:1024:5000000
        pool_replies:8192:1000000 tk_keys:256:800000"
    for target in $targets; do
        name=${target%%:*}
        rest=${target#*:}
        mkdir "$scratch/$name"
        UBSAN_OPTIONS=print_stacktrace=1 "$build_dir/fuzz/fuzz_$name" \
            -runs="${rest#*:}" -max_len="${rest%%:*}" -timeout=10 \
            -artifact_prefix="$build_dir/fuzz/$name-" \
            "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1 &
        echo "$!" >"$scratch/$name.pid"
    done
    failed=0
    for target in $targets; do
        name=${target%%:*}
        if wait "$(cat "$scratch/$name.pid")"; then
            echo "fuzz_$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$name.log")"
        else
            cat "$scratch/$name.log" >&2
            echo "fuzz_$name failed; the input is in $build_dir/fuzz/" >&2
            failed=1
        fi
    done
    exit "$failed"
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_SANITIZE="$sanitize" \
    -DTANDREL_WERROR="$werror"
cmake --build "$build_dir" -j "$jobs"

if [ "$run_tests" -eq 1 ]; then
    # PoCL's CPU device serves the OpenCL tests on machines without a GPU.
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
fi
