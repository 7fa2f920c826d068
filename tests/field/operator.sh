#!/usr/bin/env bash
# The operator's side of the field test, run by tests/field/run.sh as root inside a booted systemd
# container: install the package, set up cron and systemd exactly as README.md shows, see both
# schedulers rotate and report failures, then remove the package. Each step says what the operator does;
# a failure names the step. The README's blocks lie beside this script as readme-NAME.
#
#   bash operator.sh PACKAGE.deb
set -Eeuo pipefail
deb=$1
field=$(cd "$(dirname "$0")" && pwd)
export SYSTEMD_PAGER='' SYSTEMD_COLORS=0 SYSTEMD_URLIFY=0

current="start"
step() {
  current=$1
  echo "field test: $1"
}
fail() {
  echo "field test FAILED at step \"$current\": $*" >&2
  echo "field test: the container's journal, last lines:" >&2
  journalctl -n 25 --no-pager >&2 || true
  exit 1
}
# Reported once, by the shell that runs the steps, not again by each command substitution on the way.
trap '[ "$BASH_SUBSHELL" -gt 0 ] || fail "command failed with status $?: $BASH_COMMAND"' ERR
show() { sed 's/^/    | /'; }

# A README block run as the operator would paste it, as root: `sudo` runs its arguments as they are.
run_readme() {
  bash -c 'set -euo pipefail; sudo() { "$@"; }; source "$1"' readme "$field/readme-$1"
}
# Each line of a README block of commands that show something, one at a time, with the output of all;
# a command's own status does not count (`systemctl status` exits 3 for a failed unit).
readme_output() {
  local line
  while IFS= read -r line; do
    echo "\$ $line"
    bash -c "sudo() { \"\$@\"; }; $line" 2>&1 || true
  done <"$field/readme-$1"
}

mib3=3145728
# QUARDELIN writes its logs as the user quardelin: a log due for rotation (3 MiB, the limit is 2 MB)
# and one older copy.
make_log() {
  runuser -u quardelin -- sh -c 'head -c '$mib3' /dev/zero >"$1" && echo "generation 1" >"$2"' \
    sh "$1/$2.LOG" "$1/$2_00001.LOG"
}
# After one rotation the former log is copy 1 and the older copy is copy 2.
expect_rotated() {
  local dir=$1 base=$2
  [ ! -e "$dir/$base.LOG" ] || fail "$dir/$base.LOG was not rotated"
  [ "$(stat -c %s "$dir/${base}_00001.LOG")" -eq $mib3 ] || fail "$dir/${base}_00001.LOG is not the former log"
  [ "$(cat "$dir/${base}_00002.LOG")" = "generation 1" ] || fail "$dir/${base}_00002.LOG is not the older copy"
}
# A drop-in of the README's form for another instance.
drop_in() {
  local instance=$1 directory=$2 log=$3 free=$4
  mkdir -p "/etc/systemd/system/pelkwardt@$instance.service.d"
  cat >"/etc/systemd/system/pelkwardt@$instance.service.d/pelkwardt.conf" <<EOF
[Service]
WorkingDirectory=$directory
Environment="PELKWARDT_LOG=$log" PELKWARDT_MAX_COUNT=5 PELKWARDT_MAX_SIZE=2
Environment=PELKWARDT_MIN_FREE=$free
EOF
}
unit_property() { systemctl show --property="$2" --value "$1"; }
expect_failed_run() {
  local instance=$1 status=$2 text=$3
  ! systemctl start "pelkwardt@$instance.service" 2>/dev/null || fail "pelkwardt@$instance.service succeeded"
  [ "$(systemctl is-failed "pelkwardt@$instance.service" || true)" = failed ] ||
    fail "pelkwardt@$instance.service does not show as failed"
  [ "$(unit_property "pelkwardt@$instance.service" ExecMainStatus)" = "$status" ] ||
    fail "pelkwardt@$instance.service ended with $(unit_property "pelkwardt@$instance.service" ExecMainStatus), not $status"
  journalctl -u "pelkwardt@$instance.service" -o cat | grep -Eq "$text" ||
    fail "the journal of pelkwardt@$instance.service lacks the tool's text /$text/"
}

