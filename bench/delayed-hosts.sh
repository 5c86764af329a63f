#!/usr/bin/env bash
# Database hosts behind a slow link, for the nonce store benchmarks: two network
# namespaces (ruxo-db1, ruxo-db2), each reached from this namespace through a
# vde_switch hub and a wirefilter that delays every packet DELAY_MS each way
# (this kernel has no netem). Addresses: this namespace 10.213.0.1, the hosts
# 10.213.0.2 and 10.213.0.3, on a bridge that exists only on this machine; no
# traffic leaves it.
#
#   bench/delayed-hosts.sh up [DELAY_MS]   # default 1
#   bench/delayed-hosts.sh down
#
# Then run a benchmark with
#   -Druxo.bench.databaseHosts=ruxo-db1@10.213.0.2,ruxo-db2@10.213.0.3
# Needs root, iproute2 and Debian's vde2 (vde_switch, wirefilter).
set -euo pipefail

run_dir=/run/ruxo-delayed-hosts
hosts=(1 2)

up() {
  local delay=${1:-1}
  mkdir -p "${run_dir}"
  ip link add ruxo-net type bridge
  ip addr add 10.213.0.1/24 dev ruxo-net
  ip link set ruxo-net up
  for h in "${hosts[@]}"; do
    local ns=ruxo-db${h} dir=${run_dir}/switch${h}
    ip netns add "${ns}"
    ip -n "${ns}" link set lo up
    # The host's link: one end in its namespace, the other on a bridge of its own.
    ip link add "ruxo-h${h}" type veth peer name eth0 netns "${ns}"
    ip -n "${ns}" addr add "10.213.0.$((h + 1))/24" dev eth0
    ip -n "${ns}" link set eth0 up
    ip link add "ruxo-hb${h}" type bridge
    ip link set "ruxo-h${h}" master "ruxo-hb${h}"
    # Tap A on the host's bridge, tap B on the network's: the wirefilter between them.
    ip tuntap add dev "ruxo-ta${h}" mode tap
    ip tuntap add dev "ruxo-tb${h}" mode tap
    ip link set "ruxo-ta${h}" master "ruxo-hb${h}"
    ip link set "ruxo-tb${h}" master ruxo-net
    for link in "ruxo-h${h}" "ruxo-hb${h}" "ruxo-ta${h}" "ruxo-tb${h}"; do ip link set "${link}" up; done
    rm -rf "${dir}"
    vde_switch --daemon --hub --tap "ruxo-ta${h}" --sock "${dir}" \
      --pidfile "${run_dir}/switch${h}.pid" </dev/null >"${run_dir}/switch${h}.log" 2>&1
    setsid -f sh -c "echo \$\$ > '${run_dir}/filter${h}.pid'; sleep infinity | exec wirefilter -v '${dir}:tap://ruxo-tb${h}' -d ${delay}" \
      </dev/null >"${run_dir}/filter${h}.log" 2>&1
  done
  sleep 1
  for h in "${hosts[@]}"; do
    echo "ruxo-db${h}: 10.213.0.$((h + 1)), ${delay} ms each way"
  done
}

down() {
  for h in "${hosts[@]}"; do
    for pidfile in "${run_dir}/filter${h}.pid" "${run_dir}/switch${h}.pid"; do
      if [ -f "${pidfile}" ]; then
        pid=$(cat "${pidfile}")
        # The filter's shell: end its pipeline (sleep and wirefilter) by its process group.
        kill -- "-${pid}" 2>/dev/null || kill "${pid}" 2>/dev/null || true
        rm -f "${pidfile}"
      fi
    done
    ip netns del "ruxo-db${h}" 2>/dev/null || true
    for link in "ruxo-h${h}" "ruxo-hb${h}" "ruxo-ta${h}" "ruxo-tb${h}"; do ip link del "${link}" 2>/dev/null || true; done
  done
  ip link del ruxo-net 2>/dev/null || true
  rm -rf "${run_dir}"
}

case "${1:-}" in
  up) up "${2:-1}" ;;
  down) down ;;
  *) echo "usage: $0 up [DELAY_MS] | down" >&2; exit 2 ;;
esac
