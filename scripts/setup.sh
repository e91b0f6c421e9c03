#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing liborvelin.
set -euo pipefail
cd "$(dirname "$0")/.."

want=()
need_i386=0
while read -r line; do
  line=${line%%#*}
  [ -n "${line// }" ] || continue
  case "$line" in
    i386:*) name="${line#i386: }:i386"; need_i386=1 ;;
    *) name=$line ;;
  esac
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || want+=("$name")
done < scripts/packages.txt

if [ ${#want[@]} -eq 0 ]; then
  echo "setup: every package is in place"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -q i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "setup: installing ${want[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