step "install the package"
dpkg -i "$deb" >/dev/null
[ "$(command -v pelkwardt)" = /usr/bin/pelkwardt ] || fail "pelkwardt is not on PATH"

step "QUARDELIN keeps logs, owned by its user, under /srv, /var, /opt and /home"
useradd --system --user-group --create-home --home-dir /home/quardelin --shell /usr/sbin/nologin quardelin
install -d -o quardelin -g quardelin -m 0750 /srv/quardelin /srv/quardelin/log /var/log/quardelin
install -d -m 0755 /opt/quardelin
# Shared by QUARDELIN's processes, with the sticky bit: there only the owner of a file or of the
# directory may rename it, so root needs CAP_FOWNER.
install -d -o quardelin -g quardelin -m 1775 /opt/quardelin/log
install -d -o quardelin -g quardelin -m 0700 /home/quardelin/log
make_log /srv/quardelin/log "Vorbank Archiv"
make_log /srv/quardelin/log Vorbank
make_log /var/log/quardelin Kasse
make_log /opt/quardelin/log Lager
make_log /home/quardelin/log Kunden

step "cron: install the example as the README shows"
run_readme cron-setup
job=$(grep -Ev '^(#|$|[A-Z_]+=)' /etc/cron.d/pelkwardt)
[ "$job" = "$(cat "$field/readme-cron-line")" ] || fail "the README's cron line is not the example's: $job"
# For the test only: every minute instead of every five, and a second job, like the first but asking
# for 101% free space, which always fails. The rest of each line stays as shipped.
sed -i 's|^\*/5 |*   |' /etc/cron.d/pelkwardt
[ "$(grep -Ev '^(#|$|[A-Z_]+=)' /etc/cron.d/pelkwardt)" = "*   ${job#\*/5 }" ] || fail "the schedule was not rewritten"
sed 's|10\\%|101\\%|' /etc/cron.d/pelkwardt >/etc/cron.d/pelkwardt-knapp
grep -q 'pelkwardt Vorbank.LOG 5 2 101\\%' /etc/cron.d/pelkwardt-knapp || fail "no job asking for 101%"
cron_due=$((($(date +%s) / 60 + 1) * 60)) # cron reads the new files at the next minute and runs both

step "systemd: set up instance vorbank for a log name with a blank, as the README shows"
run_readme systemd-setup
expect_rotated /srv/quardelin/log "Vorbank Archiv"
[ "$(systemctl is-enabled pelkwardt@vorbank.timer)" = enabled ] || fail "the timer is not enabled"
[ "$(systemctl is-active pelkwardt@vorbank.timer)" = active ] || fail "the timer is not active"
next=$(date -d "$(unit_property pelkwardt@vorbank.timer NextElapseUSecRealtime)" +%s)
[ "$next" -gt "$(date +%s)" ] && [ "$next" -le $(($(date +%s) + 330)) ] ||
  fail "the timer's next run is not within five minutes"
systemctl list-timers 'pelkwardt@*' | grep -q 'pelkwardt@vorbank\.timer *pelkwardt@vorbank\.service' ||
  fail "systemctl list-timers does not list the timer"

step "a log that a process holds open for writing is left alone, and rotated once it is closed"
systemd-run --quiet --unit=quardelin-writer --uid=quardelin --gid=quardelin /bin/sh -c \
  'exec 3>>"/srv/quardelin/log/Vorbank Archiv.LOG"; head -c '$mib3' /dev/zero >&3; exec sleep 600'
for _ in $(seq 50); do
  [ "$(stat -c %s "/srv/quardelin/log/Vorbank Archiv.LOG" 2>/dev/null || echo 0)" -eq $mib3 ] && break
  sleep 0.1
