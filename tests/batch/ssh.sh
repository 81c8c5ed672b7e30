#!/usr/bin/env bash
# hxremux-all --hosts: two ssh "hosts" (two names for a throwaway sshd on
# 127.0.0.1) convert a tree whose names hold spaces; the outputs come back
# identical to a run on this machine, the hosts keep nothing, and failures are
# reported as here. Colliding recordings are refused before any host is asked.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
require ssh ssh-keygen rsync python3 timeout
[ -x /usr/sbin/sshd ] || missing "/usr/sbin/sshd (Debian package openssh-server)"

make_recordings

# --- A throwaway sshd, for this user only, stopped at the end ----------------------
ssh-keygen -q -t ed25519 -N '' -f host_key
ssh-keygen -q -t ed25519 -N '' -f client_key
cp client_key.pub authorized_keys
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > sshd_config <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
EOF
cat > ssh_config <<EOF
Host host1 host2
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile /dev/null
  StrictHostKeyChecking no
  BatchMode yes
  LogLevel ERROR
EOF
# As root, sshd wants its privilege separation folder (made by the package's service).
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd
  cleanup_steps=('rmdir /run/sshd 2>/dev/null' "${cleanup_steps[@]}")
fi
timeout 600 /usr/sbin/sshd -D -e -f "$work/sshd_config" 2> sshd.log &
sshd_pid=$!
cleanup_steps=('kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null' "${cleanup_steps[@]}")
for _ in $(seq 50); do
  ssh -F ssh_config host1 true 2> /dev/null && break
  kill -0 "$sshd_pid" 2> /dev/null || fail "sshd did not start: $(cat sshd.log)"
  sleep 0.2
done
ssh -F ssh_config host1 true || fail "no login through the throwaway sshd: $(cat sshd.log)"
# The home a login on the hosts has: the account's, whatever HOME says here.
host_home=$(ssh -F ssh_config host1 'printf %s "$HOME"')
printf 'ssh -F %s host1\nssh -F %s host2\n' "$work/ssh_config" "$work/ssh_config" > hosts

# The hosts' hxremux: the real one, run from the work folder parallel made
# for the job on the host (here, under this machine's home, which other runs
# may share), which it writes down so that the test can check it is gone.
cat > remote-hxremux <<EOF
#!/usr/bin/env bash
pwd >> "$work/remote-workdirs"
exec "$hxremux" "\$@"
EOF
chmod +x remote-hxremux
export HXREMUX_REMOTE=$work/remote-hxremux

# --- The tree, converted here and on the hosts ------------------------------------
declare -A source_of=(
  ["cam 1/a"]=rec1 ["cam 1/night shift/b"]=rec2 [cam2/c]=rec3 [top]=rec4
  [cam2/damaged]=damaged [cam2/bad]=bad)
for name in "${!source_of[@]}"; do
  mkdir -p "in/$(dirname "$name")"
  cp "${source_of[$name]}.264" "in/$name.264"
done
chmod -R a-w in
listing in > before.txt

status=0
HXREMUX=$hxremux "$hxremux_all" -o here in 2> here.txt || status=$?
[ "$status" = 1 ] || fail "status $status here, not 1: $(cat here.txt)"

status=0
"$hxremux_all" --hosts hosts -j 1 -o "there too" in 2> there.txt || status=$?
[ "$status" = 1 ] || fail "status $status with --hosts, not 1: $(cat there.txt)"
listing in > after.txt
cmp -s before.txt after.txt || fail "something was written under the folder"

for name in "${!source_of[@]}"; do
  if [ -e "here/$name.mkv" ]; then
    cmp "here/$name.mkv" "there too/$name.mkv" || fail "'there too/$name.mkv' differs from the local run's"
  elif [ -e "there too/$name.mkv" ]; then
    fail "'there too/$name.mkv' exists, the local run made none"
  fi
done
[ -e "there too/cam 1/night shift/b.mkv" ] || fail "no output for a name with spaces"
count=$(find "there too" -type f ! -name .hxremux-all.joblog -printf x | wc -c)
[ "$count" = 5 ] || fail "'there too' holds $count files, not the 5 outputs"

# Both hosts worked: with one job each at a time, the first two jobs start one on each.
hosts_used=$(tail -n +2 "there too/.hxremux-all.joblog" | cut -f 2 | sort -u | wc -l)
[ "$hosts_used" = 2 ] || fail "$hosts_used hosts were used, not 2"

