// Runs the standalone instrument itself as the page's runtime: its processor starts the script runtime on a free
// port of 127.0.0.1, serves the page there and plays its real loops for the scripts. The caller provides the display
// and the audio device (a virtual X server and a JACK server with the dummy driver) and a home folder of its own,
// where the instrument keeps its saved state. The runtime can be stopped (the instrument quits and saves its state)
// and started again on the same port, with the state it saved.
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { createWriteStream, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";

const waitMs = 60000;

// The framework's own text form of binary blocks: "<byte count>.<characters>", each character carrying six bits,
// lowest bit first.
const blockCharacters = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

class BlockText {
    constructor(text) {
        const dot = text.indexOf(".");
        this.size = Number.parseInt(text.slice(0, dot), 10);
        this.characters = text.slice(dot + 1);
        if (!(this.size >= 0) || this.characters.length < Math.ceil((this.size * 8) / 6)) {
            throw new Error("not a block text");
        }
    }

    // Bytes [start, start + count) only, so a state with minutes of audio is read without decoding the audio.
    bytes(start, count) {
        if (start + count > this.size) {
            throw new Error(`read past the block (${start + count} > ${this.size})`);
        }
        const out = Buffer.alloc(count);
        for (let bit = start * 8; bit < (start + count) * 8; bit++) {
            const value = blockCharacters.indexOf(this.characters[Math.floor(bit / 6)]);
            if (value < 0) {
                throw new Error("not a block text character");
            }
            if (value & (1 << bit % 6)) {
                const at = (bit >> 3) - start;
                out[at] |= 1 << (bit & 7);
            }
        }
        return out;
    }
}

// The instrument's state block: "KOVOSTV2", the version, three length-prefixed texts (the state JSON first), the
// record count and one record per loop: eight int32 (frames, rate, source rate, window start and end, recorded start
// and end, loop number), the playing byte, then the frames as interleaved 32-bit floats.
function readStateBlock(text) {
    const block = new BlockText(text);
    let at = 0;
    const take = (count) => {
        const bytes = block.bytes(at, count);
        at += count;
        return bytes;
    };
    const int32 = () => take(4).readInt32LE(0);
    const magic = take(8).toString("latin1");
    if (magic !== "KOVOSTV2") {
        throw new Error(`not an instrument state (${magic})`);
    }
    const version = int32();
    const texts = [];
    for (let i = 0; i < (version >= 4 ? 3 : 2); i++) {
        texts.push(take(int32()).toString("utf8"));
    }
    const loops = [];
    for (let count = int32(); count > 0; count--) {
        const [frames, sampleRate, , windowStart, windowEnd, , , loopNumber] = Array.from({ length: 8 }, int32);
        const playing = take(1)[0] === 1;
        at += frames * 8;
        loops.push({ loopNumber, playing, windowSeconds: (windowEnd - windowStart) / sampleRate });
    }
    return { state: JSON.parse(texts[0]), loops };
}

async function freePort() {
    const server = createServer();
    server.listen(0, "127.0.0.1");
    await once(server, "listening");
    const { port } = server.address();
    server.close();
    await once(server, "close");
    return port;
}

export class StandaloneRuntime {
    // home: the folder the instrument runs with as its home (its saved state lies below it). closer: a program that
    // asks the window titled by its argument to close, as a window manager's close button does.
    constructor(executable, home, closer) {
        this.executable = executable;
        this.home = home;
        this.closer = closer;
        this.port = 0;
        this.address = null;
        this.child = null;
        this.starts = 0;
        // The first start of a fresh instrument makes one loop (the first-run sample); scripts see it as loop 1.
        this.loopsAtStart = 1;
    }

    get settingsFolder() {
        return join(this.home, ".config", "Kovo");
    }

    // The page's address as the instrument gives it out, with the runtime's access token, which the instrument keeps
    // in its settings folder from one run to the next.
    get url() {
        return this.address ?? this.plainUrl;
    }

    // The page's address without the token: what another user who can reach the port may open.
    get plainUrl() {
        return `http://127.0.0.1:${this.port}/`;
    }

    get token() {
        return this.address ? new URL(this.address).searchParams.get("token") : null;
    }

    async start() {
        const firstStart = this.port === 0;
        const port = firstStart ? await freePort() : this.port;
        const env = {
            ...process.env,
            HOME: this.home,
            // The instrument keeps its session in its settings folder: the default one of this home, whatever the
            // environment the tests run in says.
            KOVO_SETTINGS_DIR: this.settingsFolder,
            KOVO_ZULI_RUNTIME_PORT: String(port),
            // Later starts must come back on the port the page knows.
            KOVO_ZULI_RUNTIME_PORT_SEARCH_COUNT: firstStart ? "32" : "1",
        };
        // A start after a quit restores what the instrument saved, on a thread of its own while the window and the
        // runtime are already up; the scripts and keys of a test act on the restored loops, so start waits for it.
        const restores = this.hasSavedState();
        const child = spawn(this.executable, [], { env, stdio: ["ignore", "pipe", "pipe"] });
        this.child = child;
        this.starts += 1;
        const log = createWriteStream(join(this.home, `standalone-${this.starts}.log`));
        child.stdout.pipe(log, { end: false });
        child.stderr.pipe(log, { end: false });
        let restoreEnded;
        const restored = new Promise((resolve) => {
            restoreEnded = resolve;
        });
        const listening = new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error("the instrument did not start its runtime")), waitMs);
            for (const stream of [child.stdout, child.stderr]) {
                createInterface({ input: stream }).on("line", (line) => {
                    const editor = /^\[zuli\] web editor at (\S+)$/.exec(line);
                    if (editor) {
                        this.address = editor[1];
                    }
                    const match = /^\[zuli\] runtime listening on ws:\/\/(?:127\.0\.0\.1|localhost):(\d+)$/.exec(line);
                    if (match) {
                        clearTimeout(timer);
                        resolve(Number(match[1]));
                    }
                    if (/^\[save\] set_state (apply_ok|apply_failed)/.test(line)) {
                        restoreEnded();
                    }
                    if (/^\[zuli\] runtime failed to start/.test(line)) {
                        clearTimeout(timer);
                        reject(new Error(line));
                    }
                });
            }
            child.once("exit", (code, signal) => {
                clearTimeout(timer);
                reject(new Error(`the instrument exited (${code ?? signal}) before its runtime listened`));
            });
        });
        this.address = null;
        this.port = await listening;
        if (restores) {
            let timer;
            const late = new Promise((resolve, reject) => {
                timer = setTimeout(() => reject(new Error("the instrument did not finish restoring its state")), waitMs);
            });
            try {
                await Promise.race([restored, late]);
            } finally {
                clearTimeout(timer);
            }
        }
    }

    hasSavedState() {
        try {
            return /name="filterState" val="/.test(readFileSync(join(this.settingsFolder, "Kovo.settings"), "utf8"));
        } catch {
            return false;
        }
    }

    // Quits the instrument the way a musician does, by closing its window, which saves its state first; killed when
    // it does not end in time.
    async stop() {
        const child = this.child;
        if (!child || child.exitCode !== null || child.signalCode !== null) {
            return;
        }
        this.child = null;
        const exited = once(child, "exit");
        const closer = spawn(this.closer, ["Kovo"], { stdio: "inherit" });
        const [closed] = await once(closer, "exit");
        if (closed !== 0) {
            child.kill("SIGINT");
        }
        const timer = setTimeout(() => child.kill("SIGKILL"), waitMs);
        const [code, signal] = await exited;
        clearTimeout(timer);
        if (code !== 0) {
            throw new Error(`the instrument quit with ${code ?? signal}`);
        }
    }

    // Presses the keys (xdotool names) in the instrument's window as a musician would: the window gets the focus
    // and a click on the empty top-left of the loop area gives the editor the keyboard (and closes the help the
    // first start shows). The window is scaled to the display, so the click is placed in its proportions.
    async pressKeys(...keys) {
        const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" });
        const window = xdotool("search", "--name", "^Kovo$").split("\n")[0];
        const geometry = Object.fromEntries(
            xdotool("getwindowgeometry", "--shell", window)
                .trim()
                .split("\n")
                .map((line) => line.split("=")),
        );
        const x = Number(geometry.X) + Math.round(Number(geometry.WIDTH) * 0.1);
        const y = Number(geometry.Y) + Math.round(Number(geometry.HEIGHT) * 0.25);
        xdotool("windowfocus", "--sync", window);
        xdotool("mousemove", String(x), String(y), "click", "1");
        for (const key of keys) {
            xdotool("key", key);
        }
    }

    // What the instrument saved when it last quit: its state JSON and, per loop, its number, whether it played
    // and its window's length in seconds.
    savedState() {
        const settings = readFileSync(join(this.settingsFolder, "Kovo.settings"), "utf8");
        const saved = /name="filterState" val="([^"]*)"/.exec(settings);
        if (!saved) {
            throw new Error("the instrument saved no state");
        }
        return readStateBlock(saved[1]);
    }
}
