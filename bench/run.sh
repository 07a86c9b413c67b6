#!/usr/bin/env bash
# Benchmarks nimb against lighttpd, nginx and Apache on loopback: small files with
# keep-alive, server CPU per GiB for a big file, many idle connections, the
# listing of a folder of 10,000 files, an upload of a big file (against nginx's
# WebDAV PUT and dd), a folder as a zip archive (against zip -1 and zip -0), the
# web page and a library asset, and WebDAV: PROPFIND of the 10,000-file folder and
# a PUT of the big file.
# Usage: bench/run.sh [--rounds N] [--quick] [--only ITEM[,ITEM...]] [--no-build] [--save FILE]
# See bench/README.md for what is measured and how to read the summary.
set -euo pipefail

bench_dir=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$bench_dir/.." && pwd)
py=/usr/bin/python3
nimb_bin=$repo/build/nimb
export PATH=$PATH:/usr/sbin:/sbin

# Every client talks to 127.0.0.1 directly, never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy='*' NO_PROXY='*'

usage() {
    cat >&2 <<'EOF'
usage: bench/run.sh [--rounds N] [--quick] [--only ITEM[,ITEM...]] [--no-build] [--save FILE]
  --rounds N   measured rounds per work item, after one discarded warm-up round (default 5)
  --quick      smoke test: 2 s wrk runs, 64 MiB big file and upload, 1000 idle connections,
               20 listings and PROPFINDs per run, a 25 MB folder to zip, 2 rounds
  --only LIST  run only these work items: a (1 KiB keep-alive), b (big file), c (idle connections),
               d (listing of a folder of 10,000 files), e (upload of a big file),
               f (a mixed folder as a zip archive), h (the page at / and jquery.min.js),
               i (WebDAV PROPFIND of the 10,000-file folder), j (WebDAV PUT of the big file),
               k (1 KiB keep-alive over TLS), l (the big file over TLS); k and l run
               bench/tls.py against nginx (same certificate, TLS 1.3) and print their own results
  --no-build   use the existing build/nimb instead of building a release binary first
  --save FILE  also copy the raw per-run results (tab-separated) to FILE
  --set K=V    a setting for nimb's configuration file (repeatable), e.g. webdav.checksums=false
EOF
    exit 2
}

rounds=""
nimb_settings=()
quick=0
only="a,b,c,d,e,f,h,i,j,k,l"
build=1
save=""
while (($#)); do
    case "$1" in
        --rounds) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
        --quick) quick=1; shift ;;
        --only) [[ ${2:-} =~ ^[a-fh-l](,[a-fh-l])*$ ]] || usage; only=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --save) [[ -n ${2:-} ]] || usage; save=$2; shift 2 ;;
        --set) [[ ${2:-} =~ ^[a-z.]+=[^[:space:]]*$ ]] || usage; nimb_settings+=("${2/=/ = }"); shift 2 ;;
        -h | --help) usage ;;
        *) echo "run.sh: unknown option '$1'" >&2; usage ;;
    esac
done

if ((quick)); then
    wrk_seconds=2; big_mib=64; idle_count=1000; listing_requests=20; propfind_requests=20; tree_mb=25; rounds=${rounds:-2}
    upload_warm_mib=128
else
    wrk_seconds=10; big_mib=1024; idle_count=10000; listing_requests=200; propfind_requests=50; tree_mb=250; rounds=${rounds:-5}
    upload_warm_mib=2048
fi
wants() { [[ ,$only, == *,$1,* ]]; }

wrk_connections=64
big_fetches=3
big_bytes=$((big_mib * 1024 * 1024))
small_name=file1k.txt  # an extension, as real files have: no sniffing read
big_name=big.bin
listing_name=big # a folder of listing_files small files
listing_files=10000
upload_folder=up # (e): uploads land in shared/up
tree_name=tree   # (f): the mixed folder, shared/tree
# (h): nimb serves its embedded copy of the library; lighttpd the file it was made from,
# copied into the shared folder.
asset_target=/asset/js/jquery.min.js
asset_source=$repo/node_modules/jquery/dist/jquery.min.js
asset_name=jquery.min.js
# (i): nginx's PROPFIND comes from this module; Apache's from mod_dav_fs.
nginx_dav_ext=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
apache_modules=/usr/lib/apache2/modules

failures=()
fail() {
    failures+=("$1")
    echo "FAIL: $1" >&2
}

note_machine() {
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
}

if wants h && [[ ! -f $asset_source ]]; then
    echo "run.sh: (h) needs $asset_source; run scripts/setup.sh first" >&2
    exit 2
fi

echo "== machine"
note_machine
echo "cpus: $(nproc), model:$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), kernel: $(uname -r)"

