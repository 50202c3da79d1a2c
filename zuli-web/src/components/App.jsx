import { faTerminal } from "@fortawesome/free-solid-svg-icons";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";
import { EditorState } from "@codemirror/state";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";

import { commandLine, consoleReducer, textLine } from "../console/consoleLog.js";
import { codeToRun, errorLineOf } from "../editor/codeToRun.js";
import { editorExtensions } from "../editor/editorExtensions.js";
import { setErrorLine } from "../editor/errorLine.js";
import {
    gettingStartedName,
    gettingStartedScript,
    newScriptName,
    newScriptTemplate,
} from "../files/scriptFiles.js";
import { loadScripts, saveScripts } from "../files/scriptStorage.js";
import { makeRequestId } from "../runtime/requestId.js";
import { useRuntimeSession } from "../runtime/useRuntimeSession.js";
import CodeEditor from "./CodeEditor.jsx";
import ConsolePanel from "./ConsolePanel.jsx";
import FileTabs from "./FileTabs.jsx";
import Header from "./Header.jsx";
import RunBar from "./RunBar.jsx";

const firstNewScriptNumber = 2;
// Typing saves the tabs once it pauses this long; leaving the page saves at once.
const saveDelayMs = 300;

function pageStorage() {
    try {
        return globalThis.window?.localStorage ?? null;
    } catch {
        return null; // storage switched off for the page
    }
}

// The tabs kept from the page's last visit, or the getting-started script.
function initialScripts() {
    const stored = loadScripts(pageStorage());
    if (stored) {
        return stored;
    }
    return {
        files: [{ id: 1, name: gettingStartedName, text: gettingStartedScript }],
        activeId: 1,
        nextScriptNumber: firstNewScriptNumber,
    };
}

