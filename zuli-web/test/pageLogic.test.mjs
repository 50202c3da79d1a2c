// The page's logic without a browser: what a run sends, how completions merge, the console's bound and the
// connection's reconnect.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { EditorSelection, EditorState } from "@codemirror/state";

import { consoleReducer, lineFromConsolePush, maxConsoleLines, textLine } from "../src/console/consoleLog.js";
import { codeToRun, errorLineOf } from "../src/editor/codeToRun.js";
import { errorLineExtension, markedErrorLine, setErrorLine } from "../src/editor/errorLine.js";
import { loadScripts, saveScripts, storageKey } from "../src/files/scriptStorage.js";
import { luaCompletionSource, mergeRuntimeItems, ownOptionsFor, pageSuggestions } from "../src/editor/luaCompletion.js";
import { makeRequestId } from "../src/runtime/requestId.js";
import { reconnectDelayMs, RuntimeConnection, runtimeSocketUrl } from "../src/runtime/RuntimeConnection.js";

describe("what a run sends", () => {
    const doc = 'print("a")\nprint("bé")\n';
    const cases = [
        { name: "the line under the cursor", selection: EditorSelection.cursor(13), code: '\nprint("bé")', shownCode: 'print("bé")', filename: "f.lua:line:2", length: null },
        { name: "an empty last line", selection: EditorSelection.cursor(doc.length), code: "\n\n", shownCode: "", filename: "f.lua:line:3", length: null },
        { name: "a selection across lines", selection: EditorSelection.range(7, 15), code: 'a")\nprin', shownCode: 'a")\nprin', filename: "f.lua:selection", length: 8 },
        { name: "a selection from the second line", selection: EditorSelection.range(16, 19), code: '\n("b', shownCode: '("b', filename: "f.lua:selection", length: 3 },
    ];
    for (const c of cases) {
        it(c.name, () => {
            const state = EditorState.create({ doc, selection: c.selection });
            assert.deepEqual(codeToRun(state, "f.lua"), {
                code: c.code,
                shownCode: c.shownCode,
                filename: c.filename,
                selectionLength: c.length,
            });
        });
    }

    it("finds the line a runtime error names in the chunk of the run", () => {
        const cases = [
            { message: `[string "a.lua:selection"]:8: ')' expected near 'end'`, filename: "a.lua:selection", line: 8 },
            { message: `[string "a.lua:line:5"]:5: boom`, filename: "a.lua:line:5", line: 5 },
            { message: `[string "b.lua:selection"]:3: boom`, filename: "a.lua:selection", line: null },
            { message: `[string "a-very-long-name-of-a-script-that-lua-cuts-short.lua:sel..."]:2: x`, filename: "a-very-long-name-of-a-script-that-lua-cuts-short.lua:selection", line: 2 },
            { message: "runtime is busy", filename: "a.lua:selection", line: null },
            { message: undefined, filename: "a.lua:selection", line: null },
        ];
        for (const c of cases) {
            assert.equal(errorLineOf(c.message, c.filename), c.line, c.message);
        }
    });

    it("marks the line an error names and keeps the mark on that line while text above changes", () => {
        let state = EditorState.create({ doc: "a\nb\nc\n", extensions: errorLineExtension({ errorBackground: "red", pink: "red" }) });
        state = state.update({ effects: setErrorLine.of({ line: 2, message: "x" }) }).state;
        assert.equal(markedErrorLine(state), 2);
        state = state.update({ changes: { from: 0, insert: "new\n" } }).state;
        assert.equal(markedErrorLine(state), 3);
        state = state.update({ effects: setErrorLine.of({ line: 99, message: "x" }) }).state;
        assert.equal(markedErrorLine(state), null);
        state = state.update({ effects: setErrorLine.of({ line: 1, message: "x" }) }).state;
        state = state.update({ effects: setErrorLine.of(null) }).state;
        assert.equal(markedErrorLine(state), null);
    });
});

