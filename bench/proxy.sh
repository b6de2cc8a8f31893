#!/usr/bin/env bash
# Throughput, latency and CPU per request of the engine as shipped against a
# plain reverse proxy, measured in one run on loopback:
#   backend  nginx serving a small site (pages with links, a form, a cookie,
#            scripts; a 256 KB file that is not HTML)
#   nginx    nginx as a plain reverse proxy in front of that backend, over
#            HTTP and over HTTPS (TLS 1.3, the same certificate as vl)
#   vl       the engine in front of the same backend with its default
#            settings (page scripts on), learning every page
#   vl-off   the same engine with page scripts off (rows named in
#            BENCH_SCRIPTS_OFF only)
# wrk (HTTP/1.1 keep-alive) runs each load at each connection count against
# every target in turn, BENCH_REPEATS times over (the repeats interleaved, so
# a change in the machine's other load touches every target alike); the
# table gives medians with their spread. Both proxies run on the same cores
# (taskset); the backend and wrk get cores of their own when there are enough.
#
# Loads:
#   page    GET of a 7.8 KB page with links, a 5-field form and a cookie
#   post    the form flow: GET the page, POST its form (5 fields, validated
#           by vl) with the identifier vl inserted; both requests count
#   script  GET of a 2.4 KB page with a small inline and an external script
#   https   the page load over TLS 1.3
#   body    GET of a 256 KB file that is not HTML
# and the same on pages that differ on every view (the backend puts a fresh
# token, nginx's $request_id, into each answer), so vl learns every view:
#   cpage   the page with the token in a hidden field of its form and in a
#           link's query
#   cpost   the form flow on that page: the POST carries the token too
#   cscript the script page with the token in its inline script's text and
#           in a link's query
# A changing row whose answers do not all carry a fresh token (the backend
# did not change the page, or vl answered from a copy) fails the bench.
#
# Usage: bench/proxy.sh
# Environment:
#   BENCH_DURATION     seconds per measurement (default 5)
#   BENCH_REPEATS      measurements per row and target (default 3)
#   BENCH_WARMUP       seconds of unmeasured load on each target first (default 2)
#   BENCH_CONNECTIONS  connection counts (default "16 64 256")
#   BENCH_LOADS        loads to run (default "page post script https body
#                      cpage cpost cscript")
#   BENCH_SCRIPTS_OFF  loads also run against vl with page scripts off
#                      (default "page script cpage cpost cscript"; "" leaves
#                      vl-off out)
#   BENCH_SCALE        proxy cores of the scaling rows: vl alone, 64
#                      connections (default "1 4"; "" leaves them out; needs
#                      8 cores or more)
#   BENCH_SCALE_LOADS  loads of the scaling rows (default "page cpage")
#   BENCH_QUICK=1      a short run for a first look: 3 s per measurement, one
#                      round, 64 connections, the page and changing loads, no
#                      idle, slowloris or scaling rows (each setting above
#                      still wins when given)
#   BENCH_IDLE         idle keep-alive connections held open during the idle
#                      row (default 10000; 0 leaves the row out)
#   BENCH_SLOW         connections sending a header byte every 10 s during
#                      the slowloris row (default 1000; 0 leaves it out)
#   BENCH_SYSCALLS     1: also count vl's system calls (strace -c -f) and
#                      context switches (/proc) per request on the page load
#                      at 16 connections (default 0)
#   BENCH_PROXY_CORES  cores for each proxy (default 2)
#   VL_BIN_DIR         use the vl and vlreg found there instead of building
#   BENCH_KEEP=1       keep the temporary folder (configurations, logs, raw results)
# Exit status: 0 when every row of vl was measured; 1 when the benchmark
# could not run; 2 when vl could not be measured (said loudly at the end).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    : "${BENCH_DURATION:=3}" "${BENCH_REPEATS:=1}" "${BENCH_WARMUP:=1}" "${BENCH_CONNECTIONS:=64}"
    : "${BENCH_LOADS:=page cpage cpost cscript}" "${BENCH_SCALE=}" "${BENCH_IDLE:=0}" "${BENCH_SLOW:=0}"
fi
duration="${BENCH_DURATION:-5}"
repeats="${BENCH_REPEATS:-3}"
warmup="${BENCH_WARMUP:-2}"
connections="${BENCH_CONNECTIONS:-16 64 256}"
loads="${BENCH_LOADS:-page post script https body cpage cpost cscript}"
scripts_off="${BENCH_SCRIPTS_OFF-page script cpage cpost cscript}"
scale_cores="${BENCH_SCALE-1 4}"
scale_loads="${BENCH_SCALE_LOADS:-page cpage}"
idle_count="${BENCH_IDLE:-10000}"
slow_count="${BENCH_SLOW:-1000}"
want_proxy_cores="${BENCH_PROXY_CORES:-2}"
count_syscalls="${BENCH_SYSCALLS:-0}"

