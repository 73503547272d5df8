#!/usr/bin/python3
"""An HTTP proxy on loopback that stands in for the OpenAI Responses API, for running the real
Codex CLI in tests (HTTPS_PROXY=http://127.0.0.1:<port>, CODEX_CA_CERTIFICATE=<dir>/ca.pem).

Usage: responses_proxy.py SCENARIO DIR. Makes a test CA and a certificate for api.openai.com in
DIR, prints the port as its first line, then serves until killed.

Every request that reaches the proxy is appended to DIR/proxy.log as one line: "CONNECT host:port"
or the request line of a plain proxied request with the Authorization header after it. A
CONNECT to api.openai.com:443 is answered over TLS with the test certificate: each request for
a response (a "response.create" message on the WebSocket at .../responses, or a POST there) takes
the next reply of SCENARIO (the last one repeats) and streams its events; the requests go to
DIR/api.log. A reply is a list of blocks
{"text": ".."}, {"call": {"name": .., "arguments": {..}}} or {"exec": "<JavaScript>"}, a call of
Codex's own exec tool, whose script reaches the MCP tools as tools.mcp__<server>__<tool>(..). Everything else is refused: the
proxy forwards nothing.
"""
import base64
import hashlib
import json
import os
import struct
import socket
import ssl
import subprocess
import sys
import threading

API_HOST = "api.openai.com"
scenario = json.load(open(sys.argv[1]))
folder = sys.argv[2]
lock = threading.Lock()
served = [0]


