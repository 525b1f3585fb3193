#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server in the foreground. On the first
# run it creates a profile with a generated password and prints how to sign in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
bin="$top/build/velmoradesk"

# Every argument goes to "serve"; --profile-dir also to the profile set-up.
profile_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --profile-dir) profile_args=(--profile-dir "${args[i+1]:-}") ;;
    --profile-dir=*) profile_args=("${args[i]}") ;;
  esac
done

account=$("$bin" get "${profile_args[@]}" VelmoraInfo.Account)
password=$("$bin" get "${profile_args[@]}" VelmoraInfo.Password)
node=$("$bin" get "${profile_args[@]}" VelmoraInfo.NodeName)
if [ -z "$account" ] || [ -z "$password" ] || [ -z "$node" ]; then
  [ -n "$account" ] || account="$(id -un)@localhost"
  [ -n "$password" ] || password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  [ -n "$node" ] || node=$(hostname -s | tr -cd 'A-Za-z0-9_-' | tr 'A-Z' 'a-z')
  [ -n "$node" ] || node=mynode
  "$bin" set "${profile_args[@]}" "VelmoraInfo.Account=$account" "VelmoraInfo.Password=$password" "VelmoraInfo.NodeName=$node"
  echo "Created a profile:"
fi
echo "  account:  $account"
echo "  password: $password"
exec "$bin" serve "$@"
