#!/usr/bin/env bash
# Checks of the Debian package as a user meets it, one step per CTest test:
#   check_package.sh build WORK VERSION SOURCE BUILD   builds the package from the
#                                                      build folder, unpacks it in WORK/root
#   check_package.sh STEP  WORK VERSION SOURCE         install | lintian | desktop | runs |
#                                                      window | manual | completion
set -euo pipefail
step=$1 work=$2 version=$3 source=$4
root=$work/root

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A scratch folder for the step, with a home and a runtime folder of its own
# so that nothing here touches the user's.
scratch() {
    tmp=$(mktemp -d "$work/$step.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/home" "$tmp/run"
    chmod 700 "$tmp/run"
    export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/home/.config
}

deb() {
    local debs=("$work"/velta_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $work: ${debs[*]}"
    echo "${debs[0]}"
}

case $step in
build)
    build=$5
    rm -rf "$work"
    mkdir -p "$work"
    cpack -G DEB -B "$work/cpack" --config "$build/CPackConfig.cmake"
    name=velta_${version}_$(dpkg --print-architecture).deb
    [ -f "$work/cpack/$name" ] || fail "cpack did not write $name: $(ls "$work/cpack")"
    mv "$work/cpack/$name" "$work/"
    rm -rf "$work/cpack"
    dpkg-deb --info "$work/$name"
    dpkg-deb --contents "$work/$name"
    dpkg-deb -x "$work/$name" "$root"
    # The dependencies are dpkg-shlibdeps' (versioned), not a hand-made list.
    depends=$(dpkg-deb --field "$work/$name" Depends)
    for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libpng16-16; do
        [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks a versioned $lib: $depends"
    done
    ;;

install)
    # Installed and removed by dpkg in a root of its own: removal must leave
    # nothing, not even dpkg's record of the package (a maintainer script or
    # a configuration file would keep it, and files, until a purge).
    scratch
    sys=$tmp/sys
    mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/var/lib/dpkg/triggers"
    touch "$sys/var/lib/dpkg/status" "$sys/var/lib/dpkg/available"
    force=(--force-depends --log="$tmp/dpkg.log")
    [ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
    control=$(dpkg-deb --ctrl-tarfile "$(deb)" | tar -t | grep -v '^\./$' | sort | tr '\n' ' ')
    [ "$control" = "./control ./md5sums " ] || fail "the package has control files beyond control and md5sums: $control"
    dpkg --root="$sys" "${force[@]}" --install "$(deb)"
    [ "$("$sys/usr/bin/velta-cli" --version)" = "velta-cli $version" ] || fail "the installed velta-cli does not run"
    dpkg --root="$sys" "${force[@]}" --remove velta
    state=$(dpkg-query --admindir="$sys/var/lib/dpkg" -W -f='${db:Status-Status}' velta 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = not-installed ] || fail "after removal dpkg keeps velta as '$state'"
    left=$(cd "$sys" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg*' -print)
    [ -z "$left" ] || fail "removal left: $left"
    if ls "$sys/var/lib/dpkg/info" | grep -q '^velta\.'; then
        fail "removal left dpkg's files of velta: $(ls "$sys/var/lib/dpkg/info")"
    fi
    ;;

lintian)
    # Errors fail; warnings and notes are shown for a person to weigh.
    lintian --fail-on error --display-info --no-tag-display-limit "$(deb)"
    ;;

desktop)
    entry=$root/usr/share/applications/velta.desktop
    metainfo=$root/usr/share/metainfo/io.github.brannockworks.velta.metainfo.xml
    desktop-file-validate "$entry"
    appstreamcli validate --no-net --pedantic "$metainfo"
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    [ "$launchable" = velta.desktop ] || fail "the metainfo launches '$launchable'"

    # The menu runs Exec from the PATH and finds Icon in the icon theme.
    exec_name=$(sed -n 's/^Exec=//p' "$entry")
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not a program in /usr/bin"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
    for size in 16 24 32 48 64 128 256; do
        png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        [ -f "$png" ] || fail "no ${size}x${size} icon"
        # Width and height in the PNG header, big-endian at bytes 16 and 20.
        read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
            awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
        [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
    done

    # Screenshots point into the repository: each must be a real PNG there.
    shots=$(sed -n 's|.*<image>https://[^<]*/main/\([^<]*\)</image>.*|\1|p' "$metainfo")
    [ -n "$shots" ] || fail "the metainfo names no screenshot in the repository"
    for shot in $shots; do
        [ "$(head -c 8 "$source/$shot" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
            fail "screenshot $shot is not a PNG file of the repository"
    done

    # Everything the program looks for beside itself, reached through the links.
    folder=$(dirname "$(readlink -f "$root/usr/bin/velta")")
    [[ $folder == "$root"/usr/lib* ]] || fail "/usr/bin/velta leads outside /usr/lib: $folder"
    [ "$(dirname "$(readlink -f "$root/usr/bin/velta-cli")")" = "$folder" ] ||
        fail "velta-cli is not in the program's folder"
    for name in velta velta-cli libombra.so velta.dat velta_help.txt; do
        [ -f "$folder/$name" ] || fail "$name is not in the program's folder"
    done
    for f in usr/share/doc/velta/copyright usr/share/doc/velta/changelog.gz \
        usr/share/bash-completion/completions/velta-cli \
        usr/share/man/man1/velta.1.gz usr/share/man/man1/velta-cli.1.gz; do
        [ -f "$root/$f" ] || fail "the package lacks /$f"
    done
    zcat "$root/usr/share/doc/velta/changelog.gz" | head -1 | grep -qF "velta ($version)" ||
        fail "the changelog does not begin with $version"
    # No file names the folders the package was built in.
    if grep -rlF -e "$source" -e "_CPack_Packages" "$root"; then
        fail "the files above name the build's folders"
    fi
    ;;

runs)
    scratch
    cd "$tmp"
    cli=$root/usr/bin/velta-cli
    out=$("$cli" --version)
    [ "$out" = "velta-cli $version" ] || fail "--version printed '$out'"
    "$cli" info "$source/samples/kodim03-colour.png" | tee info.txt
    grep -q '^Suitable:    yes$' info.txt || fail "info does not find the sample suitable"
    grep -q '^Capacity:' info.txt || fail "info prints no capacity"

    head -c 30000 /dev/urandom > data.bin
    echo 'Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich' > key.txt
    "$cli" hide --quiet --image "$source/samples/kodim03-colour.png" --data data.bin \
        --out stego.png --key-file key.txt
    "$cli" extract --quiet --image stego.png --out back.bin --key-file key.txt
    cmp data.bin back.bin || fail "the extracted data differs from the hidden data"
    # The wrong key gets nothing, and leaves no file.
    echo 'another key of sufficient length' > wrong.txt
    if "$cli" extract --quiet --image stego.png --out wrong.bin --key-file wrong.txt; then
        fail "extraction with the wrong key succeeded"
    fi
    [ ! -e wrong.bin ] || fail "a failed extraction left wrong.bin"
    ;;

window)
    # The window under Xvfb with a window manager: it must come up with its
    # title (the program's name from velta.dat beside it, and the version as
    # major.minor followed by 2), alone (no message box), show the help file
    # beside it, and quit with 0 when the window manager closes it.
    scratch
    IFS=. read -r major minor _ <<<"$version"
    expected="Velta $major.${minor}2"
    # Xvfb picks a free display itself: other X servers may run here.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
    x_pid=$!
    trap 'kill $x_pid ${wm_pid-} ${pid-} 2>/dev/null; rm -rf "$tmp"' EXIT
    for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
    [ -s "$tmp/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(cat "$tmp/display")
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
    wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"
    windows() { wmctrl -lp 2>/dev/null | awk -v p="$pid" '$3 == p' || true; }

    QT_QPA_PLATFORM=xcb "$root/usr/bin/velta" &
    pid=$!
    for _ in $(seq 300); do
        [ -n "$(windows)" ] && break
        kill -0 "$pid" 2>/dev/null || fail "velta ended before its window"
        sleep 0.1
    done
    sleep 1
    listed=$(windows)
    echo "$listed"
    [ -n "$listed" ] || { wmctrl -lp; fail "no window of velta in 30 s"; }
    title=$(awk '{ t = $5; for (i = 6; i <= NF; i++) t = t " " $i; print t }' <<<"$listed")
    [ "$title" = "$expected" ] || fail "the windows of velta are '$title', expected '$expected' alone"
    main=$(awk '{ print $1 }' <<<"$listed")
    # "Help" (its place in the window's design, twips / 15 at 96 dpi).
    xdotool mousemove --window "$main" 590 397 click 1
    help=""
    for _ in $(seq 100); do
        help=$(windows | awk '$5 == "Help" && $6 == "for" && $7 == "Velta" { print $1 }')
        [ -n "$help" ] && break
        sleep 0.1
    done
    sleep 1
    [ -n "$help" ] && [ "$(windows | wc -l)" -eq 2 ] || { windows; fail "Help does not show the help file alone"; }
    wmctrl -i -c "$help"
    sleep 0.5
    wmctrl -i -c "$main"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "velta did not quit when its window was closed"
    status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || fail "velta quit with status $status"
    unset pid
    ;;

manual)
    cli_help=$("$root/usr/bin/velta-cli" --help)
    for page in velta velta-cli; do
        file=$root/usr/share/man/man1/$page.1.gz
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err"
        if [ -s "$work/$page.err" ]; then
            cat "$work/$page.err"
            fail "man reports problems in $page(1)"
        fi
        grep -q "^NAME" "$work/$page.txt" || fail "$page(1) has no NAME section"
        grep -qF "Velta $version" "$work/$page.txt" || fail "$page(1) does not carry $version"
        # The page names the program's folder of this package.
        folder=$(dirname "$(readlink -f "$root/usr/bin/velta")")
        grep -qF "${folder#"$root"}" "$work/$page.txt" || fail "$page(1) misses the program's folder"
    done
    # Every option of the program's own usage is described in its manual page.
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$cli_help" | sort -u); do
        grep -qF -- "$option" "$work/velta-cli.txt" || fail "velta-cli(1) does not describe $option"
    done
    ;;

completion)
    cli_help=$("$root/usr/bin/velta-cli" --help)
    scratch
    mkdir "$tmp/files"
    cd "$tmp/files"
    mkdir pictures
    touch a.png b.BMP notes.txt pictures/c.png
    # bash-completion loads the script on demand from the package's folder.
    export XDG_DATA_DIRS=$root/usr/share
    cat >../complete.bash <<'EOF'
