#!/usr/bin/env bash
# Throughput and latency of the engine against a plain reverse proxy, measured
# in one run on loopback:
#   backend  nginx serving the sample site and a 20 KB page with forms and links
#   nginx    nginx as a plain reverse proxy in front of that backend
#   vl       the engine in front of the same backend, learning every page
# wrk (HTTP/1.1 keep-alive) asks for the 20 KB page and, in turn, each of the
# links it offers, at every connection count. Both proxies run on the same
# cores (taskset); the backend and wrk get cores of their own when there are
# enough.
#
# Usage: bench/proxy.sh
# Environment:
#   BENCH_DURATION     seconds per measurement (default 10)
#   BENCH_WARMUP       seconds of unmeasured load on each target first (default 2)
#   BENCH_CONNECTIONS  connection counts (default "16 64 256")
#   BENCH_LOADS        what wrk asks for (default "page mix body"): the 20 KB
#                      page alone, the page and its links in turn, a 256 KB
#                      file that is not HTML
#   BENCH_IDLE         idle keep-alive connections held open during the idle
#                      row (default 10000; 0 leaves the row out)
#   BENCH_SLOW         connections sending a header byte every 10 s during
#                      the slowloris row (default 1000; 0 leaves it out)
#   BENCH_PROXY_CORES  cores for each proxy (default 2)
#   VL_BIN_DIR         use the vl and vlreg found there instead of building
#   BENCH_KEEP=1       keep the temporary folder (configurations and logs)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
duration="${BENCH_DURATION:-10}"
warmup="${BENCH_WARMUP:-2}"
connections="${BENCH_CONNECTIONS:-16 64 256}"
loads="${BENCH_LOADS:-page mix body}"
idle_count="${BENCH_IDLE:-10000}"
slow_count="${BENCH_SLOW:-1000}"
want_proxy_cores="${BENCH_PROXY_CORES:-2}"

log() { printf '[proxy.sh] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# ---- tools ---------------------------------------------------------------
[ -n "${VL_BIN_DIR:-}" ] || "$root/scripts/deps.sh" >&2
need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
command -v curl >/dev/null 2>&1 || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
    log "installing ${need[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

# ---- engine --------------------------------------------------------------
if [ -n "${VL_BIN_DIR:-}" ]; then
    bin="$(cd "$VL_BIN_DIR" && pwd)" || die "no folder $VL_BIN_DIR"
else
    bin="$root/build-bench"
    log "building vl into $bin"
    timeout 1800 "$root/scripts/build.sh" "$bin" -DVL_BUILD_TESTS=OFF >/dev/null ||
        die "the build failed (scripts/build.sh $bin)"
fi
[ -x "$bin/vl" ] && [ -x "$bin/vlreg" ] || die "no vl or vlreg in $bin"

# ---- cores ---------------------------------------------------------------
ncpu="$(nproc)"
if [ "$ncpu" -ge 4 ]; then
    pc="$want_proxy_cores"
    [ "$pc" -le $((ncpu / 4)) ] || pc=$((ncpu / 4))
    [ "$pc" -ge 1 ] || pc=1
    bc="$pc"
    proxy_cpus="0-$((pc - 1))"
    backend_cpus="$pc-$((pc + bc - 1))"
    wrk_cpus="$((pc + bc))-$((ncpu - 1))"
    wrk_threads=$((ncpu - pc - bc))
else
    # Too few cores to keep the parties apart: everything shares them.
    pc=1
    bc=1
    proxy_cpus="0-$((ncpu - 1))"
    backend_cpus="$proxy_cpus"
    wrk_cpus="$proxy_cpus"
    wrk_threads=1
    log "warning: only $ncpu cores; proxies, backend and wrk share them"
fi

# ---- temporary folder and clean-up ---------------------------------------
work="$(mktemp -d /tmp/vl-bench.XXXXXX)"
chmod 755 "$work"   # nginx workers may run as another user
pids=()

stop_pid() {  # pid signal: signal, wait up to 15 s, then kill
    local pid="$1" sig="$2" i
    kill -0 "$pid" 2>/dev/null || return 0
    kill "-$sig" "$pid" 2>/dev/null || true
    for ((i = 0; i < 150; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        log "process $pid did not stop; killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local rc=$? pid
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do stop_pid "$pid" TERM; done
    if [ "${BENCH_KEEP:-0}" = 1 ]; then
        log "kept $work"
    else
        rm -rf "$work"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
    local p
    for _ in $(seq 200); do
        p=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    die "no free port found"
}

wait_port() {  # port seconds
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    return 1
}

# ---- the site ------------------------------------------------------------
site="$work/site"
if [ -d "$root/samples/site" ]; then
    cp -r "$root/samples/site" "$site"
else
    mkdir -p "$site"
fi
mkdir -p "$site/images" "$site/styles"
# Every link target of the big page must exist, whatever the sample site holds.
links=(/index.html /about.html /products.html /contact.html /styles/site.css /images/logo.png)
for l in "${links[@]}"; do
    f="$site$l"
    [ -f "$f" ] && continue
    case "$l" in
    *.css) printf 'body { font-family: sans-serif; }\n' >"$f" ;;
    *.png) printf '\x89PNG\r\n\x1a\n' >"$f" ;;
    *) printf '<html><head><title>%s</title></head><body><p><a href="/index.html">Home</a></p></body></html>\n' "$l" >"$f" ;;
    esac