describe("the tabs kept in the browser's storage", () => {
    class MemoryStorage {
        constructor() {
            this.items = new Map();
        }
        getItem(key) {
            return this.items.has(key) ? this.items.get(key) : null;
        }
        setItem(key, value) {
            this.items.set(key, String(value));
        }
    }

    it("comes back as it was saved", () => {
        const storage = new MemoryStorage();
        const saved = { files: [{ id: 1, name: "a.lua", text: "x = 1" }, { id: 3, name: "script2.lua", text: "" }], activeId: 3, nextScriptNumber: 3 };
        assert.equal(saveScripts(storage, saved), true);
        assert.deepEqual(loadScripts(storage), saved);
    });

    it("ignores what it cannot use", () => {
        const cases = [
            { name: "nothing", stored: null, expected: null },
            { name: "not JSON", stored: "{", expected: null },
            { name: "another version", stored: JSON.stringify({ version: 2, files: [{ id: 1, name: "a", text: "" }] }), expected: null },
            { name: "no usable file", stored: JSON.stringify({ version: 1, files: [{ id: 0, name: "a", text: "" }, { id: 2, name: "", text: "" }] }), expected: null },
            {
                name: "bad entries and an unknown active tab",
                stored: JSON.stringify({ version: 1, files: [{ id: 2, name: "b", text: "t" }, { id: 2, name: "c", text: "" }, { id: 4, name: "d", text: 5 }], activeId: 9, nextScriptNumber: -1 }),
                expected: { files: [{ id: 2, name: "b", text: "t" }], activeId: 2, nextScriptNumber: null },
            },
        ];
        for (const c of cases) {
            const storage = new MemoryStorage();
            if (c.stored !== null) {
                storage.setItem(storageKey, c.stored);
            }
            assert.deepEqual(loadScripts(storage), c.expected, c.name);
        }
    });

    it("goes on without a storage that refuses", () => {
        const full = { getItem: () => null, setItem: () => { throw new Error("quota"); } };
        assert.equal(saveScripts(full, { files: [], activeId: 1, nextScriptNumber: 2 }), false);
        assert.equal(loadScripts(null), null);
    });
});

describe("completion", () => {
    function contextAt(text, { explicit = false } = {}) {
        const state = EditorState.create({ doc: text, selection: EditorSelection.cursor(text.length) });
        return {
            state,
            pos: text.length,
            explicit,
            aborted: false,
            matchBefore(pattern) {
                const line = state.doc.lineAt(text.length);
                const before = line.text.slice(0, text.length - line.from);
                const match = new RegExp(`(?:${pattern.source})$`).exec(before);
                return match ? { from: text.length - match[0].length, to: text.length, text: match[0] } : null;
            },
        };
    }

    it("asks the runtime with the 1-based cursor and offers members after the last separator", async () => {
        const asked = [];
        const source = luaCompletionSource(async (code, line, column) => {
            asked.push({ code, line, column });
            return [{ label: "jump", kind: "function" }, { label: "jumpn", kind: "function" }];
        });
        const result = await source(contextAt("x = 1\n  k.j"));
        assert.deepEqual(asked, [{ code: "x = 1\n  k.j", line: 2, column: 6 }]);
        assert.equal(result.from, "x = 1\n  k.".length);
        assert.deepEqual(result.options.map((option) => option.label), ["jump", "jumpn"]);
    });

    it("stays quiet on an empty word unless asked", async () => {
        let asked = 0;
        const source = luaCompletionSource(async () => {
            asked += 1;
            return [];
        });
        assert.equal(await source(contextAt("x = ")), null);
        const explicit = await source(contextAt("x = ", { explicit: true }));
        assert.equal(asked, 1);
        assert.equal(explicit.options.length, pageSuggestions.length);
    });

    it("filters the page's own items by the member part and keeps them first", async () => {
        const source = luaCompletionSource(async () => [{ label: "metro", kind: "module" }, { label: "mtest", kind: "table" }]);
        const result = await source(contextAt("me"));
        assert.deepEqual(result.options.map((option) => [option.label, option.type]), [
            ["metro.start", "snippet"],
            ["metro", "class"],
            ["mtest", "variable"],
        ]);
    });

    it("maps runtime kinds and keeps detail and insert text", () => {
        const merged = mergeRuntimeItems([], [
            { label: "a", kind: "function" },
            { label: "b", kind: "keyword" },
            { label: "c", kind: "module", detail: "table" },
            { label: "d", kind: "snippet", insertText: "d()" },
            { label: "e", kind: "variable" },
            { label: "f" },
            { label: "a", kind: "variable" },
        ]);
        assert.deepEqual(merged, [
            { label: "a", type: "function" },
            { label: "b", type: "keyword" },
            { label: "c", type: "class", detail: "table" },
            { label: "d", type: "snippet", apply: "d()" },
            { label: "e", type: "variable" },
            { label: "f", type: "variable" },
        ]);
    });

    it("offers the Lua keywords, the snippets and the kovo names", () => {
        const labels = pageSuggestions.map((option) => `${option.type}:${option.label}`);
        assert.equal(pageSuggestions.filter((option) => option.type === "keyword").length, 21);
        for (const expected of ["snippet:function", "snippet:for", "snippet:clock.run", "snippet:metro.start",
            "variable:k", "class:clock", "class:metro"]) {
            assert.ok(labels.includes(expected), expected);
        }
        assert.deepEqual(labels.filter((label) => label.includes(":k.")), [], "k's members come from the runtime");
    });

    it("offers after a separator only members: the runtime's and the page's dotted items by their member name", async () => {
        const cases = [
            { word: "k.", runtime: ["create", "play"], labels: ["create", "play"] },
            { word: "k.p", runtime: ["play"], labels: ["play"] },
            { word: "clock.", runtime: ["run", "sleep"], labels: ["run", "sleep"] },
            { word: "x = metro.st", runtime: ["start", "stop"], labels: ["start", "stop"] },
            { word: "lib:f", runtime: [], labels: [] },
        ];
        for (const c of cases) {
            const source = luaCompletionSource(async () => c.runtime.map((label) => ({ label, kind: "function" })));
            const result = await source(contextAt(c.word));
            assert.deepEqual(result.options.map((option) => option.label), c.labels, c.word);
        }
        const [run] = ownOptionsFor("clock.r");
        assert.equal(run.label, "run");
        assert.equal(run.type, "snippet");
    });
});

