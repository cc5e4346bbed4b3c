# Shared by the send benchmarks: a mailing of N records in a scratch program folder, and a
# Postfix smtp-sink on a free loopback port that swallows what it is sent.

# make_mailing DIR RECORDS PORT [LOG_ACTIVITY]
# DIR/app is the program folder (Brevanto.ini, Logs, Projects); DIR/list.csv the list;
# DIR/app/Projects/bench.brv the project: a 4 KB text message with the first name merged into
# the subject and the body, delay 0.
make_mailing() {
    local dir=$1 records=$2 port=$3 log=${4:-1}
    mkdir -p "$dir/app/Logs" "$dir/app/Projects"
    printf '[SMTP]\r\nServer=127.0.0.1:%s\r\n[LOGFILE]\r\nFormat=Comma Delimited\r\n' "$port" >"$dir/app/Brevanto.ini"
    /usr/bin/python3 - "$dir" "$records" <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
with open(f"{d}/list.csv", "w", newline="") as f:
    f.write("Email,First,Last,City\r\n")
    for i in range(1, n + 1):
        f.write(f"user{i}@example.com,First{i},Last{i},City{i % 97}\r\n")
line = "The quick brown fox jumps over the lazy dog, ~FIRSTNAME~ ~LASTNAME~ of ~OTHER1~.\r\n"
body = "Dear ~FIRSTNAME~,\r\n\r\n" + line * (4096 // len(line)) + "Regards\r\n"
with open(f"{d}/app/Projects/bench.txt", "w", newline="") as f:
    f.write(body[:4096])
PY
    cat >"$dir/app/Projects/bench.brv" <<BRV
[CONNECTION]
DatabaseType=3
[TEXT_INFO]
FileName=$dir/list.csv
HasColHeaders=1
[FIELDMAP]
To=Email
From=
FirstName=First
LastName=Last
Other1=City
Other2=
Other3=
Other4=
Other5=
[MESSAGE]
Format=0
Delay=0
From=sender@example.com
Subject=News for ~FIRSTNAME~ ~LASTNAME~
FileAttachFlag=0
Priority=0
ReturnRcpt=0
LogActivity=$log
InlineAttachFlag=0
BRV
}

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_sink PORT: smtp-sink in the background (its pid in SINK_PID); backlog 1000.
start_sink() {
    local port=$1 user=()
    # As root, smtp-sink insists on dropping to another user once the socket is open.
    if [ "$(id -u)" = 0 ]; then user=(-u nobody); fi
    smtp-sink -c "${user[@]}" "127.0.0.1:$port" 1000 >/dev/null 2>&1 &
    SINK_PID=$!
    for _ in $(seq 50); do
        if (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "smtp-sink did not start on port $port" >&2
    return 1
}

stop_sink() {
    if [ -n "${SINK_PID:-}" ]; then
        kill "$SINK_PID" 2>/dev/null || true
        wait "$SINK_PID" 2>/dev/null || true
        SINK_PID=
    fi
}

# build_bench BUILD_DIR: an optimised build of brevanto-cli (no sanitizers, no tests).
build_bench() {
    local build=$1 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DBRV_TESTS=OFF -DBRV_BENCH=ON >/dev/null
    cmake --build "$build" -j 2 --target brevanto-cli bench_bare_curl >/dev/null
}

now() { date +%s.%N; }
