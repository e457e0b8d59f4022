#!/bin/sh
# Installs the build into a temporary DESTDIR and checks what lands there: program, man page,
# icons at every size, a valid .desktop file and metainfo, and an AppStream catalogue that
# `appstreamcli compose` makes from the tree with the component and its icons in it.
# Exits 77 (a skip) with the reason where the checking tools are not installed.
set -eu
build=$1

skip() {
    echo "install: SKIPPED: $*"
    exit 77
}
command -v desktop-file-validate >/dev/null 2>&1 || skip "desktop-file-validate is not installed (desktop-file-utils)"
command -v appstreamcli >/dev/null 2>&1 || skip "appstreamcli is not installed (appstream)"
# appstreamcli has compose built in only with its add-on.
appstreamcli compose --help >/dev/null 2>&1 || skip "appstreamcli compose is not installed (appstream-compose)"

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvero-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "install: FAIL: $*" >&2
    failures=$((failures + 1))
}

root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; echo "install: FAIL: cmake --install" >&2; exit 1; }
id=org.kelbrin.Sonvero
share="$root/usr/share"

[ -x "$root/usr/bin/sonvero" ] || fail "no usr/bin/sonvero"
[ -f "$share/man/man1/sonvero.1" ] || fail "no man page"
[ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 16 22 24 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x$size/apps/$id.png"
    if [ ! -f "$png" ]; then
        fail "no ${size}px icon"
        continue
    fi
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
    [ "$dims" = "${size}x$size" ] || fail "the ${size}px icon is $dims"
done
# Nothing else lands in the tree, such as a helper program of the build.
unexpected=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/sonvero$' -e '^./usr/share/man/man1/sonvero.1$' \
    -e "^./usr/share/icons/hicolor/[^/]*/apps/$id\.\(png\|svg\)$" \
    -e "^./usr/share/applications/$id.desktop$" -e "^./usr/share/metainfo/$id.metainfo.xml$" || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

desktop="$share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=sonvero %f' "$desktop" || fail "Exec is not 'sonvero %f'"
grep -qx "Icon=$id" "$desktop" || fail "Icon is not $id"
grep -qx 'MimeType=audio/midi;audio/x-midi;' "$desktop" || fail "MimeType"
for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[fr\]=" "$desktop" || fail "no French $key"
done

appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# The catalogue a distribution makes of the tree: the component stays, with its icons.
appstreamcli compose --no-net --origin=sonvero --prefix=/usr --result-root="$work/out" \
    --hints-dir="$work/hints" --print-report=full "$root" >"$work/compose.log" 2>&1 ||
    { cat "$work/compose.log" >&2; fail "appstreamcli compose"; }
catalogue=$(find "$work/out" -name 'sonvero.xml.gz' -o -name 'sonvero.yml.gz' | head -n 1)
if [ -z "$catalogue" ]; then
    cat "$work/compose.log" >&2
    fail "compose made no catalogue"
else
    gzip -dc "$catalogue" >"$work/catalogue"
    grep -Eq "<id>$id</id>|^ID: $id\$" "$work/catalogue" ||
        { cat "$work/compose.log" >&2; fail "the catalogue has no $id"; }
    grep -Eq '<icon type="cached"|^Icon:' "$work/catalogue" || fail "the catalogue has no icon"
    grep -q 'xml:lang="fr"\|^ *fr: ' "$work/catalogue" || fail "the catalogue has no French texts"
    for size in 64x64 128x128; do
        find "$work/out" -path "*icons/*$size/*" -name "$id.png" | grep -q . ||
            fail "compose made no $size icon"
    done
fi
# The hints file lists every tag with its severity, then the tags this tree earned.
if [ -f "$work/hints/sonvero.hints.yaml" ]; then
    errors=$(awk '/^- Tag: / { tag = $3 } /^  Severity: / { severity[tag] = $2 }
                  /^ *- tag: / { if (severity[$3] == "error") print $3 }' "$work/hints/sonvero.hints.yaml")
    [ -z "$errors" ] || fail "compose reported errors: $errors"
fi

if [ "$failures" -ne 0 ]; then
    echo "install: $failures failed" >&2
    exit 1
fi
echo "install: all checks passed"