# ---------------------------------------------------------------- tools
install_missing() {
    local missing=() nginx_pkg=""
    command -v wrk >/dev/null || missing+=(wrk)
    command -v lighttpd >/dev/null || missing+=(lighttpd)
    command -v curl >/dev/null || missing+=(curl)
    command -v taskset >/dev/null || missing+=(util-linux)
    command -v ps >/dev/null || missing+=(procps)
    command -v zip >/dev/null || missing+=(zip)
    [[ -x $py ]] || missing+=(python3)
    if ! command -v nginx >/dev/null; then
        nginx_pkg=nginx-light
        apt-cache show nginx-light >/dev/null 2>&1 || nginx_pkg=nginx
        missing+=("$nginx_pkg")
    fi
    if wants i; then
        [[ -f $nginx_dav_ext ]] || missing+=(libnginx-mod-http-dav-ext)
        [[ -x /usr/sbin/apache2 ]] || missing+=(apache2-bin) # the server and its modules, no service
    fi
    ((${#missing[@]})) || return 0
    echo "== installing: ${missing[*]}"
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
install_missing

# nimb is unusable for this run when this holds a reason.
nimb_problem=""
if ((build)); then
    echo "== building release binary"
    if ! (cd "$repo" && CMAKE_BUILD_PARALLEL_LEVEL=2 scripts/build.sh release); then
        nimb_problem="the release build failed"
    fi
else
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$repo/build/CMakeCache.txt" 2>/dev/null || true)
    [[ $build_type == Release ]] || echo "warning: build/ is configured as '${build_type:-unknown}', not Release" >&2
fi
if [[ -z $nimb_problem && ! -x $nimb_bin ]]; then
    nimb_problem="no server binary at $nimb_bin"
fi
[[ -z $nimb_problem ]] || fail "nimb: $nimb_problem"

# Room for 10,000 connections on each side; servers inherit the limit.
# Root may raise the hard limit (unless the container forbids it).
fd_needed=$((idle_count + 1024))
if [[ $(id -u) -eq 0 ]]; then
    ulimit -n 65536 2>/dev/null || true
fi
if [[ $(ulimit -Hn) != unlimited ]]; then
    (($(ulimit -Hn) >= fd_needed)) ||
        echo "warning: open-file hard limit $(ulimit -Hn) is below $fd_needed; (c) will fail" >&2
    ulimit -n "$(ulimit -Hn)"
fi
echo "open-file limit: $(ulimit -n) (hard $(ulimit -Hn))"

# ---------------------------------------------------------------- data and cleanup
tmp=$(mktemp -d /tmp/nimb-bench.XXXXXX)
www=$tmp/www
share=$www/shared # nimb shares this; the peers' document root is its parent, so /shared/FILE is the same URL everywhere
logs=$tmp/logs
results=$tmp/results.tsv
mkdir -p "$share" "$logs" "$tmp/home" "$tmp/nginx" "$tmp/lighttpd" "$tmp/apache/lock"
if [[ $(id -u) -eq 0 ]]; then
    # Apache's workers run as www-data: they must reach www/ and keep their lock database.
    chmod 755 "$tmp"
    chown www-data: "$tmp/apache/lock" 2>/dev/null || true
fi
: >"$results"
# (c) may take up to its 120 s limit to open every connection; the first ones must still be
# held then, beyond nimb's default idle time-out of 2 minutes.
nimb_conf=$tmp/nimb.ini
{
    echo "timeout.idle = 600"
    printf '%s\n' "${nimb_settings[@]}"
} >"$nimb_conf"

declare -A pid=() port=() access_log=() log_pattern=() problem=()
servers=(nimb lighttpd nginx apache)
# 1 while (d) runs: the peers' configurations then list folders; 1 while (i) runs:
# nginx then answers PROPFIND there. The servers are started afresh for (d) and (i),
# so the other items run without it.
peer_listings=0
peer_propfind=0

descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

stop_server() {
    local name=$1 main=${pid[$1]:-}
    [[ -n $main ]] || return 0
    local all p i
    mapfile -t all < <(echo "$main"; descendants "$main")
    kill -TERM "$main" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
        kill -0 "$main" 2>/dev/null || break
        sleep 0.1
    done
    for p in "${all[@]}"; do
        if kill -0 "$p" 2>/dev/null; then kill -KILL "$p" 2>/dev/null || true; fi
    done
    wait "$main" 2>/dev/null || true
    unset "pid[$name]"
}

cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    local name
    for name in "${servers[@]}"; do stop_server "$name"; done
    [[ -n ${tmp:-} && -d $tmp ]] && rm -rf -- "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== test files in $tmp"
head -c 1024 /dev/urandom >"$share/$small_name"
if wants b; then
    dd if=/dev/zero of="$share/$big_name" bs=1M count="$big_mib" conv=fsync status=none
    cat "$share/$big_name" >/dev/null # warm the page cache
fi
if wants d || wants i; then
    "$py" "$bench_dir/listing_check.py" make "$share/$listing_name" "$listing_files"
fi
upload_source=$tmp/upload/$big_name # outside the shared folder
if wants e || wants j; then
    mkdir -p "$share/$upload_folder" "$tmp/upload"
    head -c "$big_bytes" /dev/urandom >"$upload_source"
    upload_sum=$(sha256sum "$upload_source" | cut -d' ' -f1)
fi
if wants f; then
    echo "(f) $("$py" "$bench_dir/zip_tree.py" make "$share/$tree_name" "$tree_mb")"
    tree_bytes=$(find "$share/$tree_name" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
    find "$share/$tree_name" -type f -exec cat {} + >/dev/null # warm the page cache
fi
if wants h; then
    cp -- "$asset_source" "$share/$asset_name"
fi
propfind_body=$tmp/propfind.xml # (i): the properties that every server there has
cat >"$propfind_body" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:getcontentlength/><D:getlastmodified/><D:resourcetype/></D:prop></D:propfind>
EOF

# ---------------------------------------------------------------- servers
free_ports() {
    "$py" - "$1" <<'EOF'
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

write_nginx_conf() {
    local conf=$tmp/nginx/nginx.conf kind user_line="" build_options
    build_options=$(nginx -V 2>&1)
    [[ $(id -u) -eq 0 ]] && user_line="user root;"
    {
        if ((peer_propfind)); then echo "load_module $nginx_dav_ext;"; fi
        cat <<EOF
$user_line
worker_processes 2;
daemon off;
master_process on;
pid $tmp/nginx/nginx.pid;
error_log $logs/nginx-error.log warn;
events { worker_connections 4096; }
http {
    default_type application/octet-stream;
    access_log $logs/nginx-access.log;
    sendfile on;
    keepalive_requests 1000000;
    # (e): request bodies in 1 MiB buffers, spooled on the shared folder's file system
    client_body_temp_path $tmp/nginx/client_body;
    client_body_buffer_size 1m;
    client_max_body_size 0;
EOF
        # Temp paths only for the modules this build has, so nothing lands in /var/lib/nginx.
        for kind in proxy fastcgi uwsgi scgi; do
            if [[ $build_options == *--http-$kind-temp-path* ]]; then
                echo "    ${kind}_temp_path $tmp/nginx/$kind;"
            fi
        done
        cat <<EOF
    server {
        listen 127.0.0.1:${port[nginx]};
        root $www;
EOF
        if ((peer_listings)); then
            echo "        location /shared/$listing_name/ { autoindex on; }"
        elif ((peer_propfind)); then
            echo "        location /shared/$listing_name/ { dav_ext_methods PROPFIND OPTIONS; }"
        fi
        echo "        location /shared/$upload_folder/ { dav_methods PUT; }"
        echo "    }"
        echo "}"
    } >"$conf"
}

write_lighttpd_conf() {
    cat >"$tmp/lighttpd/lighttpd.conf" <<EOF
server.modules = ( "mod_accesslog" )
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = ${port[lighttpd]}
server.errorlog = "$logs/lighttpd-error.log"
server.max-keep-alive-requests = 65535
accesslog.filename = "$logs/lighttpd-access.log"
mimetype.assign = ( ".js" => "text/javascript", "" => "application/octet-stream" )
EOF
    if ((peer_listings)); then
        cat >>"$tmp/lighttpd/lighttpd.conf" <<EOF
server.modules += ( "mod_dirlisting" )
\$HTTP["url"] =^ "/shared/$listing_name/" { dir-listing.activate = "enable" }
EOF
    fi
}

# Apache with its event MPM and WebDAV (mod_dav_fs) on the listing folder; run only for (i).
write_apache_conf() {
    local conf=$tmp/apache/apache2.conf module
    {
        for module in mpm_event authz_core mime dav dav_fs; do
            echo "LoadModule ${module}_module $apache_modules/mod_$module.so"
        done
        if [[ $(id -u) -eq 0 ]]; then
            echo "User www-data"
            echo "Group www-data"
        fi
        cat <<EOF
ServerRoot $tmp/apache
DefaultRuntimeDir $tmp/apache
PidFile $tmp/apache/apache2.pid
ServerName 127.0.0.1
Listen 127.0.0.1:${port[apache]}
ErrorLog $logs/apache-error.log
LogFormat "%h %l %u %t \"%r\" %>s %b" common
CustomLog $logs/apache-access.log common
TypesConfig /etc/mime.types
KeepAlive On
MaxKeepAliveRequests 0
DocumentRoot $www
<Directory $www>
    Require all granted
</Directory>
DavLockDB $tmp/apache/lock/DavLock
<Location /shared/$listing_name/>
    Dav On
</Location>
EOF
    } >"$conf"
}

# start_server NAME PIN: PIN is "pinned" (server on CPU 0) or "unpinned"
start_server() {
    local name=$1 pin=() err_log
    [[ $2 == pinned ]] && pin=(taskset -c 0)
    case "$name" in
        nimb)
            access_log[nimb]=$logs/nimb.out
            log_pattern[nimb]="download '/$small_name'"
            err_log=$logs/nimb.err
            NIMB_VERSION_SERVER=http://127.0.0.1:9 HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config \
                "${pin[@]}" "$nimb_bin" --path "$share" --port "${port[nimb]}" --file "$nimb_conf" \
                >>"${access_log[nimb]}" 2>>"$err_log" </dev/null &
            ;;
        lighttpd)
            access_log[lighttpd]=$logs/lighttpd-access.log
            log_pattern[lighttpd]="\"GET /shared/$small_name HTTP/1.1\" 200"
            err_log=$logs/lighttpd-error.log
            write_lighttpd_conf
            "${pin[@]}" lighttpd -D -f "$tmp/lighttpd/lighttpd.conf" \
                >>"$logs/lighttpd.out" 2>>"$err_log" </dev/null &
            ;;
        nginx)
            access_log[nginx]=$logs/nginx-access.log
            log_pattern[nginx]="\"GET /shared/$small_name HTTP/1.1\" 200"
            err_log=$logs/nginx-error.log
            write_nginx_conf
            "${pin[@]}" nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$err_log" \
                >>"$logs/nginx.out" 2>&1 </dev/null &
            ;;
        apache)
            access_log[apache]=$logs/apache-access.log
            log_pattern[apache]="\"GET /shared/$small_name HTTP/1.1\" 200"
            err_log=$logs/apache-error.log
            write_apache_conf
            "${pin[@]}" apache2 -f "$tmp/apache/apache2.conf" -DFOREGROUND \
                >>"$logs/apache.out" 2>&1 </dev/null &
            ;;
    esac
    pid[$name]=$!
    wait_ready "$name" "$err_log" || return 1
    if [[ $2 == pinned ]]; then check_pinned "$name"; fi
    echo "started $name (pid ${pid[$name]}, port ${port[$name]}, $2)"
}

wait_ready() {
    local name=$1 err_log=$2 i code
    for ((i = 0; i < 100; i++)); do
        if ! kill -0 "${pid[$name]}" 2>/dev/null; then
            wait "${pid[$name]}" 2>/dev/null || true
            unset "pid[$name]"
            problem[$name]="exited at start; last lines of $(basename "$err_log"): $(tail -n 3 "$err_log" 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        code=$(curl -s --noproxy '*' -o /dev/null --max-time 1 -w '%{http_code}' "$(url_of "$name" "$small_name")" || true)
        [[ $code == 200 ]] && return 0
        sleep 0.1
    done
    problem[$name]="no 200 for GET /shared/$small_name within 10 s (last status ${code:-none})"
    stop_server "$name"
    return 1
}

check_pinned() {
    local p cpus
    for p in "${pid[$1]}" $(descendants "${pid[$1]}"); do
        cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$p/status" 2>/dev/null || true)
        [[ $cpus == 0 ]] || fail "$1: process $p may run on CPUs '$cpus', not only 0"
    done
}

url_of() { echo "http://127.0.0.1:${port[$1]}/shared/$2"; }
usable() { [[ -n ${pid[$1]:-} ]]; }

start_servers() {
    local mode=$1 name
    shift
    read -r 'port[nimb]' 'port[lighttpd]' 'port[nginx]' 'port[apache]' < <(free_ports 4)
    for name in "$@"; do
        if [[ $name == nimb && -n $nimb_problem ]]; then
            problem[nimb]=$nimb_problem
            echo "not starting nimb: $nimb_problem; its runs are skipped"
            continue
        fi
        unset "problem[$name]"
        start_server "$name" "$mode" || fail "$name ($mode): ${problem[$name]}"
    done
}

stop_servers() {
    local name
    for name in "${servers[@]}"; do stop_server "$name"; done
}

# ---------------------------------------------------------------- measurements
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }
round_label() { (($1)) && echo "round $1/$rounds" || echo "warm-up"; }

# Sum of utime+stime, in clock ticks, over a server's processes (nginx: master and workers).
cpu_ticks() {
    local p stat fields total=0
    for p in "$1" $(descendants "$1"); do
        { read -r stat <"/proc/$p/stat"; } 2>/dev/null || continue
        read -ra fields <<<"${stat##*) }" # fields from the state on: utime and stime are 12th and 13th
        total=$((total + fields[11] + fields[12]))
    done
    echo "$total"
}

# log_lines NAME PATTERN: lines of NAME's access log that hold PATTERN.
log_lines() {
    local n
    n=$(grep -c -F -- "$2" "${access_log[$1]}" 2>/dev/null) || true
    echo "${n:-0}"
}

# run_wrk ITEM ROUND NAME URL METRIC [LOG-PATTERN]: one wrk run, recorded as ITEM's METRIC
# in req/s. An ITEM ending in _pinned runs wrk on CPU 1 with one thread. With a pattern,
# every request must leave a line holding it in NAME's access log.
run_wrk() {
    local item=$1 round=$2 name=$3 url=$4 metric=$5 pattern=${6:-} cmd out rps requests non2xx sock_errors
    local logged="no log checked" i
    if [[ $item == *_pinned ]]; then
        cmd=(taskset -c 1 wrk -t1 -c"$wrk_connections" -d"${wrk_seconds}s" "$url")
    else
        cmd=(wrk -t2 -c"$wrk_connections" -d"${wrk_seconds}s" "$url")
    fi
    : >"${access_log[$name]}"
    if ! out=$(timeout -k 5 $((wrk_seconds + 30)) "${cmd[@]}" 2>&1); then
        fail "$item $(round_label "$round") $name: wrk failed or timed out: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
        return
    fi
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    requests=$(awk '/ requests in / {print $1}' <<<"$out")
    non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
    sock_errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
    if [[ -z $rps || -z $requests ]]; then
        fail "$item $(round_label "$round") $name: cannot read wrk output: $(tr '\n' ' ' <<<"$out")"
        return
    fi
    if [[ -n $pattern ]]; then
        # Logs may be written behind the answers: give them a moment to catch up.
        for ((i = 0; i < 50; i++)); do
            logged=$(log_lines "$name" "$pattern")
            ((logged >= requests)) && break
            sleep 0.1
        done
        ((logged >= requests)) || fail "$item $(round_label "$round") $name: $logged log lines for $requests requests"
        logged="$logged logged"
    fi
    printf '  %-10s %-12s %-10s %10.0f req/s  %s (%s requests, %s)\n' \
        "$item" "$(round_label "$round")" "$name" "$rps" "/${url#http://*/}" "$requests" "$logged"
    ((${non2xx:-0} == 0)) || fail "$item $(round_label "$round") $name: $non2xx non-2xx answers"
    ((${sock_errors:-0} == 0)) || fail "$item $(round_label "$round") $name: $sock_errors socket errors"
    : >"${access_log[$name]}"
    ((round)) && record "$item" "$round" "$name" "$metric" "$rps"
    return 0
}

# check_fetch ITEM ROUND NAME URL TYPE [SAME-AS]: one GET that must be a 200 of content
# type TYPE with a body, byte for byte the file SAME-AS when given.
check_fetch() {
    local item=$1 round=$2 name=$3 url=$4 type=$5 same_as=${6:-} body=$tmp/fetched code size content_type
    read -r code size content_type < <(curl -s --noproxy '*' --max-time 10 -o "$body" \
        -w '%{http_code} %{size_download} %{content_type}\n' "$url" || true)
    if [[ $code != 200 || ${size:-0} == 0 || $content_type != "$type"* ]]; then
        fail "$item $(round_label "$round") $name: GET $url gave status ${code:-none}, ${size:-0} bytes of '${content_type:-}', not a 200 of $type"
        return 1
    fi
    if [[ -n $same_as ]] && ! cmp -s -- "$body" "$same_as"; then
        fail "$item $(round_label "$round") $name: GET $url is not the same as $same_as ($size bytes)"
        return 1
    fi
    return 0
}

# (h) nimb's page at / and its embedded copy of the library file; lighttpd's copy of that
# file on disk. nimb writes no log line for pages and assets (its log is of shared files).
page_runner() {
    local name=$1 item=$2 round=$3 base=http://127.0.0.1:${port[$1]}
    if [[ $name == nimb ]]; then
        if check_fetch "$item" "$round" nimb "$base/" text/html; then
            run_wrk "$item" "$round" nimb "$base/" rps_page
        fi
        if check_fetch "$item" "$round" nimb "$base$asset_target" "" "$asset_source"; then
            run_wrk "$item" "$round" nimb "$base$asset_target" rps_asset
        fi
    elif check_fetch "$item" "$round" "$name" "$(url_of "$name" "$asset_name")" "" "$asset_source"; then
        run_wrk "$item" "$round" "$name" "$(url_of "$name" "$asset_name")" rps_asset \
            "\"GET /shared/$asset_name HTTP/1.1\" 200"
    fi
    return 0
}

# The big file fetched $big_fetches times; server CPU and wall time per GiB.
run_big() {
    local name=$1 round=$2 before after out code size seconds wall=0 i fetched=0
    before=$(cpu_ticks "${pid[$name]}")
    for ((i = 0; i < big_fetches; i++)); do
        out=$(curl -s --noproxy '*' -o /dev/null --max-time 120 \
            -w '%{http_code} %{size_download} %{time_total}' "$(url_of "$name" "$big_name")" || true)
        read -r code size seconds <<<"$out"
        if [[ $code != 200 || $size != "$big_bytes" ]]; then
            fail "b $(round_label "$round") $name: fetch gave status ${code:-none}, ${size:-0} of $big_bytes bytes"
            return
        fi
        wall=$(awk -v a="$wall" -v b="$seconds" 'BEGIN {print a + b}')
        fetched=$((fetched + size))
    done
    after=$(cpu_ticks "${pid[$name]}")
    local tck cpu_per_gib wall_per_gib
    tck=$(getconf CLK_TCK)
    cpu_per_gib=$(awk -v t=$((after - before)) -v hz="$tck" -v b="$fetched" 'BEGIN {printf "%.4f", t / hz / (b / 2^30)}')
    wall_per_gib=$(awk -v w="$wall" -v b="$fetched" 'BEGIN {printf "%.4f", w / (b / 2^30)}')
    printf '  %-10s %-12s %-10s %7.3f s CPU/GiB  %7.3f s wall/GiB\n' \
        b "$(round_label "$round")" "$name" "$cpu_per_gib" "$wall_per_gib"
    if ((round)); then
        record b "$round" "$name" cpu_s_per_gib "$cpu_per_gib"
        record b "$round" "$name" wall_s_per_gib "$wall_per_gib"
    fi
}

# alternate_among "A B C" RUNNER [ARGS...]: warm-up round 0, then measured rounds, the
# contenders alternating A B C within each round. A server that is not running is left
# out; the other contenders (dd, zip) are plain commands and always run.
alternate_among() {
    local contenders=$1 runner=$2 round name
    shift 2
    for ((round = 0; round <= rounds; round++)); do
        for name in $contenders; do
            if is_server "$name" && ! usable "$name"; then continue; fi
            "$runner" "$name" "$@" "$round"
        done
    done
}
alternate() { alternate_among "${servers[*]}" "$@"; }
is_server() { [[ " ${servers[*]} " == *" $1 "* ]]; }
small_runner() { run_wrk "$2" "$3" "$1" "$(url_of "$1" "$small_name")" rps "${log_pattern[$1]}"; }
big_runner() { run_big "$1" "$2"; }

# The folder of $listing_files files as each server lists it: in (d) nimb's JSON document
# and the peers' HTML pages, in (i) a WebDAV PROPFIND with Depth 1, with no body (all
# properties) or, as i_prop, with the body $propfind_body (the properties every server
# has). listing_target ITEM NAME prints the target, listing_kind ITEM NAME the kind of
# answer that listing_check.py checks.
listing_target() {
    case "$1 $2" in
        "d nimb") echo "/files?filepath=/$listing_name" ;;
        "i"*" nimb") echo "/webdav/$listing_name/" ;;
        *) echo "/shared/$listing_name/" ;;
    esac
}
listing_kind() {
    case "$1 $2" in
        "d nimb") echo json ;;
        "d "*) echo html ;;
        *) echo propfind ;;
    esac
}

