import { useEffect, useRef, useState } from "react";

import { formatLocalTime } from "../console/consoleLog.js";

const levelColours = {
    stdout: "text-mono-text",
    stderr: "text-mono-pink",
    error: "text-mono-pink",
    info: "text-mono-cyan",
};

function CommandEntry({ line }) {
    const [open, setOpen] = useState(false);
    const codeLines = line.text.split("\n");
    const further = codeLines.length - 1;
    if (further === 0) {
        return <span className="whitespace-pre-wrap break-all">{`> ${codeLines[0]}`}</span>;
    }
    return (
        <span className="cursor-pointer whitespace-pre-wrap break-all" onClick={() => setOpen(!open)} data-testid="command-toggle">
            {open ? `> ${line.text}` : `> ${codeLines[0]} (+${further} lines)`}
        </span>
    );
}

export default function ConsolePanel({ lines }) {
    const scrollRef = useRef(null);

    useEffect(() => {
        const panel = scrollRef.current;
        if (panel) {
            panel.scrollTop = panel.scrollHeight;
        }
    }, [lines]);

    return (
        <section
            ref={scrollRef}
            data-testid="console-panel"
            className="w-[350px] shrink-0 overflow-y-auto border-l border-mono-border bg-mono-bg-alt px-3 py-2 text-xs leading-5"
        >
            {lines.map((line) => (
                <div
                    key={line.id}
                    data-testid="console-line"
                    data-kind={line.kind}
                    data-level={line.level ?? "command"}
                    className={`flex gap-2 ${line.kind === "command" ? "text-mono-green" : levelColours[line.level] ?? "text-mono-text"}`}
                >
                    <span className="shrink-0 text-mono-muted">{formatLocalTime(line.ts)}</span>
                    {line.kind === "command" ? (
                        <CommandEntry line={line} />
                    ) : (
                        <span className="whitespace-pre-wrap break-all">{line.text}</span>
                    )}
                </div>
            ))}
        </section>
    );
}
