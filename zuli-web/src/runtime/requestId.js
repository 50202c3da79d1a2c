const idAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// "req_" + the time in milliseconds + "_" + six random base-36 characters: unique enough to pair a reply
// with its request across reconnects.
export function makeRequestId(now = Date.now(), random = Math.random) {
    let suffix = "";
    for (let i = 0; i < 6; ++i) {
        suffix += idAlphabet[Math.floor(random() * idAlphabet.length) % idAlphabet.length];
    }
    return `req_${now}_${suffix}`;
}
