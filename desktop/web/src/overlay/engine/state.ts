// The engine's rendered state, which the view reads, and the marks and counters it keeps beside
// it so that every handler reads their latest value.
import {
  defaultCallState,
  type CallState,
  type Directive,
  type OverlayPhase,
  type Suggestion,
  type TurnTimings,
  type Utterance,
} from "../../shared/turnTypes";
import type { ActiveCall } from "../../shell/activeCall";
import type { Channel } from "../../shell/types";
import type { CallRecord } from "./callRecord";
import type { EchoSnippet } from "./echo";
import type { EngineDeps } from "./ports";
import type { Delivery, PendingTimings } from "./request";

export interface EngineState {
  readonly call: ActiveCall | null;
  readonly transcript: readonly Utterance[];
  readonly callState: CallState;
  readonly suggestions: readonly Suggestion[];
  readonly phase: OverlayPhase;
  /** The last call-audio interim text; empty after every call-audio final. */
  readonly interimLine: string;
  /** The line read from the reply while it streams. */
  readonly streamingLine: string | null;
  /** The directive of the reply in flight when it carries a banner. */
  readonly shownDirective: Directive | null;
  /** The marks of the last request that added a suggestion. */
  readonly timings: TurnTimings;
  readonly errorText: string | null;
  readonly notice: string | null;
  /** The transcription is connected. */
  readonly live: boolean;
  /** Whether the why text is shown and the alternative replaces the line; off for every new suggestion. */
  readonly showWhy: boolean;
  readonly showAlternative: boolean;
  /** An explain request runs. */
  readonly explaining: boolean;
  /** The end of the call runs. */
  readonly ending: boolean;
}

/** The state at load: the stored call, with what the overlay had of it when there is a record. */
export function initialState(call: ActiveCall | null, record: CallRecord | null = null): EngineState {
  return {
    call,
    transcript: record?.transcript ?? [],
    callState: record?.callState ?? defaultCallState,
    suggestions: [],
    phase: "idle",
    interimLine: "",
    streamingLine: null,
    shownDirective: null,
    timings: {},
    errorText: null,
    notice: null,
    live: false,
    showWhy: false,
    showAlternative: false,
    explaining: false,
    ending: false,
  };
}

export interface Marks extends Delivery {
  callStartedAt: number;
  connectedAt: number | null;
  lastInterimAt: Record<Channel, number | null>;
  /** When the last call-audio final with text came. */
  turnMark: number;
  /** `turnMark` as it was when the last suggestion was added; a turn is new while it is later. */
  consumedMark: number;
  pendingTimings: PendingTimings | null;
  /** Counted since the overlay loaded; a call start does not reset them. */
  finalCount: number;
  finalsByChannel: Record<Channel, number>;
  echoDropCount: number;
  echoSnippets: EchoSnippet[];
  /** The request in flight, and the one request that waits for it to end. */
  inFlight: AbortController | null;
  queued: { saveMe: boolean } | null;
  /** Capture sessions that reported "running" and not yet "stopped": a replaced one stops after its successor runs. */
  runningSessions: number;
  /** Ends the wait of a call's end for its session's "stopped". */
  stopWait: (() => void) | null;
  /** A call start that came while an end waited, and whether its own end was asked for meanwhile. */
  pendingStart: { payload: unknown; endRequested: boolean } | null;
  /** The ends of calls that have not finished yet: more than one when a call started during an end. */
  ends: Set<Promise<void>>;
  /** The program is about to end: calls end without their summary page. */
  quitting: boolean;
  /** The stored call found at load that no earlier load of this run took: it ends without its summary page. */
  leftover: string | null;
}

export function initialMarks(loadedAt: number, leftover: string | null = null): Marks {
  return {
    callStartedAt: loadedAt,
    connectedAt: null,
    lastInterimAt: { mic: null, remote: null },
    turnMark: 0,
    consumedMark: 0,
    repFinalAt: 0,
    prospectSpeechAt: 0,
    prospectWords: 0,
    prospectSeconds: 0,
    peakRemoteLevel: 0,
    pendingTimings: null,
    finalCount: 0,
    finalsByChannel: { mic: 0, remote: 0 },
    echoDropCount: 0,
    echoSnippets: [],
    inFlight: null,
    queued: null,
    runningSessions: 0,
    stopWait: null,
    pendingStart: null,
    ends: new Set(),
    quitting: false,
    leftover,
  };
}

/** What the engine's parts share: the deps, the marks and the state with its one way to change. */
export interface EngineContext {
  readonly deps: EngineDeps;
  readonly marks: Marks;
  state(): EngineState;
  update(patch: Partial<EngineState>): void;
  /** Sends a log line; its failure is ignored. */
  log(line: string): void;
  requestTurn(saveMe: boolean): void;
}
