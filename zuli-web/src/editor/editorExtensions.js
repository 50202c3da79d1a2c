import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
    bracketMatching,
    HighlightStyle,
    indentOnInput,
    StreamLanguage,
    syntaxHighlighting,
} from "@codemirror/language";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Prec } from "@codemirror/state";
import {
    drawSelection,
    EditorView,
    highlightActiveLine,
    highlightActiveLineGutter,
    keymap,
    lineNumbers,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";

import { errorLineExtension } from "./errorLine.js";
import { luaCompletionSource } from "./luaCompletion.js";

const palette = {
    background: "#272822",
    backgroundAlt: "#1e1f1a",
    hover: "#2e2f28",
    border: "#3e3d32",
    text: "#f8f8f2",
    muted: "#75715e",
    green: "#a6e22e",
    cyan: "#66d9ef",
    pink: "#f92672",
    yellow: "#e6db74",
    errorBackground: "rgba(249, 38, 114, 0.18)",
};

const monoTheme = EditorView.theme(
    {
        "&": { height: "100%", backgroundColor: palette.background, color: palette.text, fontSize: "14px" },
        ".cm-scroller": { fontFamily: '"JetBrains Mono Local", ui-monospace, monospace', lineHeight: "1.6" },
        ".cm-content": { caretColor: palette.text },
        ".cm-cursor, .cm-dropCursor": { borderLeftColor: palette.text },
        "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
            backgroundColor: "#49483e",
        },
        ".cm-gutters": { backgroundColor: palette.backgroundAlt, color: palette.muted, borderRight: `1px solid ${palette.border}` },
        ".cm-lineNumbers .cm-gutterElement": { padding: "0 10px 0 14px" },
        ".cm-activeLine": { backgroundColor: palette.hover },
        ".cm-activeLineGutter": { backgroundColor: palette.hover, color: palette.text },
        "&.cm-focused .cm-matchingBracket": { backgroundColor: palette.border, outline: `1px solid ${palette.muted}` },
        ".cm-tooltip": { backgroundColor: palette.backgroundAlt, border: `1px solid ${palette.border}`, color: palette.text },
        ".cm-tooltip-autocomplete > ul > li[aria-selected]": { backgroundColor: palette.border, color: palette.text },
        ".cm-completionDetail": { color: palette.muted, fontStyle: "normal", marginLeft: "1em" },
        ".cm-completionMatchedText": { color: palette.green, textDecoration: "none" },
        // Plain letters instead of the default emoji and math glyphs, which many machines lack fonts for.
        ".cm-completionIcon": { width: "1.4em", opacity: "1", fontWeight: "700" },
        ".cm-completionIcon-function:after": { content: '"f"', color: palette.green },
        ".cm-completionIcon-keyword:after": { content: '"k"', color: palette.pink },
        ".cm-completionIcon-class:after": { content: '"c"', color: palette.cyan },
        ".cm-completionIcon-variable:after": { content: '"v"', color: palette.text },
        ".cm-completionIcon-snippet:after": { content: '"s"', color: palette.yellow },
    },
    { dark: true },
);

const monoHighlight = HighlightStyle.define([
    { tag: tags.keyword, color: palette.pink },
    { tag: [tags.string, tags.special(tags.string)], color: palette.yellow },
    { tag: tags.number, color: palette.cyan },
    { tag: [tags.bool, tags.null, tags.atom], color: palette.cyan },
    { tag: tags.comment, color: palette.muted, fontStyle: "italic" },
    { tag: [tags.variableName, tags.standard(tags.variableName)], color: palette.text },
    { tag: tags.function(tags.variableName), color: palette.green },
    { tag: tags.operator, color: palette.pink },
    { tag: tags.bracket, color: palette.text },
]);

// actions.run() runs the selection or the current line; actions.requestRuntimeItems feeds completion;
// actions.edited() hears of every change of the text.
export function editorExtensions(actions) {
    return [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        history(),
        drawSelection(),
        indentOnInput(),
        bracketMatching(),
        closeBrackets(),
        highlightSelectionMatches(),
        StreamLanguage.define(lua),
        syntaxHighlighting(monoHighlight),
        monoTheme,
        errorLineExtension(palette),
        EditorView.updateListener.of((update) => {
            if (update.docChanged) {
                actions.edited();
            }
        }),
        autocompletion({ override: [luaCompletionSource(actions.requestRuntimeItems)] }),
        // Mod-Enter runs code here instead of inserting a blank line.
        Prec.highest(keymap.of([{ key: "Mod-Enter", run: () => actions.run(), preventDefault: true }])),
        keymap.of([
            ...closeBracketsKeymap,
            ...completionKeymap,
            ...defaultKeymap,
            ...searchKeymap,
            ...historyKeymap,
            indentWithTab,
        ]),
    ];
}
