import { insertCompletionText, snippetCompletion } from "@codemirror/autocomplete";

// The Lua keywords offered while typing (goto is rare in live code and left out).
const luaKeywords = [
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
];

export const pageSuggestions = [
    ...luaKeywords.map((label) => ({ label, type: "keyword" })),
    snippetCompletion("function ${name}(${params})\n\t${}\nend", {
        label: "function",
        detail: "function definition",
        type: "snippet",
    }),
    snippetCompletion("for ${i} = 1, 16 do\n\t${}\nend", { label: "for", detail: "numeric for loop", type: "snippet" }),
    snippetCompletion("clock.run(function()\n\t${}\nend)", {
        label: "clock.run",
        detail: "start a clock coroutine",
        type: "snippet",
    }),
    snippetCompletion("metro.start(${1}, ${0.25}, ${0}, ${0})", {
        label: "metro.start",
        detail: "start a metro",
        type: "snippet",
    }),
    { label: "k", type: "variable", detail: "kovo loops" },
    { label: "clock", type: "class", detail: "clock coroutines and tempo" },
    { label: "metro", type: "class", detail: "repeating timers" },
];

const runtimeKindTypes = { function: "function", keyword: "keyword", module: "class", snippet: "snippet" };

export function optionFromRuntimeItem(item) {
    const option = { label: item.label, type: runtimeKindTypes[item.kind] ?? "variable" };
    if (item.detail) {
        option.detail = item.detail;
    }
    if (item.insertText) {
        option.apply = item.insertText;
    }
    return option;
}

// The page's own items first; runtime items follow unless a label is already there.
export function mergeRuntimeItems(own, runtimeItems) {
    const labels = new Set(own.map((option) => option.label));
    const merged = [...own];
    for (const item of runtimeItems) {
        if (typeof item?.label !== "string" || labels.has(item.label)) {
            continue;
        }
        labels.add(item.label);
        merged.push(optionFromRuntimeItem(item));
    }
    return merged;
}

// A dotted item of the page's own (clock.run) offered by its member name after "clock.", still replacing the
// whole word when chosen.
function memberOption(option, baseLength) {
    const applyWhole = (view, completion, from, to) => {
        if (typeof option.apply === "function") {
            option.apply(view, completion, from, to);
        } else {
            view.dispatch(insertCompletionText(view.state, option.apply ?? option.label, from, to));
        }
    };
    return {
        ...option,
        label: option.label.slice(baseLength),
        apply: (view, completion, from, to) => applyWhole(view, completion, from - baseLength, to),
    };
}

// The page's own items for the word before the cursor. After "name." or "name:" only members belong: the
// runtime's (from the live table) and those of the page's dotted items that start with the whole word.
export function ownOptionsFor(word) {
    const separator = Math.max(word.lastIndexOf("."), word.lastIndexOf(":"));
    if (separator < 0) {
        return pageSuggestions.filter((option) => option.label.startsWith(word));
    }
    const baseLength = separator + 1;
    return pageSuggestions
        .filter((option) => option.label.length > baseLength && option.label.startsWith(word))
        .map((option) => memberOption(option, baseLength));
}

// requestRuntimeItems(code, line, column) answers a promise of the runtime's items ([] when none could be had).
export function luaCompletionSource(requestRuntimeItems) {
    return async (context) => {
        const word = context.matchBefore(/[A-Za-z0-9_.:]*/);
        if (!word || (word.from === word.to && !context.explicit)) {
            return null;
        }
        const separator = Math.max(word.text.lastIndexOf("."), word.text.lastIndexOf(":"));
        const own = ownOptionsFor(word.text);

        const line = context.state.doc.lineAt(context.pos);
        const runtimeItems = await requestRuntimeItems(
            context.state.doc.toString(),
            line.number,
            context.pos - line.from + 1,
        );
        if (context.aborted) {
            return null;
        }
        return {
            from: word.from + separator + 1,
            options: mergeRuntimeItems(own, Array.isArray(runtimeItems) ? runtimeItems : []),
            validFor: /^[A-Za-z0-9_]*$/,
        };
    };
}
