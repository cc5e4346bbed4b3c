#!/usr/bin/env bash
# Builds the Debian package (and the tarball) from a Release build and checks it: lintian finds no
# error, its dependencies are the runtime libraries of the installed programs, and an extraction of
# it runs brevanto-cli --version and holds the reader, the guide, the manual pages and the examples.
# The Release build is build/ of the source tree, the one ./run.sh makes, reused when present;
# BRV_PACKAGE_BUILD names another folder.
#   check-package.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
build=${BRV_PACKAGE_BUILD:-$source_dir/build}

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/deps.sh --test installs it)" >&2
        exit 1
    }
done

# A package installs under /usr: the examples name their files by the prefix configured here.
configure=(-DCMAKE_BUILD_TYPE=Release -DBRV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr)
if [ ! -f "$build/CMakeCache.txt" ] && command -v ccache >/dev/null; then
    configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$(date +%s)
cmake -S "$source_dir" -B "$build" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)
rm -f "$build"/brevanto_*.deb "$build"/brevanto-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
echo "Release build: $((built - start)) s; packages: $(($(date +%s) - built)) s"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

debs=("$build"/brevanto_*.deb)
[ -f "${debs[0]}" ] || {
    echo "FAIL: cpack wrote no .deb" >&2
    exit 1
}
deb=${debs[0]}
tgzs=("$build"/brevanto-*.tar.gz)
if [ -f "${tgzs[0]}" ]; then
    listing=$(tar tzf "${tgzs[0]}")
    for file in usr/bin/brevanto usr/bin/brevanto-cli usr/libexec/brevanto/brevanto-reader; do
        printf '%s\n' "$listing" | grep -q "^[^/]*/$file\$" || fail "the tarball lacks $file"
    done
else
    fail "cpack wrote no .tar.gz"
fi

echo "== $(basename "$deb")"
dpkg-deb -I "$deb"

# lintian: no error (warnings and notes are shown, not counted).
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
printf '%s\n' "$lintian_out"
if printf '%s\n' "$lintian_out" | grep -q '^E: '; then
    fail "lintian reports errors"
fi

# The dependencies: the installed programs' libraries, nothing of the tests.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6core6 libqt6widgets6 libqt6svg6 libgmime-3.0 libssl3 libsqlite3 libsecret-1-0; do
    printf '%s' "$depends" | grep -q "$want" || fail "Depends lacks $want: $depends"
done
for unwanted in libgtest libgmock libclang; do
    printf '%s' "$depends" | grep -q "$unwanted" && fail "Depends names $unwanted: $depends"
done
dpkg-deb -c "$deb" | grep -E '_tests?$|/tests?/' && fail "the package holds test files"

# An extraction of it.
scratch=$(mktemp -d /tmp/brevanto-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
version=$(dpkg-deb -f "$deb" Version)
out=$("$scratch/usr/bin/brevanto-cli" --version) || fail "brevanto-cli --version exit $?"
[ "$out" = "brevanto-cli ${version%-*}" ] || fail "brevanto-cli --version printed '$out'"
out=$("$scratch/usr/bin/brevanto" --version) || fail "brevanto --version exit $?"
[ "$out" = "brevanto ${version%-*}" ] || fail "brevanto --version printed '$out'"
for file in usr/libexec/brevanto/brevanto-reader usr/share/brevanto/help/index.html \
    usr/share/man/man1/brevanto.1.gz usr/share/man/man1/brevanto-cli.1.gz \
    usr/share/bash-completion/completions/brevanto-cli usr/share/doc/brevanto/copyright \
    usr/share/brevanto/examples/contacts.csv usr/share/brevanto/examples/contacts.xml \
    usr/share/brevanto/examples/contacts.xlsx usr/share/brevanto/examples/logo.png; do
    [ -f "$scratch/$file" ] || fail "the package lacks $file"
done
for kind in csv xml excel; do
    project="$scratch/usr/share/brevanto/examples/newsletter-$kind.brv"
    if [ -f "$project" ]; then
        grep -q '^FileName=/usr/share/brevanto/examples/contacts\.' "$project" \
            || fail "the $kind example does not name its list under /usr/share"
    else
        fail "the package lacks the $kind example"
    fi
done
[ -n "$(find "$scratch/usr/lib" -path '*/brevanto/brevanto-preview.so')" ] || fail "the package lacks the preview module"
ls "$scratch/usr/share/applications/" | grep -q '\.desktop$' || fail "the package lacks the desktop entry"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "The package checks out: $deb"
