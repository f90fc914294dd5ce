// A stand-in for the desktop shell's side of the script bridge, for tests: it answers the page's
// messages from a table of command handlers and delivers events to the listening page, exactly as
// the shell does (JSON texts both ways).

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every call the page made, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Delivers an event as the shell does: only to a page that listens to it. */
  fire(event: string, payload: unknown): void;
  listening(event: string): boolean;
}

/**
 * Installs the fake. A handler's return value (or the value its promise resolves to) is the result;
 * a thrown text (or rejection) is the error. Unknown commands fail as the shell answers them.
 */
export function installFakeShell(commands: Record<string, CommandHandler> = {}): FakeShell {
  const listeners = new Map<string, number>();
  const calls: FakeShell["calls"] = [];
  const builtins: Record<string, CommandHandler> = {
    "event.listen": ({ event }) => void listeners.set(String(event), (listeners.get(String(event)) ?? 0) + 1),
    "event.unlisten": ({ event }) => void listeners.set(String(event), (listeners.get(String(event)) ?? 1) - 1),
    "event.emit": ({ event, payload }) => fire(String(event), payload),
  };
  function fire(event: string, payload: unknown) {
    if ((listeners.get(event) ?? 0) > 0) window.__quornvaleShell?.event(event, payload);
  }
  window.webkit = {
    messageHandlers: {
      quornvale: {
        async postMessage(message: string) {
          const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args });
          const handler = commands[cmd] ?? builtins[cmd];
          if (!handler) return JSON.stringify({ error: `Command ${cmd} not found` });
          try {
            return JSON.stringify({ ok: (await handler(args)) ?? null });
          } catch (error) {
            return JSON.stringify({ error: String(error) });
          }
        },
      },
    },
  };
  return { calls, fire, listening: (event) => (listeners.get(event) ?? 0) > 0 };
}
