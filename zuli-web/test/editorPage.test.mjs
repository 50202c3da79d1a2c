// Drives the page in headless Chromium against the script runtime's real server on 127.0.0.1, which serves
// it over HTTP and runs its Lua. ZULI_RUNTIME_SERVER names the server executable, ZULI_WEB_DIST the built
// page for the one stand-in that sends what the real server never does (default: dist/ beside this folder);
// screenshots go to KOVO_TEST_OUTPUT_DIR (default: a temporary folder). With ZULI_RUNTIME_STANDALONE the runtime is
// the standalone instrument instead (its home folder in ZULI_STANDALONE_HOME, the program that closes its window in
// ZULI_STANDALONE_CLOSER), and the scripts play its real loops.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { GarbledRuntime } from "./garbledRuntime.mjs";
import { RuntimeProcess } from "./runtimeProcess.mjs";
import { StandaloneRuntime } from "./standaloneRuntime.mjs";
import { waitFor, waitMs } from "./waitFor.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.ZULI_WEB_DIST || join(here, "..", "dist"));
const serverExecutable = process.env.ZULI_RUNTIME_SERVER;
const standaloneExecutable = process.env.ZULI_RUNTIME_STANDALONE;
const outputDir = process.env.KOVO_TEST_OUTPUT_DIR || mkdtempSync(join(tmpdir(), "kovo-web-output-"));

const pink = "rgb(249, 38, 114)";
const cyan = "rgb(102, 217, 239)";
const green = "rgb(166, 226, 46)";

function findOnPath(names) {
    for (const folder of (process.env.PATH || "").split(delimiter)) {
        for (const name of names) {
            const candidate = join(folder, name);
            if (folder && existsSync(candidate)) {
                return candidate;
            }
        }
    }
    throw new Error(`none of ${names.join(", ")} found on PATH`);
}

async function launchBrowser(profileDir) {
    return chromium.launchPersistentContext(profileDir, {
        executablePath: findOnPath(["chromium", "chromium-browser"]),
        headless: true,
        viewport: { width: 1280, height: 800 },
        args: [
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
        ],
    });
}