log() { printf '[proxy.sh] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }
# The engine could not be measured: said so loudly, and the run fails.
vl_fail() {
    {
        echo
        echo "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
        echo "!! vl COULD NOT BE MEASURED: $*"
        echo "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
    } >&2
    exit 2
}

# ---- tools ---------------------------------------------------------------
[ -n "${VL_BIN_DIR:-}" ] || "$root/scripts/deps.sh" >&2
need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
command -v curl >/dev/null 2>&1 || need+=(curl)
command -v openssl >/dev/null 2>&1 || need+=(openssl)
command -v python3 >/dev/null 2>&1 || need+=(python3)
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
if [ -n "$scale_cores" ] && [ "$ncpu" -lt 8 ]; then
    log "warning: the scaling row needs 8 cores; left out"
    scale_cores=""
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

used_ports=" "
free_port() {
    local p
    for _ in $(seq 200); do
        p=$((20000 + RANDOM % 40000))
        case "$used_ports" in *" $p "*) continue ;; esac
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            used_ports="$used_ports$p "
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
mkdir -p "$site/images" "$site/styles" "$site/js" "$site/files"
# Every link target must exist, whatever the sample site holds.
links=(/index.html /about.html /products.html /contact.html /styles/site.css /images/logo.png)
for l in "${links[@]}" /thanks.html; do
    f="$site$l"
    [ -f "$f" ] && continue
    case "$l" in
    *.css) printf 'body { font-family: sans-serif; }\n' >"$f" ;;
    *.png) printf '\x89PNG\r\n\x1a\n' >"$f" ;;
    *) printf '<html><head><title>%s</title></head><body><p><a href="/index.html">Home</a></p></body></html>\n' "$l" >"$f" ;;
    esac
done

pad_to() {  # file bytes: pads an HTML file with a comment before its end
    local size
    size=$(stat -c %s "$1")
    [ "$size" -lt "$2" ] || return 0
    { printf '<!-- '; head -c $(($2 - size - 9)) /dev/zero | tr '\0' 'x'; printf ' -->\n'; } >>"$1"
}

# The page: links, images, a style sheet and one form of five fields that
# vl learns and validates; the backend sets a cookie with it.
page=/page.html
{
    printf '<!DOCTYPE html>\n<html>\n<head>\n<title>Catalogue</title>\n'
    printf '<link rel="stylesheet" href="/styles/site.css">\n</head>\n<body>\n'
    printf '<div class="banner"><img src="/images/logo.png" alt="logo" width="48" height="48"></div>\n'
    printf '<form method="post" action="/thanks.html">\n'
    printf '<input type="text" name="name" maxlength="40">\n'
    printf '<input type="text" name="email" maxlength="60">\n'
    printf '<input type="hidden" name="item" value="42">\n'
    printf '<select name="size"><option value="S">Small</option><option value="M">Medium</option><option value="L">Large</option></select>\n'
    printf '<textarea name="message" rows="3" cols="40"></textarea>\n'
    printf '<input type="submit" value="Order">\n</form>\n'
    for i in $(seq 1 22); do
        l="${links[$((i % 4))]}"
        printf '<h2>Item %d</h2>\n<p>Rope, sail cloth and brass fittings, lot %d. ' "$i" "$i"
        printf 'Hand spliced, tested to twice the rated load and delivered within the week.</p>\n'
        printf '<p><a href="%s">Details of item %d</a> <a href="/about.html">About us</a> ' "$l" "$i"
        printf '<img src="/images/logo.png" alt="item %d" width="16" height="16"></p>\n' "$i"
    done
    printf '<p class="footer"><a href="/index.html">Home</a> <a href="/contact.html">Contact</a> End of the catalogue.</p>\n'
    printf '</body>\n</html>\n'
} >"$site$page"
pad_to "$site$page" 7800

# The script page: a small inline script and an external one.
script_page=/script.html
printf 'var img = new Image();\nimg.src = "/images/logo.png";\ndocument.write("<a href=\\"/about.html\\">About</a>");\n' \
    >"$site/js/app.js"
{
    printf '<!DOCTYPE html>\n<html>\n<head>\n<title>News</title>\n'
    printf '<link rel="stylesheet" href="/styles/site.css">\n'
    printf '<script>var base = "/products.html"; function go(n) { window.location = base + "?item=" + n; }</script>\n'
    printf '<script src="/js/app.js"></script>\n</head>\n<body>\n'
    for i in 1 2 3 4 5 6; do
        printf '<h2>News %d</h2>\n<p>The yard takes orders for the spring season. <a href="/products.html">Products</a> ' "$i"
        printf '<a href="/contact.html">Contact</a></p>\n'
    done
    printf '<p class="footer"><a href="/index.html">Home</a> End of the news.</p>\n</body>\n</html>\n'
} >"$site$script_page"
pad_to "$site$script_page" 2400

# The changing pages: the backend puts a fresh token in place of each
# REQTOKEN of these files on every answer.
change_page=/change.html
sed -e 's|<input type="hidden" name="item" value="42">|&\n<input type="hidden" name="token" value="REQTOKEN">|' \
    -e 's|<p class="footer">|<p><a href="/products.html?t=REQTOKEN">Your offers</a></p>\n&|' \
    "$site$page" >"$site$change_page"
