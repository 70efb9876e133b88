# A virtual X display for dialogs, unless one is already there. Sourced by scripts.
iniciar_tela() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  QA_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}

parar_tela() {
  if [ -n "${QA_XVFB_PID:-}" ]; then
    kill "$QA_XVFB_PID" 2>/dev/null
    wait "$QA_XVFB_PID" 2>/dev/null
    QA_XVFB_PID=""
  fi
}
