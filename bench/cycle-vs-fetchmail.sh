#!/usr/bin/env bash
# One mail cycle of ZelmorSrv against fetchmail on the same mailbox.
#
# Starts Dovecot and Postfix's smtp-sink on loopback in a temporary folder, fills the
# mailbox with N mails, runs one cycle of ZelmorSrv into the sink, fills the
# mailbox again and lets fetchmail move it the same way (same keep rule: the
# mail is deleted on the server). The floor is timed too: bench_floor_mover
# (bench/tools/FloorMover.cpp), the least a client must do to move the mails
# (pipelined retrievals, each mail sent on by SMTP, pipelined deletions, no
# disk, no parsing), over plain POP3 or IMAP as the protocol says; beside it,
# without --latency, the older minimal POP3 client in Python. The last line is
# the headline:
#
#   N=2000 bytes=58.0MB | zelmor wall=…s cpu=…s rss=…MB | fetchmail wall=…s cpu=…s rss=…MB | floor wall=…s cpu=…s | delivered 2000/2000 intact
#
# (with --peers, "| fdm wall=…s cpu=…s rss=…MB" follows the floor).
#
# "intact": every original mail (matched by a digest of its content, so any
# mail set of --mails can be checked) arrived exactly once from ZelmorSrv, its body
# byte for byte and its header lines all present and in order; the only lines
# allowed between them are the ones the connector may add (Received,
# X-ZELMOR-*, Message-ID, X-Original-From; see bench/cyclebench.py).
#
# Options:
#   --protocol pop3|imap   mailbox protocol (pop3)
#   --tls                  POP3S / IMAPS with a test CA made here
#   --count N              number of generated mails (2000)
#   --zip-attachments KB   each generated mail carries a zip of about KB
#                          kilobytes (one deflated text member) as an attachment
#   --mails DIR            a Maildir to use instead of generated mails
#   --received DIR         keep the mails the sink got from ZelmorSrv there
#   --build DIR            the build folder (build)
#   --zelmor-only          time ZelmorSrv alone (no floor, no fetchmail)
#   --latency MS           every mailbox connection goes through
#                          bench_latency_relay, which delays each direction by MS
#                          milliseconds (a server 2*MS ms of round trip away);
#                          the SMTP sink stays on loopback
#   --held-back            every mailbox connection goes through
#                          bench_latency_relay in its held-back mode: what the
#                          server sends reaches the client in two writes, the
#                          last 16 bytes apart, with Nagle's algorithm on, so the
#                          tail waits for the client's ACK (as Courier's POP3
#                          holds back the rest of an answer); with --latency too
#   --peers                times fdm (Debian package) too, with the same keep rule
#   --runs N               times ZelmorSrv and the floor N times each, alternating,
#                          and reports the medians (and the largest rss); the
#                          other clients run once
#   --checks               ZelmorSrv runs its spam check, with two DNS blacklist
#                          zones served by a dnsmasq on loopback (every mail's
#                          header address is asked of both; none is listed), and
#                          archives every mail in a folder per day; without it,
#                          the spam check and the archive are off (the default
#                          zones would ask outside servers)
#   --antivirus            ZelmorSrv runs its virus check with the integrated
#                          engine (libclamav) on signature databases written
#                          here: one harmless pattern, 200,000 hash signatures
#                          (.hdb, md5:size:name of random data) and 20,000 body
#                          signatures (.ndb, random bytes), none of which any
#                          mail holds, so every mail is scanned against all of
#                          them; without it the check is off. Each run of
#                          ZelmorSrv then has a twin without the check, and a
#                          line before the headline gives the engine's load
#                          (time, signatures, peak memory of a process that
#                          only loads them) and the cycle with and without:
#   antivirus: engine load=…s libclamav …, 220001 signatures rss=…MB | without scanning wall=…s cpu=…s rss=…MB | with scanning wall=…s cpu=…s rss=…MB
#
# With KEEP_WORK=1 in the environment the temporary folder (logs, mails) stays.
# ZELMOR_BENCH_WRAPPER runs ZelmorSrv under a profiler, e.g.
#   ZELMOR_BENCH_WRAPPER="valgrind --tool=massif --massif-out-file=/tmp/zelmor.massif"
# (its time and memory are then the profiler's, not the service's).
#
# Needs Dovecot, Postfix's smtp-sink, fetchmail, fdm (for --peers), GNU time, openssl and python3
# (scripts/install-deps.sh installs them). Runs as root (Dovecot's mail processes then run as "mail") or
# as an ordinary user.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/bench/cyclebench.py
# The system interpreter: a version manager's shim would be timed with the floor.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)
protocol=pop3
tls=0
count=2000
mails=""
received=""
build=$root/build
zelmor_only=0
latency=0
held_back=0
peers=0
runs=1
checks=0
antivirus=0
zip_kb=0

