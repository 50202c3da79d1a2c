// The page's tabs and their text, kept in the browser's storage for the page's address (its origin: scheme, host
// and port), so a reload or a page reopened after the instrument restarted brings them back.
export const storageKey = "kovo.scripts";
const storedVersion = 1;

// { files: [{ id, name, text }], activeId, nextScriptNumber } from storage; null when nothing usable is there.
export function loadScripts(storage) {
    let stored;
    try {
        stored = JSON.parse(storage?.getItem(storageKey) ?? "null");
    } catch {
        return null;
    }
    if (!stored || stored.version !== storedVersion || !Array.isArray(stored.files)) {
        return null;
    }
    const ids = new Set();
    const files = [];
    for (const file of stored.files) {
        const usable =
            file && Number.isSafeInteger(file.id) && file.id > 0 && !ids.has(file.id) &&
            typeof file.name === "string" && file.name !== "" && typeof file.text === "string";
        if (usable) {
            ids.add(file.id);
            files.push({ id: file.id, name: file.name, text: file.text });
        }
    }
    if (files.length === 0) {
        return null;
    }
    const activeId = ids.has(stored.activeId) ? stored.activeId : files[0].id;
    const nextScriptNumber = Number.isSafeInteger(stored.nextScriptNumber) && stored.nextScriptNumber > 0
        ? stored.nextScriptNumber
        : null;
    return { files, activeId, nextScriptNumber };
}

// Answers whether the storage took it (a full or disabled storage does not; the page goes on without it).
export function saveScripts(storage, { files, activeId, nextScriptNumber }) {
    try {
        storage.setItem(
            storageKey,
            JSON.stringify({ version: storedVersion, files, activeId, nextScriptNumber }),
        );
        return true;
    } catch {
        return false;
    }
}
