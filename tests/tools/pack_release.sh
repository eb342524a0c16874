#!/bin/sh
# Packs a release the way the miner's self-update expects it, for the tests:
#
#   pack_release.sh OUT VERSION PAYLOAD
#
# makes OUT/VERSION/tandrelMiner-VERSION-linux-x86_64.tar.gz holding one
# top-level folder tandrelMiner-VERSION/ with the contents of the folder
# PAYLOAD (the program, optionally gpu/), entries sorted and owned by 0, and
# OUT/VERSION/SHA256SUMS.txt listing the archive ("<digest> *<name>").
set -eu
if [ $# -ne 3 ]; then
    echo "usage: pack_release.sh OUT VERSION PAYLOAD" >&2
    exit 2
fi
out=$1
version=$2
payload=$3
name="tandrelMiner-$version-linux-x86_64.tar.gz"
folder="tandrelMiner-$version"

mkdir -p "$out/$version"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$payload" "$work/$folder"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$version/$name" "$folder"
(cd "$out/$version" && sha256sum -b "$name" > SHA256SUMS.txt)