change_script=/cscript.html
sed -e 's|<script>var base = "/products.html";|<script>var token = "REQTOKEN"; var base = "/products.html";|' \
    -e 's|<p class="footer">|<p><a href="/products.html?t=REQTOKEN">Your offers</a></p>\n&|' \
    "$site$script_page" >"$site$change_script"
for f in "$change_page" "$change_script"; do
    [ "$(grep -o REQTOKEN "$site$f" | wc -l)" = 2 ] || die "$f did not get its tokens"
done

body_path=/files/big.bin
head -c 262144 /dev/urandom >"$site$body_path"
chmod -R a+rX "$site"

# The certificate both proxies present over HTTPS.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || die "openssl could not make a certificate"
chmod 644 "$work/key.pem"

# ---- wrk scripts ---------------------------------------------------------
# Every script ends with one summary line that this script reads; its last
# field counts answers of a changing page without a fresh token (each
# thread's global "stale").
cat >"$work/summary.lua" <<'EOF'
local threads = {}
setup = function(thread) threads[#threads + 1] = thread end
done = function(summary, latency, requests)
  local e = summary.errors
  local stale = 0
  for _, t in ipairs(threads) do stale = stale + (tonumber(t:get("stale")) or 0) end
  io.write(string.format("BENCHRESULT %d %d %d %d %d %d %d\n", summary.requests, summary.duration,
    latency:percentile(50.0), latency:percentile(99.0),
    e.connect + e.read + e.write + e.timeout, e.status, stale))
end
EOF
cp "$work/summary.lua" "$work/one.lua"
# A changing page: each answer must carry a token (in its link's query)
# other than the one before.
cat >"$work/fresh.lua" <<'EOF'
stale = 0
local last = nil
fresh = function(body)
  local t = body and string.match(body, "%?t=(%x+)")
  if t == nil or t == last then stale = stale + 1 end
  last = t
end
EOF
{
    cat "$work/fresh.lua"
    echo 'response = function(status, headers, body) fresh(body) end'
    cat "$work/summary.lua"
} >"$work/change.lua"
# The form flow: each answer to the GET queues its form identifier (none
# from nginx) and, on the changing page, its token; the next request of the
# thread posts them.
post_script() {  # page: the wrk script of its form flow
    cat "$work/fresh.lua"
    cat <<EOF
local get_page = nil
local ids = {}
local fields = "name=Ann+Lee&email=ann%40example.org&item=42&size=M&message=Two+ropes+please"
local changing = "$1" == "$change_page"
init = function(args)
  get_page = wrk.format("GET", "$1")
end
request = function()
  local id = table.remove(ids, 1)
  if id == nil then return get_page end
  local body = id .. fields
  return wrk.format("POST", "/thanks.html", { ["Content-Type"] = "application/x-www-form-urlencoded" }, body)
end
response = function(status, headers, body)
  if body and string.find(body, "<form", 1, true) then
    if changing then fresh(body) end
    local id = ""
    local name, value = string.match(body, '<input name="([^"]+)" value="(%x+)" type="hidden"/>')
    if name then id = name .. "=" .. value .. "&" end
    local token = string.match(body, 'name="token" value="(%x+)"')
    if token then id = id .. "token=" .. token .. "&" end
    ids[#ids + 1] = id
  end
end
EOF
    cat "$work/summary.lua"
}
post_script "$page" >"$work/post.lua"
post_script "$change_page" >"$work/cpost.lua"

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
    types { text/html html; text/css css; image/png png; application/javascript js; }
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

# The backend answers a POST to a page with the page, and sets a cookie with
# the form pages; it puts a fresh token into every answer of a changing page.
backend_port=$(free_port)
conf=$(nginx_conf backend "$bc" "    open_file_cache max=100;
    server {
        listen 127.0.0.1:$backend_port;
        root $site;
        error_page 405 =200 \$uri;
        location = $page { add_header Set-Cookie \"visit=1; Path=/\"; }
        location = $change_page {
            add_header Set-Cookie \"visit=1; Path=/\";
            sub_filter_once off;
            sub_filter REQTOKEN \$request_id;
        }
        location = $change_script {
            sub_filter_once off;
            sub_filter REQTOKEN \$request_id;
        }
    }")
start_nginx backend "$backend_cpus" "$conf"
backend_pid=${pids[-1]}
wait_port "$backend_port" 10 || die "the backend did not start: $(cat "$work/backend/error.log" 2>/dev/null)"

nginx_port=$(free_port)
nginx_tls_port=$(free_port)
conf=$(nginx_conf proxy "$pc" "    upstream site { server 127.0.0.1:$backend_port; keepalive 512; }
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.3;
    server {
        listen 127.0.0.1:$nginx_port;
        listen 127.0.0.1:$nginx_tls_port ssl;
        location / {
            proxy_pass http://site;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
        }
    }")
start_nginx proxy "$proxy_cpus" "$conf"
nginx_pid=${pids[-1]}

# vl with its default settings but for what the bench must set: where the
# web server is, where to listen, the methods and entry points of the
# sample properties, HTTPS, quiet logs.
key_of() { echo "HKLM\\SOFTWARE\\Corvane\\$1"; }
declare -A vl_port vl_tls_port vl_pid vl_root
setup_vl() {  # name scripts(True|False)
    local name="$1" dir="$work/$1" key
    key=$(key_of "$name")
    mkdir -p "$dir"
    vl_root[$name]="$dir"
    vl_port[$name]=$(free_port)
    vl_tls_port[$name]=$(free_port)
    reg() { VL_ROOT="$dir" timeout 30 "$bin/vlreg" set "$key" "$1" "$2" >/dev/null; }
    reg properties_file "$dir/VLProperties.xml"
    reg log_file "$dir/activity.log"
    reg alert_log_file "$dir/alert.xml"
    reg stats_log_file "$dir/stats.xml"
    reg log_level none
    local js=""
    [ "$2" = True ] || js="  <process-javascript>False</process-javascript>"
    cat >"$dir/VLProperties.xml" <<EOF
<?xml version="1.0"?>
<Veltra-properties version="1.1">
  <web-server-name>127.0.0.1</web-server-name>
  <web-server-port>$backend_port</web-server-port>
  <listen-ip>127.0.0.1</listen-ip>
  <listen-port>${vl_port[$name]}</listen-port>
  <max-listen-queue>1024</max-listen-queue>
  <http-methods>
    <http-method>GET</http-method>
    <http-method>POST</http-method>
    <http-method>HEAD</http-method>
    <http-method>OPTIONS</http-method>
  </http-methods>
  <entry-points>
    <entry-point start-page="1">$page</entry-point>
    <entry-point start-page="1">$script_page</entry-point>
    <entry-point start-page="1">$change_page</entry-point>
    <entry-point start-page="1">$change_script</entry-point>
  </entry-points>
  <unprotected-dirs>
    <unprotected-dir>/files</unprotected-dir>
  </unprotected-dirs>
  <ssl>
    <enable>True</enable>
    <listen-ip>127.0.0.1</listen-ip>
    <listen-port>${vl_tls_port[$name]}</listen-port>
    <cert-file>$work/cert.pem</cert-file>
    <cert-key-file>$work/key.pem</cert-key-file>
    <encrypt-to-web-server>False</encrypt-to-web-server>
  </ssl>
  <w3c-extended-log-file><enable>False</enable></w3c-extended-log-file>
$js
</Veltra-properties>
EOF
}

start_vl() {  # name cpus
    local name="$1" dir="${vl_root[$1]}"
    (cd "$dir" && exec env VL_ROOT="$dir" taskset -c "$2" \
        "$bin/vl" -path "$dir" -service console -name "$name" </dev/null >"$dir/console.out" 2>&1) &
    pids+=($!)
    vl_pid[$name]=$!
    wait_port "${vl_port[$name]}" 30 ||
        vl_fail "$name did not open its listener within 30 s: $(tail -5 "$dir/console.out" 2>/dev/null)"
}

setup_vl vl True
[ -z "$scripts_off" ] || setup_vl vl-off False

# ---- checks before measuring ---------------------------------------------
fetch() {  # url out [curl args...]: the status code
    local url="$1" out="$2"
    shift 2
    curl -sk -o "$out" -w '%{http_code}' --max-time 10 "$@" "$url" || true
}

# Every proxy must answer each load as the bench expects; vl must insert
# its form identifier, accept the form posted with it and refuse it altered.
check_target() {  # name http-base https-base
    local name="$1" base="$2" tls="$3" code f id field
    for f in "$page" "$script_page"; do
        code=$(fetch "$base$f" "$work/check.html")
        [ "$code" = 200 ] || { echo "GET $f through $name gave status '$code' (200 expected)"; return 1; }
        grep -q 'End of the' "$work/check.html" ||
            { echo "GET $f through $name gave $(stat -c %s "$work/check.html") bytes without the end of the page"; return 1; }
    done
    for f in "${links[@]}" /js/app.js "$body_path"; do
        code=$(fetch "$base$f" "$work/check.bin")
        [ "$code" = 200 ] || { echo "GET $f (a link of the pages) through $name gave status '$code' (200 expected)"; return 1; }
        case "$f" in
        *.html) ;;  # pages come back with the engine's identifiers in them
        *) cmp -s "$work/check.bin" "$site$f" || { echo "GET $f through $name gave a body that differs from the file"; return 1; } ;;
        esac
    done
    code=$(fetch "$tls$page" "$work/check.html" --tlsv1.3)
    [ "$code" = 200 ] || { echo "GET $page over TLS 1.3 through $name gave status '$code' (200 expected)"; return 1; }
    fetch "$base$page" "$work/check.html" >/dev/null
    id=$(grep -o '<input name="[^"]*" value="[0-9a-f]*" type="hidden"/>' "$work/check.html" | head -1 |
        sed 's/<input name="\([^"]*\)" value="\([0-9a-f]*\)".*/\1=\2/')
    if [ "$name" != nginx ] && [ -z "$id" ]; then
        echo "GET $page through $name gave a page without a form identifier"
        return 1
    fi
    field="name=Ann+Lee&email=ann%40example.org&item=42&size=M&message=Two+ropes+please"
    [ -z "$id" ] || field="$id&$field"
    code=$(fetch "$base/thanks.html" "$work/check.html" --data "$field")
    [ "$code" = 200 ] || { echo "the form posted through $name gave status '$code' (200 expected)"; return 1; }
    if [ "$name" != nginx ]; then
        fetch "$base$page" "$work/check.html" >/dev/null
        id=$(grep -o '<input name="[^"]*" value="[0-9a-f]*" type="hidden"/>' "$work/check.html" | head -1 |
            sed 's/<input name="\([^"]*\)" value="\([0-9a-f]*\)".*/\1=\2/')
        code=$(fetch "$base/thanks.html" "$work/check.html" --data "$id&${field#*&}&item=43")
        [ "$code" = 400 ] || { echo "a tampered form posted through $name gave status '$code' (400 expected)"; return 1; }
    fi
}

# The changing pages come with a fresh token each time; through vl, the
# link with the token is learned (answered), and the form posted with it is
# accepted.
check_changing() {  # name http-base
    local name="$1" base="$2" code t1 t2 id field
    for f in "$change_page" "$change_script"; do
        fetch "$base$f" "$work/check1.html" >/dev/null
        code=$(fetch "$base$f" "$work/check.html")
        [ "$code" = 200 ] || { echo "GET $f through $name gave status '$code' (200 expected)"; return 1; }
        t1=$(grep -o '?t=[0-9a-f]*' "$work/check1.html" | head -1)
        t2=$(grep -o '?t=[0-9a-f]*' "$work/check.html" | head -1)
        [ -n "$t2" ] && [ "$t1" != "$t2" ] || { echo "GET $f through $name gave no fresh token ('$t1', then '$t2')"; return 1; }
        [ "$name" != nginx ] || continue
        code=$(fetch "$base/products.html$t2" "$work/check1.html")
        [ "$code" = 200 ] || { echo "the link /products.html$t2 of $f through $name gave status '$code' (200 expected)"; return 1; }
    done
    fetch "$base$change_page" "$work/check.html" >/dev/null
    id=$(grep -o '<input name="[^"]*" value="[0-9a-f]*" type="hidden"/>' "$work/check.html" | head -1 |
        sed 's/<input name="\([^"]*\)" value="\([0-9a-f]*\)".*/\1=\2\&/')
    field="${id}token=$(grep -o 'name="token" value="[0-9a-f]*"' "$work/check.html" | head -1 | sed 's/.*value="\([0-9a-f]*\)"/\1/')"
    field="$field&name=Ann+Lee&email=ann%40example.org&item=42&size=M&message=Two+ropes+please"
    code=$(fetch "$base/thanks.html" "$work/check.html" --data "$field")
    [ "$code" = 200 ] || { echo "the changing form posted through $name gave status '$code' (200 expected)"; return 1; }
}

wait_port "$nginx_port" 10 || die "nginx did not start: $(cat "$work/proxy/error.log" 2>/dev/null)"
msg=$(check_target nginx "http://127.0.0.1:$nginx_port" "https://127.0.0.1:$nginx_tls_port") || die "$msg"
msg=$(check_changing nginx "http://127.0.0.1:$nginx_port") || die "$msg"
for name in vl vl-off; do
    [ -n "${vl_root[$name]:-}" ] || continue
    start_vl "$name" "$proxy_cpus"
    msg=$(check_target "$name" "http://127.0.0.1:${vl_port[$name]}" "https://127.0.0.1:${vl_tls_port[$name]}") ||
        vl_fail "$msg"
    msg=$(check_changing "$name" "http://127.0.0.1:${vl_port[$name]}") || vl_fail "$msg"
done

# ---- measuring -----------------------------------------------------------
results="$work/results.tsv"
: >"$results"

proc_ticks() {  # pid: user and system clock ticks of the process and its children
    local total=0 p t
    for p in $1 $(pgrep -P "$1" 2>/dev/null); do
        t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }') || t=0
        total=$((total + ${t:-0}))
    done
    echo "$total"
}

target_url() {  # target load: the URL wrk asks
    local port
    case "$1" in
    nginx) [ "$2" = https ] && port="$nginx_tls_port" || port="$nginx_port" ;;
    *) [ "$2" = https ] && port="${vl_tls_port[$1]}" || port="${vl_port[$1]}" ;;
    esac
    local scheme=http
    [ "$2" = https ] && scheme=https
    case "$2" in
    page | https | post) echo "$scheme://127.0.0.1:$port$page" ;;
    script) echo "$scheme://127.0.0.1:$port$script_page" ;;
    cpage | cpost) echo "$scheme://127.0.0.1:$port$change_page" ;;
    cscript) echo "$scheme://127.0.0.1:$port$change_script" ;;
    body) echo "$scheme://127.0.0.1:$port$body_path" ;;
    esac
}

