#!/usr/bin/env python3
"""A stand-in for a language-model server with the Ollama API, on 127.0.0.1.

    ollama.py --script SCRIPT.json --record RECORD.jsonl --port-file PORT

SCRIPT.json says what to answer:
  {"models": ["qwen2.5-coder:7b"],          # GET /api/tags (default: that one model)
   "tags": {"status": 500, "body": "..."},  # or a raw answer for /api/tags
   "chat": [ANSWER, ...]}                   # POST /api/chat, one ANSWER per request, in order
An ANSWER is one of
  {"pieces": ["Ответ", " готов"], "done": true, "delay": 0.0}   streamed pieces (or one message
                                                                 with their text when the request
                                                                 has "stream": false)
  {"message": {"role": "assistant", "content": "", "tool_calls": [...]}}   one object
  {"status": 402, "body": "{\"error\": \"лимит\"}"}               an error status with a raw body
  {"lines": ["raw line", ...], "delay": 0.0}                      raw NDJSON lines
  {"hang": 30}                                                    accept, then say nothing
  {"trickle": 60}                                                 a streamed answer's head, then one
                                                                 blank every 0.2 s for that long,
                                                                 never a whole line; when the
                                                                 client goes, {"method": "CLOSED",
                                                                 "path": "/api/chat"} is recorded
  {"pieces": [...], "drop": 1}                                    send that many streamed lines,
                                                                 then close the connection in the
                                                                 middle of the answer
"pad": N in "tags" or in an ANSWER puts N blanks before the raw body or
before each line, for answers of a given size.
When the list is used up, the last ANSWER repeats. Every request received
is appended to RECORD.jsonl as {"method", "path", "headers", "body"}.
"""
import argparse
import http.server
import json
import socketserver
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    lock = threading.Lock()
    chat_index = [0]

    def record(handler, body):
        entry = {"method": handler.command, "path": handler.path,
                 "headers": {k: v for k, v in handler.headers.items()}, "body": body}
        with lock, open(args.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def next_chat():
        answers = script.get("chat") or [{"pieces": ["Готово"]}]
        with lock:
            i = min(chat_index[0], len(answers) - 1)
            chat_index[0] += 1
        return answers[i]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send_raw(self, status, body, content_type="application/json"):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            record(self, None)
            if self.path != "/api/tags":
                return self.send_raw(404, json.dumps({"error": "not found"}))
            if "tags" in script:
                t = script["tags"]
                return self.send_raw(t.get("status", 200), " " * t.get("pad", 0) + t.get("body", ""))
            models = script.get("models", ["qwen2.5-coder:7b"])
            body = {"models": [{"name": m, "model": m, "size": 4683087332} for m in models]}
            self.send_raw(200, json.dumps(body, ensure_ascii=False))

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length).decode("utf-8")
            try:
                body = json.loads(raw)
            except ValueError:
                body = raw
            record(self, body)
            if self.path != "/api/chat":
                return self.send_raw(404, json.dumps({"error": "not found"}))
            ans = next_chat()
            model = body.get("model", "") if isinstance(body, dict) else ""
            streamed = isinstance(body, dict) and body.get("stream") is True
            if "hang" in ans:
                time.sleep(ans["hang"])
                return
            if "trickle" in ans:
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                end = time.time() + ans["trickle"]
                try:
                    while time.time() < end:
                        self.wfile.write(b"1\r\n \r\n")
                        self.wfile.flush()
                        time.sleep(0.2)
                except (BrokenPipeError, ConnectionResetError):
                    entry = {"method": "CLOSED", "path": "/api/chat", "headers": {}, "body": None}
                    with lock, open(args.record, "a", encoding="utf-8") as f:
                        f.write(json.dumps(entry) + "\n")
                return
            if "status" in ans:
                return self.send_raw(ans["status"], " " * ans.get("pad", 0) + ans.get("body", ""))
            if "message" in ans and not streamed:
                out = {"model": model, "created_at": "2026-01-01T00:00:00Z",
                       "message": ans["message"], "done": True, "done_reason": "stop"}
                return self.send_raw(200, json.dumps(out, ensure_ascii=False))
            pieces = ans.get("pieces", [])
            if not streamed and "lines" not in ans:
                out = {"model": model, "created_at": "2026-01-01T00:00:00Z",
                       "message": {"role": "assistant", "content": "".join(pieces)},
                       "done": True, "done_reason": "stop"}
                return self.send_raw(200, json.dumps(out, ensure_ascii=False))
            lines = ans.get("lines")
            if lines is None:
                lines = [json.dumps({"model": model, "created_at": "2026-01-01T00:00:00Z",
                                     "message": {"role": "assistant", "content": p}, "done": False},
                                    ensure_ascii=False) for p in pieces]
                if ans.get("done", True):
                    lines.append(json.dumps({"model": model, "created_at": "2026-01-01T00:00:00Z",
                                             "message": {"role": "assistant", "content": ""},
                                             "done": True, "done_reason": "stop",
                                             "eval_count": len(pieces)}))
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if "drop" in ans:
                lines = lines[:ans["drop"]]
            if ans.get("pad"):
                lines = [" " * ans["pad"] + line for line in lines]
            try:
                for line in lines:
                    data = (line + "\n").encode("utf-8")
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
                    if ans.get("delay"):
                        time.sleep(ans["delay"])
                if "drop" in ans:
                    self.wfile.write(b"40\r\n{\"model\": ")  # half a chunk, then nothing
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that hung up early is part of the tests

    server = Server(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
