#!/usr/bin/env bash
# Makes docs/orvelin-profiles.png with the orvelin tool: a crop of a bundled sample scan beside its
# black-and-white results for three profiles. Usage: docs/make-figure.sh [path/to/orvelin]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/cli/orvelin}
if [ ! -x "$tool" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release --target orvelin_cli
  tool=build/release/cli/orvelin
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/compose-figure" docs/compose-figure.c $(pkg-config --cflags --libs lept)

scan=examples/page.pgm
args=()
for profile in 100 160 200; do
  "$tool" --quiet --profile "$profile" "$scan" -o "$work/profile-$profile.png"
  args+=("$work/profile-$profile.png" "--profile $profile")
done
# The lower left of the page, where the lighting falls off.
"$work/compose-figure" docs/orvelin-profiles.png 0 40 250 151 "$scan" "page.pgm (scan)" "${args[@]}"
echo "docs/orvelin-profiles.png written"
