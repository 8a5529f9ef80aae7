# shellcheck shell=bash
# Start and stop of the program's loopback host (`mossgate --serve`) for the
# end-to-end runners. Sourced, not run:
#
#   source "$root/scripts/lib/loopback-host.sh"
#   trap 'host_stop; rm -rf "$work"' EXIT
#   host_start run-e2e "$work" env VAR=value "$bin" --serve
#   ... "$host_url" ...
#   host_show_stderr   # after a failure
#
# host_start runs the command in a session and process group of its own
# (setsid), its output in <log-dir>/serve.out and serve.err, and waits until
# the host prints the page's address (with its token), which it leaves in
# host_url. When the host exits first, or prints no address within 30 s, it
# prints the host's stderr and ends the script with status 1.
#
# host_stop stops the whole group, so whatever the command started goes with
# it (with-keyring's D-Bus session and keyring daemon): TERM, up to 5 s, then
# KILL. It does nothing when no host runs, so it may be called from the EXIT
# trap and again before the next host_start.

host_pid=""
host_url=""
host_log=""

host_start() {
  local name="$1" dir="$2"
  shift 2
  host_stop
  host_log="$dir"
  # A background command of a script without job control shares the script's
  # process group, so setsid makes it a group leader without forking: its pid
  # is the group's id.
  setsid "$@" >"$dir/serve.out" 2>"$dir/serve.err" </dev/null &
  host_pid=$!
  host_url=""
  for _ in $(seq 1 300); do
    host_url="$(grep -m1 -o 'http://127\.0\.0\.1:[0-9][0-9]*[^[:space:]]*' "$dir/serve.out" 2>/dev/null || true)"
    [[ -n "$host_url" ]] && return 0
    if ! kill -0 "$host_pid" 2>/dev/null; then
      echo "$name: mossgate --serve exited before listening:" >&2
      cat "$dir/serve.err" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$name: mossgate --serve printed no address within 30 s" >&2
  cat "$dir/serve.err" >&2
  exit 1
}

host_stop() {
  if [[ -n "$host_pid" ]] && kill -0 -- "-$host_pid" 2>/dev/null; then
    kill -- "-$host_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 -- "-$host_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 -- "-$host_pid" 2>/dev/null || true
  fi
  host_pid=""
}

# The host's stderr under a heading, when it wrote any.
host_show_stderr() {
  if [[ -n "$host_log" && -s "$host_log/serve.err" ]]; then
    echo "== mossgate --serve stderr" >&2
    cat "$host_log/serve.err" >&2
  fi
}
