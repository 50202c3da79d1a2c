import { faTerminal } from "@fortawesome/free-solid-svg-icons";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";
import { EditorState } from "@codemirror/state";
import { useCallback, useMemo, useReducer, useRef, useState } from "react";

import { commandLine, consoleReducer, textLine } from "../console/consoleLog.js";
import { codeToRun } from "../editor/codeToRun.js";
import { editorExtensions } from "../editor/editorExtensions.js";
import {
    gettingStartedName,
    gettingStartedScript,
    newScriptName,
    newScriptTemplate,
} from "../files/scriptFiles.js";
import { makeRequestId } from "../runtime/requestId.js";
import { useRuntimeSession } from "../runtime/useRuntimeSession.js";
import CodeEditor from "./CodeEditor.jsx";
import ConsolePanel from "./ConsolePanel.jsx";
import FileTabs from "./FileTabs.jsx";
import Header from "./Header.jsx";
import RunBar from "./RunBar.jsx";

const firstNewScriptNumber = 2;

export default function App() {
    const [lines, dispatchConsole] = useReducer(consoleReducer, []);
    const [status, setStatus] = useState("connecting");
    const [consoleOpen, setConsoleOpen] = useState(true);
    const [files, setFiles] = useState(() => [{ id: 1, name: gettingStartedName }]);
    const [activeId, setActiveId] = useState(1);

    const addLines = useCallback((added) => dispatchConsole({ type: "add", lines: added }), []);
    const session = useRuntimeSession(addLines, setStatus);

    // Files live only in the page: one editor state per tab (text, selection, undo history).
    const viewRef = useRef(null);
    const statesRef = useRef(new Map());
    const filesRef = useRef(files);
    const activeIdRef = useRef(activeId);
    const nextScriptNumber = useRef(firstNewScriptNumber);
    filesRef.current = files;
    activeIdRef.current = activeId;

    const runCode = useCallback(() => {
        const view = viewRef.current;
        const file = filesRef.current.find((entry) => entry.id === activeIdRef.current);
        if (!view || !file) {
            return true;
        }
        const { code, filename, selectionLength } = codeToRun(view.state, file.name);
        const added = selectionLength === null ? [] : [textLine("info", `ran selection (${selectionLength} chars)`)];
        addLines([...added, commandLine(code)]);
        session.send({ type: "run_segment", requestId: makeRequestId(), code, filename });
        return true;
    }, [addLines, session]);

    const actionsRef = useRef({});
    actionsRef.current.run = runCode;
    actionsRef.current.requestRuntimeItems = session.requestRuntimeItems;
    const extensions = useMemo(
        () =>
            editorExtensions({
                run: () => actionsRef.current.run(),
                requestRuntimeItems: (...args) => actionsRef.current.requestRuntimeItems(...args),
            }),
        [],
    );

    const stateFor = useCallback(
        (id, text) => {
            const states = statesRef.current;
            if (!states.has(id)) {
                states.set(id, EditorState.create({ doc: text, extensions }));
            }
            return states.get(id);
        },
        [extensions],
    );

    const takeState = useCallback(() => stateFor(activeIdRef.current, gettingStartedScript), [stateFor]);
    const keepState = useCallback((state) => statesRef.current.set(activeIdRef.current, state), []);

    const showFile = useCallback((id, text = "") => {
        const view = viewRef.current;
        if (view) {
            statesRef.current.set(activeIdRef.current, view.state);
            view.setState(stateFor(id, text));
            view.focus();
        }
        activeIdRef.current = id;
        setActiveId(id);
    }, [stateFor]);

    const selectFile = useCallback((id) => {
        if (id !== activeIdRef.current) {
            showFile(id);
        }
    }, [showFile]);

    const addFile = useCallback(() => {
        const name = newScriptName(nextScriptNumber.current++);
        const id = Math.max(...filesRef.current.map((file) => file.id)) + 1;
        setFiles((current) => [...current, { id, name }]);
        showFile(id, newScriptTemplate(name));
    }, [showFile]);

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
            setFiles(remaining);
        },
        [addLines, showFile],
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
