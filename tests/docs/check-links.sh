#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every relative link in the project's Markdown documents must name a file or folder that exists
# and, after a '#', a heading of that document: a renamed section or a moved page otherwise
# leaves a reader on the wrong page or at its top. Headings become anchors as the usual Markdown
# hosts make them: lower case, punctuation dropped, spaces as hyphens, a repeat numbered -1, -2.
# Links to other sites and text inside fenced code blocks are not checked.
#
#   check-links.sh ROOT [DOCUMENT...]   (default: ROOT's *.md and docs/*.md)
#
# Prints each broken link as FILE:LINE: TARGET (why); exits non-zero when there is one, or when
# the documents hold no link at all (nothing would have been checked).
set -uo pipefail
root=$(cd "$1" && pwd)
shift
cd "$root" || exit 1
documents=("$@")
if [ ${#documents[@]} -eq 0 ]; then
  shopt -s nullglob
  documents=(*.md docs/*.md)
fi
[ ${#documents[@]} -gt 0 ] || { echo "check-links: no document under $root" >&2; exit 1; }

# One pass over the documents: "anchor FILE SLUG" for each heading, "link FILE LINE TARGET" for
# each link, both outside fenced code blocks.
scan() {
  awk '
    FNR == 1 { fenced = 0; delete seen }
    /^ *(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    /^#+ / {
      slug = $0
      sub(/^#+ +/, "", slug)
      sub(/ +#* *$/, "", slug)
      slug = tolower(slug)
      gsub(/[^a-z0-9 _-]/, "", slug)
      gsub(/ /, "-", slug)
      if (slug in seen) { seen[slug]++; slug = slug "-" seen[slug] } else seen[slug] = 0
      print "anchor", FILENAME, slug
    }
    {
      line = $0
      # Inline code may show link syntax without being a link.
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^) ]+\)/)) {
        print "link", FILENAME, FNR, substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }
  ' "$@"
}

declare -A anchors=()
scanned=$(scan "${documents[@]}")
while read -r kind file rest; do
  [ "$kind" = anchor ] && anchors["$file#$rest"]=1
done <<<"$scanned"

anchors_of() { # anchors_of FILE: scans a linked document that is not among the documents
  local kind file rest
  while read -r kind file rest; do
    [ "$kind" = anchor ] && anchors["$file#$rest"]=1
  done < <(scan "$1")
  anchors["$1#"]=1
}

broken=0
checked=0
while read -r kind file line target; do
  [ "$kind" = link ] || continue
  case $target in
    http://* | https://* | mailto:*) continue ;;
  esac
  checked=$((checked + 1))
  path=${target%%#*}
  anchor=
  [[ "$target" == *"#"* ]] && anchor=${target#*#}
  if [ -z "$path" ]; then
    named=$file
  else
    named=$(realpath -ms --relative-to="$root" "$(dirname "$file")/$path")
  fi
  if [ ! -e "$named" ]; then
    echo "$file:$line: $target (no such file: $named)"
    broken=$((broken + 1))
    continue
  fi
  [ -n "$anchor" ] || continue
  if [[ "$named" != *.md ]]; then
    echo "$file:$line: $target (an anchor in a file that is not Markdown)"
    broken=$((broken + 1))
    continue
  fi
  [ -n "${anchors["$named#"]:-}" ] || [[ " ${documents[*]} " == *" $named "* ]] || anchors_of "$named"
  if [ -z "${anchors["$named#$anchor"]:-}" ]; then
    echo "$file:$line: $target (no heading of $named makes #$anchor)"
    broken=$((broken + 1))
  fi
done <<<"$scanned"

[ "$checked" -gt 0 ] || { echo "check-links: the documents hold no relative link" >&2; exit 1; }
if [ "$broken" -gt 0 ]; then
  echo "check-links: $broken of $checked relative links are broken" >&2
  exit 1
fi
echo "check-links: all $checked relative links in ${#documents[@]} documents resolve"
