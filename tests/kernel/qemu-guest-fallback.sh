# Sourced by run-wine-guest.sh until the shared guest library is here: the
# same functions, without the KVM probe (TCG unless /dev/kvm is writable).
#
#     guest_kernel                       GUEST_KERNEL, GUEST_KERNEL_VERSION, GUEST_MODULES
#     guest_carry FILE TARGET            FILE and its shared libraries into $GUEST_WORK
#     guest_add_module NAME              NAME and its dependencies into $GUEST_WORK/modules
#     guest_accel                        GUEST_ACCEL: kvm or tcg
#     guest_run LIMIT CONSOLE_LOG QEMU_ARGS...

: "${DUMPER_QEMU:=qemu-system-x86_64}"

guest_fail() {
  echo "${GUEST_NAME:-qemu guest}: $*" >&2
  return 1
}

guest_kernel() {
  local image
  GUEST_KERNEL=
  for image in $(ls -1v /boot/vmlinuz-* 2>/dev/null | tac); do
    if [ -d "/lib/modules/${image#/boot/vmlinuz-}" ]; then
      GUEST_KERNEL=$image
      GUEST_KERNEL_VERSION=${image#/boot/vmlinuz-}
      GUEST_MODULES=/lib/modules/$GUEST_KERNEL_VERSION
      break
    fi
  done
  [ -n "$GUEST_KERNEL" ] || guest_fail "no kernel with modules under /boot and /lib/modules"
}

guest_carry() {
  local file=$1 target=$2 lib
  install -D -m 0755 "$file" "$GUEST_WORK$target" || return
  for lib in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "$GUEST_WORK$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$GUEST_WORK$lib" || return
  done
}

guest_add_module() {
  local name=$1 order=$GUEST_WORK/modules/order line path dep
  mkdir -p "$GUEST_WORK/modules"
  grep -qxF "$name" "$order" 2>/dev/null && return 0
  line=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$GUEST_MODULES/modules.dep" || true)
  if [ -z "$line" ]; then
    grep -qE "(^|/)$name\.ko" "$GUEST_MODULES/modules.builtin" 2>/dev/null && return 0
    guest_fail "module $name not found for $GUEST_KERNEL_VERSION"
    return
  fi
  path=${line%%:*}
  for dep in ${line#*:}; do
    dep=$(basename "$dep")
    guest_add_module "${dep%%.ko*}" || return
  done
  case "$path" in
    *.ko) cp "$GUEST_MODULES/$path" "$GUEST_WORK/modules/$name.ko" ;;
    *.ko.xz) xz -dc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *) guest_fail "cannot unpack $path" ;;
  esac || return
  echo "$name" >>"$order"
}

guest_accel() {
  GUEST_ACCEL=tcg
  [ -w /dev/kvm ] && GUEST_ACCEL=kvm
  return 0
}

guest_run() {
  local limit=$1 console=$2 status=0 started=$SECONDS problem= tally
  shift 2
  [ -n "${GUEST_ACCEL:-}" ] || guest_accel
  timeout --kill-after=5 "$limit" "$DUMPER_QEMU" -machine accel="$GUEST_ACCEL" "$@" \
    </dev/null >"$console.raw" 2>&1 || status=$?
  tr -d '\r' <"$console.raw" >"$console"
  rm -f "$console.raw"
  cat "$console"
  echo "(guest took $((SECONDS - started)) s)"
  tally=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1 || true)
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problem="the guest did not finish within $limit s"
  elif [ -z "$tally" ]; then
    problem="no \"N passed, N failed\" line on the console (qemu status $status)"
  elif ! [[ "$tally" =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
    problem=$tally
  fi
  [ -n "$problem" ] || return 0
  guest_fail "$problem" || true
  echo "-- the console's last lines:" >&2
  tail -n 20 "$console" >&2
  return 1
}
