#!/usr/bin/python3
"""Scripted stand-in of the Anthropic Messages API on loopback, for running the real Claude
Code CLI in tests (ANTHROPIC_BASE_URL=http://127.0.0.1:<port>).

Usage: messages_api.py SCENARIO LOG. Prints the port as its first line, then serves until
killed. SCENARIO is a JSON list of replies; each POST /v1/messages that offers tools takes the
next one (the last one repeats); one without tools (the program's own side questions, such as a
session title) is answered "Stand-in." and takes none. A reply is a list of blocks: {"text": "..."} or {"tool_use": {"name": ..,
"input": {..}}}. A streamed request gets the SSE events message_start, content_block_start /
_delta / _stop (text_delta or input_json_delta), message_delta and message_stop; any other
gets the whole message as JSON. Every request line and body is appended to LOG.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

scenario = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
lock = threading.Lock()
served = [0]


def next_reply():
    with lock:
        reply = scenario[min(served[0], len(scenario) - 1)]
        served[0] += 1
        return served[0], reply


def content_of(blocks, number):
    out = []
    for i, block in enumerate(blocks):
        if "text" in block:
            out.append({"type": "text", "text": block["text"]})
        else:
            tool = block["tool_use"]
            out.append({"type": "tool_use", "id": "toolu_%d_%d" % (number, i), "name": tool["name"],
                        "input": tool.get("input", {})})
    return out


def message(number, model, content, stop):
    return {"id": "msg_%d" % number, "type": "message", "role": "assistant", "model": model,
            "content": content, "stop_reason": stop, "stop_sequence": None,
            "usage": {"input_tokens": 10, "output_tokens": 5}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        with lock, open(log_path, "ab") as f:
            f.write(("%s %s\n" % (self.command, self.path)).encode() + body + b"\n")

    def answer(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(b"")
        self.answer(404, b'{"type":"error","error":{"type":"not_found_error","message":"not found"}}')

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        if not self.path.split("?")[0].endswith("/v1/messages"):
            if "count_tokens" in self.path:
                self.answer(200, b'{"input_tokens":10}')
            else:
                self.answer(404, b'{"type":"error","error":{"type":"not_found_error","message":"not found"}}')
            return
        request = json.loads(body or b"{}")
        number, blocks = next_reply() if request.get("tools") else (0, [{"text": "Stand-in."}])
        content = content_of(blocks, number)
        stop = "tool_use" if any(b["type"] == "tool_use" for b in content) else "end_turn"
        model = request.get("model", "claude")
        if not request.get("stream"):
            self.answer(200, json.dumps(message(number, model, content, stop)).encode())
            return
        events = [("message_start", {"type": "message_start", "message": message(number, model, [], None)})]
        for i, block in enumerate(content):
            if block["type"] == "text":
                events.append(("content_block_start", {"type": "content_block_start", "index": i,
                                                       "content_block": {"type": "text", "text": ""}}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i,
                                                       "delta": {"type": "text_delta", "text": block["text"]}}))
            else:
                start = dict(block, input={})
                events.append(("content_block_start", {"type": "content_block_start", "index": i,
                                                       "content_block": start}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i,
                                                       "delta": {"type": "input_json_delta",
                                                                 "partial_json": json.dumps(block["input"])}}))
            events.append(("content_block_stop", {"type": "content_block_stop", "index": i}))
        events.append(("message_delta", {"type": "message_delta",
                                         "delta": {"stop_reason": stop, "stop_sequence": None},
                                         "usage": {"output_tokens": 5}}))
        events.append(("message_stop", {"type": "message_stop"}))
        data = b"".join(b"event: %s\ndata: %s\n\n" % (name.encode(), json.dumps(value).encode())
                        for name, value in events)
        self.answer(200, data, "text/event-stream")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