target_pid() {
    case "$1" in
    nginx) echo "$nginx_pid" ;;
    *) echo "${vl_pid[$1]}" ;;
    esac
}

warm() {  # target load
    timeout $((warmup + 20)) taskset -c "$wrk_cpus" wrk -t 2 -c 16 -d "${warmup}s" \
        "$(target_url "$1" "$2")" >/dev/null 2>&1 || true
}

# One measurement: a line of the raw results.
#   row target load conns round requests duration_us p50_us p99_us socket_errors status_errors ticks load1 stale
vl_trouble=""
stale_trouble=""
measure() {  # row target load conns round [cpus]
    local row="$1" target="$2" load="$3" c="$4" round="$5" cpus="${6:-$wrk_cpus}"
    local t="$wrk_threads" out line script pid before after load1
    [ "$t" -le "$c" ] || t="$c"
    case "$load" in
    post | cpost) script="$work/$load.lua" ;;
    cpage | cscript) script="$work/change.lua" ;;
    *) script="$work/one.lua" ;;
    esac
    pid=$(target_pid "$target")
    load1=$(cut -d' ' -f1 /proc/loadavg)
    log "round $round: $target, $row, $c connections, ${duration} s (load $load1)"
    before=$(proc_ticks "$pid")
    out=$(timeout $((duration + 30)) taskset -c "$cpus" wrk -t "$t" -c "$c" -d "${duration}s" \
        --timeout 5s -s "$script" "$(target_url "$target" "$load")" 2>&1) || true
    after=$(proc_ticks "$pid")
    line=$(grep '^BENCHRESULT' <<<"$out" | tail -1)
    if [ -z "$line" ]; then
        log "$target: wrk gave no result: $(tail -3 <<<"$out")"
        line="BENCHRESULT 0 0 0 0 -1 0 0"
    fi
    read -r _ n us l50 l99 se st stale <<<"$line"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$row" "$target" "$load" "$c" "$round" \
        "$n" "$us" "$l50" "$l99" "$se" "$st" $((after - before)) "$load1" "$stale" >>"$results"
    if [ "$target" != nginx ]; then
        kill -0 "$pid" 2>/dev/null || vl_trouble="$target ended during the measurement: $(tail -5 "${vl_root[$target]}/console.out")"
        [ "$n" -gt 0 ] || vl_trouble="${vl_trouble:-$target answered no request in row $row ($c connections)}"
    fi
    [ "$stale" = 0 ] || stale_trouble="${stale_trouble:-$target gave $stale answers without a fresh token in row $row ($c connections): the page was not learned anew}"
}

