#!/bin/sh
# The broker's access control of scripts/broker_access.sh for NATS, the
# broker whose WebSocket listener speaks MQTT to web pages: the same
# accounts, passwords and rules, as the "authorization" block of a NATS
# configuration (DIR/nats-access.conf), the passwords as bcrypt hashes.
#
#   tulva-service  publishes to the rooms
#   tulva-console  publishes to the rooms and to the rig's phone topics
#   tulva-phone    subscribes only: rooms and a rig phone's own topic
#   tulva-monitor  reads everything under tulva/
#
# NATS names an MQTT topic a/b/c as the subject a.b.c and "+" as "*"; a
# subscription that asks for QoS 1 is delivered on "$MQTT.sub." subjects.
#
# usage: nats_access.sh DIR   (DIR as broker_access.sh wrote it)
set -eu

dir="$1"
python3 -W ignore::DeprecationWarning - "$dir" <<'PY'
import crypt, sys, warnings
warnings.simplefilter("ignore")
d = sys.argv[1]
rules = {
    "service": '{ publish: "tulva.room.*", subscribe: { deny: ">" } }',
    "console": '{ publish: ["tulva.room.*", "tulva.rig.*.phone.*"], subscribe: { deny: ">" } }',
    "phone": '{ publish: { deny: ">" }, subscribe: ["tulva.room.*", "tulva.rig.*.phone.*", "$MQTT.sub.>"] }',
    "monitor": '{ publish: { deny: ">" }, subscribe: ["tulva.>", "$MQTT.sub.>"] }',
}
users = []
for account, permissions in rules.items():
    user, password = open(f"{d}/{account}.credentials").read().strip().split(":", 1)
    # A low cost: every connection is checked, and a room has many.
    hashed = crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16))
    users.append(f'    {{ user: "{user}", password: "{hashed}", permissions: {permissions} }}')
with open(f"{d}/nats-access.conf", "w") as out:
    out.write("authorization {\n  users = [\n" + "\n".join(users) + "\n  ]\n}\n")
PY
chmod 600 "$dir/nats-access.conf"
