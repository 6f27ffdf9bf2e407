#!/usr/bin/env bash
# Unpacks the portable archive as a user would and starts it: in a writable folder the first
# start provisions config.json beside the executable; in a folder it cannot write it reads the
# shipped config.json in place, without a word.
# Usage: check_package.sh <build dir> <layout_probe>
set -euo pipefail
build=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

(cd "$build" && cpack -G TGZ -B "$work/pkg" >/dev/null)
archive=$(ls "$work"/pkg/*.tar.gz)
mkdir "$work/user"
tar -xzf "$archive" -C "$work/user"
root=$(ls -d "$work"/user/*/)
root=${root%/}
fail() { echo "FAIL: $*"; exit 1; }

[ -x "$root/bin/korvel-configurator" ] || fail "no executable in bin/"
for f in config.json style.qss logo.png; do
    [ -f "$root/share/korvel-configurator/$f" ] || fail "share/korvel-configurator/$f missing"
done
[ -f "$root/share/applications/korvel-configurator.desktop" ] || fail "no .desktop entry"
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/korvel-configurator.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
[ ! -e "$root/bin/config.json" ] || fail "config.json must not ship beside the executable"

# The probe runs the program's own start-up from the program's place in the layout.
cp "$probe" "$root/bin/layout_probe"
export QT_QPA_PLATFORM=offscreen
unset QT_XCB_GL_INTEGRATION

out=$("$root/bin/layout_probe" 2>"$work/err")
echo "writable: $out"
cmp -s "$root/bin/config.json" "$root/share/korvel-configurator/config.json" ||
    fail "first start did not copy the shipped config.json beside the executable"
grep -q "\"app_dir\":\"$root/share/korvel-configurator\"" <<<"$out" || fail "resource directory"
grep -q '"style":"QFusionStyle"' <<<"$out" || fail "style is not Fusion"
grep -q '"style_sheet":true' <<<"$out" || fail "style sheet not applied"
grep -q '"logo_image":true' <<<"$out" || fail "logo not shown"
grep -q '"window_icon":true' <<<"$out" || fail "no window icon"
grep -q '"types":10' <<<"$out" || fail "shipped sensor types not loaded"
# OpenGL is left unloaded, unless the environment asks for it.
grep -q '"gl_integration":"none"' <<<"$out" || fail "OpenGL integration not left unloaded"
gl=$(QT_XCB_GL_INTEGRATION=xcb_glx "$root/bin/layout_probe" 2>/dev/null)
grep -q '"gl_integration":"xcb_glx"' <<<"$gl" || fail "QT_XCB_GL_INTEGRATION from the environment not kept"
ls "$root/bin" | grep -q '\.tmp' && fail "temporary file left behind"

# --config FILE: that file is read, and nothing is copied beside the executable for it.
mv "$root/bin/config.json" "$work/first-copy.json"
sed 's/"baudrate": 9600,/"baudrate": 38400,/' "$root/share/korvel-configurator/config.json" >"$work/plant.json"
out=$("$root/bin/layout_probe" --config "$work/plant.json" 2>"$work/err")
echo "--config: $out"
grep -q "\"config_read\":\"$work/plant.json\"" <<<"$out" || fail "--config's file not the one read"
grep -q '"baud":"38400"' <<<"$out" || fail "--config's rate not preselected"
[ ! -e "$root/bin/config.json" ] || fail "--config: config.json copied beside the executable"
mv "$work/first-copy.json" "$root/bin/config.json"

# The real program starts and keeps running until it is stopped. Its start searches every
# listed port: an empty /sys/class/tty in a mount namespace of its own lists none.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    unshare --mount --propagation private sh -c 'mount -t tmpfs -o ro korvel-no-ports /sys/class/tty' \
        2>/dev/null; then
    set +e
    unshare --mount --propagation private sh -c 'mount -t tmpfs -o ro korvel-no-ports /sys/class/tty &&
        exec timeout 3 "$0"' "$root/bin/korvel-configurator" 2>/dev/null
    rc=$?
    set -e
    [ $rc -eq 124 ] || fail "the program exited by itself ($rc)"
else
    echo "start of the real program skipped: needs root and a mount namespace to hide the serial ports"
fi

# The installation into a home that README describes: the archive's top folder stripped, so
# that bin/ and share/ land in ~/.local itself, where the desktop looks for the entry and icon.
home=$work/home
mkdir -p "$home/.local"
tar -xzf "$archive" --strip-components=1 -C "$home/.local"
dot_local=$home/.local
for f in bin/korvel-configurator bin/korvel-cli share/applications/korvel-configurator.desktop \
    share/icons/hicolor/256x256/apps/korvel-configurator.png \
    share/icons/hicolor/16x16/apps/korvel-configurator.png share/korvel-configurator/config.json \
    share/metainfo/example.vornak.korvel_configurator.metainfo.xml \
    share/man/man1/korvel-cli.1.gz share/doc/korvel-configurator/copyright; do
    [ -e "$dot_local/$f" ] || fail "~/.local/$f missing"
done
cp "$probe" "$dot_local/bin/layout_probe"
out=$(cd / && HOME="$home" "$dot_local/bin/layout_probe" 2>/dev/null)
echo "home: $out"
grep -q "\"app_dir\":\"$dot_local/share/korvel-configurator\"" <<<"$out" || fail "resource directory in ~/.local"
grep -q '"types":10' <<<"$out" || fail "shipped sensor types not loaded from ~/.local"
cmp -s "$dot_local/bin/config.json" "$dot_local/share/korvel-configurator/config.json" ||
    fail "first start in ~/.local did not copy config.json beside the executable"

# A second unpack that its user cannot write to: run as an unprivileged user, because root
# writes anywhere.
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
    mkdir "$work/ro"
    tar -xzf "$archive" -C "$work/ro"
    ro=$(ls -d "$work"/ro/*/)
    ro=${ro%/}
    cp "$probe" "$ro/bin/layout_probe"
    chmod -R a+rX,a-w "$ro"
    mkdir -m 700 "$work/run" && chown 65534:65534 "$work/run"
    out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/run" XDG_RUNTIME_DIR="$work/run" \
        QT_QPA_PLATFORM=offscreen "$ro/bin/layout_probe" 2>"$work/err-ro")
    echo "read-only: $out"
    [ ! -e "$ro/bin/config.json" ] || fail "wrote into a read-only folder"
    grep -q '"types":10' <<<"$out" || fail "shipped configuration not read in place"
    grep -q '"baud":"9600"' <<<"$out" || fail "shipped baud rate"
    grep -q '"style_sheet":true' <<<"$out" || fail "style sheet not applied (read-only)"
    # Nothing said about the missing configuration (Qt's own offscreen notices aside).
    if grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR -e "^$" "$work/err-ro"; then
        fail "the program printed something"
    fi
    chmod -R u+w "$ro"
else
    echo "read-only case skipped: needs root and setpriv to run as another user"
fi
echo "package layout OK"
