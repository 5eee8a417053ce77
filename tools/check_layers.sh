#!/usr/bin/env bash
# Checks that no lower layer includes a higher layer's header: every quoted #include of the
# product's own folders is resolved to the file it names and the two layers are compared.
# Prints each offending include (and each one it cannot resolve) and exits 1; 0 when clean.
#   tools/check_layers.sh [REPO]
set -uo pipefail
ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$ROOT" || exit 2

# Where a quoted include is looked for after the including file's own folder (the
# include folders the targets declare).
SEARCH=(engine . platform/include platform/src common/include common/src engineclient engineclient/include)

# The layer of a file, by its folder; empty for files outside the checked layers.
layer_of() {
  case "$1" in
    support/*) echo support ;;
    platform/*) echo platform ;;
    common/*) echo common ;;
    engine/base/*) echo engine/base ;;
    engine/channel/*) echo engine/channel ;;
    engine/store/*) echo engine/store ;;
    engine/vm/*) echo engine/vm ;;
    engine/decoders/*) echo engine/decoders ;;
    engine/update/*) echo engine/update ;;
    engine/server/*) echo engine/server ;;
    engine/*) echo engine/base ;;  # the constants at the engine's root (krt_constants.h)
    engineclient/*) echo engineclient ;;
    tools/* | tests/* | fuzz/* | bench/*) echo top ;;
    *) echo other ;;
  esac
}

# The layers each layer may include (besides itself).
declare -A ALLOWED=(
  [support]=""
  [platform]="support"
  [common]="support platform"
  [engine/base]="support platform"
  [engine/channel]="support platform engine/base"
  [engine/store]="support platform engine/base"
  [engine/vm]="support platform engine/base"
  [engine/decoders]="support platform engine/base"
  [engine/update]="support platform engine/base engine/store engine/vm engine/decoders"
  [engine/server]="support platform engine/base engine/channel engine/store engine/vm engine/decoders engine/update"
  [engineclient]="support platform engine/base engine/channel common-public"
)

resolve() {  # including-file include-name -> path relative to ROOT, or nothing
  local from="$1" name="$2" dir
  dir="$(dirname "$from")"
  if [ -f "$dir/$name" ]; then
    realpath --relative-to=. "$dir/$name"
    return
  fi
  for dir in "${SEARCH[@]}"; do
    if [ -f "$dir/$name" ]; then
      realpath --relative-to=. "$dir/$name"
      return
    fi
  done
}

# The checked layers' files: those git knows (tracked or new, not ignored), or every file
# when the tree is not a git checkout.
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -co --exclude-standard -- support platform common engine engineclient
  else
    find support platform common engine engineclient -type f 2>/dev/null
  fi
}

bad=0
checked=0
while IFS= read -r file; do
  checked=$((checked + 1))
  from_layer="$(layer_of "$file")"
  allowed=" ${ALLOWED[$from_layer]} "
  while IFS=: read -r line name; do
    target="$(resolve "$file" "$name")"
    if [ -z "$target" ]; then
      echo "$file:$line: #include \"$name\": no such header in the product's folders"
      bad=1
      continue
    fi
    to_layer="$(layer_of "$target")"
    [ "$to_layer" = "$from_layer" ] && continue
    case "$target" in common/include/*) [[ "$allowed" == *" common-public "* ]] && continue ;; esac
    [[ "$allowed" == *" $to_layer "* ]] && continue
    echo "$file:$line: $from_layer includes $to_layer header \"$name\" ($target)"
    bad=1
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(list_sources | grep -E '\.(c|cc|cpp|h|hpp)$')

if [ $checked -eq 0 ]; then
  echo "check_layers: no source files found under $ROOT"
  exit 1
fi
if [ $bad -ne 0 ]; then
  echo "check_layers: a lower layer includes a higher one's header (order in tools/check_layers.sh)"
  exit 1
fi
echo "check_layers: $checked files, every include keeps to the layer order"
