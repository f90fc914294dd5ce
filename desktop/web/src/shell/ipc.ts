// The page's own copy of the shell's script interface. Every call is one message to the web view's
// script message handler "quornvale": a JSON text {"cmd", "args"} that the shell answers with a JSON
// text {"ok": result} or {"error": text}. Events come back through `window.__quornvaleShell`, which
// this module installs; the shell calls it only for events that the page listens to.
//
// This is the one module that touches the native bridge object; everything else goes through the
// wrappers in bridge.ts.

type Handler = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellDispatch {
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __quornvaleShell?: ShellDispatch;
  }
}

const handlers = new Map<string, Set<Handler>>();

window.__quornvaleShell = {
  event(name, payload) {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  },
};

function readReply(reply: unknown): unknown {
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(reply));
  } catch {
    throw "The shell sent a reply that is not JSON.";
  }
  if (typeof parsed === "object" && parsed !== null) {
    const record = parsed as Record<string, unknown>;
    if ("error" in record) throw String(record.error);
    if ("ok" in record) return record.ok;
  }
  throw "The shell sent a reply of an unknown shape.";
}

/**
 * Calls a command of the shell. Resolves with its JSON result; rejects with the shell's error text
 * (a plain string, never an Error object).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.quornvale;
  if (!handler) throw "The desktop shell is not available.";
  return readReply(await handler.postMessage(JSON.stringify({ cmd, args }))) as T;
}

/**
 * Listens to an event from any source; resolves to the function that stops listening. The shell is
 * told about the first listener of an event and about the last one leaving.
 */
export async function listen<T>(event: string, callback: (payload: T) => void): Promise<() => void> {
  const handler: Handler = (payload) => callback(payload as T);
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  if (set.size === 1) {
    try {
      await invoke("event.listen", { event });
    } catch (error) {
      set.delete(handler);
      throw error;
    }
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    const current = handlers.get(event);
    if (!current?.delete(handler) || current.size > 0) return;
    handlers.delete(event);
    invoke("event.unlisten", { event }).catch(() => {});
  };
}

/** Sends an event to every window of the application, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("event.emit", { event, payload: payload ?? null });
}

/** Starts moving the current window with the pointer (call it from a mouse-down). */
export function startDragging(): Promise<void> {
  return invoke("window.start_dragging");
}

/** Opens a URL in the system's default browser. */
export function openUrl(url: string): Promise<void> {
  return invoke("opener.open_url", { url });
}
