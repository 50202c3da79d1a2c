import { faCircle, faRotateRight, faTrashCan } from "@fortawesome/free-solid-svg-icons";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";

export const resetTitle = "Reset VM — restarts the Lua runtime, clearing all state and stopping all clocks/loops";
export const clearTitle = "Clear Console — removes all output from the console panel";

const badgeColours = {
    connecting: "text-mono-yellow border-mono-yellow/40",
    connected: "text-mono-green border-mono-green/40",
    disconnected: "text-mono-pink border-mono-pink/40",
};

function IconButton({ icon, title, onClick, testId }) {
    return (
        <button
            type="button"
            title={title}
            aria-label={title}
            data-testid={testId}
            onClick={onClick}
            className="flex h-8 w-8 cursor-pointer items-center justify-center rounded border border-mono-border text-mono-muted hover:bg-mono-hover hover:text-mono-text"
        >
            <FontAwesomeIcon icon={icon} />
        </button>
    );
}

export default function Header({ status, onReset, onClearConsole }) {
    return (
        <header className="flex items-center justify-between border-b border-mono-border bg-mono-bg-alt px-4 py-2">
            <div className="flex items-baseline gap-3">
                <span className="text-lg font-bold text-mono-green">kovo</span>
                <span className="text-xs text-mono-muted">live coding for kovo</span>
            </div>
            <div className="flex items-center gap-2">
                <IconButton icon={faRotateRight} title={resetTitle} onClick={onReset} testId="reset-button" />
                <IconButton icon={faTrashCan} title={clearTitle} onClick={onClearConsole} testId="clear-console-button" />
                <span
                    data-testid="connection-badge"
                    className={`ml-2 flex items-center gap-2 rounded-full border px-3 py-1 text-xs font-medium ${badgeColours[status]}`}
                >
                    <FontAwesomeIcon icon={faCircle} className="text-[0.5rem]" />
                    <span data-testid="connection-status">{status}</span>
                </span>
            </div>
        </header>
    );
}
