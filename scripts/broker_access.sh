#!/bin/sh
# Writes the broker's access control into DIR: who may connect, and who may
# publish or subscribe where. Every broker we start (demo, cluster, tests,
# load runs) takes its rules from here, so that one scheme holds everywhere:
#
#   tulva-service  publishes to the rooms (the only voice of the rooms)
#   tulva-console  the rig's push console: rooms and the rig's phone topics
#   tulva-phone    subscribes only: room topics, and a rig phone's own topic
#   tulva-monitor  reads everything under tulva/ (tests, operators' probes)
#
# Anonymous clients are refused. Each account gets a fresh random password,
# written as USER:PASSWORD to DIR/ACCOUNT.credentials (mode 600), which is
# the file the programs take (--broker-credentials and the like); secrets
# never appear on a command line. DIR/access.conf holds the broker's lines
# to append to its configuration.
#
# usage: broker_access.sh DIR
set -eu

dir="$1"
mkdir -p "$dir"
umask 077

: > "$dir/passwd"
for account in service console phone monitor; do
  # 24 random bytes as text: 32 characters of [A-Za-z0-9] after trimming.
  secret="$(head -c 24 /dev/urandom | base64 | tr -d '/+=\n')"
  printf 'tulva-%s:%s\n' "$account" "$secret" > "$dir/$account.credentials"
  printf 'tulva-%s:%s\n' "$account" "$secret" >> "$dir/passwd"
done
# Hashes the plain file in place, so no password passes through argv.
mosquitto_passwd -U "$dir/passwd"

cat > "$dir/acl" <<'ACL'
# Phones only listen, and only to rooms (the developer rig also sends a
# single phone messages on that phone's own topic).
user tulva-phone
topic read tulva/room/+
topic read tulva/rig/+/phone/+

user tulva-service
topic write tulva/room/+

user tulva-console
topic write tulva/room/+
topic write tulva/rig/+/phone/+

user tulva-monitor
topic read tulva/#
ACL

printf 'allow_anonymous false\npassword_file %s/passwd\nacl_file %s/acl\n' "$dir" "$dir" > "$dir/access.conf"

# As root the broker drops to its own user before it reads these two (so
# DIR's parents must let that user through); the password file holds only
# salted hashes.
chmod 755 "$dir"
if [ "$(id -u)" -eq 0 ] && getent group mosquitto > /dev/null 2>&1; then
  chgrp mosquitto "$dir/passwd" "$dir/acl"
  chmod 640 "$dir/passwd" "$dir/acl"
else
  chmod 644 "$dir/passwd" "$dir/acl"
fi
chmod 644 "$dir/access.conf"
