#!/bin/sh
# A private secret store for one account test: run as
#   dbus-run-session -- sh keyring_session.sh ROOT
# with ROOT the test's temporary folder. Starts GNOME Keyring (secrets only) on this session
# bus with its login keyring under ROOT/home, unlocked by a test password given on standard
# input, and prints "LISTENING bus=ADDRESS" once the store answers, or "UNAVAILABLE reason".
# Then it waits until its own standard input closes, stops the keyring and exits, which ends
# the bus.
root=$1
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share"
export XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "UNAVAILABLE gnome-keyring-daemon is not installed"
    exit 0
fi
printf '%s' "keyring-test-password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/keyring.log" 2>&1 &
keyring=$!
i=0
while [ $i -lt 200 ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
        break
    fi
    if ! kill -0 $keyring 2>/dev/null; then
        echo "UNAVAILABLE gnome-keyring-daemon exited: $(tr '\n' ' ' <"$root/keyring.log")"
        exit 0
    fi
    sleep 0.05
    i=$((i + 1))
done
if [ $i -ge 200 ]; then
    echo "UNAVAILABLE the keyring did not answer on the session bus within 10 s"
    kill $keyring 2>/dev/null
    exit 0
fi
echo "LISTENING bus=$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
kill $keyring 2>/dev/null
wait $keyring 2>/dev/null
exit 0
