#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, as a user at a console would, and
answers its questions.

    tty_answer.py [PROMPT ANSWER]... -- COMMAND [ARGUMENT]...

Each ANSWER is typed (with Enter) once PROMPT has appeared in the output after
the previous answer. Everything the terminal shows, echoed input included, is
copied to standard output; the exit code is the command's. A command still
running after 120 seconds is killed (exit code 124), so a question nobody
answers cannot hang the test run.
"""
import os
import pty
import select
import signal
import sys
import time


def main():
    split = sys.argv.index("--")
    pairs = sys.argv[1:split]
    answers = [(pairs[i].encode(), pairs[i + 1].encode()) for i in range(0, len(pairs), 2)]
    command = sys.argv[split + 1:]

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)

    seen = b""
    deadline = time.monotonic() + 120
    while True:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return 124
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal's other side is gone: the command ended
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
        seen += chunk
        if answers and answers[0][0] in seen:
            seen = b""
            os.write(fd, answers.pop(0)[1] + b"\n")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