targets_of() {  # load
    local t="nginx vl"
    case " $scripts_off " in *" $1 "*) t="$t vl-off" ;; esac
    echo "$t"
}

# Rows with idle or slowloris connections held open while 64 connections
# ask for the page.
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_rss_kb() {
    local total=0 p
    for p in $1 $(pgrep -P "$1" 2>/dev/null); do total=$((total + $(rss_kb "$p"))); done
    echo "$total"
}
held_row() {  # target mode count round
    local target="$1" mode="$2" count="$3" pid hp ready before after port
    pid=$(target_pid "$target")
    [ "$target" = nginx ] && port="$nginx_port" || port="${vl_port[$target]}"
    before=$(tree_rss_kb "$pid")
    ( ulimit -n 20000; exec python3 "$work/hold.py" "$mode" "$port" "$count" >"$work/hold-$target-$mode.out" 2>&1 ) &
    hp=$!
    for _ in $(seq 1200); do
        grep -q READY "$work/hold-$target-$mode.out" 2>/dev/null && break
        sleep 0.1
    done
    ready=$(awk '/READY/ { print $2 }' "$work/hold-$target-$mode.out")
    after=$(tree_rss_kb "$pid")
    # Memory a process freed may stay resident: only the first round's
    # connections land on a process that never held them.
    if [ "$mode" = idle ] && [ "$4" = 1 ] && [ "${ready:-0}" -gt 0 ]; then
        printf 'idle_kb\t%s\t%s\n' "$target" "$(awk -v a="$after" -v b="$before" -v n="$ready" 'BEGIN { printf "%.2f", (a - b) / n }')" \
            >>"$work/memory.tsv"
    fi
    log "$target: $mode holder has ${ready:-0} connections open"
    measure "page +${count} $mode" "$target" page 64 "$4"
    kill "$hp" 2>/dev/null || true
    wait "$hp" 2>/dev/null || true
    sleep 1
}