# write_listing_config ITEM NAME COUNT: a curl configuration that asks for NAME's listing
# COUNT times; curl keeps one connection for all of them.
write_listing_config() {
    local item=$1 name=$2 count=$3 conf=$tmp/listing-$1-$2.curl i url
    url="http://127.0.0.1:${port[$name]}$(listing_target "$item" "$name")"
    {
        [[ $item != i* ]] || printf 'request = "PROPFIND"\nheader = "Depth: 1"\n'
        [[ $item != i_prop ]] ||
            printf 'header = "Content-Type: application/xml"\ndata-binary = "@%s"\n' "$propfind_body"
        for ((i = 0; i < count; i++)); do
            printf 'url = "%s"\noutput = "/dev/null"\n' "$url"
        done
    } >"$conf"
    echo "$conf"
}

# Median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# run_listing NAME ITEM ROUND: one checked listing, then sequential ones over one keep-alive
# connection; the figures are the median times per answer and to its first byte.
run_listing() {
    local name=$1 item=$2 round=$3 requests=$listing_requests status=200
    local check conf out count bad ms ttfb connects bytes label body=()
    if [[ $item == i* ]]; then requests=$propfind_requests status=207; fi
    [[ $item != i_prop ]] || body=(--body "$propfind_body")
    label="$item $(round_label "$round") $name"
    if ! check=$(timeout -k 5 60 "$py" "$bench_dir/listing_check.py" check --port "${port[$name]}" \
        --target "$(listing_target "$item" "$name")" --kind "$(listing_kind "$item" "$name")" \
        "${body[@]}" "$share/$listing_name" 2>&1); then
        fail "$label: listing check: $(tail -n 2 <<<"$check" | tr '\n' ' ')"
        return
    fi
    conf=$(write_listing_config "$item" "$name" "$requests")
    if ! out=$(timeout -k 5 $((30 + 2 * requests)) curl -s --noproxy '*' --max-time 10 \
        -w '%{http_code} %{time_total} %{num_connects} %{size_download} %{time_starttransfer}\n' \
        -K "$conf" 2>&1); then
        fail "$label: curl failed or timed out: $(awk -v s="$status" '$1 != s' <<<"$out" | sort | uniq -c | head -n 3 | tr '\n' ' ')"
        return
    fi
    count=$(grep -c . <<<"$out") || true
    bad=$(awk -v s="$status" '$1 != s' <<<"$out" | wc -l)
    ms=$(awk '{print $2 * 1000}' <<<"$out" | median)
    ttfb=$(awk '{print $5 * 1000}' <<<"$out" | median)
    connects=$(awk '{c += $3} END {print c + 0}' <<<"$out")
    bytes=$(awk '{print $4}' <<<"$out" | median)
    printf '  %-10s %-12s %-10s %8.2f ms/answer  %7.2f ms to first byte  (%s answers, %s connection(s), %s bytes each; %s)\n' \
        "$item" "$(round_label "$round")" "$name" "$ms" "$ttfb" "$count" "$connects" "$bytes" "$check"
    ((count == requests)) || fail "$label: $count answers for $requests requests"
    ((bad == 0)) || fail "$label: $bad answers were not a $status"
    if ((round)); then
        record "$item" "$round" "$name" ms "$ms"
        record "$item" "$round" "$name" ttfb_ms "$ttfb"
    fi
    return 0
}

