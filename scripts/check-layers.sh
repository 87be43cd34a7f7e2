#!/usr/bin/env bash
# Checks that every #include of the library's layers goes through an allowed
# door: a layer may include itself, the layers below it in the table, and the
# public header; never a layer above it. And that no layer names the
# namespace of the calibration or the api above it (a call up the table).
# Prints each include or name that breaks the rule and exits 1 when there is
# one.
# Usage: scripts/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}

# Folder of a layer, and the layers its files may include (besides itself and
# include/). Order: from the ground floor up.
layers=(platform device profile scene sim engine calibration api xtrscan)
declare -A folder=(
  [platform]=src/platform
  [device]=src/device
  [profile]=src/profile
  [scene]=sim/scene
  [sim]=sim
  [engine]=src/engine
  [calibration]=src/calibration
  [api]=src/api
  [xtrscan]=tools/xtrscan
)
declare -A allowed=(
  [platform]=""
  [device]="platform"
  [profile]="platform"
  [scene]="platform"
  [sim]="scene platform"
  [engine]="device profile platform"
  [calibration]="engine device profile platform"
  [api]="calibration engine device profile sim platform"
  # The front end: the scene (truth), the calibration file reader and defect
  # finder, the platform's USB identities and the files those use.
  [xtrscan]="scene calibration platform"
)

# The layer an include names: by its first path components ("sim/scene/"
# before "sim/"), a file beside the includer, or the public header.
layer_of_include() {
  local name=$1 dir=$2
  case $name in
    platform/*) echo platform ;;
    device/*) echo device ;;
    profile/*) echo profile ;;
    sim/scene/*) echo scene ;;
    sim/*) echo sim ;;
    engine/*) echo engine ;;
    calibration/*) echo calibration ;;
    api/*) echo api ;;
    *)
      if [ -f "$dir/$name" ]; then
        echo local
      elif [ -f "$root/include/$name" ]; then
        echo public
      else
        echo unknown
      fi ;;
  esac
}

bad=0
checked=0
for layer in "${layers[@]}"; do
  base=$root/${folder[$layer]}
  [ -d "$base" ] || continue
  while IFS= read -r -d '' file; do
    # The scene is a layer of its own inside sim/.
    rel=${file#"$root"/}
    if [ "$layer" = sim ] && [[ $rel == sim/scene/* ]]; then
      continue
    fi
    while IFS= read -r line; do
      number=${line%%:*}
      name=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:}")
      target=$(layer_of_include "$name" "$(dirname "$file")")
      checked=$((checked + 1))
      case $target in
        local | public | "$layer") continue ;;
        unknown)
          echo "$rel:$number: includes \"$name\", which is in no layer" ;;
        *)
          if [[ " ${allowed[$layer]} " == *" $target "* ]]; then
            continue
          fi
          echo "$rel:$number: $layer includes \"$name\" ($target): not a door of $layer" ;;
      esac
      bad=1
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$base" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

# Calls go one way too: a layer never names the namespace of a layer above
# it (the engine calls the calibration only through its own Calibrator
# interface, which the api attaches). Comment lines are left out.
declare -A namespace_of=([calibration]=calibration [api]=api)
for upper in calibration api; do
  for layer in "${layers[@]}"; do
    [ "$layer" = "$upper" ] && break
    base=$root/${folder[$layer]}
    [ -d "$base" ] || continue
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      rel=${hit#"$root"/}
      echo "${rel%%:*}:$(cut -d: -f2 <<<"$rel"): $layer names \"${namespace_of[$upper]}::\" ($upper): a call up the table"
      bad=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' \
               "(^|[^[:alnum:]_])${namespace_of[$upper]}::" "$base" | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//' || true)
  done
done

if [ "$checked" -eq 0 ]; then
  echo "check-layers: no includes found under $root" >&2
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes or calls that go against the layer table (see docs/architecture.md)" >&2
  exit 1
fi
echo "check-layers: $checked includes, all through allowed doors"
