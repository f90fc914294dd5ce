// What the overlay engine needs from the world around it: the shell's commands and events, the
// events between windows, the web view's local storage, the web service and a clock. The view
// hands in the page's own wrappers; tests hand in small fakes of their own.
import type { EndRequest, ExplainRequest, serviceAt } from "../../service/client";
import type { TurnRequest } from "../../shared/turnTypes";

export type StopListening = () => void;

/**
 * The shell's commands and events that the engine uses. Event payloads come from outside the
 * page and are read as unknown; every promise may reject, a command's with plain text.
 */
export interface EngineShell {
  onTranscript(callback: (payload: unknown) => void): Promise<StopListening>;
  onLevels(callback: (payload: unknown) => void): Promise<StopListening>;
  onStatus(callback: (payload: unknown) => void): Promise<StopListening>;
  onSaveMe(callback: () => void): Promise<StopListening>;
  onQuitRequested(callback: () => void): Promise<StopListening>;
  stopCapture(): Promise<unknown>;
  readyToQuit(): Promise<unknown>;
  overlay(args: { visible?: boolean; width?: number; height?: number }): Promise<unknown>;
  log(line: string): Promise<unknown>;
  open(url: string): Promise<unknown>;
}

/** Events sent to every window of the application, the sender's included. */
export interface EngineWindowEvents {
  emit(name: string, payload: unknown): Promise<unknown>;
  on(name: string, callback: (payload: unknown) => void): Promise<StopListening>;
}

/** The web view's local or session storage; every call may throw. */
export interface EngineStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The web service's endpoints that the overlay calls. */
export interface EngineService {
  streamTurn(
    callId: string,
    body: TurnRequest,
    signal: AbortSignal,
    onChunk: (textSoFar: string) => void,
    onHeaders?: (headers: Headers) => void,
  ): Promise<string>;
  explain(callId: string, body: ExplainRequest): Promise<{ alternative: string; why: string }>;
  end(callId: string, body: EndRequest): Promise<unknown>;
  callSummaryUrl(callId: string): string;
}

export interface EngineClock {
  /** Milliseconds since the Unix epoch. */
  now(): number;
  /** Runs the callback once, `ms` milliseconds from now. */
  later(callback: () => void, ms: number): void;
}

export interface EngineDeps {
  shell: EngineShell;
  windowEvents: EngineWindowEvents;
  storage: EngineStorage;
  /** The session storage, which lasts for the program's run. */
  session: EngineStorage;
  service: EngineService;
  clock: EngineClock;
  /** The web view's platform and user-agent texts; they choose the texts that name settings. */
  platform: string;
  /** Uniform in [0, 1), for utterance ids. */
  random: () => number;
}

export const pageClock: EngineClock = {
  now: () => Date.now(),
  later: (callback, ms) => {
    setTimeout(callback, ms);
  },
};

type ServiceClient = Pick<ReturnType<typeof serviceAt>, "streamTurn" | "serviceClient" | "servicePages">;

/** The engine's endpoints on one client of the web service. */
export function engineService(client: ServiceClient): EngineService {
  return {
    streamTurn: client.streamTurn,
    explain: client.serviceClient.explain,
    end: client.serviceClient.end,
    callSummaryUrl: client.servicePages.callSummary,
  };
}
