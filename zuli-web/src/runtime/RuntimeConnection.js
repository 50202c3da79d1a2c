export const reconnectDelayMs = 1200;
export const clientName = "kovo-web";
export const protocolVersion = "1";
const socketOpen = 1; // WebSocket.OPEN

// The runtime serves this page and its websocket on the same host and port. The runtime's address for the page
// carries its access token ("?token=..."), which the socket passes on: the runtime refuses a socket without it.
export function runtimeSocketUrl(location = globalThis.window?.location) {
    if (!location) {
        return "ws://127.0.0.1:17321";
    }
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const token = new URLSearchParams(location.search ?? "").get("token");
    return token ? `${scheme}//${location.host}/?token=${encodeURIComponent(token)}` : `${scheme}//${location.host}`;
}

// One websocket to the runtime, opened again 1200 ms after every close for as long as the page lives.
// Listeners: onStatus("connecting" | "connected" | "disconnected"), onMessage(parsed object),
// onUnreadable(raw text) for a message that is not JSON, onClosed() after every close.
export class RuntimeConnection {
    constructor(listeners, { url = runtimeSocketUrl(), createSocket = (address) => new WebSocket(address) } = {}) {
        this.listeners = listeners;
        this.url = url;
        this.createSocket = createSocket;
        this.socket = null;
        this.reconnectTimer = null;
        this.disposed = false;
    }

    start() {
        this.open();
    }

    dispose() {
        this.disposed = true;
        clearTimeout(this.reconnectTimer);
        this.reconnectTimer = null;
        if (this.socket) {
            const socket = this.socket;
            this.socket = null;
            socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
            socket.close();
        }
    }

    isOpen() {
        return this.socket !== null && this.socket.readyState === socketOpen;
    }

    // Answers whether the message went out; nothing is queued while the socket is down.
    send(message) {
        if (!this.isOpen()) {
            return false;
        }
        this.socket.send(JSON.stringify(message));
        return true;
    }

    open() {
        if (this.disposed) {
            return;
        }
        this.listeners.onStatus("connecting");
        let socket;
        try {
            socket = this.createSocket(this.url);
        } catch {
            this.handleClose();
            return;
        }
        this.socket = socket;
        socket.binaryType = "arraybuffer";
        socket.onopen = () => {
            this.listeners.onStatus("connected");
            this.send({ type: "hello", clientName, protocolVersion });
        };
        socket.onmessage = (event) => this.handleMessage(event.data);
        socket.onerror = () => this.listeners.onStatus("disconnected");
        socket.onclose = () => {
            if (this.socket === socket) {
                this.handleClose();
            }
        };
    }

    handleMessage(data) {
        let message;
        try {
            message = JSON.parse(typeof data === "string" ? data : new TextDecoder().decode(data));
        } catch {
            this.listeners.onUnreadable(data);
            return;
        }
        if (message === null || typeof message !== "object" || Array.isArray(message)) {
            this.listeners.onUnreadable(data);
            return;
        }
        this.listeners.onMessage(message);
    }

    handleClose() {
        this.socket = null;
        this.listeners.onStatus("disconnected");
        this.listeners.onClosed();
        if (!this.disposed) {
            clearTimeout(this.reconnectTimer);
            this.reconnectTimer = setTimeout(() => this.open(), reconnectDelayMs);
        }
    }
}
