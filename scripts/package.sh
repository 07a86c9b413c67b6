#!/usr/bin/env bash
# Builds the Debian package OUTDIR/nimb_VERSION_ARCH.deb with dpkg-deb:
#   scripts/package.sh OUTDIR [BINARY]
# Without BINARY, a release server is built first in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: scripts/package.sh OUTDIR [BINARY]}
binary=${2:-}
if [[ -z $binary ]]; then
    cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-package --target nimb
    binary=build-package/nimb
fi

version=$("$binary" --version 2>&1)
arch=$(dpkg --print-architecture)
maintainer="Nimb team <nimb-team@nimb.example>"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
doc=$root/usr/share/doc/nimb

install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/lib/systemd/system" "$root/etc/nimb" \
    "$doc" "$root/usr/share/man/man1"
install -m 0755 "$binary" "$root/usr/bin/nimb"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/nimb"
install -m 0644 packaging/nimb.service "$root/lib/systemd/system/nimb.service"
install -m 0644 packaging/nimb.ini "$root/etc/nimb/nimb.ini"
install -m 0644 README.md packaging/copyright "$doc/"
"$binary" --help 2>&1 | python3 scripts/man_page.py "$version" | gzip -9n \
    >"$root/usr/share/man/man1/nimb.1.gz"
{
    printf 'nimb (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Release %s.\n\n' "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}")"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$root/usr/share/man/man1/nimb.1.gz" "$doc/changelog.gz"

for script in postinst prerm postrm; do
    install -m 0755 "packaging/$script" "$root/DEBIAN/$script"
done
echo /etc/nimb/nimb.ini >"$root/DEBIAN/conffiles"

# The libraries the binary links, as dpkg-shlibdeps names their packages.
mkdir -p "$stage/source/debian"
printf 'Source: nimb\n\nPackage: nimb\nArchitecture: any\n' >"$stage/source/debian/control"
shlibs=$(cd "$stage/source" && dpkg-shlibdeps -O -e"$root/usr/bin/nimb" 2>/dev/null)
depends=${shlibs#shlibs:Depends=}

(cd "$root" && find usr lib -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: nimb
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: adduser, $depends
Section: web
Priority: optional
Homepage: http://nimb.example/zelk
Description: file server for the local network
 Nimb shares one folder over HTTP: as files, through a JSON API, as web pages
 for a browser and as a WebDAV drive, with accounts, per-folder access masks
 and a client address list. It runs as a hardened systemd service with health
 endpoints, Prometheus metrics and reload on SIGHUP.
CONTROL
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums" "$root/DEBIAN/conffiles"

mkdir -p "$out"
deb="$out/nimb_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