# The same recordings are named as failed or damaged, with hxremux's message
# (which names the copy on the host).
grep -q -E '^hxremux-all: failed: in/cam2/bad\.264: hxremux: (\./)?cam2/bad\.264: .' there.txt ||
  fail "no summary line for bad.264: $(cat there.txt)"
grep -q -E '^hxremux-all: damaged: in/cam2/damaged\.264: ' there.txt ||
  fail "no summary line for damaged.264: $(cat there.txt)"
[ "$(grep -c -E '^hxremux-all: (failed|damaged):' there.txt)" = 2 ] ||
  fail "other recordings are named as failed or damaged: $(cat there.txt)"

# The hosts kept nothing: the work folder of every job is gone.
[ "$(wc -l < remote-workdirs)" = 6 ] || fail "the hosts ran $(wc -l < remote-workdirs) jobs, not 6"
while IFS= read -r dir; do
  case $dir in "$host_home"/.parallel/tmp/?*) ;; *) fail "a job ran in $dir, not in a work folder of its own" ;; esac
  [ ! -e "$dir" ] || fail "left on the host: $dir"
done < remote-workdirs

# Resuming over ssh: only the failed one is tried again.
lines=$(wc -l < "there too/.hxremux-all.joblog")
status=0
"$hxremux_all" --hosts hosts -o "there too" in 2> there.txt || status=$?
[ "$status" = 1 ] || fail "status $status on the second run, not 1: $(cat there.txt)"
again=$(tail -n +$((lines + 1)) "there too/.hxremux-all.joblog" | cut -f 9)
# (Each command starts with the recording's size and time, for the job log.)
state=$(stat -c %s in/cam2/bad.264):$(perl -MTime::HiRes=stat -e 'printf "%.9f", (stat $ARGV[0])[9]' in/cam2/bad.264)
[ "$again" = ": '$state'; '$HXREMUX_REMOTE' -q -o ./cam2/bad.mkv -- ./cam2/bad.264" ] || fail "the second run ran: $again"

# An output that exists already is refused as a run here refuses it, with the
# same words, and kept; with hxremux's -y it is replaced.
existing=("cam 1/a" top)
for run in here there; do
  rm -rf exists
  for name in "${existing[@]}"; do
    mkdir -p "exists/$(dirname "$name")"
    echo "mine" > "exists/$name.mkv"
  done
  hosts_option=()
  [ "$run" = here ] || hosts_option=(--hosts hosts)
  status=0
  HXREMUX=$hxremux "$hxremux_all" "${hosts_option[@]}" -o exists in 2> "exists-$run.txt" || status=$?
  [ "$status" = 1 ] || fail "status $status $run with existing outputs, not 1: $(cat "exists-$run.txt")"
  for name in "${existing[@]}"; do
    [ "$(cat "exists/$name.mkv")" = mine ] || fail "exists/$name.mkv was replaced ($run)"
    grep -x -F "hxremux-all: failed: in/$name.264: hxremux: exists/$name.mkv: already exists (use -y to replace it)" \
      "exists-$run.txt" >> "exists-$run.lines" || fail "no refusal of exists/$name.mkv ($run): $(cat "exists-$run.txt")"
  done
  tail -n 1 "exists-$run.txt" >> "exists-$run.lines"
done
cmp exists-here.lines exists-there.lines || fail "the refusals differ: $(cat exists-here.lines exists-there.lines)"
grep -q -x -F "hxremux-all: 3 of 6 recordings converted, 1 damaged, 3 failed" exists-there.lines ||
  fail "the count is not that of a run here: $(cat exists-there.lines)"
status=0
"$hxremux_all" --hosts hosts -o exists in -- -y 2> exists-y.txt || status=$?
[ "$status" = 1 ] || fail "status $status with -y, not 1: $(cat exists-y.txt)"
for name in "${existing[@]}"; do
  cmp "here/$name.mkv" "exists/$name.mkv" || fail "exists/$name.mkv was not replaced with -y"
done

# Recordings that would give one output are refused before any job starts.
chmod -R u+w in
cp rec1.264 "in/cam 1/a.265"
status=0
"$hxremux_all" --hosts hosts -o refused in 2> refused.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a collision, not 1"
grep -q -F "in/cam 1/a.264 and in/cam 1/a.265 would both give refused/cam 1/a.mkv" refused.txt ||
  fail "the collision is not named: $(cat refused.txt)"
[ ! -e refused ] || fail "the refused run made $(find refused)"
echo "PASS"
