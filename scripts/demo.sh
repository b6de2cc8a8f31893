#!/usr/bin/env bash
# Runs the engine in front of the sample site on this machine.
#
#   samples/site is served by a small test web server on 127.0.0.1:8080 (in
#   the background); the engine, instance "Demo", runs in the foreground on
#   port 8000 with samples/VLProperties.xml. Ctrl+C stops the engine, and the
#   web server stops with it.
#
# VL_ROOT (default ./state) holds the registry values, the logs and the
# learned data. VL_DEMO_PORT and VL_DEMO_BACKEND_PORT choose other ports;
# VL_DEMO_CONSOLE_PORT turns the browser administration console on, on
# 127.0.0.1 at that port, with a password made for the run and shown. The
# properties file is then copied into VL_ROOT with those settings.
# VL_BUILD_DIR chooses the build folder (default ./build of the source tree).
#
# Only what the demo runs is built (the engine, vlreg and the console's
# pages); a build folder it makes leaves the tests out, and scripts/test.sh
# adds them later.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/deps.sh" build
bin="${VL_BUILD_DIR:-$root/build}"
if [ ! -f "$bin/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$bin" -G Ninja -DVL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$bin" -j "$(nproc)" --target vl vlreg vl_html

export VL_ROOT="${VL_ROOT:-$PWD/state}"
mkdir -p "$VL_ROOT"
VL_ROOT="$(cd "$VL_ROOT" && pwd)"

listen_port="${VL_DEMO_PORT:-8000}"
backend_port="${VL_DEMO_BACKEND_PORT:-8080}"
console_port="${VL_DEMO_CONSOLE_PORT:-}"
case "$listen_port$backend_port$console_port" in
  *[!0-9]*) echo "demo: ports must be numbers" >&2; exit 1 ;;
esac

# The properties file to use: the sample itself, or a copy in the state
# folder when the sample's settings are not the ones asked for. The second
# line printed is the console password made for this run, if any.
made="$(python3 - "$root/samples/VLProperties.xml" "$VL_ROOT/VLProperties.xml" "$listen_port" "$backend_port" \
          "$console_port" <<'EOF'
import base64
import hashlib
import os
import secrets
import sys
import xml.etree.ElementTree as ET

src, copy, listen, backend, console = sys.argv[1:6]
tree = ET.parse(src, parser=ET.XMLParser(target=ET.TreeBuilder(insert_comments=True)))
top = {child.tag.lower(): child for child in tree.getroot() if isinstance(child.tag, str)}
wanted = {"listen-port": listen, "web-server-port": backend}
if not console and all(top.get(k) is not None and (top[k].text or "").strip() == v for k, v in wanted.items()):
    print(src)
    sys.exit(0)
for k, v in wanted.items():
    if top.get(k) is None:
        top[k] = ET.SubElement(tree.getroot(), k)
    top[k].text = v
password = ""
if console:
    # Stored only as its salted hash, in the engine's form.
    alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"
    password = "".join(secrets.choice(alphabet) for _ in range(16))
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 100000)
    b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
    admin = top.get("remote-admin")
    if admin is None:
        admin = ET.SubElement(tree.getroot(), "remote-admin")
    fields = {c.tag.lower(): c for c in admin if isinstance(c.tag, str)}
    for k, v in (("enable", "True"), ("listen-ip", "127.0.0.1"), ("listen-port", console),
                 ("password", "$pbkdf2-sha256$100000$%s$%s" % (b64(salt), b64(digest)))):
        if fields.get(k) is None:
            fields[k] = ET.SubElement(admin, k)
        fields[k].text = v
tree.write(copy, xml_declaration=True, encoding="utf-8")
print(copy)
print(password)
EOF
)"
props="$(printf '%s\n' "$made" | sed -n 1p)"
console_password="$(printf '%s\n' "$made" | sed -n 2p)"

key='HKLM\SOFTWARE\Corvane\Demo'
"$bin/vlreg" set "$key" properties_file "$props"
"$bin/vlreg" set "$key" log_file "$VL_ROOT/activity.log"
"$bin/vlreg" set "$key" alert_log_file "$VL_ROOT/alert.xml"
"$bin/vlreg" set "$key" stats_log_file "$VL_ROOT/stats.xml"
"$bin/vlreg" set "$key" log_level admin

python3 "$root/tests/integration/backend.py" --port "$backend_port" --site "$root/samples/site" \
  --log "$VL_ROOT/backend.log" &
backend_pid=$!
trap 'kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true' EXIT

# Wait until the web server accepts connections (or has failed).
for _ in $(seq 1 50); do
  if ! kill -0 "$backend_pid" 2>/dev/null; then
    echo "demo: the sample web server did not start (is port $backend_port in use?)" >&2
    exit 1
  fi
  if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1).close()" \
       "$backend_port" 2>/dev/null; then
    break
  fi
  sleep 0.1
done

echo
echo "demo: properties file $props"
echo "demo: state and logs in $VL_ROOT (activity.log, alert.xml)"
echo "demo: open http://127.0.0.1:$listen_port/ in a browser; Ctrl+C stops the demo"
if [ -n "$console_port" ]; then
  echo "demo: the browser administration console: http://127.0.0.1:$console_port/ (password $console_password)"
else
  echo "demo: the browser administration console is off; VL_DEMO_CONSOLE_PORT=1111 scripts/demo.sh turns it on"
  echo "demo: (at http://127.0.0.1:1111/, with a password made and shown here)"
fi
echo

status=0
"$bin/vl" -service console -name Demo -path "$VL_ROOT" || status=$?
exit "$status"