done

page=/bench.html
{
    printf '<!DOCTYPE html>\n<html>\n<head>\n<title>Catalogue</title>\n'
    printf '<link rel="stylesheet" href="/styles/site.css">\n</head>\n<body>\n'
    printf '<div class="banner"><img src="/images/logo.png" alt="logo" width="48" height="48"></div>\n'
    printf '<form method="get" action="/products.html">\n<input type="text" name="q" maxlength="40">\n'
    printf '<select name="sort"><option value="name">Name</option><option value="price">Price</option></select>\n'
    printf '<input type="hidden" name="page" value="1">\n<input type="submit" value="Search">\n</form>\n'
    i=0
    while :; do
        i=$((i + 1))
        l="${links[$((i % 4))]}"
        printf '<h2>Item %d</h2>\n<p>Rope, sail cloth and brass fittings, lot %d. ' "$i" "$i"
        printf 'Hand spliced, tested to twice the rated load and delivered within the week.</p>\n'
        printf '<p><a href="%s">Details of item %d</a> <a href="/about.html">About us</a> ' "$l" "$i"
        printf '<img src="/images/logo.png" alt="item %d" width="16" height="16"></p>\n' "$i"
        if [ $((i % 10)) -eq 0 ]; then
            printf '<form method="post" action="/contact.html">\n'
            printf '<input type="text" name="name" maxlength="40">\n'
            printf '<input type="hidden" name="item" value="%d">\n' "$i"
            printf '<input type="checkbox" name="urgent" value="yes">\n'
            printf '<textarea name="message" rows="3" cols="40"></textarea>\n'
            printf '<input type="submit" value="Ask about item %d">\n</form>\n' "$i"
        fi
        [ "$i" -lt 60 ] || break
    done
    printf '<p class="footer"><a href="/index.html">Home</a> <a href="/contact.html">Contact</a></p>\n'
    printf '</body>\n</html>\n'
} >"$site$page"
# Pad to 20 KB with plain text so the size does not depend on the loop above.
size=$(stat -c %s "$site$page")
if [ "$size" -lt 20480 ]; then
    head -c $((20480 - size)) /dev/zero | tr '\0' ' ' >>"$site$page"
fi
mkdir -p "$site/files"
head -c 262144 /dev/urandom >"$site/files/big.bin"
chmod -R a+rX "$site"

# wrk asks for the page and one of its links in turn; each thread starts at a
# different link. The summary line is read by the script.
cat >"$work/mix.lua" <<EOF
local paths = { $(for l in "${links[@]}"; do printf '"%s", "%s", ' "$page" "$l"; done) }
local reqs = {}
local n = 0
local next_thread = 0
setup = function(thread)
  thread:set("start", next_thread)
  next_thread = next_thread + 1
end
init = function(args)
  for i, p in ipairs(paths) do reqs[i] = wrk.format("GET", p) end
  n = (start or 0) * 2
end
request = function()
  n = n % #reqs + 1
  return reqs[n]
end
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("BENCHRESULT %d %d %d %d %d %d\n", summary.requests, summary.duration,
    latency:percentile(50.0), latency:percentile(99.0),
    e.connect + e.read + e.write + e.timeout, e.status))
end
EOF

# One path, the same summary line.
cat >"$work/one.lua" <<EOF
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("BENCHRESULT %d %d %d %d %d %d\n", summary.requests, summary.duration,
    latency:percentile(50.0), latency:percentile(99.0),
    e.connect + e.read + e.write + e.timeout, e.status))
end
EOF

# Holds idle keep-alive connections (one answered request each) or slowloris
# connections (a header byte every 10 s, reopened when closed) until killed.
cat >"$work/hold.py" <<'EOF'
import selectors, socket, sys, time
mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
req = b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
def opened():
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s
socks = []
for i in range(count):
    try:
        socks.append(opened())
    except OSError:
        time.sleep(0.01)
