#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet.
# Runs `apt-get update` once, and only when something is missing.
# A name may carry an architecture (libssl-dev:arm64): that architecture is
# added to dpkg first, so apt-get update fetches its package lists.
set -euo pipefail

missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "ensure-packages: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

native=$(dpkg --print-architecture)
for pkg in "${missing[@]}"; do
  case "$pkg" in
    *:*) arch=${pkg##*:} ;;
    *) continue ;;
  esac
  if [ "$arch" != "$native" ] && [ "$arch" != all ] && [ "$arch" != any ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "ensure-packages: adding architecture $arch"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done

echo "ensure-packages: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
# Slim Debian images lack the man directory that the JDK's alternatives link into.
"${sudo[@]}" mkdir -p /usr/share/man/man1
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
