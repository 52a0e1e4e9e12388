#!/usr/bin/env bash
# korvalis.exe under Wine, run as a user would; the Linux build of the same
# sources is the reference. One case per call:
#   e2e.sh index-demo | index-corpus | export | serve | doctor | mcp | swap | swap-load | kit | interrupt
#          | locale | rotate | long-path | tasks | console
# ctest (tests/windows/CMakeLists.txt) sets the environment:
#   KORVALIS_WINE      scripts/wine.sh       KORVALIS_WINE_PREFIX  the build's Wine prefix
#   KORVALIS_WIN_EXE   korvalis.exe          KORVALIS_LINUX_EXE    the Linux korvalis
#   KORVALIS_CHILD     child.exe             KORVALIS_FAKE_1CV8    the platform's stand-in, 1cv8.exe
#   KORVALIS_SOURCE    the source tree       KORVALIS_LINUX_BUILD  the Linux build folder
# Every installation lives in a folder whose name has Cyrillic letters and a
# blank, so wide paths and quoting are exercised on every run. Exit code 77
# means the case was skipped (no corpus).
set -euo pipefail
case_name=$1
here=$(cd "$(dirname "$0")" && pwd)

win() { "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$@"; }
# The Windows form of a Linux path (Wine's drive Z: is the Linux root).
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
# A JSON string.
json() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo="$KORVALIS_SOURCE/examples/demo"

# install DIR SOURCE [EXTRA JSON MEMBERS]: settings.json in DIR with the
# source folder SOURCE (written as the system that reads it wants).
install() {
  mkdir -p "$1"
  printf '{"data_dir": "data", "source_dir": %s, "ai_url": "http://127.0.0.1:9", "port": %s%s}\n' \
    "$(json "$2")" "${PORT:-18767}" "${3:+, $3}" > "$1/settings.json"
}

# index_both SOURCE: the Linux and the Windows build index SOURCE with
# --skip-dump into $work/lin and "$work/Установка win"; then the same rows.
index_both() {
  local src=$1
  lin="$work/lin" winst="$work/Установка win"
  install "$lin" "$src"
  install "$winst" "$(winpath "$src")"
  KORVALIS_SETTINGS="$lin/settings.json" "$KORVALIS_LINUX_EXE" index --skip-dump > "$work/lin.log"
  KORVALIS_SETTINGS="$(winpath "$winst/settings.json")" win "$KORVALIS_WIN_EXE" index --skip-dump > "$work/win.log" ||
    { cat "$work/win.log"; fail "index under Wine"; }
  cat "$work/win.log"
  python3 "$here/same_rows.py" "$lin/data" "$winst/data"
}

