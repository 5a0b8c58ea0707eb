#!/bin/sh
# Runs a small Student-t scan through a real Slurm on this machine: installs
# Slurm and MUNGE from Debian (as root), writes a single-node slurm.conf,
# starts munged, slurmctld and slurmd, runs tools/slurm-scan.R (which compares
# the Slurm result with the sequential one) and stops the daemons it started.
#
#   sudo sh tools/slurm-scan.sh
#
# Needs vorlan, future.batchtools and batchtools installed for R (for example
# with sh tools/install.sh future.batchtools batchtools). Not part of the tests.
set -e
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "Run as root: it installs and starts the Slurm and MUNGE daemons." >&2
  exit 1
fi

if ! command -v slurmctld >/dev/null 2>&1 || ! command -v munged >/dev/null 2>&1; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends slurm-wlm munge
fi

run=/run/vorlan-slurm
mkdir -p "$run" /var/spool/slurmctld /var/spool/slurmd /var/log/slurm /run/munge /var/lib/munge /var/log/munge
chown munge:munge /run/munge /var/lib/munge /var/log/munge
chmod 0755 /run/munge
if [ ! -s /etc/munge/munge.key ]; then
  dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 2>/dev/null
fi
chown munge:munge /etc/munge/munge.key
chmod 0400 /etc/munge/munge.key

host=$(hostname -s)
node=$(slurmd -C | head -n 1)
mkdir -p /etc/slurm
cat > /etc/slurm/slurm.conf <<CONF
# single-node Slurm for tools/slurm-scan.sh
ClusterName=vorlan
SlurmctldHost=$host
SlurmUser=root
AuthType=auth/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=/var/spool/slurmctld
SlurmdSpoolDir=/var/spool/slurmd
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=/var/log/slurm/slurmctld.log
SlurmdLogFile=/var/log/slurm/slurmd.log
$node
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

# the PID files of the daemons started here, stopped on exit
started=""
stop_daemons() {
  for f in $started; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
}
trap stop_daemons EXIT

if ! runuser -u munge -- munge -n >/dev/null 2>&1; then
  runuser -u munge -- /usr/sbin/munged
  started="$started /run/munge/munged.pid"
fi
munge -n | unmunge >/dev/null
echo "munged: running"

slurmctld && started="$started $run/slurmctld.pid"
slurmd && started="$started $run/slurmd.pid"
for i in $(seq 1 60); do
  state=$(sinfo -h -N -o %t 2>/dev/null | head -n 1)
  [ "$state" = idle ] && break
  sleep 1
done
sinfo
if [ "$state" != idle ]; then
  echo "The Slurm node did not become idle; see /var/log/slurm/." >&2
  exit 1
fi

Rscript tools/slurm-scan.R inst/templates/batchtools.slurm.tmpl
