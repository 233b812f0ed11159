# Sourced by each guest's init: the little system every guest needs, and the console protocol
# that the host's tests read. Each report is one console line behind an @@ marker; a question
# to the host is "@@ASK WHAT", whose answer the host types on the console.
/bin/busybox mkdir -p /proc /sys /dev /tmp
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox mkdir -p /dev/pts
/bin/busybox mount -t devpts devpts /dev/pts
/bin/busybox --install -s /bin
export PATH=/bin
stty -echo  # the host's answers are not reports

# report NAME TEXT...: one line for the host.
report() {
  name=$1
  shift
  echo "@@$name $*"
}

# section NAME FILE: a file's whole text for the host, between two markers.
section() {
  echo "@@$1-BEGIN"
  cat "$2"
  echo "@@$1-END"
}

# ask WHAT: waits for the host to do WHAT, and prints its answer (the question goes to the
# console even where the answer is taken by $(...)).
ask() {
  echo "@@ASK $*" > /dev/console
  read -r answer
  echo "$answer"
}

# load_modules: the kernel modules the initramfs carries, in the order they were given.
load_modules() {
  for module in /lib/modules/*.ko; do
    [ -e "$module" ] || continue
    insmod "$module" || report MODULE-FAILED "$module"
  done
}

# wait_until SECONDS COMMAND...: polls COMMAND every 20 ms; false if it never succeeds.
wait_until() {
  tries=$(($1 * 50))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.02
  done
}
