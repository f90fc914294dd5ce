// An engine wired to small fakes of its own, for tests: a clock moved by hand, a shell and window
// bus that record what they are asked and deliver events on demand, a local and a session storage
// in memory, and a web service whose turn replies the test streams piece by piece.
import type { TurnRequest } from "../../shared/turnTypes";
export { replyText } from "../../turn/testReply";
import { createOverlayEngine } from "./engine";
import type { EngineDeps, EngineService, StopListening } from "./ports";

export const startTime = 1_700_000_000_000;

/** Lets pending promise callbacks and replies run. */
export const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function manualClock(start = startTime) {
  let now = start;
  let timers: Array<{ at: number; callback: () => void }> = [];
  return {
    now: () => now,
    later(callback: () => void, ms: number) {
      timers.push({ at: now + ms, callback });
    },
    /** Moves the clock on, running the timers that fall due on the way in their order. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = Math.max(now, due.at);
        due.callback();
      }
      now = end;
    },
  };
}

/** One streamed turn request, answered by the test. */
export interface TurnCall {
  callId: string;
  body: TurnRequest;
  signal: AbortSignal;
  headers(values: Record<string, string>): void;
  chunk(textSoFar: string): void;
  finish(text: string): Promise<void>;
  fail(error: unknown): Promise<void>;
}

type Handler = (payload: unknown) => void;

export function engineHarness(
  options: {
    storage?: Record<string, string>;
    session?: Record<string, string>;
    platform?: string;
    service?: EngineService;
  } = {},
) {
  const clock = manualClock();
  const log: string[] = [];
  /** Shell commands and service calls, in the order they were made. */
  const calls: Array<[string, unknown]> = [];
  const listeners = new Map<string, Handler[]>();
  const failing = new Map<string, unknown>();
  const turns: TurnCall[] = [];
  const explains: Array<{ resolve(reply: { alternative: string; why: string }): void; reject(e: unknown): void }> = [];
  const stored = new Map(Object.entries(options.storage ?? {}));
  const session = new Map(Object.entries(options.session ?? {}));
  let aborts = 0;

  const listen = (name: string) => (handler: Handler) => {
    listeners.set(name, [...(listeners.get(name) ?? []), handler]);
    const stop: StopListening = () => listeners.set(name, listeners.get(name)?.filter((h) => h !== handler) ?? []);
    return Promise.resolve(stop);
  };
  /** Records a call; it then resolves, or rejects with what `failCommand` set for it. */
  const record = async (name: string, args: unknown) => {
    calls.push([name, args]);
    if (failing.has(name)) throw failing.get(name);
  };
  const command = (name: string) => (args?: unknown) => record(name, args);

  const service: EngineService = {
    streamTurn(callId, body, signal, onChunk, onHeaders) {
      calls.push(["turn", body]);
      signal.addEventListener("abort", () => (aborts += 1));
      return new Promise<string>((resolve, reject) => {
        signal.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
        turns.push({
          callId,
          body,
          signal,
          headers: (values) => onHeaders?.(new Headers(values)),
          chunk: onChunk,
          finish: async (text) => {
            resolve(text);
            await settled();
          },
          fail: async (error) => {
            reject(error);
            await settled();
          },
        });
      });
    },
    explain(callId, body) {
      calls.push(["explain", { callId, ...body }]);
      return new Promise((resolve, reject) => explains.push({ resolve, reject }));
    },
    end: (callId, body) => record("end", { callId, ...body }),
    callSummaryUrl: (callId) => `https://service.test/quornvale/call/${callId}/summary`,
  };

  const deps: EngineDeps = {
    shell: {
      onTranscript: listen("transcript"),
      onLevels: listen("levels"),
      onStatus: listen("capture_status"),
      onSaveMe: listen("save-me"),
      onQuitRequested: listen("quit-requested"),
      stopCapture: command("stop_capture"),
      readyToQuit: command("ready_to_quit"),
      overlay: command("overlay"),
      log: async (line) => {
        log.push(line);
      },
      open: command("open"),
    },
    windowEvents: {
      emit: async (name, payload) => {
        calls.push([`emit ${name}`, payload]);
      },
      on: (name, handler) => listen(name)(handler),
    },
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
      removeItem: (key) => {
        calls.push(["storage remove", key]);
        stored.delete(key);
      },
    },
    session: {
      getItem: (key) => session.get(key) ?? null,
      setItem: (key, value) => void session.set(key, value),
      removeItem: (key) => void session.delete(key),
    },
    service: options.service ?? service,
    clock,
    platform: options.platform ?? "MacIntel Mozilla/5.0 (Macintosh)",
    random: Math.random,
  };
  const engine = createOverlayEngine(deps);
  engine.connect();

  /** Delivers an event to whoever listens to it, as the shell or the other window would. */
  function emit(name: string, payload?: unknown) {
    listeners.get(name)?.forEach((handler) => handler(payload));
  }

  return {
    engine,
    deps,
    clock,
    log,
    calls,
    turns,
    explains,
    stored,
    state: () => engine.getSnapshot(),
    aborts: () => aborts,
    emit,
    failCommand: (name: string, error: unknown) => failing.set(name, error),
    lastTurn(): TurnCall {
      const turn = turns.at(-1);
      if (!turn) throw new Error("no turn was requested");
      return turn;
    },
    transcript: (payload: unknown) => emit("transcript", payload),
    final(channel: "mic" | "remote", text: string, extra: { speech_final?: boolean; start?: number; end?: number } = {}) {
      emit("transcript", { kind: "final", channel, text, start: 0, end: 1, speech_final: false, ...extra });
    },
    /** Starts a call and answers its opening request with nothing, so it is out of the way. */
    async startCall(callId = "call-1") {
      emit("call-start", { callId, lead: { name: "Ada", company: "Acme" }, memory: null });
      clock.advance(300);
      await turns.at(-1)?.finish("");
    },
  };
}

export type EngineHarness = ReturnType<typeof engineHarness>;
