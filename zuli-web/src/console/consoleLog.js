// A long-running metro can print for hours; the oldest lines go first so the page stays responsive.
export const maxConsoleLines = 5000;

let nextLineId = 1;

export function textLine(level, text, ts = Date.now()) {
    return { id: nextLineId++, kind: "text", level, text: String(text), ts };
}

export function commandLine(code, ts = Date.now()) {
    return { id: nextLineId++, kind: "command", text: code, ts };
}

// How a "console" push from the runtime becomes a line.
export function lineFromConsolePush(message) {
    const ts = Number.isFinite(message.ts) ? message.ts : Date.now();
    const level = typeof message.stream === "string" && message.stream !== "" ? message.stream : "info";
    return textLine(level, message.text ?? "", ts);
}

export function consoleReducer(lines, action) {
    switch (action.type) {
        case "add": {
            const next = [...lines, ...action.lines];
            return next.length > maxConsoleLines ? next.slice(next.length - maxConsoleLines) : next;
        }
        case "clear":
            return [];
        default:
            return lines;
    }
}

export function formatLocalTime(ts) {
    const date = new Date(ts);
    const pad = (value) => String(value).padStart(2, "0");
    return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}
