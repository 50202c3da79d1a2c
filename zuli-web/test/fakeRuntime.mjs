// A stand-in for the script runtime's server, for driving the page in a browser: it serves the built page
// over HTTP and speaks the websocket protocol on the same port of 127.0.0.1. It does not run Lua; it
// understands just enough to answer what the browser test sends:
//   print("text")  one "console" push per call, stream "stdout"
//   error("text")  an "error" reply with a traceback, as a failing chunk gets
//   garbage()      a frame that is not JSON
// and completes the names of a small global table with a `k` table of loop functions.
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join } from "node:path";

import { WebSocketServer } from "ws";

import { mimeTypes } from "../tools/mimeTypes.mjs";

const globals = {
    k: "module",
    clock: "module",
    metro: "module",
    print: "function",
    pairs: "function",
    ipairs: "function",
    util: "module",
};
const tables = {
    k: ["create", "duplicate", "delete", "clear", "list", "set", "get", "record", "play", "jump", "jumpn", "bpm"],
    clock: ["run", "sleep", "sync", "cancel"],
    metro: ["start", "stop", "clear"],
};

function prefixAt(code, line, column) {
    const lines = code.split("\n");
    const text = lines[Math.min(line, lines.length) - 1] ?? "";
    const before = text.slice(0, column - 1);
    return /[A-Za-z0-9_.:]*$/.exec(before)[0];
}

export function completeNames(code, cursor) {
    const prefix = prefixAt(code, cursor?.line ?? 1, cursor?.column ?? 1);
    const split = Math.max(prefix.lastIndexOf("."), prefix.lastIndexOf(":"));
    if (split > 0 && tables[prefix.slice(0, split)]) {
        const member = prefix.slice(split + 1);
        return tables[prefix.slice(0, split)]
            .filter((key) => key.startsWith(member))
            .sort()
            .map((label) => ({ label, kind: "function" }));
    }
    return Object.keys(globals)
        .filter((key) => key.startsWith(prefix))
        .sort()
        .map((label) => ({ label, kind: globals[label] }));
}

export class FakeRuntime {
    constructor(distDir) {
        this.distDir = distDir;
        this.port = 0;
        this.received = [];
        this.http = null;
        this.sockets = null;
    }

    get url() {
        return `http://127.0.0.1:${this.port}/`;
    }

    // Listens on the port of the previous start, or on a free one the first time.
    async start() {
        this.http = createServer((request, response) => this.serveFile(request, response));
        this.sockets = new WebSocketServer({ server: this.http });
        this.sockets.on("connection", (socket) => {
            socket.on("message", (data) => this.handle(socket, data.toString()));
        });
        await new Promise((resolve, reject) => {
            this.http.once("error", reject);
            this.http.listen(this.port, "127.0.0.1", resolve);
        });
        this.port = this.http.address().port;
    }

    async stop() {
        for (const client of this.sockets.clients) {
            client.terminate();
        }
        await new Promise((resolve) => this.sockets.close(resolve));
        this.http.closeAllConnections();
        await new Promise((resolve) => this.http.close(resolve));
    }

    messagesOfType(type) {
        return this.received.filter((message) => message.type === type);
    }

    async serveFile(request, response) {
        // The URL parser has already resolved any dot segments, so the path stays inside the folder.
        const path = new URL(request.url, "http://127.0.0.1").pathname;
        const last = path.slice(path.lastIndexOf("/") + 1);
        const file = last.includes(".") ? path : "/index.html";
        try {
            const body = await readFile(join(this.distDir, file));
            response.writeHead(200, { "Content-Type": mimeTypes[extname(file)] ?? "application/octet-stream" });
            response.end(body);
        } catch {
            response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
            response.end("not found");
        }
    }

    handle(socket, payload) {
        const send = (message) => socket.send(JSON.stringify(message));
        const message = JSON.parse(payload);
        this.received.push(message);
        const requestId = message.requestId;
        switch (message.type) {
            case "hello":
                send({ type: "hello_ack", protocolVersion: message.protocolVersion ?? "1", runtimeVersion: "0.1.0" });
                break;
            case "run_segment":
            case "run_file":
                send({ type: "status", requestId, state: "running" });
                this.run(message.code, send, requestId);
                send({ type: "status", requestId, state: "idle" });
                break;
            case "reset_vm":
                send({ type: "status", requestId, state: "resetting" });
                send({ type: "result", requestId, ok: true });
                send({ type: "status", requestId, state: "idle" });
                break;
            case "completion_request":
                send({ type: "completion_response", requestId, items: completeNames(message.code, message.cursor) });
                break;
            default:
                send({ type: "error", ok: false, message: "unknown command type", requestId });
        }
    }

    run(code, send, requestId) {
        for (const [, call, text] of code.matchAll(/\b(print|error|garbage)\(\s*(?:"([^"]*)")?\s*\)/g)) {
            if (call === "print") {
                this.broadcast({ type: "console", stream: "stdout", text: text ?? "", source: "lua", ts: Date.now() });
            } else if (call === "garbage") {
                for (const client of this.sockets.clients) {
                    client.send("this is not json");
                }
            } else {
                const message = `[string "${code.split("\n")[0]}"]:1: ${text ?? "nil"}`;
                send({ type: "error", ok: false, requestId, message, traceback: "stack traceback:\n\t[C]: in function 'error'" });
                return;
            }
        }
        send({ type: "result", requestId, ok: true });
    }

    broadcast(message) {
        for (const client of this.sockets.clients) {
            client.send(JSON.stringify(message));
        }
    }
}
