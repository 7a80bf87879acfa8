#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# verify cut into four shards by a Slurm array job, as docs/verify.md shows it, then merged: the
# merged document is the single run's, field by field, with its lines and its status. Starts a
# one-node cluster of its own (munged, slurmctld, slurmd on this machine, on free ports, with a
# configuration, key, state and logs in a private folder) and stops all three at the end.
# Usage: slurm_shards_test.sh FLOORBENCH-CLI   (as root: slurmd starts the jobs)
set -euo pipefail
cli=$(realpath "$1")
source "$(dirname "$0")/job_runner_common.sh"
for tool in munged mungekey slurmctld slurmd sbatch sinfo scontrol; do
  command -v "$tool" > /dev/null || PATH=$PATH:/usr/sbin command -v "$tool" > /dev/null ||
    missing_tool "$tool is not installed (Debian's slurm-wlm and munge; scripts/install-deps.sh installs them)"
done
export PATH=$PATH:/usr/sbin
if [ "$(id -u)" != 0 ]; then
  echo "a one-node Slurm needs root (slurmd starts each job as its user's process): SKIPPED"
  exit 77
fi

begun=$(date +%s.%N)
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$(date +%s.%N)"; }
work=$(mktemp -d /tmp/floorbench-slurm.XXXXXX)
chmod 700 "$work"
mkdir "$work/state" "$work/spool" "$work/out"
daemons=()
stop() {
  local status=$? pidfile pid
  for pidfile in "${daemons[@]}"; do  # slurmd, slurmctld, munged: the last started first
    # A daemon writes its file after the command that started it returned: wait for it briefly.
    for _ in $(seq 30); do [ -s "$pidfile" ] && break; sleep 0.1; done
    pid=$(cat "$pidfile" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$status" != 0 ]; then
    for log in "$work"/*.log; do echo "--- ${log##*/}"; tail -n 20 "$log"; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
trap 'exit 143' TERM INT   # so that the daemons are stopped when the test is stopped

# Two free TCP ports of the loopback interface, for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

mungekey --create --keyfile="$work/munge.key" > /dev/null
daemons=("$work/munged.pid")
munged --socket="$work/munge.socket" --key-file="$work/munge.key" --pid-file="$work/munged.pid" \
  --log-file="$work/munged.log" --seed-file="$work/munge.seed" --force

host=$(hostname -s)
cat > "$work/slurm.conf" <<CONF
ClusterName=floorbench
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MailProg=/bin/true
PlugStackConfig=$work/plugstack.conf
NodeName=floorbench-node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=floorbench Nodes=floorbench-node Default=YES MaxTime=10 State=UP
CONF
: > "$work/plugstack.conf"
export SLURM_CONF=$work/slurm.conf

daemons=("$work/slurmctld.pid" "${daemons[@]}")
slurmctld -f "$SLURM_CONF"
daemons=("$work/slurmd.pid" "${daemons[@]}")
slurmd -f "$SLURM_CONF" -N floorbench-node
for _ in $(seq 300); do
  state=$(sinfo -h -N -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || { echo "the node did not become idle: '$state'"; exit 1; }
echo "one-node cluster up in $(elapsed "$begun") s"

single_run "$work"
started=$(date +%s.%N)

# The array job as docs/verify.md gives it, its four parts into one folder.
cat > "$work/shards.sbatch" <<JOB
#!/bin/bash
#SBATCH --array=1-4
#SBATCH --output=$work/out/%a.txt
"$cli" verify ${run[*]} --quiet --shard "\$SLURM_ARRAY_TASK_ID/4" --json "$work/part\$SLURM_ARRAY_TASK_ID.json"
JOB
# sbatch --wait ends with the highest status of the tasks: 1 is a shard that found a failure.
status=0
# Its own bound, within the test's two minutes, so that a stuck job still ends in stop() above.
timeout 80 sbatch --wait --quiet "$work/shards.sbatch" || status=$?
[ "$status" -le 1 ] || { echo "the array job ended with status $status"; cat "$work"/out/*.txt; exit 1; }
echo "array job of four shards done in $(elapsed "$started") s, sbatch --wait status $status"
merge_and_compare "$work"
echo "four shards of a Slurm array job merged into the single run's document"