describe("the console", () => {
    it("keeps the newest lines once it is full", () => {
        let lines = [];
        for (let i = 0; i < maxConsoleLines + 10; ++i) {
            lines = consoleReducer(lines, { type: "add", lines: [textLine("stdout", `line ${i}`)] });
        }
        assert.equal(lines.length, maxConsoleLines);
        assert.equal(lines[0].text, "line 10");
        assert.deepEqual(consoleReducer(lines, { type: "clear" }), []);
    });

    it("takes level and time from a console push, with defaults", () => {
        const line = lineFromConsolePush({ type: "console", stream: "stderr", text: "x", ts: 1234 });
        assert.deepEqual([line.level, line.text, line.ts], ["stderr", "x", 1234]);
        const bare = lineFromConsolePush({ type: "console" });
        assert.equal(bare.level, "info");
        assert.ok(Math.abs(bare.ts - Date.now()) < 60000);
    });
});

describe("the runtime connection", () => {
    it("makes request ids from the time and six base-36 characters", () => {
        assert.equal(makeRequestId(1700000000000, () => 0.5), "req_1700000000000_iiiiii");
        assert.match(makeRequestId(), /^req_\d+_[0-9a-z]{6}$/);
    });

    it("uses the page's own host and port", () => {
        assert.equal(runtimeSocketUrl({ protocol: "http:", host: "127.0.0.1:17322" }), "ws://127.0.0.1:17322");
        assert.equal(runtimeSocketUrl({ protocol: "https:", host: "localhost:9" }), "wss://localhost:9");
        assert.equal(runtimeSocketUrl(undefined), "ws://127.0.0.1:17321");
    });

    it("passes the page's access token on to its socket", () => {
        const at = (search) => runtimeSocketUrl({ protocol: "http:", host: "127.0.0.1:17321", search });
        assert.equal(at("?token=0a1b2c"), "ws://127.0.0.1:17321/?token=0a1b2c");
        assert.equal(at("?x=1&token=a%20b"), "ws://127.0.0.1:17321/?token=a%20b");
        assert.equal(at(""), "ws://127.0.0.1:17321");
        assert.equal(at("?token="), "ws://127.0.0.1:17321");
    });

    it("says hello on open, refuses to send while closed and opens again 1200 ms after a close", (t) => {
        t.mock.timers.enable({ apis: ["setTimeout"] });
        const sockets = [];
        const statuses = [];
        const unreadable = [];
        const connection = new RuntimeConnection(
            { onStatus: (s) => statuses.push(s), onMessage: () => {}, onUnreadable: (d) => unreadable.push(d), onClosed: () => {} },
            {
                url: "ws://127.0.0.1:1",
                createSocket: () => {
                    const socket = { readyState: 0, sent: [], send: (text) => socket.sent.push(JSON.parse(text)), close: () => {} };
                    sockets.push(socket);
                    return socket;
                },
            },
        );
        connection.start();
        assert.equal(connection.send({ type: "ping" }), false);
        sockets[0].readyState = 1;
        sockets[0].onopen();
        assert.deepEqual(sockets[0].sent, [{ type: "hello", clientName: "kovo-web", protocolVersion: "1" }]);
        sockets[0].onmessage({ data: "not json" });
        assert.deepEqual(unreadable, ["not json"]);

        sockets[0].readyState = 3;
        sockets[0].onclose();
        t.mock.timers.tick(reconnectDelayMs - 1);
        assert.equal(sockets.length, 1);
        t.mock.timers.tick(1);
        assert.equal(sockets.length, 2);
        assert.deepEqual(statuses, ["connecting", "connected", "disconnected", "connecting"]);
        connection.dispose();
        t.mock.timers.tick(reconnectDelayMs * 2);
        assert.equal(sockets.length, 2);
    });
});
