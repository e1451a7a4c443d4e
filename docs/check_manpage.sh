#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The manual page against the CLI it describes: every option that
# `mpaenc --help` lists is in docs/mpaenc.1 (long name, and short name beside
# it), and every option the page names is one the CLI has.
#   check_manpage.sh PATH_TO_MPAENC PATH_TO_PAGE
set -euo pipefail
cli=$1
page=$2
help=$("$cli" --help)
text=$(sed 's/\\-/-/g' "$page")
long_options() { grep -oE -- '(^|[^a-zA-Z0-9-])--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u; }
in_help=$(long_options <<<"$help")
in_page=$(long_options <<<"$text")
missing=$(comm -23 <(echo "$in_help") <(echo "$in_page"))
unknown=$(comm -13 <(echo "$in_help") <(echo "$in_page"))
status=0
[ -z "$missing" ] || { echo "options of --help missing from the manual page:" $missing; status=1; }
[ -z "$unknown" ] || { echo "options in the manual page that --help does not list:" $unknown; status=1; }
# "-P, --preset" in the help: the page's item gives both names.
while read -r short long; do
  grep -qE -- "^\.BR $short \", \" $long( |$)" <<<"$text" ||
    { echo "the manual page does not give $short beside $long"; status=1; }
done < <(grep -oE -- '^ +-[a-zA-Z], --[a-z0-9-]+' <<<"$help" | sed 's/,//')
[ "$status" -eq 0 ] && echo "the manual page names all $(wc -w <<<"$in_help") options of --help"
exit "$status"