# (i): all properties, then the named ones, from each server in turn.
propfind_runner() {
    run_listing "$1" i "$2"
    run_listing "$1" i_prop "$2"
}

run_idle() {
    if ! usable nimb; then
        fail "c: nimb is not running (${problem[nimb]:-unknown reason}); idle connections not measured"
        return
    fi
    echo "-- (c) $idle_count idle keep-alive connections to nimb"
    timeout -k 5 180 "$py" "$bench_dir/idle_connections.py" \
        --port "${port[nimb]}" --path "/shared/$small_name" --count "$idle_count" \
        --pid "${pid[nimb]}" --timeout 120 --tsv "$results" ||
        fail "c: idle connections check failed (see above)"
}

# timed OUT CMD...: runs CMD (a command or function) with its standard output in OUT and
# prints "WALL CPU" in seconds, CPU being user+sys of CMD and every child it waited for.
timed() {
    local out=$1 TIMEFORMAT='%R %U %S' report
    shift
    report=$({ time "$@" >"$out" 2>>"$logs/timed.err"; } 2>&1) || return 1
    awk '{printf "%s %.3f\n", $1, $2 + $3}' <<<"$report"
}

status_kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }

# Resets a process's peak resident size (VmHWM) to its current one and prints that, in KiB.
reset_peak() {
    echo 5 2>/dev/null >"/proc/$1/clear_refs" || return 1
    status_kib "$1" VmRSS
}

