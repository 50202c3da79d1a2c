// A stand-in for the runtime that answers every websocket with a frame that is not JSON, which the real
// server never sends. It serves the built page over HTTP on the same port of 127.0.0.1, as the runtime does.
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join } from "node:path";

import { WebSocketServer } from "ws";

import { mimeTypes } from "../tools/mimeTypes.mjs";

export class GarbledRuntime {
    constructor(distDir) {
        this.distDir = distDir;
        this.http = null;
        this.sockets = null;
    }

    get url() {
        return `http://127.0.0.1:${this.http.address().port}/`;
    }

    async start() {
        this.http = createServer((request, response) => this.serveFile(request, response));
        this.sockets = new WebSocketServer({ server: this.http });
        this.sockets.on("connection", (socket) => socket.send("this is not json"));
        await new Promise((resolve, reject) => {
            this.http.once("error", reject);
            this.http.listen(0, "127.0.0.1", resolve);
        });
    }

    async stop() {
        for (const client of this.sockets.clients) {
            client.terminate();
        }
        await new Promise((resolve) => this.sockets.close(resolve));
        this.http.closeAllConnections();
        await new Promise((resolve) => this.http.close(resolve));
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
}
