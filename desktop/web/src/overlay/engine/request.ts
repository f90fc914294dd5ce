// The body of a turn request and the suggestion made from its reply.
import type {
  CallState,
  Suggestion,
  Tone,
  Turn,
  TurnRequest,
  TurnTimings,
  Utterance,
} from "../../shared/turnTypes";

/** Requests carry this many of the latest suggestions, so the service avoids repeating itself. */
export const suggestionsSent = 60;
/** Below this much speech a words-per-second figure means nothing. */
const minMeasuredSeconds = 0.5;

/** What a request reads and later merges into: the call as it stood when the request started. */
export interface TurnSnapshot {
  transcript: readonly Utterance[];
  callState: CallState;
  suggestions: readonly Suggestion[];
}

/** The prospect's delivery since the previous request; zero marks a value never taken. */
export interface Delivery {
  repFinalAt: number;
  prospectSpeechAt: number;
  prospectWords: number;
  prospectSeconds: number;
  peakRemoteLevel: number;
}

export type PendingTimings = Required<Pick<TurnTimings, "t_speech_end" | "t_final">>;

/** Rounded to this many decimals, halves upward. */
function rounded(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

export function toneOf(delivery: Delivery): Tone {
  const { repFinalAt, prospectSpeechAt, prospectWords, prospectSeconds } = delivery;
  return {
    ...(repFinalAt > 0 && prospectSpeechAt > repFinalAt && { pause_ms: prospectSpeechAt - repFinalAt }),
    ...(prospectSeconds > minMeasuredSeconds && { wps: rounded(prospectWords / prospectSeconds, 1) }),
    level: rounded(delivery.peakRemoteLevel, 2),
  };
}

export function turnRequestBody(
  snapshot: TurnSnapshot,
  saveMe: boolean,
  pending: PendingTimings | null,
  now: number,
  tone: Tone,
): TurnRequest {
  return {
    transcript: [...snapshot.transcript],
    state: snapshot.callState,
    suggestions: snapshot.suggestions.slice(-suggestionsSent),
    save_me: saveMe,
    ...pending,
    t_request: now,
    tone,
  };
}

/** The suggestion kept for a turn, placed at the last line the request carried. */
export function suggestionOf(
  turn: Turn,
  transcript: readonly Utterance[],
  saveMe: boolean,
  banner: string | null,
): Suggestion {
  const { state: _merged, ...kept } = turn;
  const last = transcript.at(-1);
  return { ...kept, t: last?.t ?? 0, at_utterance: last?.id ?? null, save_me: saveMe, banner };
}
