#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (scripts/fuzz-build.sh) for a
# short time over a copy of its committed corpus; builds nothing. Exits non-zero
# when a target crashes, leaks, times out, runs out of memory or fails an
# invariant, or when a target has no corpus description.
#
#   scripts/fuzz-smoke.sh <build-dir> [seconds-per-target]
set -uo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build-dir> [seconds-per-target]" >&2
  exit 2
fi
build_dir=$1
seconds=${2:-10}
if [[ ! -d $build_dir ]]; then
  echo "fuzz-smoke: no build folder $build_dir" >&2
  exit 2
fi

build_dir=$(cd "$build_dir" && pwd)
mapfile -t targets < <(find "$build_dir" -type f -name '*_fuzz' -perm -u+x | sort)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz-smoke: no *_fuzz executable under $build_dir (run scripts/fuzz-build.sh first)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velnari-fuzz-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  description="$exe.fuzz"
  corpus="" dict="" args=""
  if [[ -f $description ]]; then
    while IFS='=' read -r key value; do
      case $key in
        corpus) corpus=$value ;;
        dict) dict=$value ;;
        args) args=$value ;;
      esac
    done <"$description"
  fi
  if [[ -z $corpus || ! -d $corpus ]]; then
    printf '%-44s FAIL  no corpus (%s)\n' "$name" "$description"
    failed=1
    continue
  fi

  # The fuzzer adds what it finds to its corpus folder: give it a copy.
  run_dir="$work/$name"
  mkdir -p "$run_dir/corpus" "$run_dir/artifacts"
  cp -r "$corpus"/. "$run_dir/corpus/"
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$run_dir/artifacts/")
  [[ -n $dict ]] && options+=(-dict="$dict")
  # shellcheck disable=SC2206  # the description's flags are split on spaces on purpose
  [[ -n $args ]] && options+=($args)

  log="$run_dir/log"
  (cd "$run_dir" && "$exe" "${options[@]}" "$run_dir/corpus" >"$log" 2>&1)
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [[ $status -eq 0 ]]; then
    printf '%-44s ok    %8s runs  cov %s\n' "$name" "${runs:-?}" "${cov:-?}"
  else
    failed=1
    printf '%-44s FAIL  exit %d\n' "$name" "$status"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant failed|ALARM|.*out-of-memory)' "$log" | head -n 5 | sed 's/^/    /'
    for artifact in "$run_dir"/artifacts/*; do
      [[ -e $artifact ]] || continue
      mkdir -p "$build_dir/fuzz-artifacts"
      cp "$artifact" "$build_dir/fuzz-artifacts/$name-$(basename "$artifact")"
      echo "    input kept: $build_dir/fuzz-artifacts/$name-$(basename "$artifact")"
    done
    tail -n 20 "$log" | sed 's/^/    | /'
  fi
done
exit $failed
