import { faPlay } from "@fortawesome/free-solid-svg-icons";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";

export default function RunBar({ onRun }) {
    return (
        <div className="flex items-center gap-3 border-b border-mono-border bg-mono-bg px-4 py-1.5">
            <button
                type="button"
                data-testid="run-selection"
                // Keeps the editor focused, so its selection stays visible while the code runs.
                onMouseDown={(event) => event.preventDefault()}
                onClick={onRun}
                className="flex cursor-pointer items-center gap-2 rounded bg-mono-green px-3 py-1 text-sm font-bold text-mono-bg-alt hover:bg-mono-green-bright"
            >
                <FontAwesomeIcon icon={faPlay} />
                Run Selection
            </button>
        </div>
    );
}