export default function App() {
    const [initial] = useState(initialScripts);
    const [lines, dispatchConsole] = useReducer(consoleReducer, []);
    const [status, setStatus] = useState("connecting");
    const [consoleOpen, setConsoleOpen] = useState(true);
    const [files, setFiles] = useState(() => initial.files.map(({ id, name }) => ({ id, name })));
    const [activeId, setActiveId] = useState(initial.activeId);

    // One editor state per tab (text, selection, undo history); a tab not shown yet has only its text.
    const viewRef = useRef(null);
    const statesRef = useRef(new Map());
    const textsRef = useRef(new Map(initial.files.map((file) => [file.id, file.text])));
    const filesRef = useRef(files);
    const activeIdRef = useRef(activeId);
    const nextScriptNumber = useRef(initial.nextScriptNumber ?? firstNewScriptNumber);
    // Runs waiting for their reply: request id to the tab and the file name the code ran under.
    const runsRef = useRef(new Map());
    filesRef.current = files;
    activeIdRef.current = activeId;

    const stateOf = useCallback((id) => {
        if (id === activeIdRef.current && viewRef.current) {
            return viewRef.current.state;
        }
        return statesRef.current.get(id) ?? null;
    }, []);

    const saveTimer = useRef(null);
    const saveNow = useCallback(() => {
        clearTimeout(saveTimer.current);
        saveTimer.current = null;
        const storage = pageStorage();
        if (!storage) {
            return;
        }
        saveScripts(storage, {
            files: filesRef.current.map(({ id, name }) => ({
                id,
                name,
                text: stateOf(id)?.doc.toString() ?? textsRef.current.get(id) ?? "",
            })),
            activeId: activeIdRef.current,
            nextScriptNumber: nextScriptNumber.current,
        });
    }, [stateOf]);
    const saveSoon = useCallback(() => {
        clearTimeout(saveTimer.current);
        saveTimer.current = setTimeout(saveNow, saveDelayMs);
    }, [saveNow]);
    useEffect(() => {
        window.addEventListener("pagehide", saveNow);
        return () => {
            window.removeEventListener("pagehide", saveNow);
            if (saveTimer.current !== null) {
                saveNow();
            }
        };
    }, [saveNow]);

    const markErrorLine = useCallback(
        (id, mark) => {
            const effects = setErrorLine.of(mark);
            if (id === activeIdRef.current && viewRef.current) {
                viewRef.current.dispatch({ effects });
            } else if (statesRef.current.has(id)) {
                statesRef.current.set(id, statesRef.current.get(id).update({ effects }).state);
            }
        },
        [],
    );

    const onRunEnd = useCallback(
        (requestId, reply) => {
            const run = runsRef.current.get(requestId);
            if (!run) {
                return;
            }
            runsRef.current.delete(requestId);
            const line = reply.type === "error" ? errorLineOf(reply.message, run.filename) : null;
            if (line !== null && filesRef.current.some((file) => file.id === run.fileId)) {
                markErrorLine(run.fileId, { line, message: reply.message });
            }
        },
        [markErrorLine],
    );

    const addLines = useCallback((added) => dispatchConsole({ type: "add", lines: added }), []);
    const session = useRuntimeSession(addLines, setStatus, onRunEnd);

    const runCode = useCallback(() => {
        const view = viewRef.current;
        const file = filesRef.current.find((entry) => entry.id === activeIdRef.current);
        if (!view || !file) {
            return true;
        }
        const { code, shownCode, filename, selectionLength } = codeToRun(view.state, file.name);
        const added = selectionLength === null ? [] : [textLine("info", `ran selection (${selectionLength} chars)`)];
        addLines([...added, commandLine(shownCode)]);
        markErrorLine(file.id, null);
        const requestId = makeRequestId();
        if (session.send({ type: "run_segment", requestId, code, filename })) {
            runsRef.current.set(requestId, { fileId: file.id, filename });
        }
        return true;
    }, [addLines, markErrorLine, session]);

    const actionsRef = useRef({});
    actionsRef.current.run = runCode;
    actionsRef.current.requestRuntimeItems = session.requestRuntimeItems;
    actionsRef.current.edited = saveSoon;
    const extensions = useMemo(
        () =>
            editorExtensions({
                run: () => actionsRef.current.run(),
                requestRuntimeItems: (...args) => actionsRef.current.requestRuntimeItems(...args),
                edited: () => actionsRef.current.edited(),
            }),
        [],
    );

    const stateFor = useCallback(
        (id) => {
            const states = statesRef.current;
            if (!states.has(id)) {
                states.set(id, EditorState.create({ doc: textsRef.current.get(id) ?? "", extensions }));
            }
            return states.get(id);
        },
        [extensions],
    );

    const takeState = useCallback(() => stateFor(activeIdRef.current), [stateFor]);
    const keepState = useCallback((state) => statesRef.current.set(activeIdRef.current, state), []);

    const showFile = useCallback((id) => {
        const view = viewRef.current;
        if (view) {
            statesRef.current.set(activeIdRef.current, view.state);
            view.setState(stateFor(id));
            view.focus();
        }
        activeIdRef.current = id;
        setActiveId(id);
    }, [stateFor]);

    const changeFiles = useCallback((next) => {
        filesRef.current = next;
        setFiles(next);
    }, []);

    const selectFile = useCallback((id) => {
        if (id !== activeIdRef.current) {
            showFile(id);
            saveSoon();
        }
    }, [saveSoon, showFile]);

    const addFile = useCallback(() => {
        const name = newScriptName(nextScriptNumber.current++);
        const id = Math.max(...filesRef.current.map((file) => file.id)) + 1;
        textsRef.current.set(id, newScriptTemplate(name));
        changeFiles([...filesRef.current, { id, name }]);
        showFile(id);
        saveSoon();
    }, [changeFiles, saveSoon, showFile]);

    const closeFile = useCallback(
        (id) => {
            const current = filesRef.current;
            if (current.length <= 1) {
                addLines([textLine("info", "at least one file must remain open")]);
                return;
            }
            const index = current.findIndex((file) => file.id === id);
            const remaining = current.filter((file) => file.id !== id);
            if (id === activeIdRef.current) {
                const neighbour = remaining[Math.min(index, remaining.length - 1)];
                showFile(neighbour.id);
            }
            statesRef.current.delete(id);
            textsRef.current.delete(id);
            changeFiles(remaining);
            saveSoon();
        },
        [addLines, changeFiles, saveSoon, showFile],
    );

    const resetRuntime = useCallback(() => {
        addLines([commandLine("reset_vm")]);
        session.send({ type: "reset_vm", requestId: makeRequestId() });
    }, [addLines, session]);

    const clearConsole = useCallback(() => dispatchConsole({ type: "clear" }), []);

    return (
        <div className="flex h-full flex-col bg-mono-bg font-mono text-mono-text">
            <Header status={status} onReset={resetRuntime} onClearConsole={clearConsole} />
            <FileTabs files={files} activeId={activeId} onSelect={selectFile} onClose={closeFile} onAdd={addFile} />
            <RunBar onRun={runCode} />
            <main className="flex min-h-0 flex-1">
                <div className="min-w-0 flex-1">
                    <CodeEditor viewRef={viewRef} takeState={takeState} keepState={keepState} />
                </div>
                <button
                    type="button"
                    data-testid="console-toggle"
                    aria-expanded={consoleOpen}
                    onClick={() => setConsoleOpen(!consoleOpen)}
                    className="flex w-7 shrink-0 cursor-pointer flex-col items-center gap-2 border-l border-mono-border bg-mono-bg-alt py-3 text-xs text-mono-muted hover:bg-mono-hover hover:text-mono-text"
                >
                    <FontAwesomeIcon icon={faTerminal} />
                    <span className="[writing-mode:vertical-rl]">Console</span>
                </button>
                {consoleOpen && <ConsolePanel lines={lines} />}
            </main>
        </div>
    );
}