# send_upload NAME ITEM TARGET: the upload through NAME; prints "HTTP-STATUS WALL-SECONDS".
# nimb takes a multipart POST in (e) and a WebDAV PUT in (j).
send_upload() {
    local name=$1 item=$2 target=$3 common=(-s --noproxy '*' -o /dev/null --max-time 300 -w '%{http_code} %{time_total}\n')
    case "$name $item" in
        "nimb e")
            curl "${common[@]}" -F "folder=/$upload_folder" -F "file=@$upload_source;filename=$target" \
                "http://127.0.0.1:${port[nimb]}/upload" || true
            ;;
        "nimb j")
            curl "${common[@]}" -T "$upload_source" \
                "http://127.0.0.1:${port[nimb]}/webdav/$upload_folder/$target" || true
            ;;
        nginx*) curl "${common[@]}" -T "$upload_source" "$(url_of nginx "$upload_folder/$target")" || true ;;
    esac
}

# Writes and removes a file in aligned 1 MiB writes, then syncs, outside the timing: on a VM
# whose balloon reports free memory to the host, pages handed back cost a host fault at
# their next use, and large page-cache folios (aligned writes, as a raw PUT body gives) are
# taken from them first. Every contender then starts from pages that are backed.
warm_page_cache() {
    "$py" -c 'import sys; from pathlib import Path; sys.path.insert(0, sys.argv[1])
from tus_upload import warm_page_cache; warm_page_cache(Path(sys.argv[2]), int(sys.argv[3]))' \
        "$bench_dir" "$share/$upload_folder" "$upload_warm_mib"
    sync
}

