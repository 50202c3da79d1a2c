// The runtime's server under a low open-file limit (prlimit --nofile), against connections that never speak: it
// keeps serving the connections it has, backs off while the system has no descriptor for another one, takes new
// connections again once the others are gone, and never holds more than its cap of connections waiting for their
// handshake. ZULI_RUNTIME_SERVER names the server executable (the in-memory host around the real server);
// ZULI_PRLIMIT the prlimit program (default: prlimit from PATH).
import assert from "node:assert/strict";
import { readdirSync, readlinkSync } from "node:fs";
import { connect } from "node:net";
import { after, describe, it } from "node:test";

import WebSocket from "ws";

import { RuntimeProcess } from "./runtimeProcess.mjs";
import { waitFor } from "./waitFor.mjs";

const serverExecutable = process.env.ZULI_RUNTIME_SERVER;
const prlimit = process.env.ZULI_PRLIMIT || "prlimit";
// The server's own cap of connections waiting for their handshake.
const maxWaitingHandshakes = 32;

// A websocket client with the runtime's token; answers each reply in turn.
async function openClient(runtime) {
    const token = new URL(runtime.url).searchParams.get("token");
    const socket = new WebSocket(`ws://127.0.0.1:${runtime.port}/?token=${token}`);
    const replies = [];
    socket.on("message", (data) => replies.push(JSON.parse(String(data))));
    await new Promise((resolve, reject) => {
        socket.once("open", resolve);
        socket.once("error", reject);
    });
    return {
        socket,
        async ask(request, type) {
            const from = replies.length;
            socket.send(JSON.stringify(request));
            return waitFor(() => replies.slice(from).find((reply) => reply.type === type), `a ${type} reply`);
        },
    };
}

// Plain TCP connections that connect and then say nothing, as a local user who holds sockets would.
function holdSilentConnections(port, count) {
    const held = [];
    for (let i = 0; i < count; ++i) {
        const socket = connect({ host: "127.0.0.1", port });
        socket.closedByServer = false;
        socket.on("error", () => {});
        socket.on("close", () => {
            socket.closedByServer = true;
        });
        held.push(socket);
    }
    return held;
}

// The server's sockets: the listening one and one per connection it accepted.
function socketsOf(pid) {
    let count = 0;
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        try {
            if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith("socket:")) {
                count += 1;
            }
        } catch {
            // closed while the folder was read
        }
    }
    return count;
}

describe("the runtime server at its limits", () => {
    const started = [];
    const held = [];
    after(async () => {
        for (const socket of held) {
            socket.destroy();
        }
        for (const runtime of started) {
            await runtime.stop();
        }
    });

    it("keeps serving its clients while it has no descriptor for another connection, and accepts again after", async () => {
        assert.ok(serverExecutable, "ZULI_RUNTIME_SERVER names no executable");
        // A handful of descriptors beyond what the server needs for itself.
        const runtime = new RuntimeProcess(serverExecutable, { launcher: [prlimit, "--nofile=16:16", "--"] });
        started.push(runtime);
        await runtime.start();
        const owner = await openClient(runtime);
        assert.equal((await owner.ask({ type: "hello" }, "hello_ack")).protocolVersion, "1");

        held.push(...holdSilentConnections(runtime.port, 40));
        await waitFor(
            () => runtime.logLines.some((line) => /^\[zuli\] cannot accept connections \(Too many open files\)/.test(line)),
            "the server to run out of descriptors",
        );
        for (let i = 0; i < 20; ++i) {
            assert.equal((await owner.ask({ type: "ping", requestId: `p${i}`, ts: i }, "pong")).ts, i);
        }
        const ran = await owner.ask({ type: "run_segment", requestId: "r", code: "print(6 * 7)" }, "result");
        assert.equal(ran.ok, true);
        const failures = runtime.logLines.filter((line) => line.startsWith("[zuli] cannot accept connections"));
        assert.equal(failures.length, 1, "said once while it lasts");

        for (const socket of held.splice(0)) {
            socket.destroy();
        }
        const newcomer = await waitFor(async () => {
            try {
                return await openClient(runtime);
            } catch {
                return null;
            }
        }, "a new client to be accepted");
        assert.equal((await newcomer.ask({ type: "hello" }, "hello_ack")).type, "hello_ack");
        assert.ok(runtime.logLines.includes("[zuli] accepting connections again"));
        newcomer.socket.close();
        owner.socket.close();
    });

    it("holds at most its cap of connections waiting for their handshake", async () => {
        const runtime = new RuntimeProcess(serverExecutable, { launcher: [prlimit, "--nofile=1024:1024", "--"] });
        started.push(runtime);
        await runtime.start();
        const atRest = socketsOf(runtime.pid);
        const silent = holdSilentConnections(runtime.port, 100);
        held.push(...silent);
        let most = 0;
        const sample = () => {
            most = Math.max(most, socketsOf(runtime.pid) - atRest);
            return most;
        };
        await waitFor(() => sample() >= maxWaitingHandshakes, "the cap to fill");
        // The library gives up on a handshake after five seconds: the first ones the server took are closed, and
        // the next ones take their places, never more at once than the cap.
        await waitFor(
            () => sample() >= 0 && silent.filter((socket) => socket.closedByServer).length >= maxWaitingHandshakes,
            "the first handshakes to time out",
            60000,
        );
        await waitFor(() => sample() >= maxWaitingHandshakes, "the next connections to be taken");
        assert.equal(most, maxWaitingHandshakes);
    });
});
