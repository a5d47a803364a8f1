#!/bin/bash
# Publishes releases to an update site served by deploy/nginx, to every machine or first to a share of them:
#
#   deploy/publish.sh [options] RELEASE_FOLDER SITE_ROOT PUBLIC_URL   publish a release; it becomes current
#   deploy/publish.sh --stage ID --percent P [options] RELEASE_FOLDER SITE_ROOT PUBLIC_URL
#                                       publish a release as ID to P % of the machines; the others keep the current one
#   deploy/publish.sh --percent P SITE_ROOT      offer the staged release to P % of the machines (widening only adds)
#   deploy/publish.sh --promote SITE_ROOT        the staged release becomes current for every machine
#   deploy/publish.sh --halt SITE_ROOT           the staged release is offered to nobody; its machines go back
#   deploy/publish.sh --rollback ID SITE_ROOT    an earlier release, still published, becomes current for every
#                                                machine; a stage, if any, is halted
#   deploy/publish.sh --resign SITE_ROOT --sign KEYFILE [--expires DURATION]
#                                                sign the manifests offered again, with a new serial and expiry
#   deploy/publish.sh --status SITE_ROOT         what is offered to whom (needs only read access)
#   deploy/publish.sh --rotate-log-key SITE_ROOT  a new key for the machine ids of the access log (daily, from cron)
#   deploy/publish.sh --guard SITE_ROOT [--reports REPORT_LOG ...] [--guard-min N] [--guard-share P]
#                                       halts the stage when its machines' run reports since it began fail too often
#                                       (every minute, from cron); exits 1 when it halted. The current release is
#                                       never halted: over the threshold, it is only named. A halt by the guard is
#                                       undone by --percent P (the release staged again) or --promote
#
#   RELEASE_FOLDER  the files exactly as they are to be installed (subfolders included)
#   SITE_ROOT       the nginx root of the update site; made when missing
#   PUBLIC_URL      the URL at which clients reach SITE_ROOT's files: this server's, or the CDN's that pulls from it
#   P               0 to 100, with up to two decimals; machines without a "mac" always get the current release
#
#   --id ID           release name (letters, digits, ".", "_", "-"); default: the UTC time, e.g. 20240131-120000
#   --code-page N     ANSI code page of the clients, for the manifest tool (default 936)
#   --keep N          releases kept besides the current and the staged one: the last N that were current (default 3)
#   --tool PROGRAM    the manifest tool; default: $VORNIK_MANIFEST, vornik-manifest on PATH, or this tree's build
#   --check FOLDER    publish only if the manifest tool's --check against this installed folder (a copy of a
#                     user's installation) finds no problem; repeatable
#   --sign KEYFILE    sign every manifest offered, each with a serial above any this site issued (SITE_ROOT/.serial);
#                     once a site signs, every switch needs it
#   --expires DURATION  signed manifests expire after N days, hours or minutes (30d, 12h, 90m; default 14d); kept
#                     for later switches. Re-sign daily (--resign, from cron) to keep them fresh
#   --no-patches      offer no patches from earlier releases (for a manifest tool that makes none: its Windows build)
#   --server-user USER  the user nginx's workers run as, who must be able to read what is offered; default: the user
#                     of /etc/nginx/nginx.conf, else www-data (a user this machine lacks: anyone)
#   --reports FILE    the report log the guard reads (repeatable, .gz too); default
#                     /var/log/nginx/vornik-update.reports.log
#   --guard-min N     the guard halts only once at least N distinct machines reported (default 20)
#   --guard-share P   the guard halts when clearly more than P % of them failed or took the release back (default 2)
#
# A release is copied into SITE_ROOT/.staging/ID, its manifest written there (the tool refuses names the updater
# would mishandle) with patches from every release kept (SITE_ROOT/releases/ID/patches/, offered where clearly smaller
# than the whole file), gzip copies made where they are at least 10% smaller, and the folder moved to
# SITE_ROOT/releases/ID. Every switch then writes the manifests to offer into a new folder SITE_ROOT/offers/N and
# only after that replaces SITE_ROOT/rollout.json, which names that folder, the stage and its share, by a rename:
# nginx answers each query wholly from the old state or wholly from the new one, and a manifest only ever names
# files already in place. A run killed at any moment leaves the site serving one whole release, and the same command
# run again completes what it began.
set -euo pipefail
# nginx's workers read the site as another user: whatever the caller's umask (027 under some sudo set-ups), everything
# made here is readable by all, except the log key, which is made private below.
umask 022

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
    exit 2
}
fail() {
    echo "publish: $*" >&2
    exit 1
}

