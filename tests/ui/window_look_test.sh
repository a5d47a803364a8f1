#!/bin/bash
# Looks at the main window from another process, as a person would: the band, the background, the labels, the
# close button, the progress bar, the list's rows and colours, dragging, the close click and the up-to-date box.
# The window comes from ui_host (the window without the update workflow).
#
#   window_look_test.sh UI_HOST.exe UIDRIVER.exe WINE_DIR OUT_DIR
#
# Screenshots are left in OUT_DIR (first-show.bmp, with-rows.bmp) for a person to look at.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Both programs must share one display.
[[ -n ${DISPLAY:-} ]] || exec "$here/../../scripts/with-display" "$0" "$@"

host=$1 driver=$2 wine_dir=$3 out_dir=$4
wine_run=("$here/../../scripts/wine-run" --prefix "$wine_dir")
failures=0
host_pid=

drive() { "${wine_run[@]}" "$driver" "$@"; }

check() { # NAME ACTUAL EXPECTED
    if [[ $2 == "$3" ]]; then
        echo "ok   $1"
    else
        echo "FAIL $1: got '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}

check_some() { # NAME COUNT: at least one pixel
    if [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)); then
        echo "ok   $1 ($2 px)"
    else
        echo "FAIL $1: got '$2' pixels"
        failures=$((failures + 1))
    fi
}

start_host() {
    "${wine_run[@]}" "$host" "$@" &
    host_pid=$!
    drive wait-window 30000 >/dev/null || { echo "FAIL the window did not show"; exit 1; }
}

end_host() { # expects the host to end by itself now and exit 0
    check "window gone" "$(drive wait-gone 15000 && echo gone)" gone
    wait "$host_pid"
    check "host exit code" $? 0
}

moved_by() { # RECT_BEFORE RECT_AFTER -> "dx dy"
    read -r l0 t0 _ _ <<<"$1"
    read -r l1 t1 _ _ <<<"$2"
    echo "$((l1 - l0)) $((t1 - t0))"
}

title='Vornik即时通升级'
shadow=$(drive syscolor 16)
highlight=$(drive syscolor 13)
hilite=$(drive syscolor 20)

echo "== the window as it first shows"
start_host
check "caption" "$(drive caption)" "$title"
check "no rows" "$(drive rows)" ""
check "bar text" "$(drive progress)" "0%"
check "bar has no filled part" "$(drive pixel 9 433)" D9D9D9
drive screenshot "$out_dir/first-show.bmp"
drive click-close
end_host

echo "== rows, progress and colours"
start_host row x.dll 1.0.0.2 http://h/x.dll 1.0.0.1 row 升级程序.exe 2.1.0.7 http://h/u.exe "" progress 200 50
check "band top row" "$(drive pixel 300 0)" FFFFFF
check "band bottom row" "$(drive pixel 300 31)" BED9F5
check "background" "$(drive pixel 4 40)" D9E8F9
check "background under the list" "$(drive pixel 4 470)" D9E8F9
check_some "title in #37689D" "$(drive count-color 38 10 140 16 37689D)"
check_some "caption 文件 in #165594" "$(drive count-color 8 48 40 16 165594)"
check_some "caption 最新版本 in #165594" "$(drive count-color 272 48 60 16 165594)"
check_some "caption 当前版本 in #165594" "$(drive count-color 416 48 60 16 165594)"
check_some "footer shadow colour" "$(drive count-color 182 457 395 16 "$shadow")"
check_some "footer highlight colour" "$(drive count-color 183 458 395 16 "$hilite")"
check "footer has no plain text colour" "$(drive count-color 182 457 395 16 000000)" 0
check_some "close cross is black" "$(drive count-color 550 4 23 22 000000)"
check "close button is flat: band shows at its corner" "$(drive pixel 551 5)" "$(drive pixel 540 5)"

check "bar text" "$(drive progress)" "25%"
check "bar frame top" "$(drive pixel 100 417)" "$shadow"
check "bar frame bottom" "$(drive pixel 100 448)" "$hilite"
check "filled part: top row" "$(drive pixel 20 418)" "$highlight"
check "filled part: middle row" "$(drive pixel 20 433)" BED9F5
check "filled part ends after 140 px" "$(drive pixel 148 433)" BED9F5
check "rest: middle row" "$(drive pixel 149 433)" D9D9D9
check "rest: top row" "$(drive pixel 400 418)" FFFFFF
check_some "percentage over the rest in the highlight colour" "$(drive count-color 250 420 70 26 "$highlight")"

check "rows" "$(drive rows)" "$(printf 'x.dll\t1.0.0.2\t1.0.0.1\thttp://h/x.dll\n升级程序.exe\t2.1.0.7\t\thttp://h/u.exe')"
check_some "new version in blue" "$(drive count-color 268 65 150 16 0000FF)"
check_some "current version in black" "$(drive count-color 418 65 150 16 000000)"
check "no blue in the current version" "$(drive count-color 418 65 150 16 0000FF)" 0
drive screenshot "$out_dir/with-rows.bmp"

start=$(drive rect)
for press in "300 16 right" "300 16 middle" "60 16 left" "16 16 left" "12 54 left"; do
    read -r x y button <<<"$press"
    check "no move: $button press at $x,$y" "$(moved_by "$start" "$(drive drag "$x" "$y" 40 30 "$button")")" "0 0"
done
check "band drag moves" "$(moved_by "$start" "$(drive drag 300 16 40 30)")" "40 30"
check "left margin drag moves" "$(moved_by "$start" "$(drive drag 4 40 -40 -30)")" "0 0"
check "footer drag moves" "$(moved_by "$start" "$(drive drag 300 462 20 10)")" "20 10"
drive click-close
end_host

echo "== the up-to-date box"
start_host box
box=$(drive wait-box 20000)
check "box" "$box" "$(printf '%s\n%s\n%s' "$title" '您使用的版本是最新的，无需升级。' information)"
drive press-ok
end_host

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
