#!/usr/bin/env bash
# The shipped desktop entry passes desktop-file-validate, and the
# shared-mime-info package maps *.qvproject to the type the entry opens.
set -euo pipefail
root=$(realpath "$1")
entry=$root/share/applications/quorvelle.desktop
package=$root/share/mime/packages/quorvelle.xml
test_name="desktop entry test"
source "$(dirname "$(realpath "$0")")/test_lib.sh"
command -v desktop-file-validate >/dev/null || unavailable "desktop-file-validate is not installed"
command -v update-mime-database >/dev/null || unavailable "update-mime-database is not installed"

desktop-file-validate "$entry"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mime/packages"
cp "$package" "$work/mime/packages/"
update-mime-database "$work/mime" >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$entry")
grep -qxF "50:$type:*.qvproject" "$work/mime/globs2" ||
  { echo "globs2 does not map *.qvproject to $type:" >&2; cat "$work/mime/globs2" >&2; exit 1; }
echo "desktop entry test: passed"
