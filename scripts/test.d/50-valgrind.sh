#!/usr/bin/env bash
# valgrind memcheck once over the end-to-end tests of the release build (made by scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=${ORVELIN_RELEASE_BUILD:-build/release}/tests/end_to_end_test

if [ ! -x "$binary" ]; then
  echo "50-valgrind: $binary is missing; build the release tree first" >&2
  exit 1
fi
ORVELIN_EXAMPLES="$PWD/examples" valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --quiet "$binary"