# run_upload NAME ITEM ROUND: one upload of the big random file through nimb or nginx (see
# send_upload), or dd's copy (the disk's own write speed, with fdatasync). Rate, CPU per
# GiB, and nimb's peak growth.
run_upload() {
    local name=$1 item=$2 round=$3 target path code wall cpu before after rss_before="" rss_growth="" size
    target=up-$item-$round-$name.bin # a new name every run: nimb never replaces a file
    path=$share/$upload_folder/$target
    rm -f -- "$path"
    warm_page_cache
    if [[ $name == dd ]]; then
        if ! read -r wall cpu < <(timed /dev/null timeout -k 5 300 \
            dd if="$upload_source" of="$path" bs=1M conv=fdatasync status=none); then
            fail "$item $(round_label "$round") dd: dd failed or timed out"
            rm -f -- "$path"
            return
        fi
        code=201
    else
        if [[ $name == nimb ]] && ! rss_before=$(reset_peak "${pid[nimb]}"); then
            fail "$item: cannot reset nimb's peak resident size (/proc/PID/clear_refs)"
        fi
        before=$(cpu_ticks "${pid[$name]}")
        read -r code wall < <(send_upload "$name" "$item" "$target")
        after=$(cpu_ticks "${pid[$name]}")
        cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", t / hz}')
        if [[ -n $rss_before ]]; then
            rss_growth=$(awk -v a="$(status_kib "${pid[nimb]}" VmHWM)" -v b="$rss_before" \
                'BEGIN {printf "%.1f", (a - b) / 1024}')
        fi
    fi
    size=$(stat -c %s -- "$path" 2>/dev/null || echo 0)
    if [[ $code != 201 || $size != "$big_bytes" ]]; then
        fail "$item $(round_label "$round") $name: status ${code:-none}, $size of $big_bytes bytes stored"
        rm -f -- "$path"
        return
    fi
    if ((round == 0)) && [[ $(sha256sum "$path" | cut -d' ' -f1) != "$upload_sum" ]]; then
        fail "$item $(round_label "$round") $name: the stored file differs from the one sent"
    fi
    rm -f -- "$path"
    local gb_s cpu_per_gib
    gb_s=$(awk -v b="$big_bytes" -v w="$wall" 'BEGIN {printf "%.3f", b / w / 1e9}')
    cpu_per_gib=$(awk -v c="$cpu" -v b="$big_bytes" 'BEGIN {printf "%.3f", c / (b / 2^30)}')
    printf '  %-10s %-12s %-10s %7.3f s  %6.3f GB/s  %6.3f s CPU/GiB%s\n' "$item" "$(round_label "$round")" \
        "$name" "$wall" "$gb_s" "$cpu_per_gib" "${rss_growth:+  peak RSS +$rss_growth MiB}"
    if ((round)); then
        record "$item" "$round" "$name" wall_s "$wall"
        record "$item" "$round" "$name" gb_s "$gb_s"
        record "$item" "$round" "$name" cpu_s_per_gib "$cpu_per_gib"
        [[ -z $rss_growth ]] || record "$item" "$round" "$name" rss_growth_mib "$rss_growth"
    fi
}