if mode == "idle":
    for s in socks:
        s.sendall(req)
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    answered = 0
    end = time.time() + 60
    while answered < len(socks) and time.time() < end:
        for key, _ in sel.select(1):
            sel.unregister(key.fileobj)
            try:
                if key.fileobj.recv(65536):
                    answered += 1
            except OSError:
                pass
    print("READY %d" % answered, flush=True)
    while True:
        time.sleep(60)
else:
    for s in socks:
        try:
            s.send(b"GET / HTTP/1.1\r\n")
        except OSError:
            pass
    print("READY %d" % len(socks), flush=True)
    while True:
        time.sleep(10)
        for i, s in enumerate(socks):
            try:
                s.send(b"X")
            except OSError:
                s.close()
                try:
                    socks[i] = opened()
                    socks[i].send(b"GET / HTTP/1.1\r\n")
                except OSError:
                    pass
EOF

# ---- servers -------------------------------------------------------------
maxconn=0
for c in $connections; do [ "$c" -le "$maxconn" ] || maxconn="$c"; done

nginx_conf() {  # name workers server-block
    local dir="$work/$1"
    mkdir -p "$dir/tmp"
    cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes $2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
worker_rlimit_nofile 20000;
events { worker_connections 16384; }
http {
    access_log off;
    server_tokens off;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { text/html html; text/css css; image/png png; }
    default_type application/octet-stream;
$3
}
EOF
    echo "$dir/nginx.conf"
}

start_nginx() {  # name cpus conf
    taskset -c "$2" "$NGINX" -p "$work/$1" -e "$work/$1/error.log" -c "$3" \
        >"$work/$1/out.log" 2>&1 &
    pids+=($!)
}