source /usr/share/bash-completion/bash_completion
_completion_loader velta-cli
complete -p velta-cli
offer() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _velta_cli velta-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    echo
}
EOF
    check() {
        local expected=$1
        shift
        local got
        got=$(bash --norc -c 'source ../complete.bash >/dev/null; offer "$@"' _ "$@")
        [ "$got" = "$expected" ] || fail "completing '$*': '$got', expected '$expected'"
    }
    bash --norc -c 'source ../complete.bash' | grep -q -- '-F _velta_cli velta-cli' ||
        fail "bash-completion does not load a completion for velta-cli"
    check '--help --version extract hide info ' velta-cli ''
    check 'hide ' velta-cli h
    check '--data --force --format --help --image --key-file --out --out-dir --overwrite --quiet ' \
        velta-cli hide --
    check '--format --help --image --key-file --out --overwrite --quiet ' velta-cli extract --
    check '--out --out-dir --overwrite ' velta-cli hide --o
    # An option given once is not offered again; --image may repeat.
    check '--image --out-dir ' velta-cli hide --image a.png --key-file k --data d --out s.png \
        --format png --force --overwrite --quiet --help --
    check 'bmp png ' velta-cli extract --format ''
    check 'a.png b.BMP pictures ' velta-cli hide --image ''
    check 'pictures ' velta-cli hide --out-dir ''
    check 'a.png b.BMP notes.txt pictures ' velta-cli hide --data ''
    check 'a.png b.BMP pictures ' velta-cli info ''
    check 'png ' velta-cli hide --format=p
    # Every option of the program's own usage is offered somewhere.
    offered=$(for c in '' hide extract info; do
        bash --norc -c 'source ../complete.bash >/dev/null; offer velta-cli $1 --' _ "$c"
    done)
    offered+=$(bash --norc -c 'source ../complete.bash >/dev/null; offer velta-cli --' _)
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$cli_help" | sort -u); do
        grep -qw -- "$option" <<<"$offered" || fail "the completion never offers $option"
    done
    ;;

*)
    fail "unknown step $step"
    ;;
esac
echo "$step: ok"