# zip of the mixed folder to standard output, at the level given as -0 or -1.
zip_tree() { (cd "$share" && timeout -k 5 300 zip -q -r "$1" - "$tree_name") | wc -c; }

# The mixed folder as one zip archive: nimb's GET /downloaddir/tree.zip (its copy from the
# warm-up round checked) or zip -1 / zip -0 into a pipe. Input MB/s, time to first byte.
run_zip() {
    local name=$1 round=$2 wall cpu bytes ttfb="" code before after sink=/dev/null check
    if [[ $name == nimb ]]; then
        ((round)) || sink=$tmp/$tree_name.zip
        before=$(cpu_ticks "${pid[nimb]}")
        read -r code ttfb wall bytes < <(curl -s --noproxy '*' --max-time 300 -o "$sink" \
            -w '%{http_code} %{time_starttransfer} %{time_total} %{size_download}\n' \
            "http://127.0.0.1:${port[nimb]}/downloaddir/$tree_name.zip" || true)
        after=$(cpu_ticks "${pid[nimb]}")
        cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", t / hz}')
        if [[ $code != 200 ]]; then
            fail "f $(round_label "$round") nimb: status ${code:-none} after ${bytes:-0} bytes"
            return
        fi
        if [[ $sink != /dev/null ]]; then
            check=$(timeout -k 5 300 "$py" "$bench_dir/zip_tree.py" check "$sink" "$share/$tree_name" 2>&1) ||
                fail "f $(round_label "$round") nimb: archive check: $(tail -n 2 <<<"$check" | tr '\n' ' ')"
            echo "  nimb's archive: $check"
            rm -f -- "$sink"
        fi
    else
        if ! read -r wall cpu < <(timed "$tmp/zip.size" zip_tree "${name#zip}"); then
            fail "f $(round_label "$round") $name: zip failed or timed out"
            return
        fi
        bytes=$(<"$tmp/zip.size")
    fi
    local mb_s
    mb_s=$(awk -v b="$tree_bytes" -v w="$wall" 'BEGIN {printf "%.1f", b / w / 1e6}')
    printf '  %-10s %-12s %-10s %7.3f s  %6.1f MB/s of input  %6.3f s CPU  %s bytes out%s\n' f \
        "$(round_label "$round")" "$name" "$wall" "$mb_s" "$cpu" "$bytes" \
        "${ttfb:+  first byte $(awk -v t="$ttfb" 'BEGIN {printf "%.1f", t * 1000}') ms}"
    if ((round)); then
        record f "$round" "$name" mb_s "$mb_s"
        record f "$round" "$name" wall_s "$wall"
        record f "$round" "$name" cpu_s "$cpu"
        record f "$round" "$name" out_mb "$(awk -v b="$bytes" 'BEGIN {printf "%.1f", b / 1e6}')"
        [[ -z $ttfb ]] || record f "$round" "$name" ttfb_ms "$(awk -v t="$ttfb" 'BEGIN {printf "%.1f", t * 1000}')"
    fi
}

