import { useCallback, useEffect, useRef } from "react";

import { lineFromConsolePush, textLine } from "../console/consoleLog.js";
import { makeRequestId } from "./requestId.js";
import { PendingCompletions } from "./PendingCompletions.js";
import { RuntimeConnection } from "./RuntimeConnection.js";

export const completionMaxItems = 64;

// The page's side of the runtime protocol: keeps the socket, turns incoming messages into console lines
// and completion answers, and reports a send that found no open socket. onRunEnd(requestId, message), when given,
// hears the "result" or "error" reply to each request (stable across renders: the socket is opened once per
// addLines and setStatus).
export function useRuntimeSession(addLines, setStatus, onRunEnd = () => {}) {
    const onRunEndRef = useRef(onRunEnd);
    onRunEndRef.current = onRunEnd;
    const connectionRef = useRef(null);
    const pendingRef = useRef(new PendingCompletions());

    useEffect(() => {
        const pending = pendingRef.current;
        const connection = new RuntimeConnection({
            onStatus: setStatus,
            onClosed: () => pending.settleAll(),
            onUnreadable: () => addLines([textLine("error", "failed to parse runtime response")]),
            onMessage: (message) => {
                switch (message.type) {
                    case "console":
                        addLines([lineFromConsolePush(message)]);
                        break;
                    case "result":
                        if (typeof message.requestId === "string") {
                            onRunEndRef.current(message.requestId, message);
                        }
                        break;
                    case "error":
                        if (typeof message.requestId === "string") {
                            pending.settle(message.requestId, []);
                            onRunEndRef.current(message.requestId, message);
                        }
                        addLines([
                            textLine("error", typeof message.message === "string" ? message.message : "unknown runtime error"),
                        ]);
                        break;
                    case "completion_response":
                        pending.settle(message.requestId, Array.isArray(message.items) ? message.items : []);
                        break;
                    default:
                        break; // "hello_ack", "status" and "pong" need nothing from the page
                }
            },
        });
        connectionRef.current = connection;
        connection.start();
        return () => {
            connection.dispose();
            connectionRef.current = null;
            pending.settleAll();
        };
    }, [addLines, setStatus]);

    const send = useCallback(
        (message) => {
            if (connectionRef.current?.send(message)) {
                return true;
            }
            addLines([textLine("error", "runtime is disconnected")]);
            return false;
        },
        [addLines],
    );

    const requestRuntimeItems = useCallback(
        (code, line, column) => {
            const requestId = makeRequestId();
            const answer = pendingRef.current.wait(requestId);
            if (!send({ type: "completion_request", requestId, code, cursor: { line, column }, maxItems: completionMaxItems })) {
                pendingRef.current.settle(requestId, []);
            }
            return answer;
        },
        [send],
    );

    return { send, requestRuntimeItems };
}