# Paths this run made and removes however it ends, by `fail`, by a command failing under set -e or by a signal that
# can be caught. A kill -9 leaves them to the next run, which removes every leftover of .staging under the lock.
leftovers=()
trap 'rm -rf -- "${leftovers[@]}"' EXIT

id=$(date -u +%Y%m%d-%H%M%S)
code_page=936
keep=3
tool=${VORNIK_MANIFEST:-}
checks=()
positional=()
action=publish
stage_id=
new_percent=
sign_key=
expires=
server_user=
patches=1
reports=()
guard_min=20
guard_share=2
while (($#)); do
    case $1 in
    --id) id=${2:?}; shift 2 ;;
    --code-page) code_page=${2:?}; shift 2 ;;
    --keep) keep=${2:?}; shift 2 ;;
    --tool) tool=${2:?}; shift 2 ;;
    --check) checks+=("${2:?}"); shift 2 ;;
    --stage) stage_id=${2:?}; shift 2 ;;
    --rollback) action=rollback; id=${2:?}; shift 2 ;;
    --percent) new_percent=${2:?}; shift 2 ;;
    --sign) sign_key=${2:?}; shift 2 ;;
    --expires) expires=${2:?}; shift 2 ;;
    --server-user) server_user=${2:?}; shift 2 ;;
    --no-patches) patches=; shift ;;
    --reports) reports+=("${2:?}"); shift 2 ;;
    --guard-min) guard_min=${2:?}; shift 2 ;;
    --guard-share) guard_share=${2:?}; shift 2 ;;
    --promote | --halt | --resign | --status | --rotate-log-key | --guard) action=${1#--}; shift ;;
    -h | --help) usage ;;
    -*) echo "publish: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
    esac
done

if [[ $action == publish && -n $stage_id ]]; then
    [[ -n $new_percent ]] || fail "--stage needs --percent"
    action=stage
    id=$stage_id
elif [[ $action == publish && -n $new_percent ]]; then
    action=percent
elif [[ -n $stage_id || -n $new_percent ]]; then
    usage
