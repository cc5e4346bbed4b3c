#!/usr/bin/env bash
# Installs a build into the prefix it was configured with and checks the installed program as a
# user meets it: the files where the desktop and the manual look for them, the desktop entry and
# the AppStream data valid, the project file type registered, the completion of brevanto-cli, and
# every example project valid and sent to an outbox by the installed brevanto-cli, the Excel one
# through the installed reader. The prefix is covered by a scratch folder in a mount namespace of
# this test alone, so the machine's own prefix is never written.
#   check-install.sh BUILD_DIR PREFIX APP_ID
set -euo pipefail

build=$1
prefix=$2
app_id=$3

if [ "${BRV_INSTALL_NAMESPACE:-}" != "$prefix" ]; then
    if [ ! -d "$prefix" ]; then
        echo "SKIP: the install prefix $prefix does not exist on this machine"
        exit 77
    fi
    if ! unshare --user --map-root-user --mount true 2>/dev/null; then
        echo "SKIP: no mount namespace can be made here (unshare --user --mount)"
        exit 77
    fi
    scratch=$(mktemp -d /tmp/brevanto-install.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/prefix"
    status=0
    BRV_INSTALL_NAMESPACE=$prefix BRV_INSTALL_SCRATCH=$scratch \
        unshare --user --map-root-user --mount \
        sh -c 'mount --bind "$1/prefix" "$2" && exec "$0" "$3" "$2" "$4"' "$0" "$scratch" "$prefix" "$build" "$app_id" \
        || status=$?
    exit "$status"
fi

# ---- inside the namespace: $prefix is the empty scratch folder ----
scratch=$BRV_INSTALL_SCRATCH
unset BRV_READER_PATH
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check_file() {
    [ -f "$prefix/$1" ] || fail "not installed: $prefix/$1"
}

cmake --install "$build" >"$scratch/install.log" || {
    cat "$scratch/install.log"
    exit 1
}

# Where the desktop, the manual and the programs look for them.
check_file bin/brevanto
check_file bin/brevanto-cli
check_file libexec/brevanto/brevanto-reader
check_file share/brevanto/help/index.html
check_file share/man/man1/brevanto.1.gz
check_file share/man/man1/brevanto-cli.1.gz
check_file share/bash-completion/completions/brevanto-cli
check_file "share/applications/$app_id.desktop"
check_file "share/mime/packages/$app_id.xml"
check_file "share/metainfo/$app_id.metainfo.xml"
check_file "share/icons/hicolor/scalable/apps/$app_id.svg"
for size in 16 22 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    if [ -f "$png" ]; then
        # A PNG's width and height are the big-endian words at bytes 16 and 20.
        dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
        [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
    else
        fail "not installed: $png"
    fi
done
[ -x "$prefix/bin/brevanto-cli" ] && [ -x "$prefix/libexec/brevanto/brevanto-reader" ] || fail "programs not executable"

# The desktop entry, the type and the AppStream data name each other.
desktop="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's icon is not $app_id"
grep -qx "MimeType=application/x-brevanto-project;" "$desktop" || fail "the desktop entry does not open projects"
grep -qx "Exec=brevanto %f" "$desktop" || fail "the desktop entry does not start brevanto with a file"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$prefix/share/metainfo/$app_id.metainfo.xml" \
    || fail "the AppStream data does not launch the desktop entry"
mkdir -p "$scratch/mime/packages"
cp "$prefix/share/mime/packages/$app_id.xml" "$scratch/mime/packages/"
update-mime-database "$scratch/mime" || fail "update-mime-database"
grep -q "^50:application/x-brevanto-project:\*\.brv$" "$scratch/mime/globs2" || fail "*.brv is not the project type"

# The manual pages are readable gzip files with a NAME section.
for page in brevanto brevanto-cli; do
    zcat "$prefix/share/man/man1/$page.1.gz" | grep -q '^\.SH NAME' || fail "manual page $page"
done

# Completion of brevanto-cli's commands and options, as bash offers them.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    complete_line() {
        bash -c 'source /usr/share/bash-completion/bash_completion
                 source "$1"; shift
                 COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
                 COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
                 _brevanto_cli brevanto-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
                 printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
            _ "$prefix/share/bash-completion/completions/brevanto-cli" "$@"
    }
    expect_completion() {
        local want=$1
        shift
        local got
        got=$(complete_line "$@")
        [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
    }
    expect_completion "failed list preview send test-send validate " brevanto-cli ""
    expect_completion "databases fields records tables " brevanto-cli --app-folder /tmp list ""
    expect_completion "--resend-unknown --resume --retry-failed " brevanto-cli send p.brv --re
    expect_completion "--record " brevanto-cli preview p.brv --rec
    expect_completion "--test " brevanto-cli validate p.brv --t
else
    fail "bash-completion is not installed (scripts/deps.sh --test installs it)"
fi

# The example projects, used by the installed programs as a new user would: an outbox instead of
# a mail server. The Excel example reads its workbook through the installed reader.
examples="$prefix/share/brevanto/examples"
app="$scratch/app"
mkdir -p "$app"
printf '[DELIVERY]\r\nOutbox=%s\r\n' "$scratch/outbox" >"$app/Brevanto.ini"
cli="$prefix/bin/brevanto-cli"
for kind in csv xml excel; do
    project="$examples/newsletter-$kind.brv"
    grep -q "^FileName=$examples/contacts\." "$project" || fail "$kind example: does not name its installed list"
    "$cli" --app-folder "$app" validate "$project" || fail "$kind example: validate exit $?"
    records=$("$cli" --app-folder "$app" list records "$project") || fail "$kind example: list records exit $?"
    [ "$(printf '%s\n' "$records" | wc -l)" -eq 6 ] || fail "$kind example: $(printf '%s\n' "$records" | wc -l) lines listed"
    rm -rf "$scratch/outbox"
    mkdir -p "$scratch/outbox"
    "$cli" --app-folder "$app" send "$project" --yes >/dev/null || fail "$kind example: send exit $?"
    [ "$(ls "$scratch/outbox" | wc -l)" -eq 5 ] || fail "$kind example: $(ls "$scratch/outbox" | wc -l) messages in the outbox"
    message="$scratch/outbox/000004.eml"
    if [ -f "$message" ]; then
        grep -q '^To: daniel.okafor@example.org' "$message" || fail "$kind example: the fourth message's To"
        grep -q 'Dear Daniel Okafor,' "$message" || fail "$kind example: the placeholders are not merged"
        grep -qi '^Content-Type: image/png' "$message" || fail "$kind example: no inline image"
        grep -q 'cid:' "$message" || fail "$kind example: the HTML body does not show the inline image"
    fi
done

# BRV_READER_PATH still wins over the installed reader.
BRV_READER_PATH="$scratch/no-such-reader" "$cli" --app-folder "$app" list records "$examples/newsletter-excel.brv" \
    >/dev/null 2>&1 && fail "BRV_READER_PATH naming no program did not fail the Excel listing"

# A portable install: the programs in a folder that holds Brevanto.ini use that folder.
portable="$scratch/portable"
mkdir -p "$portable" "$scratch/xdg"
cp "$cli" "$prefix/libexec/brevanto/brevanto-reader" "$portable/"
printf '[DELIVERY]\r\nOutbox=%s\r\n' "$scratch/outbox" >"$portable/Brevanto.ini"
XDG_DATA_HOME="$scratch/xdg" "$portable/brevanto-cli" validate "$examples/newsletter-excel.brv" \
    || fail "portable: validate did not use the folder's own Brevanto.ini"
XDG_DATA_HOME="$scratch/xdg" "$portable/brevanto-cli" list records "$examples/newsletter-excel.brv" >/dev/null \
    || fail "portable: the reader beside the program was not found"
[ -d "$portable/Logs" ] || fail "portable: no Logs folder in the program's folder"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "The installed program, its desktop files and its examples check out."
