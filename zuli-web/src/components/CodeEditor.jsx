import { EditorView } from "@codemirror/view";
import { useEffect, useRef } from "react";

// Hosts the one editor view; the app swaps its state when another tab is chosen.
// takeState() answers the state to show; keepState(state) is handed the state when the view goes away.
export default function CodeEditor({ viewRef, takeState, keepState }) {
    const hostRef = useRef(null);

    useEffect(() => {
        const view = new EditorView({ state: takeState(), parent: hostRef.current });
        viewRef.current = view;
        view.focus();
        return () => {
            keepState(view.state);
            view.destroy();
            viewRef.current = null;
        };
    }, [viewRef, takeState, keepState]);

    return <div ref={hostRef} className="h-full min-h-0" data-testid="code-editor" />;
}
