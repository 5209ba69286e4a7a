#!/usr/bin/env bash
# The FTP upload's speed against curl -T, and the bytes sent again after a cut data connection.
#
#   ftp_bench.sh DRIVER
#
# DRIVER is ftp_bench_run. A file of $FTP_BENCH_MB MiB (default 1024) is uploaded to a pyftpdlib
# server on a free loopback port, plain and over explicit TLS, by the program and by curl in the same
# run; then through a proxy that cuts the data connection at half the file. Work files go to
# $FTP_BENCH_DIR (default /tmp/zentrove-ftp-bench).
set -euo pipefail

DRIVER=${1:?usage: ftp_bench.sh DRIVER}
SIZE_MB=${FTP_BENCH_MB:-1024}
WORK=${FTP_BENCH_DIR:-/tmp/zentrove-ftp-bench}
HERE=$(cd "$(dirname "$0")" && pwd)
SCRIPTS="$HERE/../../tests/transfer"
PYTHON=/usr/bin/python3

for tool in curl openssl "$PYTHON"; do
  command -v "$tool" >/dev/null || { echo "ftp_bench.sh: $tool is missing" >&2; exit 1; }
done
"$PYTHON" -c 'import pyftpdlib' || { echo "ftp_bench.sh: python3-pyftpdlib is missing" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/root" "$WORK/config"
export ZENTROVE_CONFIG_DIR="$WORK/config"
FILE="$WORK/bench.bin"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$FILE"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$WORK/cert.pem" -out "$WORK/cert.crt" 2>/dev/null
cat "$WORK/cert.crt" >>"$WORK/cert.pem"

PIDS=()
cleanup() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Starts a server (extra arguments go to ftp_server.py) and prints its port.
start_server() {
  local tag=$1; shift
  "$PYTHON" "$SCRIPTS/ftp_server.py" --root "$WORK/root" --port-file "$WORK/port-$tag" \
    --command-log "$WORK/commands-$tag" "$@" >"$WORK/server-$tag.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$WORK/port-$tag" ] && break; sleep 0.1; done
  cat "$WORK/port-$tag"
}
now() { date +%s.%N; }
ratio() { "$PYTHON" -c "print('%.2f' % ($1 / $2))"; }

plain=$(start_server plain)
tls=$(start_server tls --tls explicit --cert "$WORK/cert.pem")

ours=$("$DRIVER" "$FILE" "$plain" 0)
start=$(now); curl -s -T "$FILE" "ftp://tester:secret@127.0.0.1:$plain/curl-plain.bin"; end=$(now)
theirs=$("$PYTHON" -c "print('%.3f' % ($end - $start))")
echo "plain: zentrove ${ours}s, curl ${theirs}s, ratio $(ratio "$ours" "$theirs")"

ours=$("$DRIVER" "$FILE" "$tls" 2)
# curl starts TLS on a data connection before it sends STOR, which pyftpdlib answers with a reset;
# the program's figure is printed alone then.
start=$(now)
if curl -s -k --ssl-reqd -T "$FILE" "ftp://tester:secret@127.0.0.1:$tls/curl-tls.bin"; then
  end=$(now)
  theirs=$("$PYTHON" -c "print('%.3f' % ($end - $start))")
  echo "tls:   zentrove ${ours}s, curl ${theirs}s, ratio $(ratio "$ours" "$theirs")"
else
  echo "tls:   zentrove ${ours}s, curl could not upload over TLS to this server"
fi

bytes=$((SIZE_MB * 1024 * 1024))
"$PYTHON" "$SCRIPTS/cutting_proxy.py" --server-port "$plain" --cut-after $((bytes / 2)) \
  --port-file "$WORK/proxy-port" --count-file "$WORK/proxy-count" >"$WORK/proxy.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/proxy-port" ] && break; sleep 0.1; done
rm -f "$WORK/root"/Bench*
resumed=$("$DRIVER" "$FILE" "$(cat "$WORK/proxy-port")" 0)
forwarded=$(cat "$WORK/proxy-count")
cmp -s "$FILE" "$WORK/root/Bench.bin" || { echo "ftp_bench.sh: the resumed upload differs" >&2; exit 1; }
echo "resume after a cut at half: ${resumed}s, bytes sent again $((forwarded - bytes)) of $bytes"
