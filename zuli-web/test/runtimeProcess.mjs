// Runs the script runtime's real server (a small executable around it with the in-memory host) for the
// browser test: it serves the built page over HTTP and speaks the websocket protocol on one port of
// 127.0.0.1, and can be stopped and started again on the same port.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";

const waitMs = 30000;

export class RuntimeProcess {
    constructor(executable) {
        this.executable = executable;
        this.port = 0;
        this.child = null;
    }

    get url() {
        return `http://127.0.0.1:${this.port}/`;
    }

    // Starts on the port of the previous start, or on a free one the first time.
    async start() {
        const child = spawn(this.executable, [String(this.port)], { stdio: ["pipe", "pipe", "inherit"] });
        this.child = child;
        const lines = createInterface({ input: child.stdout });
        const listening = new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error("the runtime server did not start")), waitMs);
            lines.on("line", (line) => {
                const match = /^listening (\d+)$/.exec(line);
                if (match) {
                    clearTimeout(timer);
                    resolve(Number(match[1]));
                }
            });
            child.once("exit", (code) => {
                clearTimeout(timer);
                reject(new Error(`the runtime server exited with ${code} before listening`));
            });
        });
        this.port = await listening;
    }

    // Ends the server's input, which makes it close its clients and stop; killed when it does not end in time.
    async stop() {
        const child = this.child;
        if (!child || child.exitCode !== null) {
            return;
        }
        this.child = null;
        const exited = once(child, "exit");
        child.stdin.end();
        const timer = setTimeout(() => child.kill("SIGKILL"), waitMs);
        const [code] = await exited;
        clearTimeout(timer);
        if (code !== 0) {
            throw new Error(`the runtime server stopped with ${code}`);
        }
    }
}
