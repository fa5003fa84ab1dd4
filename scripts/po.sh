#!/usr/bin/env bash
# Message catalogs: po/vessora.pot from the sources, merged into every po/<lang>.po.
#   scripts/po.sh            update the .pot and merge it into every catalog
#   scripts/po.sh pot FILE   write the template to FILE only (the tests compare it)
#   scripts/po.sh new LANG   start po/LANG.po from the template (LANG as in pt_BR)
# Then translate the empty msgstr entries and rebuild: CMake compiles each .po with
# `msgfmt --check` and embeds it; the language is then chosen from the system.
set -euo pipefail
cd "$(dirname "$0")/.."

pot() {
  # The markers of src/text/i18n.h; texts with {} are not C formats, whatever % they hold.
  git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.h' | LC_ALL=C sort |
    xgettext --from-code=UTF-8 --language=C++ --files-from=- --output="$1" \
      --keyword= --keyword=tr:1 --keyword=trf:1 --keyword=trn:1,2 --keyword=trNoop:1 \
      --flag=tr:1:no-c-format --flag=trf:1:no-c-format --flag=trn:1:no-c-format --flag=trn:2:no-c-format --flag=trNoop:1:no-c-format \
      --add-comments=TRANSLATORS: --add-location=file --sort-by-file \
      --package-name="vessora installer" \
      --copyright-holder="the vessora installer's authors"
  # The creation date alone would change the file at every run.
  sed -i -e 's/^"POT-Creation-Date: .*\\n"$/"POT-Creation-Date: 2025-01-01 00:00+0000\\n"/' \
    -e '1s/^# SOME DESCRIPTIVE TITLE\.$/# The texts of the vessora installer, to translate./' "$1"
}

case "${1:-}" in
  pot) pot "$2" ;;
  new)
    [ -e "po/$2.po" ] && { echo "po/$2.po exists" >&2; exit 1; }
    msginit --no-translator --no-wrap --locale="$2.UTF-8" --input=po/vessora.pot --output-file="po/$2.po"
    ;;
  "")
    pot po/vessora.pot
    for po in po/*.po; do
      msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap "$po" po/vessora.pot
      msgattrib --no-obsolete --no-wrap --output-file="$po" "$po"
      msgfmt --check --statistics -o /dev/null "$po"
    done
    ;;
  *) echo "usage: scripts/po.sh [pot FILE | new LANG]" >&2; exit 2 ;;
esac