for l in $loads; do
    for t in $(targets_of "$l"); do warm "$t" "$l"; done
done
: >"$work/memory.tsv"
for ((round = 1; round <= repeats; round++)); do
    for l in $loads; do
        for c in $connections; do
            for t in $(targets_of "$l"); do measure "$l" "$t" "$l" "$c" "$round"; done
        done
    done
done
# Each round opens the held connections afresh: a single sample of each
# target, taken half a minute apart on a shared machine, says little.
for mode in idle slow; do
    count="$idle_count"
    [ "$mode" = idle ] || count="$slow_count"
    [ "$count" -gt 0 ] || continue
    for ((round = 1; round <= repeats; round++)); do
        held_row nginx "$mode" "$count" "$round"
        held_row vl "$mode" "$count" "$round"
    done
done

# Scaling: vl alone on 1 core, then on 4 (interleaved), the backend and wrk
# moved to cores of their own.
if [ -n "$scale_cores" ]; then
    maxc=0
    for n in $scale_cores; do [ "$n" -le "$maxc" ] || maxc="$n"; done
    scale_backend="$maxc-$((maxc + 1))"
    scale_wrk="$((maxc + 2))-$((ncpu - 1))"
    for p in $backend_pid $(pgrep -P "$backend_pid"); do taskset -a -p -c "$scale_backend" "$p" >/dev/null; done
    for ((round = 1; round <= repeats; round++)); do
        for l in $scale_loads; do
            for n in $scale_cores; do
                taskset -a -p -c "0-$((n - 1))" "${vl_pid[vl]}" >/dev/null
                sleep 0.5
                measure "scale $n $l" vl "$l" 64 "$round" "$scale_wrk"
            done
        done
    done
    taskset -a -p -c "$proxy_cpus" "${vl_pid[vl]}" >/dev/null
    for p in $backend_pid $(pgrep -P "$backend_pid"); do taskset -a -p -c "$backend_cpus" "$p" >/dev/null; done
