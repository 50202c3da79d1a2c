import { StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";

// The line the last run's error names, marked until the next run of the file; { line, message } or null.
export const setErrorLine = StateEffect.define();

const errorLineField = StateField.define({
    create: () => Decoration.none,
    update(marks, transaction) {
        let next = marks.map(transaction.changes);
        for (const effect of transaction.effects) {
            if (!effect.is(setErrorLine)) {
                continue;
            }
            const mark = effect.value;
            if (!mark || mark.line < 1 || mark.line > transaction.state.doc.lines) {
                next = Decoration.none;
                continue;
            }
            const from = transaction.state.doc.line(mark.line).from;
            next = Decoration.set([
                Decoration.line({ class: "cm-errorLine", attributes: { title: mark.message } }).range(from),
            ]);
        }
        return next;
    },
    provide: (field) => EditorView.decorations.from(field),
});

export function errorLineExtension(colours) {
    return [
        errorLineField,
        EditorView.theme({
            // Two classes, so the mark shows on the active line too.
            ".cm-line.cm-errorLine": { backgroundColor: colours.errorBackground, boxShadow: `inset 3px 0 0 ${colours.pink}` },
        }),
    ];
}

// The line number the state marks, or null.
export function markedErrorLine(state) {
    const marks = state.field(errorLineField, false);
    if (!marks || marks.size === 0) {
        return null;
    }
    return state.doc.lineAt(marks.iter().from).number;
}
