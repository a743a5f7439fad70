#!/usr/bin/env bash
# setup.sh installs what is missing, and while another package manager run
# holds one of apt's or dpkg's locks it says so once and waits, for a bounded
# time, instead of failing.
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

# Stand-ins: dpkg-query reports every package installed only when told to,
# apt-get records its calls, sudo runs its command.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<STANDIN
#!/usr/bin/env bash
[ -e "$scratch/all-installed" ] || exit 1
printf 'install ok installed'
STANDIN
cat >"$scratch/bin/apt-get" <<STANDIN
#!/usr/bin/env bash
echo "\$*" >>"$scratch/apt-calls"
STANDIN
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/"*
frontend=$scratch/lock-frontend
lists=$scratch/lists-lock
touch "$frontend" "$lists"

holder_pid=
setup_pid=
# A test that stops early leaves no holder or setup run behind.
trap 'kill $holder_pid $setup_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
# A stand-in package manager run: a process that keeps the lock file open, as
# apt and dpkg do while they hold its lock, until the test releases it.
hold() {
  mkfifo "$scratch/release"
  (exec 9<>"$1"; read -r _ <"$scratch/release") &
  holder_pid=$!
  eventually test -e "/proc/$holder_pid/fd/9"
}
release() {
  echo >"$scratch/release"
  wait "$holder_pid"
  rm -f "$scratch/release"
}

# Runs setup.sh in the background with the stand-ins and the given lock bound.
start_setup() {
  rm -f "$scratch/apt-calls" "$scratch/out"
  PATH="$scratch/bin:$PATH" ZEVAVED_TEST_APT_LOCKS="$frontend $lists" ZEVAVED_TEST_APT_LOCK_SECONDS="$1" \
    bash "$repo/scripts/setup.sh" >"$scratch/out" 2>&1 &
  setup_pid=$!
}
finished_with() {
  local status=0
  wait "$setup_pid" || status=$?
  expect_eq "$1: exit status" "$status" "$2"
}
waiting_said() { grep -q "^setup: waiting for another package manager run" "$scratch/out"; }
calls() { cut -d' ' -f1-3 "$scratch/apt-calls" 2>/dev/null || true; }

# Every package present: apt is never asked.
touch "$scratch/all-installed"
start_setup 600
finished_with "all present" 0
expect_eq "all present: apt-get calls" "$(calls)" ""
expect_eq "all present: output" "$(cat "$scratch/out")" "setup: all packages present"
rm "$scratch/all-installed"

# Nothing held: both apt-get calls may wait for the dpkg lock themselves.
start_setup 600
finished_with "no lock held" 0
expect_eq "no lock held: apt-get calls" "$(calls)" $'-o DPkg::Lock::Timeout=600 update\n-o DPkg::Lock::Timeout=600 install'
waiting_said && fail "no lock held: said it waits"

# The package lists' lock held, then released: one line, nothing run while held.
hold "$lists"
start_setup 600
eventually waiting_said || fail "lists lock held: never said it waits"
expect_eq "lists lock held: the line" "$(grep -c waiting "$scratch/out")" 1
grep -qF "process $holder_pid (bash) holds $lists" "$scratch/out" || fail "lists lock held: holder not named: $(cat "$scratch/out")"
expect_eq "lists lock held: apt-get calls while held" "$(calls)" ""
release
finished_with "lists lock released" 0
expect_eq "lists lock released: apt-get calls" "$(calls)" $'-o DPkg::Lock::Timeout=600 update\n-o DPkg::Lock::Timeout=600 install'

# dpkg's lock held past the bound: gives up, names the holder, runs nothing.
hold "$frontend"
start_setup 1
finished_with "held past the bound" 1
grep -qF "setup: another package manager run still holds its lock after 1 seconds (process $holder_pid (bash) holds $frontend)" \
  "$scratch/out" || fail "held past the bound: output $(cat "$scratch/out")"
expect_eq "held past the bound: apt-get calls" "$(calls)" ""
release
finish