fi

# System calls and context switches per request: strace slows vl down, so
# the switches are counted in a run of their own.
switches() {  # pid: voluntary and involuntary switches of all its threads
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt/ { v += $2 } /^nonvoluntary_ctxt/ { n += $2 } END { print v + 0, n + 0 }'
}
if [ "$count_syscalls" = 1 ]; then
    for name in vl vl-off; do
        [ -n "${vl_pid[$name]:-}" ] || continue
        pid="${vl_pid[$name]}"
        url=$(target_url "$name" page)
        read -r v0 n0 < <(switches "$pid")
        line=$(taskset -c "$wrk_cpus" wrk -t 2 -c 16 -d "${duration}s" -s "$work/one.lua" "$url" 2>&1 | grep '^BENCHRESULT' || true)
        read -r v1 n1 < <(switches "$pid")
        n=$(awk '{ print $2 }' <<<"$line")
        if command -v strace >/dev/null 2>&1 && [ "${n:-0}" -gt 0 ]; then
            strace -c -f -p "$pid" -o "$work/strace-$name.txt" 2>/dev/null &
            sp=$!
            sleep 1
            line=$(taskset -c "$wrk_cpus" wrk -t 2 -c 16 -d "${duration}s" -s "$work/one.lua" "$url" 2>&1 | grep '^BENCHRESULT' || true)
            kill -INT "$sp" 2>/dev/null || true
            wait "$sp" 2>/dev/null || true
            m=$(awk '{ print $2 }' <<<"$line")
            {
                printf '%s, page, 16 connections: %s context switches a request (voluntary %s, involuntary %s)\n' "$name" \
                    "$(awk -v a=$((v1 - v0 + n1 - n0)) -v r="$n" 'BEGIN { printf "%.2f", a / r }')" \
                    "$(awk -v a=$((v1 - v0)) -v r="$n" 'BEGIN { printf "%.2f", a / r }')" \
                    "$(awk -v a=$((n1 - n0)) -v r="$n" 'BEGIN { printf "%.2f", a / r }')"
                awk -v r="${m:-1}" '$NF == "total" { printf "  system calls a request: %.2f;", $4 / r } ' "$work/strace-$name.txt"
                awk -v r="${m:-1}" 'NR > 2 && $4 ~ /^[0-9]+$/ && $NF != "total" && $4 / r >= 0.05 { printf " %s %.2f", $NF, $4 / r }' \
                    "$work/strace-$name.txt"
                echo
            } >>"$work/syscalls.txt"
        fi
    done
fi

for name in vl vl-off; do
    [ -n "${vl_pid[$name]:-}" ] || continue
    kill -0 "${vl_pid[$name]}" 2>/dev/null || vl_trouble="${vl_trouble:-$name ended during the run}"
    stop_pid "${vl_pid[$name]}" INT
done