while [ $# -gt 0 ]; do
  case "$1" in
    --protocol) protocol=$2; shift 2 ;;
    --tls) tls=1; shift ;;
    --count) count=$2; shift 2 ;;
    --zip-attachments) zip_kb=$2; shift 2 ;;
    --mails) mails=$2; shift 2 ;;
    --received) received=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --zelmor-only) zelmor_only=1; shift ;;
    --latency) latency=$2; shift 2 ;;
    --held-back) held_back=1; shift ;;
    --peers) peers=1; shift ;;
    --runs) runs=$2; shift 2 ;;
    --checks) checks=1; shift ;;
    --antivirus) antivirus=1; shift ;;
    *) echo "usage: $0 [--protocol pop3|imap] [--tls] [--count N] [--zip-attachments KB] [--mails DIR] [--received DIR] [--build DIR] [--zelmor-only] [--latency MS] [--held-back] [--peers] [--runs N] [--checks] [--antivirus]" >&2
       exit 2 ;;
  esac
done
case "$protocol" in pop3|imap) ;; *) echo "--protocol takes pop3 or imap" >&2; exit 2 ;; esac

case "$latency" in ''|*[!0-9]*) echo "--latency takes a number of milliseconds" >&2; exit 2 ;; esac
case "$runs" in ''|0|*[!0-9]*) echo "--runs takes a number from 1" >&2; exit 2 ;; esac

srv=$build/ZelmorSrv/ZelmorSrv
settings=$build/ZelmorSrv/zelmor-settings
floor=$build/bench/bench_floor_mover
relay=$build/bench/bench_latency_relay
av_load=$build/bench/bench_av_load
for program in "$srv" "$settings" "$floor" "$relay" "$av_load"; do
  [ -x "$program" ] || { echo "$program is missing: build first (scripts/build.sh $build)" >&2; exit 1; }
done
peer_programs=()
[ $peers -eq 1 ] && peer_programs+=(fdm)
[ $checks -eq 1 ] && peer_programs+=(/usr/sbin/dnsmasq)
for program in dovecot doveadm smtp-sink fetchmail "${peer_programs[@]}" openssl python3 /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "$program is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zelmor-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/dovecot.conf" ] && doveadm -c "$work/dovecot.conf" stop 2>/dev/null || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

free_ports() {
  "$py" -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$1"
}
read -r pop3_port pop3s_port imap_port imaps_port sink_port closed_port relay_port plain_relay_port dns_port <<<"$(free_ports 9)"

# ---- Dovecot --------------------------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  mail_user=mail internal_user=dovecot login_user=dovenull
else
  mail_user=$(id -un) internal_user=$(id -un) login_user=$(id -un)
fi
mail_uid=$(id -u "$mail_user") mail_gid=$(id -g "$mail_user")
mkdir -p "$work/tls" "$work/mail/bench/Maildir" "$work/run" "$work/state"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench CA" \
  -keyout "$work/tls/ca.key" -out "$work/tls/ca.crt" >/dev/null 2>&1
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$work/tls/server.key" -out "$work/tls/server.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$work/tls/ext"
openssl x509 -req -in "$work/tls/server.csr" -CA "$work/tls/ca.crt" -CAkey "$work/tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/tls/ext" -out "$work/tls/server.crt" >/dev/null 2>&1
chmod 644 "$work/tls/server.key"
printf 'bench:{PLAIN}benchpass::::::\n' >"$work/users"
chroot_line=""
[ "$(id -u)" -eq 0 ] || chroot_line="  chroot ="
cat >"$work/dovecot.conf" <<EOF
protocols = imap pop3
listen = 127.0.0.1
instance_name = zelmor-bench-$$
base_dir = $work/run
state_dir = $work/state
log_path = $work/dovecot.log
default_internal_user = $internal_user
default_login_user = $login_user
mail_uid = $mail_uid
mail_gid = $mail_gid
first_valid_uid = $mail_uid
first_valid_gid = $mail_gid
mail_location = maildir:~/Maildir
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
ssl = yes
ssl_cert = <$work/tls/server.crt
ssl_key = <$work/tls/server.key
passdb {
  driver = passwd-file
  args = $work/users
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$work/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    port = $pop3_port
  }
  inet_listener pop3s {
    port = $pop3s_port
    ssl = yes
  }
