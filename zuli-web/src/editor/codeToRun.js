// What a run sends: the selected text, or the line under the cursor when nothing is selected.
export function codeToRun(state, fileName) {
    const range = state.selection.main;
    if (!range.empty) {
        const code = state.sliceDoc(range.from, range.to);
        return { code, filename: `${fileName}:selection`, selectionLength: code.length };
    }
    const line = state.doc.lineAt(range.head);
    return { code: line.text, filename: `${fileName}:line:${line.number}`, selectionLength: null };
}