done
systemctl start pelkwardt@vorbank.service
[ "$(stat -c %s "/srv/quardelin/log/Vorbank Archiv.LOG")" -eq $mib3 ] || fail "the log held open was rotated"
systemctl stop quardelin-writer.service
systemctl start pelkwardt@vorbank.service
[ ! -e "/srv/quardelin/log/Vorbank Archiv.LOG" ] &&
  [ "$(cat "/srv/quardelin/log/Vorbank Archiv_00003.LOG")" = "generation 1" ] ||
  fail "the log was not rotated after its writer closed it"

step "logs of quardelin under /var, /opt (sticky directory) and /home rotate through the service"
drop_in kasse /var/log/quardelin Kasse.LOG 10%%
drop_in lager / /opt/quardelin/log/Lager.LOG 10%%
drop_in kunden /home/quardelin log/Kunden.LOG 10%%
systemctl daemon-reload
for instance in kasse lager kunden; do systemctl start "pelkwardt@$instance.service"; done
expect_rotated /var/log/quardelin Kasse
expect_rotated /opt/quardelin/log Lager
expect_rotated /home/quardelin/log Kunden

step "failed runs show as failed, with the tool's text in the journal: 99, 102, and 101 as the README shows"
expect_failed_run ohne 99 '^Befehlsformat:'
drop_in platte /srv/quardelin/log Vorbank.LOG 2000000000
systemctl daemon-reload
expect_failed_run platte 102 '^>>> Nicht genuegend Restspeicherplatz \([0-9]+MB\)!$'
printf '[Service]\nEnvironment=PELKWARDT_MIN_FREE=101%%%%\n' >/etc/systemd/system/pelkwardt@vorbank.service.d/zz-knapp.conf
systemctl daemon-reload
expect_failed_run vorbank 101 '^>>> Nicht genuegend Restspeicherplatz \([0-9]+%\)!$'
readme_output systemd-status >/tmp/systemd-status
grep -q 'pelkwardt@vorbank\.timer' /tmp/systemd-status || fail "the README's commands show no timer"
for instance in ohne platte vorbank; do
  grep -Eq "pelkwardt@$instance\.service +loaded +failed" /tmp/systemd-status ||
    fail "the README's commands do not list pelkwardt@$instance.service as failed"
done
grep -q 'status=101' /tmp/systemd-status || fail "the README's commands do not show status 101"
grep -Eq 'pelkwardt\[[0-9]+\]: >>> Nicht genuegend Restspeicherplatz \([0-9]+%\)!$' /tmp/systemd-status ||
  fail "the README's commands do not show the tool's text"
grep -E 'Nicht genuegend|status=101|loaded +failed' /tmp/systemd-status | show
rm /etc/systemd/system/pelkwardt@vorbank.service.d/zz-knapp.conf
systemctl daemon-reload
systemctl reset-failed pelkwardt@vorbank.service

step "systemd-analyze security rates the service 2.0 or better"
systemd-analyze security pelkwardt@vorbank.service >/tmp/security 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for pelkwardt@vorbank\.service: \([0-9.]*\).*/\1/p' /tmp/security)
[ -n "$exposure" ] || fail "no rating: $(tail -n 3 /tmp/security)"
grep -e 'Overall' -e '^✗' /tmp/security | sed 's/  */ /g' | show
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the service is rated $exposure"

step "the timer fires, and the run it starts rotates the log (timer every 3 s for the test)"
mkdir -p /etc/systemd/system/pelkwardt@vorbank.timer.d
printf '[Timer]\nOnCalendar=\nOnCalendar=*:*:0/3\nAccuracySec=1s\n' >/etc/systemd/system/pelkwardt@vorbank.timer.d/often.conf
runuser -u quardelin -- sh -c 'head -c '$mib3' /dev/zero >"/srv/quardelin/log/Vorbank Archiv.LOG"'
systemctl daemon-reload
systemctl restart pelkwardt@vorbank.timer
for _ in $(seq 100); do
  [ -e "/srv/quardelin/log/Vorbank Archiv.LOG" ] || break
  sleep 0.1
