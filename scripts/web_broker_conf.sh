#!/bin/sh
# The configuration of the web pages' broker (NATS), on standard output: an
# MQTT listener that the service's bridge publishes to, a WebSocket listener
# where web pages subscribe (MQTT at /mqtt), JetStream for MQTT's sessions,
# and the accounts of nats_access.sh. Everything on loopback.
#
# usage: web_broker_conf.sh ACCESS_DIR MQTT_PORT WS_PORT STORE_DIR
set -eu
printf 'listen: 127.0.0.1:-1\nserver_name: tulva-web\njetstream { store_dir: "%s" }\n' "$4"
printf 'mqtt { listen: 127.0.0.1:%s }\nwebsocket { listen: 127.0.0.1:%s, no_tls: true }\n' "$2" "$3"
cat "$1/nats-access.conf"
