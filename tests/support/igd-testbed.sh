#!/bin/bash
# A test router on one machine: miniupnpd (Debian miniupnpd-nftables) in network namespaces of
# its own, with no link to the root namespace, so no test packet leaves them.
#   igd-testbed.sh up PREFIX DIR [EXT_IP]   namespaces PREFIXn (LAN host 192.168.77.10),
#                                           PREFIXg (router, LAN 192.168.77.1, WAN EXT_IP),
#                                           PREFIXw (WAN peer, EXT_IP with .2 as last byte)
#   igd-testbed.sh down PREFIX DIR
# PREFIX (at most 11 characters) keeps parallel runs apart; DIR holds the router's files.
# miniupnpd refuses to forward from a private or reserved EXT_IP: it then reports no external
# address and refuses every mapping, which is how a test gets a router that cannot help.
# Secure mode is off so that one LAN host can also map a port for another address (a
# conflicting mapping for a test to run into).
# Exit status 77: network namespaces cannot be made here (not root, or no permission).
set -eu
action=${1:-}; P=${2:?prefix}; D=${3:?folder}
EXT_IP=${4:-100.128.77.1}; PEER_IP=${EXT_IP%.*}.2
node=${P}n; igd=${P}g; wan=${P}w

down() {
  [ -s "$D/miniupnpd.pid" ] && kill "$(cat "$D/miniupnpd.pid")" 2>/dev/null || true
  for n in "$node" "$igd" "$wan"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$D"
}

case "$action" in
up)
  mkdir -p "$D"
  ip netns add "$node" 2>/dev/null || { rm -rf "$D"; exit 77; }
  trap down ERR
  ip netns add "$igd"; ip netns add "$wan"
  for n in "$node" "$igd" "$wan"; do ip -n "$n" link set lo up; done
  ip link add "${P}l0" netns "$igd" type veth peer name "${P}l1" netns "$node"
  ip link add "${P}w0" netns "$igd" type veth peer name "${P}w1" netns "$wan"
  ip -n "$igd" addr add 192.168.77.1/24 dev "${P}l0";   ip -n "$igd" link set "${P}l0" up
  ip -n "$igd" addr add "$EXT_IP"/24 dev "${P}w0";      ip -n "$igd" link set "${P}w0" up
  ip -n "$node" addr add 192.168.77.10/24 dev "${P}l1"; ip -n "$node" link set "${P}l1" up
  ip -n "$node" route add default via 192.168.77.1
  ip -n "$wan" addr add "$PEER_IP"/24 dev "${P}w1";     ip -n "$wan" link set "${P}w1" up
  ip netns exec "$igd" sysctl -qw net.ipv4.ip_forward=1
  # The skeleton miniupnpd's nft backend expects by default: table inet filter with the
  # chains miniupnpd, prerouting_miniupnpd and postrouting_miniupnpd that it fills.
  ip netns exec "$igd" nft -f - <<NFT
table inet filter {
  chain forward { type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "${P}l0" oifname "${P}w0" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting { type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "${P}w0" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
  cat > "$D/miniupnpd.conf" <<CONF
ext_ifname=${P}w0
listening_ip=${P}l0
http_port=5000
enable_upnp=yes
enable_natpmp=no
secure_mode=no
uuid=3b1e2f8a-5c4d-4e6f-9a0b-1c2d3e4f5a6b
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  ip netns exec "$igd" /usr/sbin/miniupnpd -d -f "$D/miniupnpd.conf" -P "$D/miniupnpd.pid" >"$D/miniupnpd.log" 2>&1 &
  # Ready when its description port answers from the LAN side.
  for _ in $(seq 100); do
    ip netns exec "$node" bash -c 'exec 3<>/dev/tcp/192.168.77.1/5000' 2>/dev/null && exit 0
    sleep 0.1
  done
  echo "miniupnpd did not start:" >&2; cat "$D/miniupnpd.log" >&2
  down; exit 1
  ;;
down) down ;;
*) echo "usage: $0 up PREFIX DIR [EXT_IP] | down PREFIX DIR" >&2; exit 2 ;;
esac