describe("the browser editor on the runtime server", () => {
    let runtime;
    let context;
    let page;
    let profileDir;
    // Every frame the page sent to the runtime and received from it, parsed.
    const sent = [];
    const received = [];
    const socketErrors = [];
    const messagesOfType = (type) => sent.filter((message) => message.type === type);

    const badge = () => page.getByTestId("connection-status");
    const consoleLines = () => page.getByTestId("console-line");
    const lineWithText = (text) => consoleLines().filter({ hasText: text }).last();
    const editorText = () => page.evaluate(() => document.querySelector(".cm-content").innerText);

    async function waitForBadge(text) {
        await page.getByTestId("connection-status").filter({ hasText: new RegExp(`^${text}$`) }).waitFor({ timeout: waitMs });
    }

    async function replaceDocument(text) {
        await page.locator(".cm-content").click();
        await page.keyboard.press("ControlOrMeta+a");
        await page.keyboard.press("Delete");
        await page.keyboard.insertText(text);
    }

    async function runLine(code) {
        await replaceDocument(code);
        await page.keyboard.press("ControlOrMeta+Enter");
    }

    before(async () => {
        mkdirSync(outputDir, { recursive: true });
        if (standaloneExecutable) {
            assert.ok(existsSync(standaloneExecutable), "ZULI_RUNTIME_STANDALONE names no executable");
            runtime = new StandaloneRuntime(
                standaloneExecutable,
                process.env.ZULI_STANDALONE_HOME,
                process.env.ZULI_STANDALONE_CLOSER,
            );
        } else {
            assert.ok(serverExecutable && existsSync(serverExecutable), "ZULI_RUNTIME_SERVER names no executable");
            runtime = new RuntimeProcess(serverExecutable);
        }
        await runtime.start();
        profileDir = mkdtempSync(join(tmpdir(), "kovo-web-profile-"));
        context = await launchBrowser(profileDir);
        page = context.pages()[0] ?? (await context.newPage());
        page.on("websocket", (socket) => {
            socket.on("framesent", ({ payload }) => sent.push(JSON.parse(payload.toString())));
            socket.on("framereceived", ({ payload }) => received.push(JSON.parse(payload.toString())));
            socket.on("socketerror", (error) => socketErrors.push(String(error)));
        });
        const response = await page.goto(runtime.url);
        assert.equal(response.status(), 200);
        assert.equal(response.headers()["cache-control"], "no-cache");
    });

    after(async () => {
        await context?.close();
        await runtime?.stop();
        if (profileDir) {
            rmSync(profileDir, { recursive: true, force: true });
        }
    });

    it("loads, connects and says hello", async () => {
        assert.equal(await page.title(), "kovo live coding");
        await waitForBadge("connected");
        await page.getByText("live coding for kovo").waitFor({ timeout: waitMs });
        assert.equal(await page.getByTestId("file-tab").innerText(), "getting-started.lua");
        assert.match(await editorText(), /k\.create/);
        const hello = await waitFor(() => messagesOfType("hello")[0], "hello");
        assert.deepEqual(hello, { type: "hello", clientName: "kovo-web", protocolVersion: "1" });
        const font = await page.evaluate(() => getComputedStyle(document.querySelector(".cm-content")).fontFamily);
        assert.match(font, /JetBrains Mono Local/);
    });

    it("connects through the address with the runtime's token and is refused without it", async () => {
        assert.equal(new URL(page.url()).searchParams.get("token"), runtime.token);
        assert.match(runtime.token, /^[0-9a-f]{64}$/);

        const plain = await context.newPage();
        const sockets = [];
        const errors = [];
        plain.on("websocket", (socket) => {
            sockets.push(socket.url());
            socket.on("socketerror", (error) => errors.push(String(error)));
        });
        const response = await plain.goto(runtime.plainUrl);
        assert.equal(response.status(), 200, "the page itself is served to anyone");
        assert.doesNotMatch(await response.text(), new RegExp(runtime.token), "the page carries no token");
        await waitFor(() => errors.length > 0, "the refused handshake");
        assert.match(errors[0], /403/);
        assert.equal(sockets[0], `ws://127.0.0.1:${runtime.port}/`);
        await plain.getByTestId("connection-status").filter({ hasText: /^disconnected$/ }).waitFor({ timeout: waitMs });
        await plain.close();
    });

    it("runs the getting-started example on the runtime without an error", async () => {
        await page.locator(".cm-content").click();
        await page.keyboard.press("ControlOrMeta+a");
        await page.getByTestId("run-selection").click();
        const { requestId } = await waitFor(() => messagesOfType("run_segment")[0], "the run request");
        const replies = () => received.filter((message) => message.requestId === requestId);
        await waitFor(() => replies().some((message) => message.state === "idle"), "the end of the run");
        assert.deepEqual(
            replies().map((message) => message.type),
            ["status", "result", "status"],
            JSON.stringify(replies()),
        );
        const loops = `${(runtime.loopsAtStart ?? 0) + 1} loops`;
        for (const output of ["hello from kovo", loops, "96.0", "3.14", "C3"]) {
            await lineWithText(output).filter({ hasNotText: "print" }).waitFor({ timeout: waitMs });
        }
        assert.equal(await page.locator('[data-testid="console-line"][data-level="error"]').count(), 0);
    });

    it("runs the line under the cursor with Mod-Enter and shows its output", async () => {
        await page.getByTestId("new-file").click();
        assert.equal(await page.getByTestId("file-tab").last().innerText(), "script2.lua");
        assert.match(await editorText(), /script2\.lua/);
        await runLine('-- first line\nprint("hi")');
        const output = lineWithText("hi").filter({ hasNotText: "print" });
        await output.waitFor({ timeout: waitMs });
        assert.equal(await output.getAttribute("data-level"), "stdout");
        assert.equal(await lineWithText('> print("hi")').getAttribute("data-kind"), "command");
        assert.equal(await lineWithText('> print("hi")').evaluate((el) => getComputedStyle(el).color), green);
        const run = messagesOfType("run_segment").at(-1);
        // One line feed per line above, so the runtime counts lines as the editor does.
        assert.equal(run.code, '\nprint("hi")');
        assert.equal(run.filename, "script2.lua:line:2");
        assert.match(run.requestId, /^req_\d+_[0-9a-z]{6}$/);
        assert.equal(await editorText(), '-- first line\nprint("hi")', "Mod-Enter must not insert a line");
    });

    it("runs a selection from the Run Selection button", async () => {
        await replaceDocument('print("one")\nprint("two")');
        await page.keyboard.press("ControlOrMeta+a");
        await page.getByTestId("run-selection").click();
        await lineWithText("two").filter({ hasNotText: "print" }).waitFor({ timeout: waitMs });
        const note = lineWithText("ran selection (25 chars)");
        assert.equal(await note.getAttribute("data-level"), "info");
        assert.equal(await note.evaluate((el) => getComputedStyle(el).color), cyan);
        const entry = lineWithText('> print("one") (+1 lines)');
        await entry.getByTestId("command-toggle").click();
        assert.match(await lineWithText('print("two")').first().innerText(), /> print\("one"\)\nprint\("two"\)/);
        const run = messagesOfType("run_segment").at(-1);
        assert.equal(run.filename, "script2.lua:selection");
        assert.equal(run.code, 'print("one")\nprint("two")');
    });

    it("reports and marks an error at the editor's own line, for a selection and for a single line", async () => {
        const lines = ["x1 = 1", "x2 = 2", "x3 = 3", "x4 = 4", "a = 1", "b = 2", "c = 3", "print((a + b)", "d = 4", "e = 5"];
        await replaceDocument(lines.join("\n"));
        // Lines 5 to 8 selected as a musician would, with the keyboard.
        await page.keyboard.press("ControlOrMeta+Home");
        for (let i = 0; i < 4; ++i) {
            await page.keyboard.press("ArrowDown");
        }
        await page.keyboard.press("Home");
        for (let i = 0; i < 3; ++i) {
            await page.keyboard.press("Shift+ArrowDown");
        }
        await page.keyboard.press("Shift+End");
        await page.getByTestId("run-selection").click();
        const failure = lineWithText('[string "script2.lua:selection"]:8:');
        await failure.waitFor({ timeout: waitMs });
        assert.equal(await failure.getAttribute("data-level"), "error");
        assert.match(await failure.innerText(), /'\)' expected/);
        const marked = page.locator(".cm-errorLine");
        await marked.waitFor({ timeout: waitMs });
        assert.equal(await marked.count(), 1);
        assert.equal(await marked.innerText(), "print((a + b)");
        assert.equal(
            await marked.evaluate((el) => getComputedStyle(el).backgroundColor),
            "rgba(249, 38, 114, 0.18)",
        );
        const run = messagesOfType("run_segment").at(-1);
        assert.equal(run.code, "\n\n\n\n" + lines.slice(4, 8).join("\n"));
        await lineWithText("ran selection (31 chars)").waitFor({ timeout: waitMs });
        await page.screenshot({ path: join(outputDir, "error-line.png") });

        // The line under the cursor alone: line 9 raises an error of its own.
        await page.keyboard.press("ControlOrMeta+Home");
        for (let i = 0; i < 8; ++i) {
            await page.keyboard.press("ArrowDown");
        }
        await page.keyboard.press("End");
        await page.keyboard.insertText(' error("nine")');
        await page.keyboard.press("ControlOrMeta+Enter");
        await lineWithText('[string "script2.lua:line:9"]:9: nine').waitFor({ timeout: waitMs });
        await page.locator(".cm-errorLine").filter({ hasText: 'd = 4 error("nine")' }).waitFor({ timeout: waitMs });
        assert.equal(await page.locator(".cm-errorLine").count(), 1);

        // A run that succeeds takes the mark away.
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ControlOrMeta+Enter");
        await waitFor(async () => (await page.locator(".cm-errorLine").count()) === 0, "the mark to go");
    });

    it("keeps script state between runs", async () => {
        await runLine("counter = (counter or 0) + 1");
        await runLine("counter = counter + 1 print('counter is ' .. counter)");
        await lineWithText("counter is 2").filter({ hasNotText: "print" }).waitFor({ timeout: waitMs });
    });

    it("shows a runtime error in pink", async () => {
        await runLine('error("boom")');
        const failure = lineWithText('[string "script2.lua:line:1"]:1: boom');
        await failure.waitFor({ timeout: waitMs });
        assert.equal(await failure.getAttribute("data-level"), "error");
        assert.equal(await failure.evaluate((el) => getComputedStyle(el).color), pink);
    });

    it("offers the runtime's completions after the page's own", async () => {
        await replaceDocument("");
        await page.keyboard.type("k.j");
        const option = page.locator(".cm-tooltip-autocomplete li").filter({ hasText: /^jump$/ });
        await option.waitFor({ timeout: waitMs });
        const request = messagesOfType("completion_request").at(-1);
        assert.equal(request.code, "k.j");
        assert.deepEqual(request.cursor, { line: 1, column: 4 });
        assert.equal(request.maxItems, 64);
        await option.click();
        assert.equal(await editorText(), "k.jump");

        await replaceDocument("");
        await page.keyboard.type("cl");
        const labels = page.locator(".cm-tooltip-autocomplete li .cm-completionLabel");
        await labels.filter({ hasText: /^clock\.run$/ }).waitFor({ timeout: waitMs });
        const shown = await labels.allInnerTexts();
        assert.deepEqual(
            shown.filter((label) => label === "clock"),
            ["clock"],
            "a runtime item with a label the page already offers is skipped",
        );
        await page.keyboard.press("Escape");
    });

    it("offers after k. only what the runtime's k holds", async () => {
        await runLine('local keys = {} for key in pairs(k) do keys[#keys + 1] = key end table.sort(keys) print("k holds " .. table.concat(keys, " "))');
        const holds = await lineWithText("k holds ").filter({ hasNotText: "print" }).innerText();
        const names = new Set(/k holds (.*)$/.exec(holds)[1].split(" "));
        await replaceDocument("");
        await page.keyboard.type("k.");
        const labels = page.locator(".cm-tooltip-autocomplete li .cm-completionLabel");
        await labels.filter({ hasText: /^create$/ }).waitFor({ timeout: waitMs });
        const shown = await labels.allInnerTexts();
        assert.deepEqual(shown.filter((label) => !names.has(label)), [], `offered ${shown.join(", ")}`);
        assert.deepEqual([...shown].sort(), [...names].sort());
        await page.keyboard.press("Escape");
    });

    it("toggles line comments with Mod-/", async () => {
        await replaceDocument('print("x")');
        await page.keyboard.press("ControlOrMeta+/");
        assert.equal(await editorText(), '-- print("x")');
        await page.keyboard.press("ControlOrMeta+/");
        assert.equal(await editorText(), 'print("x")');
    });

    it("resets the runtime and clears the console", async () => {
        const before = messagesOfType("reset_vm").length;
        await page.getByTestId("reset-button").click();
        await lineWithText("> reset_vm").waitFor({ timeout: waitMs });
        await runLine("print('after reset: ' .. tostring(counter))");
        await lineWithText("after reset: nil").filter({ hasNotText: "print" }).waitFor({ timeout: waitMs });
        const reset = await waitFor(() => messagesOfType("reset_vm")[before], "reset_vm");
        assert.match(reset.requestId, /^req_\d+_[0-9a-z]{6}$/);
        assert.equal(
            await page.getByTestId("reset-button").getAttribute("title"),
            "Reset VM — restarts the Lua runtime, clearing all state and stopping all clocks/loops",
        );
        assert.equal(
            await page.getByTestId("clear-console-button").getAttribute("title"),
            "Clear Console — removes all output from the console panel",
        );
        await page.getByTestId("clear-console-button").click();
        assert.equal(await consoleLines().count(), 0);
    });

    it("keeps at least one file open", async () => {
        await page.getByTestId("file-tab").filter({ hasText: "script2.lua" }).getByTestId("close-tab").click();
        assert.deepEqual(await page.getByTestId("file-tab").allInnerTexts(), ["getting-started.lua"]);
        assert.match(await editorText(), /getting-started\.lua/);
        await page.getByTestId("close-tab").click();
        await lineWithText("at least one file must remain open").waitFor({ timeout: waitMs });
        assert.equal(await page.getByTestId("file-tab").count(), 1);
        await page.getByTestId("new-file").click();
        assert.equal(await page.getByTestId("file-tab").last().innerText(), "script3.lua");
    });

    it("opens and closes the console panel from its tab", async () => {
        await page.getByTestId("console-toggle").click();
        assert.equal(await page.getByTestId("console-panel").count(), 0);
        await page.getByTestId("console-toggle").click();
        const width = await page.getByTestId("console-panel").evaluate((el) => el.getBoundingClientRect().width);
        assert.equal(width, 350);
    });

    it("shows a lost runtime and reconnects when it is back", async () => {
        await runtime.stop();
        await waitForBadge("disconnected");
        await runLine('print("nobody listens")');
        const refused = lineWithText("runtime is disconnected");
        await refused.waitFor({ timeout: waitMs });
        assert.equal(await refused.getAttribute("data-level"), "error");

        const hellos = messagesOfType("hello").length;
        const tokenBefore = runtime.token;
        await runtime.start();
        // The runtime keeps its token, so the open page reconnects by itself, on the address it was opened from.
        assert.equal(runtime.token, tokenBefore);
        await waitForBadge("connected");
        await waitFor(() => messagesOfType("hello").length > hellos, "a second hello");
        await page.keyboard.press("ControlOrMeta+Enter");
        await lineWithText("nobody listens").filter({ hasNotText: "print" }).waitFor({ timeout: waitMs });
        assert.equal(await badge().innerText(), "connected");
        assert.deepEqual(socketErrors.filter((error) => /403/.test(error)), []);

        // The page opened again after the restart has the tabs and the text the musician left.
        const tabs = await page.getByTestId("file-tab").allInnerTexts();
        const text = await editorText();
        await waitFor(
            () => page.evaluate(() => (localStorage.getItem("kovo.scripts") ?? "").includes("nobody listens")),
            "the tabs to be saved",
        );
        const reopened = await context.newPage();
        await reopened.goto(runtime.url);
        await reopened.getByTestId("connection-status").filter({ hasText: /^connected$/ }).waitFor({ timeout: waitMs });
        assert.deepEqual(await reopened.getByTestId("file-tab").allInnerTexts(), tabs);
        assert.equal(await reopened.evaluate(() => document.querySelector(".cm-content").innerText), text);
        assert.equal(await reopened.locator('[data-testid="file-tab"][data-active="true"]').innerText(), "script3.lua");
        await reopened.screenshot({ path: join(outputDir, "reopened-page.png") });
        await reopened.close();

        await page.getByTestId("file-tab").first().click();
        await page.screenshot({ path: join(outputDir, "editor-page.png") });
    });

    it("reads what the window's keys changed in the selected loop", { skip: !standaloneExecutable }, async () => {
        let readings = 0;
        const read = async () => {
            readings += 1;
            const tag = `reading ${readings}:`;
            await runLine(
                `local t = {} for _, id in ipairs(k.list()) do local s = k.get(id) t[#t + 1] = id .. "=" .. s.pan .. "/" .. s.db .. "/" .. s.rate end print("${tag} " .. table.concat(t, " "))`,
            );
            const line = await lineWithText(tag).filter({ hasNotText: "print" }).innerText();
            return line.slice(line.indexOf(tag) + tag.length).trim();
        };
        const before = await read();
        // UP steps the footer's parameter (the volume) of the selected loop; the voice takes it with a block.
        await runtime.pressKeys("Up", "Up");
        const changed = await waitFor(async () => {
            const now = await read();
            return now !== before ? now : null;
        }, "k.get to report the window's change");
        const differing = changed.split(" ").filter((entry) => !before.split(" ").includes(entry));
        assert.equal(differing.length, 1, `${before} then ${changed}`);
        const [id, pan, db, rate] = differing[0].split(/[=/]/);
        const earlier = before.split(" ").find((entry) => entry.startsWith(`${id}=`)).split(/[=/]/);
        assert.deepEqual([pan, rate], [earlier[1], earlier[3]], `${before} then ${changed}`);
        assert.ok(Number(db) > Number(earlier[2]), `${before} then ${changed}: the loop is louder`);
    });

    it("leaves the loops its scripts made in the instrument", { skip: !standaloneExecutable }, async () => {
        await runLine('made = k.create({ seconds = 3, rate = 0.5 }) print("made loop " .. made)');
        await lineWithText(/made loop \d+/).waitFor({ timeout: waitMs });
        // The instrument saves its whole state when it quits: the loop is there with what the script gave it.
        await runtime.stop();
        const saved = runtime.savedState();
        const made = saved.loops.filter((loop) => Math.abs(loop.windowSeconds - 3) < 1e-3);
        assert.equal(made.length, 1, JSON.stringify(saved.loops));
        const settings = saved.state.loops.find((loop) => loop.loopNumber === made[0].loopNumber);
        assert.equal(settings?.playbackRate, 0.5, JSON.stringify(settings));
    });
});

describe("the browser editor on a runtime that sends something unreadable", () => {
    let runtime;
    let context;
    let profileDir;

    before(async () => {
        assert.ok(existsSync(join(distDir, "index.html")), `no built page in ${distDir}`);
        runtime = new GarbledRuntime(distDir);
        await runtime.start();
        profileDir = mkdtempSync(join(tmpdir(), "kovo-web-profile-"));
        context = await launchBrowser(profileDir);
    });

    after(async () => {
        await context?.close();
        await runtime?.stop();
        if (profileDir) {
            rmSync(profileDir, { recursive: true, force: true });
        }
    });

    it("reports a runtime message that is not JSON", async () => {
        const page = context.pages()[0] ?? (await context.newPage());
        await page.goto(runtime.url);
        const line = page.getByTestId("console-line").filter({ hasText: "failed to parse runtime response" }).first();
        await line.waitFor({ timeout: waitMs });
        assert.equal(await line.getAttribute("data-level"), "error");
    });
});