backend_port=$(free_port)
conf=$(nginx_conf backend "$bc" "    open_file_cache max=100;
    server { listen 127.0.0.1:$backend_port; root $site; }")
start_nginx backend "$backend_cpus" "$conf"
wait_port "$backend_port" 10 || die "the backend did not start: $(cat "$work/backend/error.log" 2>/dev/null)"

nginx_port=$(free_port)
conf=$(nginx_conf proxy "$pc" "    upstream site { server 127.0.0.1:$backend_port; keepalive 512; }
    server {
        listen 127.0.0.1:$nginx_port;
        location / {
            proxy_pass http://site;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
        }
    }")

vl_port=$(free_port)
while [ "$vl_port" = "$nginx_port" ]; do vl_port=$(free_port); done
vl_root="$work/vl"
mkdir -p "$vl_root"
key='HKLM\SOFTWARE\Corvane\Bench'
reg() { VL_ROOT="$vl_root" timeout 30 "$bin/vlreg" set "$key" "$1" "$2" >/dev/null; }
reg properties_file "$vl_root/VLProperties.xml"
reg log_file "$vl_root/activity.log"
reg alert_log_file "$vl_root/alert.xml"
reg stats_log_file "$vl_root/stats.xml"
reg log_level none
cat >"$vl_root/VLProperties.xml" <<EOF
<?xml version="1.0"?>
<Veltra-properties version="1.1">
  <web-server-name>127.0.0.1</web-server-name>
  <web-server-port>$backend_port</web-server-port>
  <listen-ip>127.0.0.1</listen-ip>
  <listen-port>$vl_port</listen-port>
  <max-connections>$((maxconn + 16))</max-connections>
  <max-listen-queue>1024</max-listen-queue>
  <keep-alive-timeout>15</keep-alive-timeout>
  <http-methods>
    <http-method>GET</http-method>
    <http-method>HEAD</http-method>
    <http-method>POST</http-method>
  </http-methods>
  <entry-points>
    <entry-point start-page="1">$page</entry-point>
  </entry-points>
  <unprotected-dirs>
    <unprotected-dir>/files</unprotected-dir>
  </unprotected-dirs>
  <form-validation>
    <enable>True</enable>
    <release-on-submit>True</release-on-submit>
    <action-required>True</action-required>
  </form-validation>
  <statistics><collect-http>False</collect-http></statistics>
  <w3c-extended-log-file><enable>False</enable></w3c-extended-log-file>
  <syslog><enable>False</enable></syslog>
  <process-javascript>False</process-javascript>
</Veltra-properties>
EOF

# -path keeps the learned-data files in the temporary folder too.
vl_pid=""
start_vl() {
    (cd "$vl_root" && exec env VL_ROOT="$vl_root" taskset -c "$proxy_cpus" \
        "$bin/vl" -path "$vl_root" -service console -name Bench </dev/null >"$vl_root/console.out" 2>&1) &
    pids+=($!)
    vl_pid=$!
}

# ---- checks before measuring ---------------------------------------------
http_code() { curl -s -o "$2" -w '%{http_code}' --max-time 10 "http://127.0.0.1:$1$3" || true; }

# The engine must learn the page, then relay every link it offers unchanged.
check_vl() {
    local code l body
    code=$(http_code "$vl_port" "$work/vl-page.html" "$page")
    if [ "$code" != 200 ]; then
        echo "GET $page through vl gave status '$code' (200 expected)"
        return 1
    fi
    if ! grep -q 'Details of item 60' "$work/vl-page.html"; then
        echo "GET $page through vl gave $(stat -c %s "$work/vl-page.html") bytes without the end of the page"
        return 1
    fi
    for l in "${links[@]}" /files/big.bin; do
        code=$(http_code "$vl_port" "$work/vl-link" "$l")
        if [ "$code" != 200 ]; then
            echo "GET $l (a link of the learned page) through vl gave status '$code' (200 expected)"
            return 1
        fi
        if ! cmp -s "$work/vl-link" "$site$l"; then
            echo "GET $l through vl gave a body that differs from the file"
            return 1
        fi
    done
}

# ---- measuring -----------------------------------------------------------
declare -A rps p50 p99 errs

warm() {  # label port
    timeout $((warmup + 20)) taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 16 -d "${warmup}s" \
        -s "$work/mix.lua" "http://127.0.0.1:$2/" >/dev/null 2>&1 || true
}

measure() {  # label port connections load [key]
    local c="$3" t="$wrk_threads" out line key="${5:-$1,$4,$3}" script url
    [ "$t" -le "$c" ] || t="$c"
    case "$4" in
    page) script="$work/one.lua"; url="http://127.0.0.1:$2$page" ;;
    body) script="$work/one.lua"; url="http://127.0.0.1:$2/files/big.bin" ;;
    *) script="$work/mix.lua"; url="http://127.0.0.1:$2/" ;;
    esac
    log "$1: $4, $c connections, ${duration} s"
    out=$(timeout $((duration + 30)) taskset -c "$wrk_cpus" wrk -t "$t" -c "$c" -d "${duration}s" \
        --timeout 5s -s "$script" "$url" 2>&1) || true
    line=$(grep '^BENCHRESULT' <<<"$out" | tail -1)
    if [ -z "$line" ]; then
        log "$1: wrk gave no result: $(tail -3 <<<"$out")"
        rps[$key]="-"; p50[$key]="-"; p99[$key]="-"; errs[$key]="wrk failed"
        return
    fi
    # BENCHRESULT requests duration_us p50_us p99_us socket_errors status_errors
    read -r _ n us l50 l99 se st <<<"$line"
    rps[$key]=$(awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    p50[$key]=$(awk -v v="$l50" 'BEGIN { printf "%.2f", v / 1000 }')
    p99[$key]=$(awk -v v="$l99" 'BEGIN { printf "%.2f", v / 1000 }')
    errs[$key]=$((se + st))
}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# Resident memory of a process and its children (nginx workers).
tree_rss_kb() {
    local total=0 p
    for p in $1 $(pgrep -P "$1" 2>/dev/null); do total=$((total + $(rss_kb "$p"))); done
    echo "$total"
}

# A row of 64 connections asking for the mix while a holder keeps other
# connections open: idle (after one answer each) or slowloris.
declare -A idle_kb
held_row() {  # label port pid mode count
    local hp ready before after
    before=$(tree_rss_kb "$3")
    ( ulimit -n 20000; exec python3 "$work/hold.py" "$4" "$2" "$5" >"$work/hold-$1-$4.out" 2>&1 ) &
    hp=$!
    for _ in $(seq 1200); do
        grep -q READY "$work/hold-$1-$4.out" 2>/dev/null && break
        sleep 0.1
    done
    ready=$(awk '/READY/ { print $2 }' "$work/hold-$1-$4.out")
    after=$(tree_rss_kb "$3")
    if [ "$4" = idle ] && [ "${ready:-0}" -gt 0 ]; then
        idle_kb[$1]=$(awk -v a="$after" -v b="$before" -v n="$ready" 'BEGIN { printf "%.2f", (a - b) / n }')
    fi
    log "$1: $4 holder has ${ready:-0} connections open"
    measure "$1" "$2" 64 mix "$1,$4"
    kill "$hp" 2>/dev/null || true
    wait "$hp" 2>/dev/null || true
    sleep 1
}

