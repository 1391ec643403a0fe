#!/usr/bin/env bash
# Remakes the software centre's screenshots, data/screenshots/hide.png and
# extract.png: the built program under Xvfb and openbox, its entries restored
# from a settings file, driven with xdotool through a real hide and a real
# extraction of a text file in the sample photo. Run it after the window's
# look changes, then look at the pictures before committing them.
#   bash packaging/screenshots.sh [build folder]      (default: build)
# The paths in the window are those of a made-up user's home, /home/alex, made
# for the run and removed afterwards (VELTA_DEMO_HOME names another).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build}")
program=$build/bin/velta
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
demo=${VELTA_DEMO_HOME:-/home/alex}
[ ! -e "$demo" ] || { echo "$demo exists; set VELTA_DEMO_HOME to a free path" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
    [ -n "${velta_pid-}" ] && kill "$velta_pid" 2>/dev/null || true
    [ -n "${wm_pid-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${x_pid-}" ] && kill "$x_pid" 2>/dev/null || true
    rm -rf "$tmp" "$demo"
}
trap cleanup EXIT

mkdir -p "$demo/Pictures" "$demo/Documents" "$tmp/config/Brannock Works" "$tmp/run"
chmod 700 "$tmp/run"
cp samples/kodim03-colour.png "$demo/Pictures/hats.png"
cp app/velta_help.txt "$demo/Documents/notes.txt"
# Hide mode, PNG, the three files of each mode, the green window, no browser.
printf '%s\r\n' '#TRUE#' '#TRUE#' '"0"' '"1"' \
    "\"$demo/Documents/notes.txt\"" "\"$demo/Pictures/hats.png\"" "\"$demo/Pictures/hats-stego.png\"" \
    "\"$demo/Documents/notes-extracted.txt\"" '""' "\"$demo/Pictures/hats-stego.png\"" \
    11071161 '"0"' '#TRUE#' >"$demo/Documents/hats.velta"
printf '[General]\nCnfg=%s\n' "$demo/Documents/hats.velta" >"$tmp/config/Brannock Works/VELTA.conf"

Xvfb -displayfd 3 -screen 0 1280x900x24 -dpi 96 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
x_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$tmp/display")
openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$demo" && HOME=$demo XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run \
    QT_QPA_PLATFORM=xcb exec "$program") &
velta_pid=$!

window_of() {  # the id of the program's window whose title begins with $1
    local id=""
    for _ in $(seq 100); do
        id=$(wmctrl -lp | awk -v p="$velta_pid" -v re="$1" '$3 == p {
            title = $5; for (i = 6; i <= NF; i++) title = title " " $i
            if (title ~ re) { print $1; exit } }')
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window '$1'" >&2
    exit 1
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 1; }
shoot() {  # the main window with its frame
    local x y w h left right top bottom
    eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/ { print "x=" $NF }
        /Absolute upper-left Y/ { print "y=" $NF } /Width:/ { print "w=" $NF } /Height:/ { print "h=" $NF }')"
    read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS | tr -d ',' | awk '{ print $3, $4, $5, $6 }')
    import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage "$1"
}

# Coordinates are the window's design (twips / 15 at 96 dpi): "Specify key",
# the perform button, the extract option.
main=$(window_of '^Velta ')
sleep 1
click "$main" 105 226
key=$(window_of '^Enter the key')
xdotool type --window "$key" --delay 20 'Hats off to a key of twenty letters'
sleep 0.5
click "$key" 574 54  # Yes
click "$main" 105 260
done_box=$(window_of '^Done')
xdotool key --window "$done_box" Return 2>/dev/null || true  # the box goes before the key is up
sleep 3  # the pause after an operation, then the timer's refresh
shoot "$source_dir/data/screenshots/hide.png"

click "$main" 290 40
click "$main" 105 260
sleep 2
# The end of an extraction may be announced in a box too.
done_box=$(wmctrl -lp | awk -v p="$velta_pid" '$3 == p && $5 == "Done" { print $1 }')
[ -z "$done_box" ] || { xdotool key --window "$done_box" Return 2>/dev/null || true; sleep 1; }
cmp -s "$demo/Documents/notes.txt" "$demo/Documents/notes-extracted.txt" ||
    { echo "the extracted file differs" >&2; exit 1; }
shoot "$source_dir/data/screenshots/extract.png"
ls -l "$source_dir"/data/screenshots/*.png
