// Runs the script runtime's real server (a small executable around it with the in-memory host) for the
// browser test: it serves the built page over HTTP and speaks the websocket protocol on one port of
// 127.0.0.1, and can be stopped and started again on the same port with the same access token. The page's
// address, token included, is the one the runtime gives out.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";

const waitMs = 30000;

export class RuntimeProcess {
    // launcher: a command the server runs under, such as prlimit with its options; its log lines (standard error)
    // are kept in logLines and passed on.
    constructor(executable, { launcher = [] } = {}) {
        this.executable = executable;
        this.launcher = launcher;
        this.port = 0;
        this.address = "";
        this.child = null;
        this.logLines = [];
    }

    get pid() {
        return this.child?.pid ?? null;
    }

    // The page's address as the runtime gives it out, with its access token.
    get url() {
        return this.address;
    }

    // The page's address without the token: what another user who can reach the port may open.
    get plainUrl() {
        return `http://127.0.0.1:${this.port}/`;
    }

    get token() {
        return new URL(this.address).searchParams.get("token");
    }

    // Starts on the port and with the token of the previous start, or on a free port with a new token the first
    // time.
    async start() {
        const args = this.address ? [String(this.port), this.token] : [String(this.port)];
        const [command, ...launcherArgs] = [...this.launcher, this.executable];
        const child = spawn(command, [...launcherArgs, ...args], { stdio: ["pipe", "pipe", "pipe"] });
        this.child = child;
        createInterface({ input: child.stderr }).on("line", (line) => {
            this.logLines.push(line);
            process.stderr.write(`${line}\n`);
        });
        const lines = createInterface({ input: child.stdout });
        const listening = new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error("the runtime server did not start")), waitMs);
            lines.on("line", (line) => {
                const match = /^listening (\d+) (\S+)$/.exec(line);
                if (match) {
                    clearTimeout(timer);
                    resolve({ port: Number(match[1]), address: match[2] });
                }
            });
            child.once("exit", (code) => {
                clearTimeout(timer);
                reject(new Error(`the runtime server exited with ${code} before listening`));
            });
        });
        ({ port: this.port, address: this.address } = await listening);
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
