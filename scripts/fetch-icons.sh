#!/usr/bin/env bash
# Fetches the interface's Lucide icons again from the npm package lucide-static
# (npm pack, no install) into reraderavi/ui/icons/, with the package's licence.
# The build never runs this: the icons are committed.
set -euo pipefail

version=1.48.0
icons=(
  arrow-left book-user check chevron-right circle-user-round download folder-open info key-round link lock
  lock-open message-circle palette pencil plus refresh-cw send server settings shield-check trash-2
  triangle-alert upload
)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=$source_dir/reraderavi/ui/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "lucide-static@$version" >/dev/null && tar -xzf "lucide-static-$version.tgz")
mkdir -p "$target"
for name in "${icons[@]}"; do
  cp "$work/package/icons/$name.svg" "$target/$name.svg"
done
cp "$work/package/LICENSE" "$target/LICENSE"
echo "${#icons[@]} icons of lucide-static $version in $target"
