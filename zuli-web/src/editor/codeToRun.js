// What a run sends: the selected text, or the line under the cursor when nothing is selected. The code goes out
// after one line feed per editor line above it, so the runtime's messages name the editor's own line numbers;
// shownCode is the text itself, as the console shows it.
export function codeToRun(state, fileName) {
    const range = state.selection.main;
    if (!range.empty) {
        const text = state.sliceDoc(range.from, range.to);
        const firstLine = state.doc.lineAt(range.from).number;
        return {
            code: "\n".repeat(firstLine - 1) + text,
            shownCode: text,
            filename: `${fileName}:selection`,
            selectionLength: text.length,
        };
    }
    const line = state.doc.lineAt(range.head);
    return {
        code: "\n".repeat(line.number - 1) + line.text,
        shownCode: line.text,
        filename: `${fileName}:line:${line.number}`,
        selectionLength: null,
    };
}

// The line a runtime error names in the chunk of that file name; null when it names another chunk or no line.
// Lua writes a chunk name as [string "name"], cut short with "..." when it is long.
export function errorLineOf(message, filename) {
    const found = /\[string "([^"]*)"\]:(\d+):/.exec(typeof message === "string" ? message : "");
    if (!found) {
        return null;
    }
    const [, chunk, line] = found;
    const sameChunk = chunk === filename || (chunk.endsWith("...") && filename.startsWith(chunk.slice(0, -3)));
    return sameChunk ? Number(line) : null;
}