done
[ ! -e "/srv/quardelin/log/Vorbank Archiv.LOG" ] &&
  [ "$(cat "/srv/quardelin/log/Vorbank Archiv_00004.LOG")" = "generation 1" ] || fail "no timer run rotated the log"
[ "$(unit_property pelkwardt@vorbank.timer LastTriggerUSec)" != n/a ] || fail "the timer never fired"

step "cron: its run rotated the log, and the failing run's status and text are in the system log"
while [ -e /srv/quardelin/log/Vorbank.LOG ] || ! journalctl -t pelkwardt -o cat | grep -q '^Vorbank.LOG: status 101$'; do
  [ "$(date +%s)" -lt $((cron_due + 70)) ] || break # a tick missed leaves one more minute
  sleep 0.5
done
journalctl -u cron.service -o cat | grep -qF 'CMD (cd /srv/quardelin/log && out=$(pelkwardt Vorbank.LOG 5 2 10%)' ||
  fail "cron never ran the job"
expect_rotated /srv/quardelin/log Vorbank
readme_output cron-log >/tmp/cron-log
# The services' own output carries the tag pelkwardt as well: the failing job's text is the entry that
# the same logger process wrote.
logger_pid=$(sed -n 's/.* pelkwardt\[\([0-9]*\)\]: Vorbank\.LOG: status 101$/\1/p' /tmp/cron-log | head -n 1)
[ -n "$logger_pid" ] || fail "the system log has no status 101 of the failing job"
grep -Eq "pelkwardt\[$logger_pid\]: >>> Nicht genuegend Restspeicherplatz \([0-9]+%\)!$" /tmp/cron-log ||
  fail "the system log has no text of the failing job"
! journalctl -u cron.service -o cat | grep -q 'discarding output' || fail "cron had output to mail"
grep "pelkwardt\[$logger_pid\]" /tmp/cron-log | head -n 2 | show

step "remove the package: no unit of it is left loaded, enabled or firing"
sha256sum /etc/systemd/system/pelkwardt@*.d/*.conf /etc/cron.d/pelkwardt >/tmp/admin-files
dpkg -r pelkwardt >/dev/null
removed=$(date +%s.%N)
cursor=$(journalctl -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
loaded=$(systemctl list-units --all --plain --no-legend 'pelkwardt@*')
[ -z "$loaded" ] || fail "units left loaded: $loaded"
files=$(systemctl list-unit-files --plain --no-legend 'pelkwardt@*' || true) # status 1: none
[ -z "$files" ] || fail "unit files left: $files"
links=$(find /etc/systemd/system /run/systemd/system -name 'pelkwardt@*' -type l)
[ -z "$links" ] || fail "enablement links left: $links"
! systemctl list-timers --all | grep -q 'pelkwardt@' || fail "a timer is left"
# The timer fired every 3 s: 7 s more without a run show that nothing fires any more.
sleep "$(awk -v r="$removed" -v n="$(date +%s.%N)" 'BEGIN { w = r + 7 - n; print (w > 0 ? w : 0) }')"
fired=$(journalctl --after-cursor "$cursor" -o cat | grep -E '(Starting|Failed to start) pelkwardt@' || true)
[ -z "$fired" ] || fail "pelkwardt units still started after removal: $fired"

step "purge the package: the administrator's drop-ins and cron file stay"
dpkg -P pelkwardt >/dev/null
sha256sum --quiet -c /tmp/admin-files || fail "an administrator's file changed or went away"
[ -z "$(systemctl list-units --all --plain --no-legend 'pelkwardt@*')" ] || fail "units loaded after purge"
echo "field test: all steps passed"