# Both proxies run side by side (the idle one costs nothing), so the three
# targets are measured back to back at each connection count and a change
# in the machine's other load touches all three alike.
start_nginx proxy "$proxy_cpus" "$conf"
wait_port "$nginx_port" 10 || die "nginx did not start: $(cat "$work/proxy/error.log" 2>/dev/null)"
code=$(http_code "$nginx_port" /dev/null "$page")
[ "$code" = 200 ] || die "GET $page through nginx gave status '$code'"

vl_failure=""
start_vl
if ! wait_port "$vl_port" 20; then
    vl_failure="vl did not open its listener within 20 s: $(tail -5 "$vl_root/console.out" 2>/dev/null)"
elif vl_failure=$(check_vl); then
    vl_failure=""
fi

targets="backend nginx"
[ -n "$vl_failure" ] || targets="$targets vl"
for t in $targets; do
    case "$t" in
    backend) warm "$t" "$backend_port" ;;
    nginx) warm "$t" "$nginx_port" ;;
    vl) warm "$t" "$vl_port" ;;
    esac
done
nginx_pid=""
for p in "${pids[@]}"; do
    if grep -q "proxy/nginx.conf" "/proc/$p/cmdline" 2>/dev/null; then nginx_pid="$p"; fi
done
for l in $loads; do
    for c in $connections; do
        measure backend "$backend_port" "$c" "$l"
        measure nginx "$nginx_port" "$c" "$l"
        if [ -z "$vl_failure" ]; then
            measure vl "$vl_port" "$c" "$l"
            kill -0 "$vl_pid" 2>/dev/null ||
                vl_failure="vl ended during the measurement: $(tail -5 "$vl_root/console.out")"
        fi
    done
done
for mode in idle slow; do
    count="$idle_count"
    [ "$mode" = idle ] || count="$slow_count"
    [ "$count" -gt 0 ] || continue
    held_row nginx "$nginx_port" "${nginx_pid:-0}" "$mode" "$count"
    [ -n "$vl_failure" ] || held_row vl "$vl_port" "$vl_pid" "$mode" "$count"
done
[ -z "$vl_pid" ] || stop_pid "$vl_pid" INT

# ---- report --------------------------------------------------------------
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
echo
echo "Machine: $ncpu cores ($model), $mem; proxies on cores $proxy_cpus, backend on $backend_cpus, wrk on $wrk_cpus ($wrk_threads threads)"
echo "Loads: page = GET $page ($(stat -c %s "$site$page") bytes); mix = the page and its ${#links[@]} links in turn; body = a 256 KB file that is not HTML; HTTP/1.1 keep-alive, ${duration} s per row"
echo
printf '| %-14s | %-16s | %5s | %9s | %8s | %8s | %6s | %8s |\n' target load conns "req/s" "p50 ms" "p99 ms" errors "vl/nginx"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ---------------- ------------------ ------- ----------- ---------- ---------- -------- ----------
row() {  # name key load conns ratio-key
    local ratio=""
    if [ -n "$5" ] && [ "${rps[$5]:--}" != "-" ] && [ "${rps[$2]:--}" != "-" ]; then
        ratio=$(awk -v a="${rps[$2]}" -v b="${rps[$5]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    fi
    printf '| %-14s | %-16s | %5s | %9s | %8s | %8s | %6s | %8s |\n' "$1" "$3" "$4" "${rps[$2]:--}" \
        "${p50[$2]:--}" "${p99[$2]:--}" "${errs[$2]:--}" "$ratio"
}
for l in $loads; do
    for c in $connections; do
        row "backend direct" "backend,$l,$c" "$l" "$c" ""
        row nginx "nginx,$l,$c" "$l" "$c" ""
        row vl "vl,$l,$c" "$l" "$c" "nginx,$l,$c"
    done
done
for mode in idle slow; do
    label="mix +${idle_count} idle"
    [ "$mode" = idle ] || label="mix +${slow_count} slow"
    for t in nginx vl; do
        [ -n "${rps[$t,$mode]:-}" ] || continue
        ratio_key=""
        [ "$t" = nginx ] || ratio_key="nginx,$mode"
        row "$t" "$t,$mode" "$label" 64 "$ratio_key"
    done
done
echo
for t in nginx vl; do
    [ -z "${idle_kb[$t]:-}" ] || echo "$t: resident memory per idle connection ${idle_kb[$t]} KB"
done
echo
echo "errors: socket errors and answers other than 2xx/3xx seen by wrk; vl/nginx: ratio of requests per second."
if [ -n "$vl_failure" ]; then
    echo
    echo "vl was not measured: $vl_failure"
    exit 2
fi
