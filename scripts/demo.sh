#!/usr/bin/env bash
# Runs the engine in front of the sample site on this machine.
#
#   samples/site is served by a small test web server on 127.0.0.1:8080 (in
#   the background); the engine, instance "Demo", runs in the foreground on
#   port 8000 with samples/VLProperties.xml. Ctrl+C stops the engine, and the
#   web server stops with it.
#
# VL_ROOT (default ./state) holds the registry values, the logs and the
# learned data. VL_DEMO_PORT and VL_DEMO_BACKEND_PORT choose other ports; the
# properties file is then copied into VL_ROOT with those ports. VL_BUILD_DIR
# chooses the build folder (default ./build of the source tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/deps.sh"
bin="${VL_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$bin"

export VL_ROOT="${VL_ROOT:-$PWD/state}"
mkdir -p "$VL_ROOT"
VL_ROOT="$(cd "$VL_ROOT" && pwd)"

listen_port="${VL_DEMO_PORT:-8000}"
backend_port="${VL_DEMO_BACKEND_PORT:-8080}"
case "$listen_port$backend_port" in
  *[!0-9]*) echo "demo: ports must be numbers" >&2; exit 1 ;;
esac

# The properties file to use: the sample itself, or a copy in the state
# folder when the sample's ports are not the ones asked for.
props="$(python3 - "$root/samples/VLProperties.xml" "$VL_ROOT/VLProperties.xml" "$listen_port" "$backend_port" <<'EOF'
import sys
import xml.etree.ElementTree as ET

src, copy, listen, backend = sys.argv[1:5]
tree = ET.parse(src, parser=ET.XMLParser(target=ET.TreeBuilder(insert_comments=True)))
top = {child.tag.lower(): child for child in tree.getroot() if isinstance(child.tag, str)}
wanted = {"listen-port": listen, "web-server-port": backend}
if all(top.get(k) is not None and (top[k].text or "").strip() == v for k, v in wanted.items()):
    print(src)
else:
    for k, v in wanted.items():
        if top.get(k) is None:
            top[k] = ET.SubElement(tree.getroot(), k)
        top[k].text = v
    tree.write(copy, xml_declaration=True, encoding="utf-8")
    print(copy)
EOF
)"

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
echo

status=0
"$bin/vl" -service console -name Demo -path "$VL_ROOT" || status=$?
exit "$status"