def make_certificates():
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Movane test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + API_HOST, "-keyout", "api.key", "-out", "api.csr")
    with open(os.path.join(folder, "api.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n" % API_HOST)
    run("x509", "-req", "-in", "api.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "api.ext", "-out", "api.pem")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(os.path.join(folder, "api.pem"), os.path.join(folder, "api.key"))
    return context


def append(name, text):
    with lock, open(os.path.join(folder, name), "a") as f:
        f.write(text + "\n")


def next_reply():
    with lock:
        reply = scenario[min(served[0], len(scenario) - 1)]
        served[0] += 1
        return served[0], reply


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None, {}
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return lines[0], headers

    def read_body(self, headers):
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                while b"\r\n" not in self.buffer:
                    self.buffer += self.sock.recv(65536)
                size_line, self.buffer = self.buffer.split(b"\r\n", 1)
                size = int(size_line.split(b";")[0], 16)
                while len(self.buffer) < size + 2:
                    self.buffer += self.sock.recv(65536)
                body += self.buffer[:size]
                self.buffer = self.buffer[size + 2:]
                if size == 0:
                    return body
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            data = self.sock.recv(65536)
            if not data:
                break
            self.buffer += data
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return body

    def answer(self, status, body, kind="application/json"):
        self.sock.sendall(b"HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" %
                          (status.encode(), kind.encode(), len(body)) + body)


def event_list(number, blocks):
    rid = "resp_%d" % number
    out = [{"type": "response.created", "response": {"id": rid}}]
    for i, block in enumerate(blocks):
        if "text" in block:
            item = {"type": "message", "role": "assistant", "id": "msg_%d_%d" % (number, i),
                    "content": [{"type": "output_text", "text": block["text"], "annotations": []}]}
        elif "exec" in block:
            item = {"type": "custom_tool_call", "id": "ctc_%d_%d" % (number, i), "call_id": "call_%d_%d" % (number, i),
                    "name": "exec", "input": block["exec"], "status": "completed"}
        else:
            call = block["call"]
            item = {"type": "function_call", "id": "fc_%d_%d" % (number, i), "call_id": "call_%d_%d" % (number, i),
                    "name": call["name"], "arguments": json.dumps(call.get("arguments", {}))}
        out.append({"type": "response.output_item.done", "output_index": i, "item": item})
    out.append({"type": "response.completed",
                "response": {"id": rid, "usage": {"input_tokens": 10, "input_tokens_details": None,
                                                  "output_tokens": 5, "output_tokens_details": None,
                                                  "total_tokens": 15}}})
    return out


def sse_of(events):
    return b"".join(b"event: %s\ndata: %s\n\n" % (e["type"].encode(), json.dumps(e).encode()) for e in events)


def read_frame(conn):
    while len(conn.buffer) < 2:
        data = conn.sock.recv(65536)
        if not data:
            return None, None
        conn.buffer += data
    first, second = conn.buffer[0], conn.buffer[1]
    size, at = second & 0x7F, 2
    if size == 126:
        size, at = struct.unpack(">H", conn.buffer[2:4])[0], 4
    elif size == 127:
        size, at = struct.unpack(">Q", conn.buffer[2:10])[0], 10
    mask_at, at = at, at + (4 if second & 0x80 else 0)
    while len(conn.buffer) < at + size:
        data = conn.sock.recv(65536)
        if not data:
            return None, None
        conn.buffer += data
    payload = conn.buffer[at:at + size]
    if second & 0x80:
        mask = conn.buffer[mask_at:mask_at + 4]
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    conn.buffer = conn.buffer[at + size:]
    return first & 0x0F, payload


def send_frame(conn, opcode, payload):
    size = len(payload)
    head = bytes([0x80 | opcode])
    if size < 126:
        head += bytes([size])
    elif size < 65536:
        head += bytes([126]) + struct.pack(">H", size)
    else:
        head += bytes([127]) + struct.pack(">Q", size)
    conn.sock.sendall(head + payload)


def serve_websocket(conn, headers):
    accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] +
                                            "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    conn.sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    while True:
        opcode, payload = read_frame(conn)
        if opcode is None or opcode == 8:
            return
        if opcode == 9:
            send_frame(conn, 10, payload)
            continue
        if opcode != 1:
            continue
        append("api.log", "WS response.create\n" + payload.decode("utf-8", "replace"))
        message = json.loads(payload)
        if message.get("type") != "response.create":
            continue
        # A warm-up asks for no output and takes no reply of the scenario.
        number, blocks = (0, []) if message.get("generate") is False else next_reply()
        for event in event_list(number, blocks):
            send_frame(conn, 1, json.dumps(event).encode())


def serve_api(tls):
    conn = Connection(tls)
    while True:
        line, headers = conn.read_head()
        if not line:
            return
        method, path = line.split(" ")[:2]
        if headers.get("upgrade", "").lower() == "websocket":
            serve_websocket(conn, headers)
            return
        body = conn.read_body(headers)
        append("api.log", "%s %s\n%s" % (method, path, body.decode("utf-8", "replace")))
        if method == "POST" and path.split("?")[0].endswith("/responses"):
            number, blocks = next_reply()
            conn.answer("200 OK", sse_of(event_list(number, blocks)), "text/event-stream")
        elif method == "GET" and path.split("?")[0].endswith("/models"):
            conn.answer("200 OK", b'{"object":"list","data":[],"models":[]}')
        else:
            conn.answer("404 Not Found", b'{"error":{"message":"not here","type":"invalid_request_error"}}')


def handle(sock, context):
    try:
        conn = Connection(sock)
        line, headers = conn.read_head()
        if not line:
            return
        method, target = line.split(" ")[:2]
        if method != "CONNECT":
            append("proxy.log", "%s\nAuthorization: %s" % (line, headers.get("authorization", "")))
            conn.answer("502 Bad Gateway", b"this proxy forwards nothing")
            return
        append("proxy.log", "CONNECT " + target)
        if target != API_HOST + ":443":
            conn.answer("403 Forbidden", b"")
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        serve_api(context.wrap_socket(sock, server_side=True))
    except (OSError, ssl.SSLError, ValueError) as error:
        print("proxy: %r" % error, file=sys.stderr, flush=True)
    finally:
        sock.close()


def main():
    context = make_certificates()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    while True:
        sock, _ = server.accept()
        threading.Thread(target=handle, args=(sock, context), daemon=True).start()


if __name__ == "__main__":
    main()
