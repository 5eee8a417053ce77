#!/bin/sh
# Runs one fuzz target for a bounded time the same way every run: from its committed
# corpus copied into a fresh work folder, with a fixed seed, saving what fails (crash-,
# leak-, timeout-, oom-, slow-unit- files) under the build folder and naming it.
#   run_fuzzer.sh NAME BINARY CORPUS WORK ARTIFACTS SECONDS
set -u
name=$1 binary=$2 corpus=$3 work=$4 artifacts=$5 seconds=$6
say() { printf 'fuzz %s: %s\n' "$name" "$*"; }

if [ ! -d "$corpus" ]; then
  say "corpus folder $corpus does not exist"
  exit 1
fi
inputs=$(find "$corpus" -type f | wc -l)
if [ "$inputs" -eq 0 ]; then
  say "corpus folder $corpus holds no inputs"
  exit 1
fi
# A work folder left by an earlier run would start this one from other inputs.
rm -rf "$work" || exit 1
mkdir -p "$work" "$artifacts" || exit 1
cp -R "$corpus/." "$work/" || { say "cannot copy $corpus to $work"; exit 1; }
stamp="$artifacts/.run-$$"
: > "$stamp" || exit 1
say "$inputs inputs from $corpus, ${seconds}s; failing inputs are saved in $artifacts/"

"$binary" -seed=20261219 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$artifacts/" "$work"
rc=$?

saved=$(find "$artifacts" -maxdepth 1 -type f ! -name '.run-*' -newer "$stamp" | sort)
rm -f "$stamp"
if [ "$rc" -ne 0 ] || [ -n "$saved" ]; then
  say "failed (exit $rc)"
  for f in $saved; do say "saved input: $f (replay: $binary $f)"; done
  [ -n "$saved" ] || say "no input was saved"
  [ "$rc" -ne 0 ] || rc=1
  exit "$rc"
fi
say "passed"