# ---------------------------------------------------------------- run
echo "== settings: $rounds rounds after one warm-up, wrk ${wrk_seconds}s, big file $big_mib MiB x $big_fetches, $idle_count idle connections, $listing_requests listings and $propfind_requests PROPFINDs per run, upload $big_mib MiB, folder to zip $tree_mb MB"
echo "URL on every server: /shared/FILE (the peers' document root is the parent of nimb's shared folder)"
note_machine

# (a) and (h) share their starts of the servers: pinned, then unpinned.
if wants a; then
    wrk_servers=(nimb lighttpd nginx)
elif wants h; then
    wrk_servers=(nimb lighttpd)
else
    wrk_servers=()
fi
if ((${#wrk_servers[@]})); then
    start_servers pinned "${wrk_servers[@]}"
    if wants a; then
        echo "== (a) 1 KiB keep-alive, pinned: servers on CPU 0, wrk -t1 -c$wrk_connections on CPU 1"
        alternate small_runner a_pinned
    fi
    if wants h; then
        echo "== (h) nimb's page / and $asset_target, lighttpd's copy of $asset_name, pinned: servers on CPU 0, wrk -t1 -c$wrk_connections on CPU 1"
        alternate_among "nimb lighttpd" page_runner h_pinned
    fi
    stop_servers
fi

if wants a || wants b; then
    start_servers unpinned nimb lighttpd nginx
elif wants h; then
    start_servers unpinned nimb lighttpd
elif wants c; then
    start_servers unpinned nimb
fi
if wants a; then
    echo "== (a) 1 KiB keep-alive, unpinned: wrk -t2 -c$wrk_connections"
    alternate small_runner a_unpinned
fi
if wants h; then
    echo "== (h) nimb's page / and $asset_target, lighttpd's copy of $asset_name, unpinned: wrk -t2 -c$wrk_connections"
    alternate_among "nimb lighttpd" page_runner h_unpinned
fi
if wants b; then
    echo "== (b) $big_mib MiB file, $big_fetches curl fetches per server per round"
    alternate big_runner
fi
if wants c; then
    run_idle
fi
stop_servers

if wants d; then
    echo "== (d) listing of a folder of $listing_files files, $listing_requests sequential keep-alive GETs per server per round"
    note_machine
    peer_listings=1
    start_servers unpinned nimb lighttpd nginx
    alternate run_listing d
    stop_servers
    peer_listings=0
fi

if wants e; then
    echo "== (e) upload of $big_mib MiB: nimb POST /upload (multipart), nginx WebDAV PUT, dd with fdatasync"
    note_machine
    start_servers unpinned nimb nginx
    alternate_among "nimb nginx dd" run_upload e
    stop_servers
fi

if wants f; then
    echo "== (f) folder of $tree_bytes bytes ($(find "$share/$tree_name" -type f | wc -l) files) as a zip archive: nimb, zip -r -1, zip -r -0"
    note_machine
    start_servers unpinned nimb
    alternate_among "nimb zip-1 zip-0" run_zip
    stop_servers
fi

if wants i; then
    echo "== (i) WebDAV PROPFIND, Depth 1, of the folder of $listing_files files: $propfind_requests sequential keep-alive requests per server per round"
    note_machine
    peer_propfind=1
    start_servers unpinned nimb nginx apache
    alternate_among "nimb nginx apache" propfind_runner
    stop_servers
    peer_propfind=0
fi

if wants j; then
    echo "== (j) WebDAV PUT of $big_mib MiB: nimb, nginx"
    note_machine
    start_servers unpinned nimb nginx
    alternate_among "nimb nginx" run_upload j
    stop_servers
fi

tls_items=$( (wants k && echo k; wants l && echo l; true) | paste -sd, -)
if [[ -n $tls_items ]]; then
    echo "== (k, l) over TLS against nginx: $tls_items"
    note_machine
    "$py" "$bench_dir/tls.py" --nimb "$nimb_bin" --rounds "$rounds" --only "$tls_items" \
        --big-mib "$big_mib" --seconds "$wrk_seconds" || fail "tls.py ($tls_items) failed"
fi

echo
echo "== summary"
note_machine
"$py" "$bench_dir/summarize.py" "$results" "$rounds"
[[ -z $save ]] || cp -- "$results" "$save"

if ((${#failures[@]})); then
    echo
    echo "== ${#failures[@]} check(s) failed:"
    printf '  - %s\n' "${failures[@]}"
    exit 1
fi
echo "all checks passed"
