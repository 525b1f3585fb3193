#!/usr/bin/env bash
# rclone (webdav backend) syncs a tree up to the node and back down: nested folders,
# spaces, Japanese names, an empty file and a 50 MiB file; nothing may differ afterwards,
# modification times included.
source "$(dirname "$0")/lib.sh" "$@"
start_server

src="$WORK/src"
mkdir -p "$src/nested/deeper/deepest" "$src/with space" "$src/日本語フォルダ"
printf 'hello\n' >"$src/top.txt"
printf 'deep\n' >"$src/nested/deeper/deepest/leaf.txt"
printf 'spaced\n' >"$src/with space/a file.txt"
printf 'こんにちは\n' >"$src/日本語フォルダ/ファイル.txt"
: >"$src/nested/empty.txt"
head -c 52428800 /dev/urandom >"$src/nested/big.bin"
# Whole seconds, since WebDAV dates carry no fractions.
stamp=1600000000
while IFS= read -r -d '' file; do
  touch -m -d "@$stamp" "$file"; stamp=$((stamp + 3600))
done < <(find "$src" -type f -print0 | sort -z)

export RCLONE_CONFIG_NODE_TYPE=webdav
export RCLONE_CONFIG_NODE_URL="$BASE"
export RCLONE_CONFIG_NODE_VENDOR=owncloud
export RCLONE_CONFIG_NODE_USER="$ACCOUNT"
RCLONE_CONFIG_NODE_PASS=$(rclone obscure "$PASSWORD")
export RCLONE_CONFIG_NODE_PASS
export RCLONE_CONFIG="$WORK/rclone.conf"
: >"$RCLONE_CONFIG"
flags=(--low-level-retries 1 --retries 1 -q)

rclone sync "${flags[@]}" "$src" node:tree
rclone check "${flags[@]}" "$src" node:tree
rclone sync "${flags[@]}" node:tree "$WORK/back"
diff -r "$src" "$WORK/back"

listing() { (cd "$1" && find . -type f -printf '%p %s %T@\n' | sed 's/\.0*$//; s/\.0* / /' | sort); }
if ! diff <(listing "$src") <(listing "$WORK/back"); then
  echo "modification times or sizes changed on the way"; exit 1
fi
if ! diff <(listing "$src") <(listing "$STORAGE/tree"); then
  echo "the node's copy differs from the source"; exit 1
fi
# A second sync finds nothing to do.
second=$(rclone sync --low-level-retries 1 --retries 1 --stats-one-line -v "$src" node:tree 2>&1)
if printf "%s\n" "$second" | grep -q -E "Copied|Updated modification time"; then
  printf "%s\n" "$second"
  echo "a second sync transferred again"; exit 1
fi
echo "rclone: sync up, check and sync down agree"