$chroot_line
}
service imap-login {
  inet_listener imap {
    port = $imap_port
  }
  inet_listener imaps {
    port = $imaps_port
    ssl = yes
  }
$chroot_line
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
$chroot_line
}
EOF
chown -R "$mail_uid:$mail_gid" "$work/mail"
dovecot -c "$work/dovecot.conf"
wait_for_port() {
  for _ in $(seq 1 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1" >&2
  return 1
}
wait_for_port "$pop3_port"
wait_for_port "$imap_port"

if [ "$protocol" = pop3 ]; then
  plain_port=$pop3_port
  port=$pop3_port; [ $tls -eq 1 ] && port=$pop3s_port
else
  plain_port=$imap_port
  port=$imap_port; [ $tls -eq 1 ] && port=$imaps_port
fi
# The mailbox a client connects to: through the delaying relay with --latency.
# The floor always speaks plain; with --tls it gets a relay of its own.
relay_mode=""
[ $held_back -eq 1 ] && relay_mode=held-back
if [ "$latency" -gt 0 ] || [ $held_back -eq 1 ]; then
  "$relay" "$relay_port" "$port" "$latency" $relay_mode &
  pids+=($!)
  wait_for_port "$relay_port"
  port=$relay_port
  if [ $tls -eq 1 ]; then
    "$relay" "$plain_relay_port" "$plain_port" "$latency" $relay_mode &
    pids+=($!)
    wait_for_port "$plain_relay_port"
    plain_port=$plain_relay_port
  else
    plain_port=$relay_port
  fi
fi

# ---- The mails ----------------------------------------------------------------------
source=$work/source
if [ -n "$mails" ]; then
  mkdir -p "$source"
  find "$mails/new" "$mails/cur" -type f -print0 2>/dev/null | xargs -0 -r cp -t "$source"
  count=$(find "$source" -type f | wc -l)
else
  "$py" "$tools" generate "$source" "$count" 7 "$zip_kb"
fi
bytes=$(du -sb "$source" | cut -f1)

fill_mailbox() {
  rm -rf "$work/mail/bench/Maildir"
  "$py" "$tools" fill "$work/mail/bench/Maildir" "$source"
  chown -R "$mail_uid:$mail_gid" "$work/mail"
  doveadm -c "$work/dovecot.conf" force-resync -u bench INBOX 2>/dev/null || true
}

# Postfix's smtp-sink on the sink port; it writes each mail into the folder
# given (none: it keeps nothing).
start_sink() {
  local args=()
  [ "$(id -u)" -eq 0 ] && args+=(-u nobody) # it writes as an unprivileged user
  if [ -n "$1" ]; then
    mkdir -p "$1"
    chmod 777 "$1"
    args+=(-d "$1/%M.")
  fi
  smtp-sink "${args[@]}" "127.0.0.1:$sink_port" 256 &
  sink_pid=$!
  pids+=("$sink_pid")
  wait_for_port "$sink_port"
}
stop_sink() { kill "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; }

# "wall cpu rss" of a GNU time output file ("%e %U %S %M").
# GNU time puts a line about a non-zero exit status before its figures.
figures() { tail -n 1 "$1" | awk '{printf "%.2f %.2f %.1f", $1, $2 + $3, $4 / 1024}'; }

# The median of the numbers given (the lower middle one of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# ---- ZelmorSrv --------------------------------------------------------------------------
export ZELMOR_MACHINE_DIR=$work/zelmor/machine
export ZELMOR_SYSLOG_SOCKET=$work/zelmor/syslog SSL_CERT_FILE=$work/tls/ca.crt
mkdir -p "$ZELMOR_MACHINE_DIR"
"$settings" set SMTP Server 127.0.0.1
"$settings" set-number SMTP Port "$sink_port"
"$settings" set SMTP Postmaster postmaster@corp.example
"$settings" set General WakeUp_Host 127.0.0.1
"$settings" set-number General WakeUp_Port "$closed_port"
"$settings" set-number POP3 maxnrinonepass "$count"
"$settings" add-domain corp.example
account=(--port "$port" --keep 0)
[ "$protocol" = imap ] && account+=(--imap)
[ $tls -eq 1 ] && account+=(--tls)
echo benchpass | "$settings" add-account "${account[@]}" localhost bench
if [ $checks -eq 1 ]; then
  dns_args=(--keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll --pid-file=
            --bind-interfaces --listen-address=127.0.0.1 "--port=$dns_port" --local=/test/ --log-queries
            --log-facility=-)
  [ "$(id -u)" -eq 0 ] && dns_args+=(--user=nobody --group=nogroup)
  /usr/sbin/dnsmasq "${dns_args[@]}" >"$work/dnsmasq.out" 2>&1 &
  pids+=($!)
  wait_for_port "$dns_port"
  export ZELMOR_DNS_SERVERS=127.0.0.1:$dns_port
  "$settings" set-number Spam Enable_Antispam 1
  # In place of the default zones that the first load offered: the run asks only its own.
  "$settings" set-zones bl1.bench.test bl2.bench.test
  "$settings" set-number Archive ArchiveMode 2
  mkdir -p "$work/zelmor/archive"
  "$settings" set Archive ArchiveFolder "$work/zelmor/archive"
else
  "$settings" set-number Spam Enable_Antispam 0
  "$settings" set-zones
  "$settings" set-number Archive ArchiveMode 0
fi
# The signature set, made once; each run with the check gets a copy.
av_hashes=200000 av_patterns=20000
if [ $antivirus -eq 1 ]; then
  "$py" "$tools" avset "$work/avset" "$av_hashes" "$av_patterns"
  "$py" "$tools" avfolder "$work/avload" "$work/avset"
  av_loaded=$("$av_load" "$work/avload/AV")
fi
set_antivirus() {
  if [ "$1" -eq 1 ]; then
    "$settings" set-number Antivirus Enable_Antivirus 2
  else
    "$settings" set-number Antivirus Enable_Antivirus 0
  fi
}
set_antivirus "$antivirus"
wrapper=()
[ -n "${ZELMOR_BENCH_WRAPPER:-}" ] && read -r -a wrapper <<<"$ZELMOR_BENCH_WRAPPER"

# Reads lines from descriptor $1 (ZelmorSrv's log, followed) until one holds
# $2; ends the bench, with the log $3, when the log ends first.
await_line() {
  local line
  while IFS= read -r -u "$1" line; do [[ $line == *"$2"* ]] && return 0; done
  echo "ZelmorSrv ended before \"$2\":" >&2
  cat "$work/zelmor.out" "$3" >&2
  exit 1
}

# One cycle of ZelmorSrv, run N, from a program folder of its own (no state
# files of an earlier run); the sink keeps what it gets in $work/dumps.
run_zelmor() {
  fill_mailbox
  rm -rf "$work/dumps"
  start_sink "$work/dumps"
  export ZELMOR_HOME=$work/zelmor/program$1
  mkdir -p "$ZELMOR_HOME"
  [ $antivirus -eq 1 ] && "$py" "$tools" avfolder "$ZELMOR_HOME" "$work/avset"
  local log=$ZELMOR_HOME/ZelmorSrv.log
  : >"$log"
  (cd "$ZELMOR_HOME" && exec /usr/bin/time -f "%e %U %S %M" -o "$work/zelmor$1.time" "${wrapper[@]}" "$srv" -debug \
    >"$work/zelmor.out" 2>&1) &
  local time_pid=$!
  pids+=("$time_pid")
  # The log's lines are read as they are written (tail looks at the file
  # every 5 ms and ends with the service), so the signals go out within 5 ms
  # of the service being up and of its cycle having ended. Not by inotify:
  # following the log by name watches its folder, where every message file
  # is created, renamed and deleted, and each of those events and each log
  # line would wake tail and cost the timed service the kernel's
  # notification work (about 8 % of its CPU at 2,000 mails).
  local lines
  exec {lines}< <(tail ---disable-inotify -s 0.005 -n +1 -F --pid="$time_pid" "$log" 2>/dev/null |
    exec grep --line-buffered -e "Starting Zelmor" -e "Mail cycle ended")
  local tail_pid=$!
  pids+=("$tail_pid")
  await_line "$lines" "Starting Zelmor" "$log"
  # The service writes its process number before its first log line (also
  # under a profiler, which runs under its own name).
  local srv_pid
  read -r srv_pid <"$ZELMOR_MACHINE_DIR/ZelmorSrv.pid"
  kill -USR1 "$srv_pid"
  await_line "$lines" "Mail cycle ended" "$log"
  kill -TERM "$srv_pid"
  wait "$time_pid" || true
  kill "$tail_pid" 2>/dev/null || true
  exec {lines}<&-
  stop_sink
}

# The floor, run N.
run_floor() {
  fill_mailbox
  start_sink ""
  /usr/bin/time -f "%e %U %S %M" -o "$work/floor$1.time" \
    "$floor" "$protocol" "$plain_port" "$sink_port" bench benchpass user0@corp.example >"$work/floor.out"
  stop_sink
  [ "$(cat "$work/floor.out")" = "$count" ] || echo "the floor moved $(cat "$work/floor.out") of $count mails" >&2
}

# The runs alternate, so that a change of the machine's load meets both alike.
# Every run of ZelmorSrv is checked; the worst check is reported.
zelmor_received=${received:-$work/received}
walls=() cpus=() rsss=() floor_walls=() floor_cpus=()
plain_walls=() plain_cpus=() plain_rsss=()
delivered=""
for run in $(seq 1 "$runs"); do
  if [ $antivirus -eq 1 ]; then
    # The twin without the check, from a program folder without signatures.
    set_antivirus 0
    antivirus=0 run_zelmor "${run}plain"
    set_antivirus 1
    read -r wall cpu rss <<<"$(figures "$work/zelmor${run}plain.time")"
    plain_walls+=("$wall") plain_cpus+=("$cpu") plain_rsss+=("$rss")
  fi
  run_zelmor "$run"
  rm -rf "$zelmor_received"
  "$py" "$tools" convert "$work/dumps" "$zelmor_received"
  checked=$("$py" "$tools" check "$source" "$zelmor_received" || true)
  case "$delivered" in ""|*" intact") delivered=$checked ;; esac
  read -r wall cpu rss <<<"$(figures "$work/zelmor$run.time")"
  walls+=("$wall") cpus+=("$cpu") rsss+=("$rss")
  if [ $zelmor_only -eq 0 ]; then
    run_floor "$run"
    read -r wall cpu _ <<<"$(figures "$work/floor$run.time")"
    floor_walls+=("$wall") floor_cpus+=("$cpu")
  fi
  if [ "$runs" -gt 1 ]; then
    line="run $run: zelmor wall=${walls[-1]}s cpu=${cpus[-1]}s"
    [ $zelmor_only -eq 0 ] && line+=" | floor wall=${floor_walls[-1]}s cpu=${floor_cpus[-1]}s"
    echo "$line"
  fi
done
if [ $checks -eq 1 ]; then
  archived=$(find "$work/zelmor/archive" -name '*.eml' | wc -l)
  echo "checks: spam check with 2 zones ($(grep -c 'query\[' "$work/dnsmasq.out") DNS queries)," \
    "archive per day ($archived copies) over $runs run(s)"
fi
if [ $antivirus -eq 1 ]; then
  echo "antivirus: integrated engine, $(grep -c 'scanning  email' "$work/zelmor/program$runs/ZelmorSrv.log") mails" \
    "scanned in the last run, $(grep -c 'Virus found' "$work/zelmor/program$runs/ZelmorSrv.log") found," \
    "$(grep -c 'could not be scanned\|engine is not working' "$work/zelmor/program$runs/ZelmorSrv.log") failures"
fi
zelmor_wall=$(median "${walls[@]}") zelmor_cpu=$(median "${cpus[@]}")
zelmor_rss=$(printf '%s\n' "${rsss[@]}" | sort -g | tail -1)
if [ $antivirus -eq 1 ]; then
  echo "antivirus: engine $av_loaded | without scanning wall=$(median "${plain_walls[@]}")s" \
    "cpu=$(median "${plain_cpus[@]}")s rss=$(printf '%s\n' "${plain_rsss[@]}" | sort -g | tail -1)MB |" \
    "with scanning wall=${zelmor_wall}s cpu=${zelmor_cpu}s rss=${zelmor_rss}MB"
fi

if [ $zelmor_only -eq 1 ]; then
  printf 'N=%d bytes=%.1fMB | zelmor wall=%ss cpu=%ss rss=%sMB | delivered %s\n' "$count" \
    "$(awk "BEGIN{print $bytes / 1000000}")" "$zelmor_wall" "$zelmor_cpu" "$zelmor_rss" "$delivered"
  exit 0
fi
floor_wall=$(median "${floor_walls[@]}") floor_cpu=$(median "${floor_cpus[@]}")

# The older minimal client in Python (plain POP3, one retrieval at a time, so
# only on loopback).
if [ "$latency" -eq 0 ]; then
  fill_mailbox
  start_sink ""
  /usr/bin/time -f "%e %U %S %M" -o "$work/minimal.time" \
    "$py" "$tools" minclient "$pop3_port" "$sink_port" bench benchpass user0@corp.example >/dev/null
  stop_sink
  read -r minimal_wall _ _ <<<"$(figures "$work/minimal.time")"
  echo "minimal pipelined client wall=${minimal_wall}s"
fi

# ---- fetchmail ------------------------------------------------------------------------------
fill_mailbox
start_sink ""
mkdir -p "$work/fetchmail"
{
  echo "set no bouncemail"
  printf 'poll localhost port %s protocol %s auth password\n' "$port" "$(echo "$protocol" | tr a-z A-Z)"
  printf '  user "bench" there with password "benchpass" is "user0@corp.example" here\n'
  printf '  smtphost 127.0.0.1/%s fetchall nokeep limit 0\n' "$sink_port"
  [ $tls -eq 1 ] && printf '  ssl sslcertck sslcertfile "%s"\n' "$work/tls/ca.crt"
} >"$work/fetchmail/rc"
chmod 600 "$work/fetchmail/rc"
fm_status=0
FETCHMAILHOME=$work/fetchmail /usr/bin/time -f "%e %U %S %M" -o "$work/fetchmail.time" \
  fetchmail -f "$work/fetchmail/rc" --nosyslog --silent >"$work/fetchmail.out" 2>&1 || fm_status=$?
stop_sink
# 0: mail moved; 1: none there. Anything else (another fetchmail running,
# a refused login) would time a run that did nothing.
if [ "$fm_status" -gt 1 ]; then
  echo "fetchmail failed (status $fm_status):" >&2
  cat "$work/fetchmail.out" >&2
  exit 1
fi
read -r fm_wall fm_cpu fm_rss <<<"$(figures "$work/fetchmail.time")"

# ---- fdm (with --peers) ----------------------------------------------------------------------
peer_figures=""
if [ $peers -eq 1 ]; then
  fill_mailbox
  start_sink ""
  mkdir -p "$work/fdm"
  kind=$protocol; [ $tls -eq 1 ] && kind=${protocol}s
  verify=""; [ $tls -eq 1 ] && verify=" no-verify"
  {
    printf 'set lock-file "%s"\n' "$work/fdm/lock"
    # As root it must hand deliveries to some user; the SMTP action needs none.
    [ "$(id -u)" -eq 0 ] && printf 'set default-user "nobody"\n'
    printf 'account "bench" %s server "127.0.0.1" port %s user "bench" pass "benchpass"%s\n' \
      "$kind" "$port" "$verify"
    printf 'action "sink" smtp server "127.0.0.1" port %s to "user0@corp.example"\n' "$sink_port"
    printf 'match all action "sink"\n'
  } >"$work/fdm/conf"
  chmod 600 "$work/fdm/conf"
  fdm_status=0
  /usr/bin/time -f "%e %U %S %M" -o "$work/fdm.time" \
    fdm -q -f "$work/fdm/conf" fetch >"$work/fdm.out" 2>&1 || fdm_status=$?
  stop_sink
  if [ "$fdm_status" -ne 0 ]; then
    echo "fdm failed (status $fdm_status):" >&2
    cat "$work/fdm.out" >&2
    exit 1
  fi
  read -r fdm_wall fdm_cpu fdm_rss <<<"$(figures "$work/fdm.time")"
  peer_figures=" | fdm wall=${fdm_wall}s cpu=${fdm_cpu}s rss=${fdm_rss}MB"
fi

[ "$latency" -gt 0 ] && echo "mailbox link: ${latency} ms added each way"
[ $held_back -eq 1 ] && echo "mailbox link: each piece the server sends in two writes, the tail held back (Nagle)"
printf 'N=%d bytes=%.1fMB | zelmor wall=%ss cpu=%ss rss=%sMB | fetchmail wall=%ss cpu=%ss rss=%sMB | floor wall=%ss cpu=%ss%s | delivered %s\n' \
  "$count" "$(awk "BEGIN{print $bytes / 1000000}")" "$zelmor_wall" "$zelmor_cpu" "$zelmor_rss" \
  "$fm_wall" "$fm_cpu" "$fm_rss" "$floor_wall" "$floor_cpu" "$peer_figures" "$delivered"