# ---- report --------------------------------------------------------------
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
echo
echo "Machine: $ncpu cores ($model), $mem; proxies on cores $proxy_cpus, backend on $backend_cpus, wrk on $wrk_cpus ($wrk_threads threads)"
echo "Loads: page = GET $page ($(stat -c %s "$site$page") bytes, links, a 5-field form, a cookie); post = GET $page then POST its form (both count);"
echo "  script = GET $script_page ($(stat -c %s "$site$script_page") bytes, an inline and an external script); https = page over TLS 1.3;"
echo "  cpage, cpost, cscript = page, post and script on pages that differ on every view ($change_page $(stat -c %s "$site$change_page") bytes,"
echo "  $change_script $(stat -c %s "$site$change_script") bytes before the token goes in: a fresh token in a hidden field, a link's query, an inline script);"
echo "  body = a 256 KB file that is not HTML. HTTP/1.1 keep-alive, ${duration} s per measurement, $repeats rounds, vl with page scripts on unless named vl-off"
echo
python3 - "$results" "$work/memory.tsv" "$(getconf CLK_TCK)" <<'EOF'
import statistics, sys
from collections import defaultdict
rows = defaultdict(list)   # (row, conns) -> [(target, round, values)]
order = []
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    row, target, load, conns, rnd = f[0], f[1], f[2], int(f[3]), int(f[4])
    n, us, p50, p99, se, st, ticks, load1 = int(f[5]), int(f[6]), int(f[7]), int(f[8]), int(f[9]), int(f[10]), int(f[11]), float(f[12])
    stale = int(f[13]) if len(f) > 13 and f[13] else 0
    key = (row, conns)
    if key not in rows: order.append(key)
    rows[key].append(dict(target=target, round=rnd, rps=n / (us / 1e6) if us > 0 else 0.0, p50=p50 / 1000,
                          p99=p99 / 1000, errors=max(se, 0) + st, failed=se < 0,
                          cpu=ticks * 1e6 / int(sys.argv[3]) / n if n > 0 else None, load=load1, stale=stale))
def med(v): return statistics.median(v) if v else None
def spread(v):
    if not v: return "-"
    m = med(v)
    return "±%d%%" % round(100 * (max(v) - min(v)) / 2 / m) if m else "-"
def fmt(v, p=0): return "-" if v is None else ("%.*f" % (p, v))
print("| row | conns | target | req/s (median, ±half-range) | p50 / p99 ms | CPU us/req | CPU vs nginx | errors | vl/nginx (median of rounds, range) | load |")
print("|---|---|---|---|---|---|---|---|---|---|")
for key in order:
    ms = rows[key]
    by = defaultdict(list)
    for m in ms: by[m["target"]].append(m)
    nginx = {m["round"]: m for m in by.get("nginx", [])}
    for target in sorted(by, key=lambda t: (t != "nginx", t)):
        v = by[target]
        rps = [m["rps"] for m in v]
        ratio = ""
        if target != "nginx" and nginx:
            rs = [m["rps"] / nginx[m["round"]]["rps"] for m in v if m["round"] in nginx and nginx[m["round"]]["rps"] > 0]
            if rs: ratio = "%.2f (%.2f-%.2f)" % (med(rs), min(rs), max(rs))
        cpus = [m["cpu"] for m in v if m["cpu"] is not None]
        loads = [m["load"] for m in v]
        # CPU per request against nginx's in the same rounds: the steady figure on a shared machine.
        cpu_ratio = ""
        if target != "nginx" and nginx:
            cr = [m["cpu"] / nginx[m["round"]]["cpu"] for m in v
                  if m["cpu"] and m["round"] in nginx and nginx[m["round"]]["cpu"]]
            if cr: cpu_ratio = "%.2fx" % med(cr)
        print("| %s | %d | %s | %s %s | %s / %s | %s | %s | %d | %s | %.1f |" % (
            key[0], key[1], target, fmt(med(rps)), spread(rps), fmt(med([m["p50"] for m in v]), 1),
            fmt(med([m["p99"] for m in v]), 1), fmt(med(cpus)), cpu_ratio, sum(m["errors"] for m in v), ratio, med(loads)))
scale = defaultdict(dict)   # load -> cores -> measurements
for k in order:
    if k[0].startswith("scale "):
        _, cores, load = k[0].split()
        scale[load][int(cores)] = rows[k]
for load, by in scale.items():
    if len(by) < 2: continue
    lo, hi = min(by), max(by)
    r = [h["rps"] / l["rps"] for l in by[lo] for h in by[hi] if h["round"] == l["round"] and l["rps"] > 0]
    if r: print("\nScaling, vl, %s, 64 connections: %d cores give %.2fx the requests of %d %s (rounds %s)" % (
        load, hi, med(r), lo, "core" if lo == 1 else "cores", ", ".join("%.2f" % x for x in r)))
for line in open(sys.argv[2]):
    _, target, kb = line.split()
    print("%s: resident memory per idle connection %s KB" % (target, kb))
EOF
[ ! -s "$work/syscalls.txt" ] || { echo; cat "$work/syscalls.txt"; }
echo
echo "errors: socket errors and answers other than 2xx/3xx seen by wrk; CPU us/req: user and system time of the proxy's"
echo "processes over the measurement, per request answered; load: the machine's 1-minute load average when the row started."
if [ -n "$vl_trouble" ]; then
    vl_fail "$vl_trouble"
fi
if [ -n "$stale_trouble" ]; then
    vl_fail "$stale_trouble"
fi
