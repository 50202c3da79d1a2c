import { faPlus, faXmark } from "@fortawesome/free-solid-svg-icons";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";

export default function FileTabs({ files, activeId, onSelect, onClose, onAdd }) {
    return (
        <nav className="flex items-stretch overflow-x-auto border-b border-mono-border bg-mono-bg-alt" data-testid="file-tabs">
            {files.map((file) => {
                const active = file.id === activeId;
                return (
                    <div
                        key={file.id}
                        data-testid="file-tab"
                        data-active={active}
                        onClick={() => onSelect(file.id)}
                        className={`group flex cursor-pointer items-center gap-2 border-r border-mono-border px-3 py-1.5 text-sm ${
                            active
                                ? "border-t-2 border-t-mono-green bg-mono-bg text-mono-text"
                                : "border-t-2 border-t-transparent text-mono-muted hover:bg-mono-hover hover:text-mono-text"
                        }`}
                    >
                        <span>{file.name}</span>
                        <button
                            type="button"
                            aria-label={`close ${file.name}`}
                            data-testid="close-tab"
                            onClick={(event) => {
                                event.stopPropagation();
                                onClose(file.id);
                            }}
                            className="flex h-4 w-4 cursor-pointer items-center justify-center rounded text-xs text-mono-muted hover:bg-mono-border hover:text-mono-pink"
                        >
                            <FontAwesomeIcon icon={faXmark} />
                        </button>
                    </div>
                );
            })}
            <button
                type="button"
                aria-label="new file"
                data-testid="new-file"
                onClick={onAdd}
                className="flex cursor-pointer items-center px-3 text-sm text-mono-muted hover:bg-mono-hover hover:text-mono-green"
            >
                <FontAwesomeIcon icon={faPlus} />
            </button>
        </nav>
    );
}