case "$case_name" in
  index-demo)
    cp -r "$demo" "$work/Выгрузка демо"
    index_both "$work/Выгрузка демо"
    ;;
  index-corpus)
    # Unpacked once per machine, where the Linux tests unpack it too.
    corpus=/tmp/korvalis-corpus/ssl31
    archive="$KORVALIS_SOURCE/../shared/corpus/ssl31.tar.xz"
    if [ ! -f "$corpus/Configuration.xml" ] && [ -f "$archive" ]; then
      mkdir -p "$work/corpus" && tar -xJf "$archive" -C "$work/corpus" &&
        { mkdir -p /tmp/korvalis-corpus; mv -n "$work/corpus/ssl31" /tmp/korvalis-corpus/ || true; }
    fi
    [ -f "$corpus/Configuration.xml" ] || { echo "no corpus at $corpus"; exit 77; }
    index_both "$corpus"
    ;;
  export)
    # index through the platform's stand-in: the Designer's command line as
    # Windows passes it, the export rotated into src, then a failed export.
    inst="$work/Установка win"
    exe=$(winpath "$KORVALIS_FAKE_1CV8")
    install "$inst" src "$(printf '"onec": {"exe": %s, "file": %s, "user": %s}' \
      "$(json "$exe")" "$(json 'C:\Базы\Торговля')" "$(json 'Админ')")"
    settings=$(winpath "$inst/settings.json")
    KORVALIS_SETTINGS=$settings KORVALIS_1C_PASSWORD='пароль 1' FAKE_1CV8_FIXTURE=$(winpath "$demo") \
      FAKE_1CV8_COMMAND_LINE=$(winpath "$work/command-line.txt") win "$KORVALIS_WIN_EXE" index > "$work/out.txt" ||
      { cat "$work/out.txt"; fail "index with the export"; }
    cat "$work/out.txt"
    expected="\"$exe\" DESIGNER /F\"C:\\Базы\\Торговля\" /N\"Админ\" /P\"пароль 1\" /DisableStartupDialogs"
    expected+=" /DisableStartupMessages /Out\"$(winpath "$inst/logs/dump.log")\" /DumpConfigToFiles"
    expected+=" \"$(winpath "$inst/src.new")\""
    [ "$(cat "$work/command-line.txt")" = "$expected" ] ||
      fail "the Designer's command line: $(cat "$work/command-line.txt") instead of $expected"
    grep -q "Выгрузка завершена за" "$work/out.txt" || fail "no line of the finished export"
    [ -f "$inst/src/Configuration.xml" ] && [ ! -e "$inst/src.new" ] && [ ! -e "$inst/src.old" ] ||
      fail "the export is not rotated into src"
    [ -f "$inst/data/index.sqlite3" ] && [ -f "$inst/data/last_update.json" ] || fail "no indexes after the export"
    if KORVALIS_SETTINGS=$settings FAKE_1CV8_EXIT=3 FAKE_1CV8_LOG='База заблокирована другим пользователем' \
        win "$KORVALIS_WIN_EXE" index > /dev/null 2> "$work/err.txt"; then
      fail "a failed export ended with exit code 0"
    fi
    printf 'Выгрузка не удалась (код 3). Сообщение 1С:\nБаза заблокирована другим пользователем\nПроверьте путь к базе, пользователя и пароль; база не должна быть открыта в монопольном режиме.\n' > "$work/expected.txt"
    diff "$work/expected.txt" "$work/err.txt" || fail "the message of a failed export"
    [ -f "$inst/src/Configuration.xml" ] || fail "a failed export touched src"
    echo "export: the command line, the rotation and the failure as on Linux"
    ;;
  serve)
    cp -r "$demo" "$work/Выгрузка демо"
    lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    wport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    PORT=$lport index_both "$work/Выгрузка демо" > /dev/null
    install "$lin" "$work/Выгрузка демо" && sed -i "s/\"port\": [0-9]*/\"port\": $lport/" "$lin/settings.json"
    sed -i "s/\"port\": [0-9]*/\"port\": $wport/" "$winst/settings.json"
    KORVALIS_SETTINGS="$lin/settings.json" "$KORVALIS_LINUX_EXE" serve > "$work/lin-serve.log" 2>&1 &
    lpid=$!
    # Started without a shell function between, so that $! is the Windows
    # program's own process (wine.sh execs Wine).
    KORVALIS_SETTINGS="$(winpath "$winst/settings.json")" "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" \
      serve > "$work/win-serve.log" 2>&1 &
    wpid=$!
    trap 'kill $lpid $wpid 2>/dev/null; wait $lpid $wpid 2>/dev/null || true; rm -rf "$work"' EXIT
    for port in $lport $wport; do
      for _ in $(seq 100); do
        python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
        sleep 0.2
      done
    done
    python3 "$here/same_answers.py" "$lport" "$wport" ||
      { cat "$work/lin-serve.log" "$work/win-serve.log"; fail "the studios answer differently"; }
    ;;
  doctor)
    cp -r "$demo" "$work/Выгрузка демо"
    index_both "$work/Выгрузка демо" > /dev/null
    lcode=0 wcode=0
    KORVALIS_SETTINGS="$lin/settings.json" "$KORVALIS_LINUX_EXE" doctor > "$work/lin.txt" || lcode=$?
    KORVALIS_SETTINGS="$(winpath "$winst/settings.json")" win "$KORVALIS_WIN_EXE" doctor > "$work/win.txt" || wcode=$?
    cat "$work/win.txt"
    [ "$lcode" = "$wcode" ] || fail "exit code $wcode under Wine, $lcode on Linux"
    # The settings file's own path is the only line that may differ.
    sed -i "s|$(winpath "$winst/settings.json" | sed 's/\\/\\\\/g')|SETTINGS|" "$work/win.txt"
    sed -i "s|$lin/settings.json|SETTINGS|" "$work/lin.txt"
    # and the milliseconds curl took to be refused.
    sed -i -E "s/after [0-9]+ ms/after N ms/" "$work/lin.txt" "$work/win.txt"
    diff "$work/lin.txt" "$work/win.txt" || fail "the reports differ"
    ;;
  mcp)
    client="$KORVALIS_LINUX_BUILD/tests/mcp-client"
    # The Linux build's copy of the client, installed as its own tests do.
    [ -f "$client/package-lock.json" ] || fail "no $client: configure the Linux build first"
    (cd "$client" && { cmp -s package-lock.json node_modules/.installed-lock ||
      { npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock; }; })
    printf '#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n' "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" > "$work/korvalis"
    chmod +x "$work/korvalis"
    cp "$KORVALIS_SOURCE/tests/mcp/mcp.test.mjs" "$work/mcp.test.mjs"
    ln -s "$client/node_modules" "$work/node_modules"
    (cd "$work" && KORVALIS_EXE="$work/korvalis" KORVALIS_DEMO="$demo" KORVALIS_PATH_SEPARATOR='\' node --test mcp.test.mjs)
    ;;
  swap)
    # The rebuild while another Windows process reads the live code index
    # (a read-only SQLite connection, as a studio request has): first for
    # 4 seconds, which the retries outlast, then for 20, which they do not.
    cp -r "$demo" "$work/Выгрузка демо"
    index_both "$work/Выгрузка демо" > /dev/null
    live=$(winpath "$winst/data/index.sqlite3")
    settings=$(winpath "$winst/settings.json")
    "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_CHILD" hold-db "$live" "$(winpath "$work/ready")" 4 &
    holder=$!
    while [ ! -e "$work/ready" ]; do sleep 0.1; done
    # --full: an unchanged export would otherwise swap nothing in.
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump --full > "$work/out.txt" 2>&1 ||
      { cat "$work/out.txt"; fail "the swap did not outlast a reader of 4 seconds"; }
    wait $holder
    rm -f "$work/ready"
    "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_CHILD" hold-db "$live" "$(winpath "$work/ready")" 20 &
    holder=$!
    while [ ! -e "$work/ready" ]; do sleep 0.1; done
    if KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump --full > /dev/null 2> "$work/err.txt"; then
      fail "the swap replaced a file held open"
    fi
    wait $holder
    cat "$work/err.txt"
    [ "$(cat "$work/err.txt")" = "Не удалось заменить $(winpath "$winst/data/index.sqlite3"): файл занят. Остановите студию и повторите." ] ||
      fail "the message of a swap that gave up"
    [ -f "$winst/data/index.building.sqlite3" ] || fail "the new database is gone"
    ;;
  swap-load)
    # The rebuild while the Windows studio of the same installation answers
    # 8 clients searching without pause: the studio lets go of each file
    # whose swap the rebuild has marked, so the rebuild goes through, and no
    # request fails meanwhile.
    cp -r "$demo" "$work/Выгрузка демо"
    wport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    winst="$work/Установка win"
    PORT=$wport install "$winst" "$(winpath "$work/Выгрузка демо")"
    settings=$(winpath "$winst/settings.json")
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null
    KORVALIS_SETTINGS=$settings "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" serve > "$work/serve.log" 2>&1 &
    wpid=$!
    trap 'touch "$work/stop"; kill $wpid 2>/dev/null; wait $wpid 2>/dev/null || true; rm -rf "$work"' EXIT
    for _ in $(seq 150); do
      python3 -c "import socket; socket.create_connection(('127.0.0.1', $wport), 1)" 2>/dev/null && break
      sleep 0.2
    done
    python3 "$here/search_load.py" "$wport" 8 "$work/stop" "$work/counts.txt" &
    load=$!
    sleep 2
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump --full > "$work/out.txt" 2>&1 ||
      { touch "$work/stop"; cat "$work/out.txt"; fail "the rebuild under load"; }
    touch "$work/stop"
    wait $load
    read -r made failed < "$work/counts.txt"
    echo "swap-load: $made requests during the rebuild, $failed failed"
    [ "$made" -gt 0 ] || fail "no request was answered"
    [ "$failed" = 0 ] || fail "$failed of $made requests failed"
    for f in index dependencies metadata; do
      [ ! -e "$winst/data/$f.sqlite3.swapping" ] || fail "the mark of $f.sqlite3 is left"
    done
    ;;
  kit)
    # The installation kit holds exactly what install.ps1 expects beside it,
    # and the program in it runs.
    "$KORVALIS_SOURCE/scripts/windows-kit.sh" "$KORVALIS_WIN_EXE" "$work/kit.zip" > /dev/null
    listing=$(cd "$work" && unzip -Z1 kit.zip | sort | tr '\n' ' ')
    [ "$listing" = "README.txt app/ app/korvalis.exe install.ps1 settings.example.json studio.ps1 tasks/ tasks/studio.xml tasks/update-index.xml uninstall.ps1 update-index.ps1 " ] ||
      fail "the kit holds: $listing"
    mkdir "$work/Комплект" && (cd "$work/Комплект" && unzip -q ../kit.zip)
    cmp "$KORVALIS_SOURCE/scripts/install.ps1" "$work/Комплект/install.ps1" || fail "install.ps1 changed on the way"
    win "$work/Комплект/app/korvalis.exe" --help | grep -q "Korvalis: обслуживание установки" ||
      fail "the kit's program does not run"
    # Without settings the program names the kit's own scripts.
    (cd "$work/Комплект" && win app/korvalis.exe doctor 2>&1 || true) | grep -q "Запустите install.ps1" ||
      fail "no message about install.ps1"
    echo "kit: $listing"
    ;;
  interrupt)
    # Ctrl+C (Wine turns SIGINT into the console's Ctrl+C event): index stops
    # during the export and takes the platform's process with it, after its
    # lock has turned a second rebuild away; serve ends with exit code 0.
    inst="$work/Установка win"
    install "$inst" src "$(printf '"onec": {"exe": %s, "file": "C:\\\\base"}' "$(json "$(winpath "$KORVALIS_FAKE_1CV8")")")"
    settings=$(winpath "$inst/settings.json")
    KORVALIS_SETTINGS=$settings FAKE_1CV8_FIXTURE=$(winpath "$demo") FAKE_1CV8_FILLED=$(winpath "$work/filled") \
      FAKE_1CV8_PAUSE=60 "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" index > "$work/index.log" 2>&1 &
    pid=$!
    while [ ! -e "$work/filled" ]; do sleep 0.1; done
    pgrep -f "1cv8.exe DESIGNER.*${work##*/}" > /dev/null || fail "no process of the platform's stand-in to be seen"
    # Meanwhile the rebuild lock turns a second rebuild away.
    if KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null 2> "$work/second.txt"; then
      fail "a second rebuild ran beside the first"
    fi
    grep -q "^Индекс уже перестраивается другим запуском (файл блокировки .*index.lock). Дождитесь его окончания.$" \
      "$work/second.txt" || fail "the second rebuild's message: $(cat "$work/second.txt")"
    kill -INT $pid
    code=0
    wait $pid || code=$?
    [ "$code" != 0 ] || { cat "$work/index.log"; fail "an interrupted index ended with exit code 0"; }
    for _ in $(seq 50); do pgrep -f "1cv8.exe DESIGNER.*${work##*/}" > /dev/null || break; sleep 0.1; done
    ! pgrep -f "1cv8.exe DESIGNER.*${work##*/}" > /dev/null || fail "the platform's process outlived the interrupted index"
    [ ! -e "$inst/src" ] || fail "an interrupted export was rotated into src"
    echo "index: stopped with exit code $code, the export's process with it"
    # The lock of the interrupted rebuild is taken over.
    cp -r "$demo" "$inst/src"
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null ||
      fail "no rebuild after an interrupted one"
    KORVALIS_SETTINGS=$settings "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" serve > "$work/serve.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do grep -q "^Korvalis" "$work/serve.log" && break; sleep 0.1; done
    kill -INT $pid
    code=0
    wait $pid || code=$?
    [ "$code" = 0 ] || { cat "$work/serve.log"; fail "serve ended with exit code $code after Ctrl+C"; }
    echo "serve: exit code 0 after Ctrl+C"
    ;;
  locale)
    # A Windows in Russian (its own prefix): the system's messages reach the
    # user in UTF-8 Russian, through the program's one crossing of them.
    export KORVALIS_WINE_LOCALE=ru_RU.UTF-8
    rwin() { "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX-ru" "$@"; }
    inst="$work/Установка win"
    cp -r "$demo" "$inst-src"
    wport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    PORT=$wport install "$inst" "$(winpath "$inst-src")"
    settings=$(winpath "$inst/settings.json")
    KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null || fail "index in Russian"
    # A second studio on the port of a running one is refused in Russian.
    KORVALIS_SETTINGS=$settings "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX-ru" "$KORVALIS_WIN_EXE" serve > "$work/first.log" 2>&1 &
    first=$!
    trap 'kill $first 2>/dev/null; wait $first 2>/dev/null || true; rm -rf "$work"' EXIT
    for _ in $(seq 150); do grep -q "^Korvalis" "$work/first.log" && break; sleep 0.2; done
    if KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" serve > /dev/null 2> "$work/second.txt"; then
      fail "a second studio listened on the port of the first"
    fi
    cat "$work/second.txt"
    [ "$(cat "$work/second.txt")" = "Не удалось начать приём на 127.0.0.1:$wport: Обычно разрешается только одно использование адреса сокета (протокол/сетевой адрес/порт)" ] ||
      fail "the busy port's message"
    # The platform's file is no program: the system says why, in Russian.
    printf 'не программа' > "$inst/1cv8.exe"
    PORT=$wport install "$inst" "$(winpath "$inst-src")" \
      "$(printf '"onec": {"exe": %s, "file": "C:\\\\base"}' "$(json "$(winpath "$inst/1cv8.exe")")")"
    if KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" index > /dev/null 2> "$work/start.txt"; then
      fail "index started a file that is no program"
    fi
    cat "$work/start.txt"
    python3 -c 'import sys; sys.stdin.buffer.read().decode("utf-8")' < "$work/start.txt" || fail "the message is no UTF-8"
    python3 -c '
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert re.match(r"Не удалось запустить .*1cv8\.exe: [А-Яа-яЁё]", text), text
assert "%1" not in text, text' "$work/start.txt" || fail "no Russian system text after the program's own"
    # A drive that does not exist is named as such.
    printf '{"data_dir": "Q:\\\\Данные", "source_dir": %s}\n' "$(json "$(winpath "$inst-src")")" > "$inst/settings.json"
    if KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null 2> "$work/drive.txt"; then
      fail "index wrote to a drive that does not exist"
    fi
    [ "$(cat "$work/drive.txt")" = 'Не удалось создать папку Q:\Данные: нет диска Q:' ] || fail "the missing drive: $(cat "$work/drive.txt")"
    # Settings as Windows PowerShell 5.1 saves them: UTF-16 with a mark
    # (Out-File) is read, the ANSI code page (Set-Content) refused by its line.
    printf '{\r\n  "data_dir": "Данные",\r\n  "source_dir": %s\r\n}\r\n' "$(json "$(winpath "$inst-src")")" |
      python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xfe" + sys.stdin.read().encode("utf-16-le"))' > "$inst/settings.json"
    KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" index --skip-dump > /dev/null || fail "UTF-16 settings"
    [ -f "$inst/Данные/index.sqlite3" ] || fail "the UTF-16 settings' data folder was not used"
    printf '{\r\n  "port": 1,\r\n  "onec": {"user": "Пользователь"}\r\n}\r\n' | iconv -t CP1251 > "$inst/settings.json"
    if KORVALIS_SETTINGS=$settings rwin "$KORVALIS_WIN_EXE" doctor > /dev/null 2> "$work/ansi.txt"; then
      fail "ANSI settings accepted"
    fi
    [ "$(cat "$work/ansi.txt")" = "Файл настроек $(winpath "$inst/settings.json") не прочитан: строка 3 не в кодировке UTF-8 — сохраните файл в UTF-8." ] ||
      fail "the ANSI settings' message: $(cat "$work/ansi.txt")"
    echo "locale: the busy port, a file that is no program, a missing drive and the settings' encodings in Russian"
    ;;
  rotate)
    # The export's folders while another program holds a file in them open:
    # a leftover src.old (Wine, unlike Windows, renames src with a file in
    # it held, and then cannot remove src.old) is cleared once the file is
    # let go, and one held longer than the retries stops the rebuild before
    # the export, naming the file.
    inst="$work/Установка win"
    install "$inst" src "$(printf '"onec": {"exe": %s, "file": "C:\\\\base"}' "$(json "$(winpath "$KORVALIS_FAKE_1CV8")")")"
    settings=$(winpath "$inst/settings.json")
    export FAKE_1CV8_FIXTURE=$(winpath "$demo")
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index > /dev/null || fail "the first export"
    cp -r "$demo" "$inst/src.old"
    hold() {
      rm -f "$work/ready"
      "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_CHILD" hold-file "$(winpath "$1")" "$(winpath "$work/ready")" "$2" &
      holder=$!
      while [ ! -e "$work/ready" ]; do sleep 0.1; done
    }
    hold "$inst/src.old/Configuration.xml" 4
    KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index > "$work/out.txt" 2>&1 ||
      { cat "$work/out.txt"; fail "the retries did not outlast a file held 4 seconds"; }
    wait $holder
    [ ! -e "$inst/src.old" ] && [ -f "$inst/src/Configuration.xml" ] || fail "src.old was not cleared"
    cp -r "$demo" "$inst/src.old"
    hold "$inst/src.old/Configuration.xml" 40
    if KORVALIS_SETTINGS=$settings win "$KORVALIS_WIN_EXE" index > /dev/null 2> "$work/err.txt"; then
      fail "src.old was replaced while a file in it was held"
    fi
    kill $holder 2>/dev/null; wait $holder 2>/dev/null || true
    cat "$work/err.txt"
    [ "$(cat "$work/err.txt")" = "Не удалось удалить $(winpath "$inst/src.old"): файл $(winpath "$inst/src.old/Configuration.xml") открыт другой программой. Закройте её и повторите." ] ||
      fail "the message of a held src.old"
    [ -f "$inst/src/Configuration.xml" ] || fail "the held src.old cost src"
    echo "rotate: a held src.old waited for, then named"
    ;;
  long-path)
    # An export whose paths pass 260 characters, as ssl31's do under an
    # installation folder of about a hundred: here the export's own folder
    # is just short of the 248 characters that end a folder's ordinary
    # length, so that its category folders and a catalog of a long name,
    # with its forms and commands, lie beyond. The same rows on both builds.
    chars() { python3 -c 'import sys; print(len(sys.argv[1]))' "$1"; }
    base="$work/Мои проекты"
    while [ "$(chars "$(winpath "$base/Korvalis/src")")" -lt 225 ]; do base="$base/Вложенная папка"; done
    base="$base/Korvalis"
    name="Контрагенты$(printf 'ДляПроверкиДлинныхПутей%.0s' 1 2 3 4)"
    mkdir -p "$base"
    cp -r "$demo" "$base/src"
    cp -r "$base/src/Catalogs/Контрагенты" "$base/src/Catalogs/$name"
    sed "0,/<Name>Контрагенты<\/Name>/s//<Name>$name<\/Name>/" "$base/src/Catalogs/Контрагенты.xml" \
      > "$base/src/Catalogs/$name.xml"
    root=$(chars "$(winpath "$base/src")")
    longest=$(cd "$base/src" && find . -type f | python3 -c 'import sys; print(max(len(l.rstrip("\n")) - 1 for l in sys.stdin))')
    [ "$root" -lt 248 ] && [ $((root + longest)) -gt 260 ] ||
      fail "the paths are not as meant: a folder of $root, paths of $((root + longest))"
    index_both "$base/src"
    echo "long-path: an export folder of $root characters, paths of up to $((root + longest))"
    ;;
  console)
    # On a terminal Wine gives the program a console: the text goes through
    # WriteConsoleW and arrives whole, in UTF-8, on the terminal.
    script -qec "$(printf '%q ' "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$KORVALIS_WIN_EXE" --help)" "$work/tty.txt" \
      > /dev/null 2>&1 < /dev/null || fail "korvalis.exe --help on a terminal"
    python3 - "$work/tty.txt" <<'PY' || fail "the console's text"
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
for part in ("Korvalis: обслуживание установки", "Выгрузить конфигурацию и перестроить индексы", "Показать справку и выйти"):
    assert part in text, part
