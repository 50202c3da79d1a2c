// Waits for a condition, never for a fixed time: the machine may be loaded, so the bound is generous.
export const waitMs = 30000;

// Answers the condition's first truthy value; throws when limit milliseconds pass without one.
export async function waitFor(condition, what, limit = waitMs) {
    const deadline = Date.now() + limit;
    while (Date.now() < deadline) {
        const value = await condition();
        if (value) {
            return value;
        }
        await new Promise((done) => setTimeout(done, 20));
    }
    throw new Error(`timed out waiting for ${what}`);
}