fi
case $action in
publish | stage) ((${#positional[@]} == 3)) || usage; site=${positional[1]} ;;
*) ((${#positional[@]} == 1)) || usage; site=${positional[0]} ;;
esac

[[ $id =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*$ ]] || fail "release id '$id': use letters, digits, '.', '_', '-'"
[[ $keep =~ ^[0-9]+$ ]] || fail "--keep takes a number"
[[ $guard_min =~ ^[1-9][0-9]{0,8}$ ]] || fail "--guard-min takes a number from 1"
[[ $guard_share =~ ^(100(\.0{1,2})?|[0-9]{1,2}(\.[0-9]{1,2})?)$ ]] ||
    fail "--guard-share takes 0 to 100 with up to two decimals, not '$guard_share'"
((${#reports[@]})) || reports=(/var/log/nginx/vornik-update.reports.log)
if [[ -n $new_percent ]]; then
    [[ $new_percent =~ ^(100(\.0{1,2})?|[0-9]{1,2}(\.[0-9]{1,2})?)$ ]] ||
        fail "--percent takes 0 to 100 with up to two decimals, not '$new_percent'"
    # As a JSON number: no leading zeros.
    new_percent=$(sed -E 's/^0+([0-9])/\1/' <<<"$new_percent")
fi
[[ -z $expires || $expires =~ ^[1-9][0-9]*[dhm]$ ]] ||
    fail "--expires takes a number followed by d, h or m, not '$expires'"
[[ -z $sign_key || -r $sign_key ]] || fail "cannot read the signing key $sign_key"
[[ $action != resign || -n $sign_key ]] || fail "--resign needs --sign KEYFILE"

find_tool() {
    [[ -n $tool ]] && return
    local here candidate
    here=$(dirname "$(realpath "$0")")/..
    for candidate in "$(command -v vornik-manifest || true)" \
        "$here/build/native-release/tools/manifest_tool/vornik-manifest" \
        "$here/build/native/tools/manifest_tool/vornik-manifest"; do
        [[ -n $candidate && -x $candidate ]] && { tool=$candidate; return; }
    done
    fail "no manifest tool: build it (cmake --preset native-release && cmake --build build/native-release --target vornik-manifest) or pass --tool"
}

# The rollout state, as the last switch wrote it: one key a line, values without quotes or commas inside.
read_state() {
    generation=0 current='' staged='' percent=0 signed=false step='' current_since='' staged_since=''
    if [[ -e $site/rollout.json ]]; then
        local line key value
        declare -A state=()
        while IFS= read -r line; do
            [[ $line =~ ^\ \ \"([a-z_]+)\":\ \"?([^\",]*)\"?,?$ ]] || continue
            key=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
            state[$key]=$value
        done <"$site/rollout.json"
        generation=${state[generation]:-0} current=${state[current]:-} staged=${state[staged]:-}
        percent=${state[percent]:-0} signed=${state[signed]:-false} step=${state[step]:-}
        current_since=${state[current_since]:-} staged_since=${state[staged_since]:-}
        [[ -n $expires ]] || expires=${state[expires]:-}
    elif [[ -L $site/current ]]; then
        # Published before rollouts: the first switch writes the state.
        current=$(basename "$(readlink "$site/current")")
    fi
}

# Refuses, before anything is made or changed, a release that would publish the wrong thing: nothing at all, files
# from outside the folder, a site, or what gzip_static would mix up.
check_release_folder() {
    [[ -d $release ]] || fail "not a folder: $release"
    local release_path site_path
    release_path=$(realpath -e -- "$release")
    site_path=$(realpath -m -- "$site")
    [[ $release_path != "$site_path" && $site_path/ != "$release_path"/* && $release_path/ != "$site_path"/* ]] ||
        fail "the release folder $release and the site $site overlap: are they given the wrong way round?"
    [[ ! -e $release/rollout.json && ! -e $release/releases && ! -e $release/.lock ]] ||
        fail "$release is an update site, not a release: are RELEASE_FOLDER and SITE_ROOT swapped?"
    if [[ -d $site && ! -e $site/rollout.json && ! -e $site/releases && ! -L $site/current ]] &&
        [[ -n $(find "$site" -mindepth 1 -maxdepth 1 ! -name .lock ! -name lost+found -print -quit) ]]; then
        fail "$site holds files but is no update site: give an empty or new folder as SITE_ROOT"
    fi
    [[ -n $(find -L "$release" -type f -print -quit 2>/dev/null) ]] || fail "the release folder $release holds no file"
    # A link is copied as what it points to: one that leaves the release would publish files from elsewhere.
    local link target
    while IFS= read -r -d '' link; do
        target=$(realpath -e -- "$link" 2>/dev/null) || fail "$link is a link to nothing"
        [[ $target/ == "$release_path"/* ]] || fail "$link is a link out of the release (to $target)"
    done < <(find "$release" -type l -print0)
    # gzip_static answers a request for X with X.gz when that file exists: a release holding both would corrupt X.
    local compressed
    while IFS= read -r -d '' compressed; do
        [[ -e ${compressed%.gz} ]] &&
            fail "the release holds both ${compressed%.gz} and $compressed; the server would send the second for the first"
    done < <(find -L "$release" -type f -name '*.gz' -print0)
    return 0
}

# Signed manifests take the site's next serial, stored before the manifest can be offered, so that no serial is
# ever issued twice, even by a switch that fails half-way.
next_serial() {
    local last=0
    [[ -e $site/.serial ]] && last=$(<"$site/.serial")
    [[ $last =~ ^[0-9]+$ ]] || fail "$site/.serial does not hold a serial: '$last'"
    serial=$((last + 1))
    echo "$serial" >"$site/.serial.new"
    sync -f "$site/.serial.new"
    mv -T "$site/.serial.new" "$site/.serial"
}
signing_options() {
    next_serial
    sign_options=(--sign "$sign_key" --serial "$serial" --expires "$expires")
}

# Gzip copies for gzip_static, kept where they save at least a tenth. Only for files without an X.gz beside them:
# every X.gz beside an X is then one made here.
compress() {
    local folder=$1 path packed full
    find "$folder" -type f ! -name '*.gz' -print0 | xargs -0 -r gzip -9 -n -k --
    declare -A size
    while IFS=$'\t' read -r -d '' packed path; do
        size[$path]=$packed
    done < <(find "$folder" -type f -printf '%s\t%p\0')
    for path in "${!size[@]}"; do
        # Sizes are taken out before the arithmetic, in which bash before 5.2 expands a subscript (a file name) twice.
        packed=${size[$path]}
        full=${size[${path%.gz}]:-}
        if [[ $path == *.gz && -n $full ]] && ((packed * 10 > full * 9)); then
            rm -f -- "$path"
        fi
    done
}

# The user nginx's workers run as: its uid and groups, by which the access checks below go. Root reads everything;
# a user this machine lacks (the site is copied to other servers) gets only what anyone may.
server_identity() {
    if [[ -z $server_user ]]; then
        server_user=$(sed -nE 's/^[[:space:]]*user[[:space:]]+([^[:space:];]+).*/\1/p' /etc/nginx/nginx.conf 2>/dev/null |
            head -n 1)
        server_user=${server_user:-www-data}
    fi
    server_uid=$(id -u -- "$server_user" 2>/dev/null) || server_uid=-1
    server_groups=" $(id -G -- "$server_user" 2>/dev/null || true) "
}
# Whether the server's user may open PATH for reading: search permission on every folder from the root down, and
# read permission on PATH itself, by the owner, group and other bits of each.
server_can_read() {
    ((server_uid == 0)) && return 0
    local path walk='' part owner group mode bits need
    path=$(realpath -e -- "$1" 2>/dev/null) || return 1
    local parts=()
    IFS=/ read -r -a parts <<<"${path#/}"
    for part in '' "${parts[@]}"; do
        walk=${walk%/}/$part
        read -r owner group mode < <(stat -c '%u %g %a' -- "$walk")
        if ((owner == server_uid)); then
            bits=$((8#$mode >> 6 & 7))
        elif [[ $server_groups == *" $group "* ]]; then
            bits=$((8#$mode >> 3 & 7))
        else
            bits=$((8#$mode & 7))
        fi
        need=1
        [[ $walk == "$path" && ! -d $walk ]] && need=4
        ((bits & need)) || return 1
    done
}
# Fails, naming it, when the server's user could not read one of PATHS or a file or folder of a release offered.
check_server_reads() {
    local path
    for path in "$@"; do
        server_can_read "$path" || fail "nginx's user $server_user cannot read $path; nothing switched"
    done
    local release_id unreadable
    for release_id in "$to_current" "$to_staged"; do
        [[ -n $release_id ]] || continue
        server_can_read "$site/releases/$release_id/files" ||
            fail "nginx's user $server_user cannot read $site/releases/$release_id/files; nothing switched"
        unreadable=$(find "$site/releases/$release_id/files" \( -type d ! -perm -o=rx \) -o \( ! -type d ! -perm -o=r \) \
            -print -quit)
        [[ -z $unreadable ]] || fail "$unreadable is not readable by all; nothing switched"
    done
}

# One manifest to offer: the release's own, or, on a signing site, a copy signed afresh with the next serial. The
# tool re-signs only a manifest whose signature it verifies with the key: nothing written into the site is signed.
offer_manifest() {
    local release_id=$1 out=$2
    if [[ -n $sign_key ]]; then
        signing_options
        "$tool" resign "$site/releases/$release_id/manifest.xml" -o "$out" "${sign_options[@]}" ||
            fail "the manifest of $release_id could not be signed; nothing switched"
    else
        cp -- "$site/releases/$release_id/manifest.xml" "$out"
    fi
}

# The releases offered to every machine, in the order of the switches (SITE/.history: "GENERATION CURRENT STAGED" a
# line); pruning goes by it. A site from before it starts with its releases, oldest first, as if each had been current.
record_switch() {
    if [[ ! -e $site/.history ]]; then
        (cd "$site/releases" && ls -1tr) | sed 's/^/0 /; s/$/ /' >"$site/.history.new"
        mv -T "$site/.history.new" "$site/.history"
    fi
    echo "$1 $2 $3" >>"$site/.history"
}

# Offers CURRENT to every machine and STAGED (when not empty) to PERCENT % of them, in one rename. Each keeps the
# time it began to be offered so (the guard counts the reports since then): a stage widened keeps its start, a release
# staged again after a halt starts anew.
switch_to() {
    to_current=$1 to_staged=$2
    local to_percent=$3 to_step=$4
    local now to_current_since=$current_since to_staged_since=$staged_since
    now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    [[ $to_current == "$current" && -n $current_since ]] || to_current_since=$now
    [[ $to_staged == "$staged" && -n $staged_since ]] || to_staged_since=$now
    [[ -n $to_staged ]] || to_staged_since=
    [[ -n $sign_key ]] && find_tool
    local next=$((generation + 1))
    local folder=$site/.staging/.offer-$next # release ids never start with "."
    leftovers+=("$folder")
    mkdir -p "$folder"
    offer_manifest "$to_current" "$folder/current.xml"
    [[ -z $to_staged ]] || offer_manifest "$to_staged" "$folder/staged.xml"
    compress "$folder"
    chmod -R a+rX "$folder"
    sync -f "$folder"
    rm -rf "$site/offers/$next"
    mv -T "$folder" "$site/offers/$next"

    local new_signed=false
    [[ -n $sign_key ]] && new_signed=true
    cat >"$site/.rollout.json.new" <<EOF
{
  "generation": $next,
  "offer": "offers/$next",
  "current": "$to_current",
  "staged": "$to_staged",
  "percent": $to_percent,
  "signed": $new_signed,
  "expires": "$expires",
  "step": "$to_step",
  "current_since": "$to_current_since",
  "staged_since": "$to_staged_since"
}
EOF
    chmod a+r "$site/.rollout.json.new"
    check_server_reads "$site/.rollout.json.new" "$site/offers/$next/current.xml" \
        ${to_staged:+"$site/offers/$next/staged.xml"}
    record_switch "$next" "$to_current" "$to_staged"
    sync -f "$site/.rollout.json.new"
    mv -T "$site/.rollout.json.new" "$site/rollout.json"
    ln -sfn "releases/$to_current" "$site/.current.new"
    mv -T "$site/.current.new" "$site/current"
    generation=$next current=$to_current staged=$to_staged percent=$to_percent step=$to_step
    current_since=$to_current_since staged_since=$to_staged_since

    # A query takes the state and its manifest within microseconds; a few earlier offers are plenty for any
    # that read the state just before this switch.
    local old
    for old in "$site"/offers/*; do
        [[ ${old##*/} =~ ^[0-9]+$ ]] && ((${old##*/} <= next - 4)) && rm -rf -- "$old"
    done
    return 0
}

status() {
    if [[ -z $current ]]; then
        echo "publish: nothing published yet"
    elif [[ -z $staged ]]; then
        echo "publish: $current is current for every machine"
    else
        echo "publish: $staged is staged to $percent % of the machines; $current is current for the others"
    fi
    if [[ -z $staged && $step == guard-halt* && -e $site/.history ]]; then
        grep -F " ${step#guard-halt }: " "$site/.history" | grep '^# guard ' | tail -n 1 |
            sed 's/^# guard [0-9]* /publish: the guard halted /'
    fi
    return 0
}

# Whether the published folder holds exactly the release folder's files, besides the gzip copies made beside them.
same_files() {
    local published=$1 name count=0
    while IFS= read -r -d '' name; do
        cmp -s -- "$release/$name" "$published/$name" || return 1
        count=$((count + 1))
    done < <(cd "$release" && find -L . -type f -printf '%P\0')
    while IFS= read -r -d '' name; do
        [[ $name == *.gz && -f $published/${name%.gz} && ! -f $release/$name ]] || count=$((count - 1))
    done < <(cd "$published" && find . -type f -printf '%P\0')
    ((count == 0))
}

publish_release() {
    find_tool
    if [[ -e $site/releases/$id ]]; then
        # What a killed run of this command, or an earlier publish of these same files, left in place.
        same_files "$site/releases/$id/files" ||
            fail "release $id is already published with other files: give the new release another --id"
        echo "publish: $id is published already with these files"
    else
        local incoming=$site/.staging/$id
        leftovers+=("$incoming")
        mkdir -p "$incoming/files"
        cp -RL -- "$release/." "$incoming/files/"
        chmod -R a+rX "$incoming"

        sign_options=()
        [[ -z $sign_key ]] || signing_options
        # Patches from each release still kept: the machines that may not have updated yet run one of those.
        local earlier patch_options=()
        for earlier in "$site"/releases/*/files; do
            if [[ -n $patches && -d $earlier ]]; then
                patch_options+=(--patch-from "$earlier")
            fi
        done
        ((${#patch_options[@]} == 0)) ||
            patch_options+=(--patches-out "$incoming/patches" --patches-url "$public_url/releases/$id/patches/")
        "$tool" --code-page "$code_page" --release "$id" --output "$incoming/manifest.xml" "$incoming/files" \
            "$public_url/releases/$id/files/" "${sign_options[@]}" "${patch_options[@]}" || fail "no release published"
    fi
    local manifest=$site/releases/$id/manifest.xml
    [[ -e $manifest ]] || manifest=$site/.staging/$id/manifest.xml
    local installed check_options=()
    [[ -z $sign_key || ! -e $sign_key.pub ]] || check_options=(--public-key "$sign_key.pub")
    for installed in "${checks[@]}"; do
        echo "publish: as the updater in $installed would see it:"
        "$tool" --code-page "$code_page" --check "$manifest" --installed "$installed" "${check_options[@]}" ||
            fail "no release published: the check against $installed found problems"
    done
    [[ -e $site/releases/$id ]] && return

    compress "$incoming"
    chmod -R a+rX "$incoming"
    sync -f "$incoming"
    mv -T "$incoming" "$site/releases/$id"
}

# A release goes out of the served tree in one rename before its files are deleted: killed half-way, it is either
# whole and published, or gone, never published with files missing.
remove_release() {
    local gone=$site/.staging/.removing-$1
    mv -T -- "$site/releases/$1" "$gone"
    rm -rf -- "$gone" || echo "publish: could not delete all of $gone; the next run tries again" >&2
    echo "publish: removed release $1"
}

# Kept: the current and the staged release, the last --keep others that were current, by when they last were
# (clients may have fetched such a manifest a moment ago, and --rollback goes back to them), and a stage halted
# within the last --keep switches (its clients may still be fetching it). A halted stage counts for no current one.
prune_releases() {
    local -A kept=([$current]=1)
    [[ -z $staged ]] || kept[$staged]=1
    local earlier=0 switches=0 offered offered_staged folder generation_read
    while read -r generation_read offered offered_staged; do
        [[ $generation_read != "#" ]] || continue # the guard's reasons
        if [[ -n $offered && -z ${kept[$offered]:-} ]] && ((earlier < keep)); then
            kept[$offered]=1
            earlier=$((earlier + 1))
        fi
        [[ -z $offered_staged ]] || ((switches >= keep)) || kept[$offered_staged]=1
        switches=$((switches + 1))
    done < <(tac "$site/.history")
    for folder in "$site"/releases/*/; do
        [[ -d $folder ]] || continue
        folder=${folder%/} folder=${folder##*/}
        [[ -n ${kept[$folder]:-} ]] || remove_release "$folder"
    done
}

# The key of the machine ids in the access log: vornik-rollout.js logs HMAC-SHA-256 of the day and the "mac" with it,
# never the "mac" itself. Readable by nginx's user only; replaced daily (--rotate-log-key), so that one day's ids
# cannot be matched with another's once the key of that day is gone.
write_log_key() {
    local group
    group=$(id -gn -- "$server_user" 2>/dev/null) || group=
    head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$site/.log-key.new"
    if [[ -n $group ]] && chgrp -- "$group" "$site/.log-key.new" 2>/dev/null; then
        chmod 640 "$site/.log-key.new"
    fi
    mv -T "$site/.log-key.new" "$site/.log-key"
}

# The staged release's run reports since its stage began, or the current release's since it became current: the
# counting is run_reports.py's. Quiet while all is well, since cron mails what it prints.
guard() {
    local release=$staged since=$staged_since verdict code=0
    [[ -n $release ]] || release=$current since=$current_since
    [[ -n $release ]] || return 0
    verdict=$(python3 "$(dirname "$(realpath "$0")")/run_reports.py" --release "$release" ${since:+--since "$since"} \
        --guard-min "$guard_min" --guard-share "$guard_share" -- "${reports[@]}") || code=$?
    case $code in
    0) exit 0 ;;
    3) ;;
    *) fail "the guard could not read the run reports (${reports[*]})" ;;
    esac
    if [[ -z $staged ]]; then
        echo "publish: the current release $release: $verdict; the guard halts only a stage"
        exit 0
    fi
    switch_to "$current" "" 0 "guard-halt $release"
    echo "# guard $generation $release: $verdict" >>"$site/.history"
    echo "publish: the guard halted $release: $verdict"
    echo "publish: the machines that installed it are offered $current again; --percent P or --promote overrules it"
    exit 1
}

if [[ $action == status ]]; then
    # Read only, without the lock: rollout.json is replaced by a rename, so it is read whole, old or new.
    [[ -d $site ]] || fail "no site at $site"
    read_state
    status
    exit 0
fi
if [[ $action == publish || $action == stage ]]; then
    release=${positional[0]}
    public_url=${positional[2]%/}
    check_release_folder
fi
[[ -d $site ]] || mkdir -p "$site"
# One publisher at a time: each step reads the state the one before it wrote.
exec {lock}>"$site/.lock"
flock -w 600 "$lock" || fail "another publish on $site did not finish within 10 minutes"
# Whatever is in .staging was left by a run that died (this one holds the lock): a part-copied release, an offer
# never switched to, a release half-deleted.
rm -rf -- "$site/.staging" || echo "publish: could not delete all of $site/.staging; the next run tries again" >&2
mkdir -p "$site/releases" "$site/offers" "$site/.staging"
chmod a+rx -- "$site" "$site/releases" "$site/offers"
server_identity
if [[ $action == rotate-log-key || ! -e $site/.log-key ]]; then
    write_log_key
fi
read_state
if [[ $signed == true && -z $sign_key && $action != rotate-log-key ]]; then
    fail "this site's manifests are signed, and the updaters refuse unsigned ones: give --sign KEYFILE"
fi
[[ -n $expires || -z $sign_key ]] || expires=14d

case $action in
publish | stage)
    if [[ $action == stage ]]; then
        [[ -n $current ]] || fail "nothing is current yet: publish a release to every machine first"
        [[ $id != "$current" ]] || fail "$id is current: stage another release"
        [[ -z $staged || $staged == "$id" ]] || fail "$staged is staged already: --promote or --halt it first"
    fi
    publish_release
    if [[ $action == stage ]]; then
        switch_to "$current" "$id" "$new_percent" "stage $id"
    else
        switch_to "$id" "$staged" "$percent" "publish $id"
    fi
    echo "publish: $id is published ($(find "$site/releases/$id/files" -type f ! -name '*.gz' | wc -l) files)"
    prune_releases
    ;;
percent)
    if [[ -z $staged && $step == guard-halt* ]]; then
        # The publisher overrules the guard: the release is staged again, its reports counted from now on.
        halted=${step#guard-halt }
        [[ -d $site/releases/$halted ]] || fail "release $halted is not published (any more)"
        switch_to "$current" "$halted" "$new_percent" "percent $halted"
    else
        [[ -n $staged ]] || fail "no release is staged"
        switch_to "$current" "$staged" "$new_percent" "percent $staged"
    fi
    ;;
promote)
    if [[ -z $staged && $step == "promote $current" ]]; then
        echo "publish: $current was promoted already"
    elif [[ -z $staged && $step == guard-halt* ]]; then
        halted=${step#guard-halt }
        [[ -d $site/releases/$halted ]] || fail "release $halted is not published (any more)"
        switch_to "$halted" "" 0 "promote $halted"
    else
        [[ -n $staged ]] || fail "no release is staged"
        switch_to "$staged" "" 0 "promote $staged"
    fi
    ;;
halt)
    if [[ -z $staged && ($step == halt* || $step == guard-halt*) ]]; then
        echo "publish: ${step##* } was halted already"
    else
        [[ -n $staged ]] || fail "no release is staged"
        halted=$staged
        switch_to "$current" "" 0 "halt $halted"
        echo "publish: $halted is halted; the machines that installed it are offered $current again"
    fi
    ;;
rollback)
    [[ -d $site/releases/$id ]] || fail "release $id is not published (any more)"
    switch_to "$id" "" 0 "rollback $id"
    ;;
resign)
    [[ -n $current ]] || fail "nothing is published"
    switch_to "$current" "$staged" "$percent" "$step"
    ;;
rotate-log-key)
    echo "publish: the access log's machine ids now use a new key"
    ;;
guard)
    guard
    ;;
esac
status