PY
    echo "console: the help, whole, on a terminal"
    ;;
  tasks)
    # The kit's task files, filled in as install.ps1 -Schedule and -Autostart
    # fill them, are taken by schtasks /Create /XML (Wine checks them against
    # Task Scheduler's schema and keeps its settings), then deleted again.
    for t in update-index studio; do
      python3 - "$KORVALIS_SOURCE/scripts/tasks/$t.xml" "$work/$t.xml" "$(winpath "$work/Установка win")" <<'PY' || fail "$t.xml"
import sys
import xml.etree.ElementTree as ET
NS = "http://schemas.microsoft.com/windows/2004/02/mit/task"
source, out, target = sys.argv[1:]
raw = open(source, "rb").read()
assert raw.startswith(b"\xef\xbb\xbf"), "not UTF-8 with a byte-order mark"
ET.register_namespace("", NS)
task = ET.fromstring(raw[3:])
def one(path):
    found = task.findall(path.replace("t:", "{%s}" % NS))
    assert len(found) == 1, path
    return found[0]
exec_ = one("t:Actions/t:Exec")
assert one("t:Actions/t:Exec/t:Command").text == "powershell.exe"
script = "update-index.ps1" if "update-index" in source else "studio.ps1"
arguments = one("t:Actions/t:Exec/t:Arguments")
assert "-WindowStyle Hidden" in arguments.text and "-ExecutionPolicy Bypass" in arguments.text
arguments.text = '-NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -File "%s\\%s"' % (target, script)
one("t:Actions/t:Exec/t:WorkingDirectory").text = target
if script == "update-index.ps1":
    one("t:Triggers/t:CalendarTrigger/t:StartBoundary").text = "2027-01-02T03:00:00"
    assert one("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval").text == "1"
else:
    one("t:Triggers/t:LogonTrigger/t:UserId").text = "WINE\\Пользователь"
    assert one("t:Settings/t:ExecutionTimeLimit").text == "PT0S"
assert one("t:Principals/t:Principal/t:LogonType").text == "InteractiveToken"
text = '<?xml version="1.0" encoding="UTF-16"?>\n' + ET.tostring(task, encoding="unicode")
open(out, "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
      win schtasks /Create /TN "Korvalis\\$t" /XML "$(winpath "$work/$t.xml")" /F > "$work/create.txt" 2>&1 ||
        { cat "$work/create.txt"; fail "schtasks refused $t.xml"; }
      stored="$KORVALIS_WINE_PREFIX/drive_c/windows/system32/tasks/Korvalis/$t"
      [ -f "$stored" ] || fail "no task Korvalis\\$t registered"
      grep -q "Korvalis: " "$stored" || fail "the registered $t task lost its description"
      win schtasks /Delete /TN "Korvalis\\$t" /F > /dev/null 2>&1 || fail "schtasks /Delete $t"
      [ ! -e "$stored" ] || fail "the task $t stayed"
    done
    echo "tasks: update-index.xml and studio.xml registered and deleted"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
