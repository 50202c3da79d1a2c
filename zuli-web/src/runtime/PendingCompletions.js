// A runtime that is busy running a long chunk answers late or never; the list then shows the page's own items.
export const completionTimeoutMs = 2000;

// Completion requests waiting for their "completion_response", keyed by request id.
export class PendingCompletions {
    constructor() {
        this.waiting = new Map();
    }

    // Answers a promise of the runtime's items; it settles with [] on an error reply, a close or the time-out.
    wait(requestId) {
        return new Promise((resolve) => {
            const timer = setTimeout(() => this.settle(requestId, []), completionTimeoutMs);
            this.waiting.set(requestId, { resolve, timer });
        });
    }

    settle(requestId, items) {
        const entry = this.waiting.get(requestId);
        if (!entry) {
            return false;
        }
        this.waiting.delete(requestId);
        clearTimeout(entry.timer);
        entry.resolve(items);
        return true;
    }

    settleAll() {
        for (const requestId of [...this.waiting.keys()]) {
            this.settle(requestId, []);
        }
    }
}
