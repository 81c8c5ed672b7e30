#!/usr/bin/env bash
# The page's zip as a web server's folder: unzipped, it is one folder named
# like the zip holding the page's files; served from there by Python's own
# web server (python3 -m http.server, on a free port of 127.0.0.1), every file
# the page loads comes back byte for byte as zipped, with the type a browser
# needs (modules as JavaScript, the module's code as application/wasm).
#
#   zip.sh BUILD/hxremux-web-VERSION.zip
set -euo pipefail

zip=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in unzip python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -f "$zip" ] || fail "no zip at $zip (cmake --build --preset web makes it)"

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

unzip -q "$zip" -d "$work"
top=$(basename "$zip" .zip)
[ "$(ls "$work")" = "$top" ] || fail "the zip's top level is $(ls "$work" | tr '\n' ' '), not one folder $top"
site="$work/$top"
expected="converter.js hxremux.js hxremux.wasm index.html opfs-fs.js page.js style.css summary.js worker.js"
[ "$(ls "$site" | tr '\n' ' ' | sed 's/ $//')" = "$expected" ] ||
  fail "the zip holds $(ls "$site" | tr '\n' ' '), not $expected"

# Port 0: the system picks a free port, which the server's first line names.
(cd "$site" && exec timeout 120 python3 -u -m http.server 0 --bind 127.0.0.1 >"$work/server.log" 2>&1) &
server=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not start: $(cat "$work/server.log")"

# Each file the page loads, fetched and compared with the zip's, and its type.
python3 - "$site" "$port" <<'EOF'
import re, sys, urllib.request
site, port = sys.argv[1], sys.argv[2]
base = f"http://127.0.0.1:{port}/"
def fetch(name):
    with urllib.request.urlopen(base + name, timeout=30) as r:
        return r.read(), r.headers.get_content_type()
index, kind = fetch("")
assert index == open(f"{site}/index.html", "rb").read(), "/ is not index.html"
assert kind == "text/html", kind
# What index.html loads, and what the modules load in turn.
loaded = set(re.findall(r'(?:src|href)="\./?([^":]+)"', index.decode()))
for module in ("page.js", "converter.js", "worker.js"):
    loaded |= set(re.findall(r"""['"]\./([\w.-]+\.(?:js|wasm))['"]""", open(f"{site}/{module}").read()))
loaded |= {"hxremux.js", "hxremux.wasm"}
types = {".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css", ".html": "text/html"}
for name in sorted(loaded):
    body, kind = fetch(name)
    assert body == open(f"{site}/{name}", "rb").read(), f"{name}: other bytes than the zip's"
    ext = name[name.rfind("."):]
    assert kind == types[ext], f"{name}: served as {kind}, not {types[ext]}"
    print(f"served {name} ({len(body)} bytes, {kind})")
assert fetch("hxremux.wasm")[0][:4] == b"\0asm", "hxremux.wasm is no WebAssembly module"
EOF
echo "PASS: $(basename "$zip") unzips to one folder that python3 -m http.server serves as the page"
